/*
 * Wraps nlohmann JSON for the wire. parseJson first checks the nesting depth with a cheap scan,
 * then parses and turns any parser exception into FormatError. dumpJson and jsonToText write
 * values out as compact UTF-8 text.
 */
#include "core/Json.h"

#include "core/Errors.h"

bool jsonNestingWithin(QByteArrayView utf8, int limit)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // Brackets are counted only outside strings, and escape tracking stops \" from ending a string
    // early. For example, [[1]] reaches depth 2, and "[[" inside a string adds nothing.
    for (const char c : utf8) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

Json parseJson(const QByteArray &utf8)
{
    if (!jsonNestingWithin(utf8))
        throw FormatError(QStringLiteral("FormatException: the JSON text nests deeper than %1 levels").arg(kMaxJsonDepth));
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::exception &e) {   // a syntax error, or a number out of range
        throw FormatError(QStringLiteral("FormatException: ") + QString::fromUtf8(e.what()));
    }
}

QByteArray dumpJson(const Json &value)
{
    // Invalid UTF-8 inside strings is replaced rather than throwing mid-request.
    const std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(s.data(), qsizetype(s.size()));
}

QString jsonToText(const Json &value)
{
    // A string comes back without its quotes, so "abc" gives abc, while the number 5 gives 5.
    if (value.is_string())
        return toQString(value.get<std::string>());
    return QString::fromUtf8(dumpJson(value));
}
