#pragma once

#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <optional>

#include "models/Organization.h"

// The texts and rules of the issue detail view that depend on nothing but their input.
namespace issue_detail {

// "Mar 5, 2025": the calendar date as written, or in UTC when the text carries "Z" or an offset.
// A text that is not an ISO 8601 date gives its part before the first "T".
QString formatDate(const QString &text);
// "just now", "5m ago", "3h ago", "2d ago", else the date through formatDate.
QString formatTimeAgo(const QString &text, const QDateTime &now = QDateTime::currentDateTimeUtc());
// "1023 B", "1.5 KB", "2.0 MB".
QString sizeText(qint64 bytes);
// The icon name for a media type: image, video, PDF or a paper clip.
QString fileIcon(const QString &contentType);
// Only web addresses are handed to the platform's opener.
bool canOpenAttachment(const QString &fileUrl);
// The detail dialog's size in a window of `window`: 75 % by 85 %, within 600..1000 by 500..900.
QSize dialogSize(QSize window);

// The mention being typed at `cursor` in `text`: the position of its "@" and the members it
// suggests (user name or e-mail containing the query, case-insensitively). None when the cursor is
// not in a mention.
struct Mention
{
    int start = -1;
    QList<OrganizationMember> candidates;
};
std::optional<Mention> mentionAt(const QString &text, int cursor, const QList<OrganizationMember> &members);
// `text` with the mention from `start` up to `cursor` replaced by "@" + name + " "; `newCursor`
// receives the position after that blank.
QString insertMention(const QString &text, int start, int cursor, const QString &userName, int *newCursor);

} // namespace issue_detail
