#include "widgets/FuzzyMatch.h"

#include <climits>
#include <vector>

namespace fuzzy {

namespace {

constexpr int kMatch = 1;          // every matched letter
constexpr int kWordStart = 8;      // a letter that begins a word ("kb" in "Kanban Board")
constexpr int kTextStart = 4;      // ... and the very first letter of the text
constexpr int kConsecutive = 6;    // a letter right after the previous matched one
constexpr int kGap = 1;            // per letter skipped between two matched ones
constexpr int kPrefix = 20;        // the whole query begins the text
constexpr int kExact = 10;         // ... and is all of it
constexpr int kNone = INT_MIN / 4;

// Simple case folding keeps one UTF-16 unit per unit, so positions stay those of the text.
QString fold(const QString &text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (qsizetype i = 0; i < text.size(); ++i)
        dst[i] = QChar(QChar::toCaseFolded(text.at(i).unicode()));
    return out;
}

bool startsWord(const QString &text, qsizetype i)
{
    const QChar c = text.at(i);
    if (!c.isLetterOrNumber())
        return false;
    if (i == 0)
        return true;
    const QChar prev = text.at(i - 1);
    if (!prev.isLetterOrNumber())
        return true;
    if (prev.isLower() && c.isUpper())
        return true;   // camelCase
    return prev.isLetter() && c.isDigit();
}

} // namespace

Prepared prepare(const QString &text)
{
    Prepared p;
    p.folded = fold(text);
    p.wordStart = QByteArray(text.size(), 0);
    for (qsizetype i = 0; i < text.size(); ++i)
        if (startsWord(text, i))
            p.wordStart[i] = 1;
    return p;
}

QString foldQuery(const QString &query)
{
    return fold(query.trimmed());
}

std::optional<int> score(const QString &q, const Prepared &text, QList<int> *positions)
{
    if (positions)
        positions->clear();
    const qsizetype m = q.size();
    const qsizetype n = text.folded.size();
    if (m == 0)
        return 0;
    if (m > n)
        return std::nullopt;
    const QChar *t = text.folded.constData();
    const QChar *qs = q.constData();

    // Most texts fail here: the letters are not there in order at all.
    {
        qsizetype j = 0;
        for (qsizetype i = 0; i < m; ++i) {
            while (j < n && t[j] != qs[i])
                ++j;
            if (j == n)
                return std::nullopt;
            ++j;
        }
    }

    // best[i][j]: the best score of a placement of q[0..i] whose letter i sits at text position j.
    // With a gap cost linear in its length, the best earlier position is kept as a running maximum
    // of best[i-1][k] + k, so a row costs O(n).
    // Reused between calls: filtering a long list calls this once per entry and keystroke.
    thread_local std::vector<int> prev, cur, from;
    prev.assign(size_t(n), kNone);
    cur.assign(size_t(n), kNone);
    if (positions)
        from.assign(size_t(m * n), -1);   // only when the positions are wanted
    const char *ws = text.wordStart.constData();
    auto bonus = [&](qsizetype j) {
        int b = kMatch;
        if (ws[j])
            b += kWordStart;
        if (j == 0)
            b += kTextStart;
        return b;
    };

    for (qsizetype j = 0; j < n; ++j)
        prev[size_t(j)] = t[j] == qs[0] ? bonus(j) : kNone;
    for (qsizetype i = 1; i < m; ++i) {
        int run = kNone;
        qsizetype runAt = -1;
        for (qsizetype j = 0; j < n; ++j) {
            if (j >= 2 && prev[size_t(j - 2)] != kNone && prev[size_t(j - 2)] + int(j - 2) * kGap > run) {
                run = prev[size_t(j - 2)] + int(j - 2) * kGap;
                runAt = j - 2;
            }
            cur[size_t(j)] = kNone;
            if (t[j] != qs[i])
                continue;
            int best = kNone;
            qsizetype at = -1;
            if (j >= 1 && prev[size_t(j - 1)] != kNone) {
                best = prev[size_t(j - 1)] + kConsecutive;
                at = j - 1;
            }
            if (run != kNone) {
                const int gapped = run - int(j - 1) * kGap;
                if (gapped > best) {
                    best = gapped;
                    at = runAt;
                }
            }
            if (best == kNone)
                continue;
            cur[size_t(j)] = best + bonus(j);
            if (positions)
                from[size_t(i * n + j)] = int(at);
        }
        std::swap(prev, cur);
    }

    int best = kNone;
    qsizetype end = -1;
    for (qsizetype j = 0; j < n; ++j) {
        if (prev[size_t(j)] > best) {
            best = prev[size_t(j)];
            end = j;
        }
    }
    if (best == kNone)
        return std::nullopt;
    if (text.folded.startsWith(q))
        best += n == m ? kPrefix + kExact : kPrefix;
    if (positions) {
        positions->resize(m);
        qsizetype j = end;
        for (qsizetype i = m - 1; i >= 0; --i) {
            (*positions)[i] = int(j);
            if (i > 0)
                j = from[size_t(i * n + j)];
        }
    }
    return best;
}

std::optional<int> score(const QString &query, const QString &text)
{
    return score(foldQuery(query), prepare(text));
}

} // namespace fuzzy
