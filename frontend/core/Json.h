#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <nlohmann/json.hpp>

// JSON on the wire keeps member order and the integer/real distinction.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &s) { return QString::fromStdString(s); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// Deeper than any answer of ours; deeper text is refused before it is parsed, since writing a
// value out (and the readers that walk one) recurse once per level.
inline constexpr int kMaxJsonDepth = 256;
// Whether the arrays and objects of `utf8` nest no deeper than `limit` (strings are skipped).
bool jsonNestingWithin(QByteArrayView utf8, int limit = kMaxJsonDepth);

// Parses UTF-8 text; throws FormatError with the parser's message when it is not JSON, or when
// it nests deeper than kMaxJsonDepth.
Json parseJson(const QByteArray &utf8);
// Compact JSON text of a value, as UTF-8.
QByteArray dumpJson(const Json &value);
// Text form of a JSON value: a string as itself, anything else as its JSON text.
QString jsonToText(const Json &value);
