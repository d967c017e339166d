#include "core/Json.h"

#include "core/Errors.h"

Json parseJson(const QByteArray &utf8)
{
    try {
        return Json::parse(utf8.constBegin(), utf8.constEnd());
    } catch (const Json::parse_error &e) {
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
    if (value.is_string())
        return toQString(value.get<std::string>());
    return QString::fromUtf8(dumpJson(value));
}
