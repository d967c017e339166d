/*
 * Implements the typed member readers that records use to take values out of parsed JSON. Every
 * reader goes through member(), which requires the container to be an object and treats an absent
 * or null member as missing. The opt* forms return nullopt for a missing member and the plain
 * forms return their default. Any type mismatch ends in typeError(), which throws a FormatError
 * naming the key, the expected type and the actual one. array() and object() return shared static
 * empty values, so callers can iterate without checks.
 */
#include "core/JsonRead.h"

#include "core/Errors.h"

namespace json_read {

namespace {
// Function-local statics, built once, let array() and object() return a reference that stays valid
// after the call.
const Json &emptyArray()
{
    static const Json a = Json::array();
    return a;
}
const Json &emptyObject()
{
    static const Json o = Json::object();
    return o;
}
} // namespace

void typeError(const char *key, const char *expected, const Json &got)
{
    // For key "age", expected "an integer" and a string value, the message reads: FormatException:
    // "age" should be an integer but is string.
    throw FormatError(QStringLiteral("FormatException: \"%1\" should be %2 but is %3")
                          .arg(QString::fromUtf8(key), QString::fromUtf8(expected),
                               QString::fromUtf8(got.type_name())));
}

void requireObject(const Json &value, const char *what)
{
    if (!value.is_object())
        typeError(what, "an object", value);
}

const Json *member(const Json &obj, const char *key)
{
    // A reader called on a non-object fails here, and the message reports the key it was looking
    // for.
    if (!obj.is_object())
        typeError(key, "a member of an object", obj);
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> optString(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return std::nullopt;
    if (!m->is_string())
        typeError(key, "a string", *m);
    return toQString(m->get<std::string>());
}

QString string(const Json &obj, const char *key, const QString &def)
{
    return optString(obj, key).value_or(def);
}

std::optional<qint64> optInteger(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return std::nullopt;
    if (m->is_number_unsigned()) {
        const auto v = m->get<std::uint64_t>();
        // Unsigned values above the qint64 maximum are refused rather than wrapped:
        // 9223372036854775807 passes, while 18446744073709551615 fails.
        if (v > std::uint64_t(std::numeric_limits<qint64>::max()))
            typeError(key, "an integer in range", *m);
        return qint64(v);
    }
    // A real such as 3.0 is stored as a float number, so it fails here even though its value is
    // whole.
    if (!m->is_number_integer())
        typeError(key, "an integer", *m);
    return m->get<qint64>();
}

qint64 integer(const Json &obj, const char *key, qint64 def)
{
    return optInteger(obj, key).value_or(def);
}

std::optional<double> optNumber(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return std::nullopt;
    // Both integers and reals pass, and either is converted to double.
    if (!m->is_number())
        typeError(key, "a number", *m);
    return m->get<double>();
}

double number(const Json &obj, const char *key, double def)
{
    return optNumber(obj, key).value_or(def);
}

std::optional<bool> optBoolean(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return std::nullopt;
    if (!m->is_boolean())
        typeError(key, "a boolean", *m);
    return m->get<bool>();
}

bool boolean(const Json &obj, const char *key, bool def)
{
    return optBoolean(obj, key).value_or(def);
}

std::optional<QString> optId(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return std::nullopt;
    if (m->is_string())
        return toQString(m->get<std::string>());
    // An integer id is returned as its JSON text, so 42 gives "42". A real, a boolean, an array or
    // an object fails.
    if (m->is_number_integer() || m->is_number_unsigned())
        return QString::fromStdString(m->dump());
    typeError(key, "a string or an integer", *m);
}

QString id(const Json &obj, const char *key, const QString &def)
{
    return optId(obj, key).value_or(def);
}

const Json &array(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return emptyArray();
    if (!m->is_array())
        typeError(key, "an array", *m);
    return *m;
}

const Json &object(const Json &obj, const char *key)
{
    const Json *m = member(obj, key);
    if (!m)
        return emptyObject();
    if (!m->is_object())
        typeError(key, "an object", *m);
    return *m;
}

QStringList stringList(const Json &obj, const char *key)
{
    QStringList out;
    for (const Json &e : array(obj, key)) {
        // A single non-string element fails the whole list.
        if (!e.is_string())
            typeError(key, "a list of strings", e);
        out << toQString(e.get<std::string>());
    }
    return out;
}

// Each check discards the value it reads; only the exception on a type mismatch matters.
void checkString(const Json &obj, const char *key) { (void)optString(obj, key); }
void checkInteger(const Json &obj, const char *key) { (void)optInteger(obj, key); }
void checkNumber(const Json &obj, const char *key) { (void)optNumber(obj, key); }
void checkBoolean(const Json &obj, const char *key) { (void)optBoolean(obj, key); }

} // namespace json_read
