#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

// JSON on the wire keeps member order and the integer/real distinction.
using Json = nlohmann::ordered_json;

inline QString toQString(const std::string &s) { return QString::fromStdString(s); }
inline std::string toStd(const QString &s) { return s.toStdString(); }

// Parses UTF-8 text; throws FormatError with the parser's message when it is not JSON.
Json parseJson(const QByteArray &utf8);
// Compact JSON text of a value, as UTF-8.
QByteArray dumpJson(const Json &value);
// Text form of a JSON value: a string as itself, anything else as its JSON text.
QString jsonToText(const Json &value);
