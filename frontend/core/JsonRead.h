#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "core/Json.h"

// Reading rules shared by every record:
// - an absent or null member takes its default;
// - a member of another JSON type throws FormatError, failing the whole operation;
// - an integer is a JSON number written without a fraction.
namespace json_read {

const Json *member(const Json &obj, const char *key);   // nullptr when absent or null
void requireObject(const Json &value, const char *what);

QString string(const Json &obj, const char *key, const QString &def = {});
std::optional<QString> optString(const Json &obj, const char *key);
qint64 integer(const Json &obj, const char *key, qint64 def = 0);
std::optional<qint64> optInteger(const Json &obj, const char *key);
double number(const Json &obj, const char *key, double def = 0);   // integer or real
std::optional<double> optNumber(const Json &obj, const char *key);
bool boolean(const Json &obj, const char *key, bool def = false);
std::optional<bool> optBoolean(const Json &obj, const char *key);
// An identifier read as text: a string as itself, an integer as its decimal text.
QString id(const Json &obj, const char *key, const QString &def = {});
std::optional<QString> optId(const Json &obj, const char *key);
QStringList stringList(const Json &obj, const char *key);
// The member as an array (empty when absent or null); throws when it is another type.
const Json &array(const Json &obj, const char *key);
const Json &object(const Json &obj, const char *key);   // empty object when absent or null

// Validation only: the member is checked for its type and otherwise ignored.
void checkString(const Json &obj, const char *key);
void checkInteger(const Json &obj, const char *key);
void checkNumber(const Json &obj, const char *key);
void checkBoolean(const Json &obj, const char *key);

[[noreturn]] void typeError(const char *key, const char *expected, const Json &got);

} // namespace json_read
