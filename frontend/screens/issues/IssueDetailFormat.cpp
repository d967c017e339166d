/*
 * Parses ISO 8601 dates and date-times with a single pattern into a QDateTime plus a flag for
 * whether a zone was written, and formats them as short dates or relative ages. A text the parser
 * rejects falls back to its part before "T". The remaining functions are independent helpers: byte
 * sizes, media-type icons, the web-address check for attachments, the clamped dialog size, and
 * finding and replacing an @mention at the cursor.
 */
#include "screens/issues/IssueDetailFormat.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace issue_detail {

namespace {

// hasOffset is true when the text carried "Z" or a numeric offset; formatDate then reads the date
// in UTC.
struct Moment
{
    QDateTime time;
    bool hasOffset = false;
};

std::optional<Moment> parseIso(const QString &text)
{
    // The time part is optional and the seconds within it are optional, with an optional fraction
    // after "." or ",". The zone is "Z", "z", "+hh", "+hhmm" or "+hh:mm", and the separator is "T"
    // or a space.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?(Z|z|[+-]\\d{2}(?::?\\d{2})?)?)?$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Calendar checks the pattern cannot make are done here; for example, "2025-02-30" matches the
    // pattern but gives an invalid QDate.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    QTime time(0, 0);
    if (m.capturedLength(4)) {
        int ms = 0;
        if (m.capturedLength(7))
            ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.capturedLength(6) ? m.captured(6).toInt() : 0, ms);
        // Rejects values such as hour 25 or minute 61 that the two-digit groups allow.
        if (!time.isValid())
            return std::nullopt;
    }
    Moment out;
    const QString zone = m.captured(8);
    // With no zone the time is taken as local, so it shows as written.
    if (zone.isEmpty()) {
        out.time = QDateTime(date, time, Qt::LocalTime);
    } else {
        int offset = 0;
        if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) != 0) {
            QString digits = zone.mid(1).remove(QLatin1Char(':'));
            // "+05:30" gives digits "0530", which is 5×3600 + 30×60 = 19800 s. "+05" gives 18000
            // s, and a leading "-" negates the result.
            offset = digits.left(2).toInt() * 3600 + (digits.size() >= 4 ? digits.mid(2, 2).toInt() * 60 : 0);
            if (zone.startsWith(QLatin1Char('-')))
                offset = -offset;
        }
        out.time = QDateTime(date, time, QTimeZone(offset));
        out.hasOffset = true;
    }
    return out;
}

QString beforeT(const QString &text)
{
    const qsizetype t = text.indexOf(QLatin1Char('T'));
    return t < 0 ? text : text.left(t);
}

} // namespace

QString formatDate(const QString &text)
{
    const std::optional<Moment> m = parseIso(text);
    if (!m)
        return beforeT(text);
    // "2025-03-05T23:30:00-02:00" is 01:30 UTC on 6 March, so it formats as "Mar 6, 2025". The
    // same text without a zone gives "Mar 5, 2025".
    const QDate d = m->hasOffset ? m->time.toUTC().date() : m->time.date();
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return QStringLiteral("%1 %2, %3").arg(QLatin1String(months[d.month() - 1])).arg(d.day()).arg(d.year());
}

QString formatTimeAgo(const QString &text, const QDateTime &now)
{
    const std::optional<Moment> m = parseIso(text);
    if (!m)
        return beforeT(text);
    // secsTo compares real instants, so a local-time value and a UTC `now` are measured correctly
    // against each other.
    const qint64 seconds = m->time.secsTo(now);
    // Any time less than a minute ago, and every future time (negative seconds), reads "just now".
    if (seconds < 60)
        return QStringLiteral("just now");
    if (seconds < 3600)
        return QStringLiteral("%1m ago").arg(seconds / 60);
    if (seconds < 86400)
        return QStringLiteral("%1h ago").arg(seconds / 3600);
    // Whole days are used: 6 days 23 hours gives "6d ago", while 7 full days switch to the
    // formatted date.
    if (seconds / 86400 <= 6)
        return QStringLiteral("%1d ago").arg(seconds / 86400);
    return formatDate(text);
}

QString sizeText(qint64 bytes)
{
    // Uses 1024-based units with one decimal: 1536 gives "1.5 KB", and 5 242 880 gives "5.0 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(bytes / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString fileIcon(const QString &contentType)
{
    if (contentType.startsWith(QLatin1String("image/")))
        return QStringLiteral("image");
    if (contentType.startsWith(QLatin1String("video/")))
        return QStringLiteral("videocam");
    // Checked after the image and video prefixes, so any type containing "pdf" gets the PDF icon.
    if (contentType.contains(QLatin1String("pdf")))
        return QStringLiteral("picture_as_pdf");
    return QStringLiteral("attach_file");
}

bool canOpenAttachment(const QString &fileUrl)
{
    const QUrl url(fileUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QSize dialogSize(QSize window)
{
    // A 1200×800 window gives 900×680. A 640×480 window gives 480 and 408, which are raised to
    // 600×500.
    return {std::clamp(int(window.width() * 0.75), 600, 1000), std::clamp(int(window.height() * 0.85), 500, 900)};
}

std::optional<Mention> mentionAt(const QString &text, int cursor, const QList<OrganizationMember> &members)
{
    // A cursor at 0 has no text before it, so there can be no mention.
    if (cursor <= 0)
        return std::nullopt;
    const QString before = text.left(cursor);
    const qsizetype at = before.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    // The "@" must start the text or follow a blank or line break, so "bob@example" never opens
    // suggestions.
    if (at > 0 && before[at - 1] != QLatin1Char(' ') && before[at - 1] != QLatin1Char('\n'))
        return std::nullopt;
    const QString query = before.mid(at + 1).toLower();
    // A blank typed after the "@" ends the mention. The cursor position is what limits `before`,
    // not the end of the text.
    if (query.contains(QLatin1Char(' ')))
        return std::nullopt;
    Mention mention;
    mention.start = int(at);
    // An empty query right after "@" matches every member. A query that matches nobody still
    // returns a Mention, with an empty candidate list.
    for (const OrganizationMember &m : members)
        if (m.userName.toLower().contains(query) || m.userEmail.toLower().contains(query))
            mention.candidates << m;
    return mention;
}

QString insertMention(const QString &text, int start, int cursor, const QString &userName, int *newCursor)
{
    // For "hi @al there" with start 3, cursor 6 and name "alice", the result is "hi @alice  there"
    // and the new cursor is 3 + 7 = 10.
    const QString inserted = QLatin1Char('@') + userName + QLatin1Char(' ');
    if (newCursor)
        *newCursor = start + int(inserted.size());
    return text.left(start) + inserted + text.mid(cursor);
}

} // namespace issue_detail
