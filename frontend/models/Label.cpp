/*
 * Parses labels and turns their colour text into an ARGB value through a small integer-literal
 * parser. Any text the parser rejects gives one fixed grey.
 */
#include "models/Label.h"

#include "core/JsonRead.h"

#include <limits>
#include <optional>

Label Label::fromJson(const Json &json)
{
    json_read::requireObject(json, "label");
    Label l;
    l.id = json_read::string(json, "id");
    l.name = json_read::string(json, "name");
    // The member's default is passed as the third argument, so it is the fallback value for
    // "color".
    l.color = json_read::string(json, "color", l.color);
    json_read::checkString(json, "description");
    json_read::checkString(json, "created_at");
    return l;
}

QRgb Label::colorValue() const
{
    return labelColor(color);
}

namespace {
constexpr QRgb fallbackGrey = 0xFF9E9E9E;

// An integer literal: optional surrounding white space and sign, then "0x" with hexadecimal digits
// or decimal digits. Hexadecimal may fill all 64 bits; decimal must fit a signed 64-bit value.
std::optional<quint64> parseIntegerLiteral(QStringView text)
{
    text = text.trimmed();
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    quint64 value = 0;
    // The size check needs at least one digit after "0x". A bare "0x" falls to the decimal branch
    // and fails on the "x".
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        text = text.mid(2);
        // More than 16 hex digits cannot fit 64 bits. Leading zeros count too, so "0x" followed by
        // 17 zeros is rejected.
        if (text.size() > 16)
            return std::nullopt;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            int digit = -1;
            if (u >= u'0' && u <= u'9')
                digit = u - u'0';
            else if (u >= u'a' && u <= u'f')
                digit = u - u'a' + 10;
            else if (u >= u'A' && u <= u'F')
                digit = u - u'A' + 10;
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + quint64(digit);
        }
    } else {
        if (text.isEmpty())
            return std::nullopt;
        constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
        for (QChar c : text) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            const quint64 digit = c.unicode() - u'0';
            // Same test as value * 10 + digit > limit, without overflowing. The largest accepted
            // decimal is 9223372036854775807.
            if (value > (limit - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
    }
    // Negation wraps modulo 2^64. For example, "-1" gives all 64 bits set, whose low 32 bits are
    // 0xFFFFFFFF.
    return negative ? quint64(0) - value : value;
}
} // namespace

QRgb labelColor(const QString &colorText)
{
    QString literal = colorText;
    // Traced: "#1A2B3C" becomes "0xFF1A2B3C", which is opaque. "#80112233" becomes "0xFF80112233",
    // whose low 32 bits 0x80112233 keep alpha 0x80. Padding such as " #123456" still works because
    // the parser trims.
    const qsizetype hash = literal.indexOf(u'#');
    if (hash >= 0)
        literal.replace(hash, 1, QStringLiteral("0xFF"));
    const std::optional<quint64> value = parseIntegerLiteral(literal);
    if (!value)
        return fallbackGrey;
    // The mask drops everything above 32 bits, including the extra "FF" when an alpha was given.
    return QRgb(*value & 0xFFFFFFFFu);
}
