#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Fuzzy matching for lists people filter by typing: the letters of the query must appear in the
// text in order (a subsequence), compared without case. Among the ways they can appear, the best
// one scores: runs of consecutive letters, letters at the start of a word, and a query that is a
// prefix of the text are worth most; letters skipped between two matched ones cost a little.
namespace fuzzy {

// A text prepared once for many queries: case-folded, with the starts of its words marked.
struct Prepared
{
    QString folded;
    QByteArray wordStart;   // 1 where a word begins, 0 elsewhere; one byte per UTF-16 unit of `folded`
};

Prepared prepare(const QString &text);
// The query as `score` expects it: case-folded, surrounding blanks removed.
QString foldQuery(const QString &query);

// The score of the best placement of `foldedQuery` in `text`, or none when its letters do not all
// appear in order. An empty query matches everything with 0. `positions`, when given, receives the
// matched positions in `text` (ascending) of the best placement.
std::optional<int> score(const QString &foldedQuery, const Prepared &text, QList<int> *positions = nullptr);

// The same for unprepared texts.
std::optional<int> score(const QString &query, const QString &text);

} // namespace fuzzy
