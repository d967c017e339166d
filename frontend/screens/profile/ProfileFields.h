#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

#include "core/AuthService.h"

// Reading the profile record the way the profile screens show it.
namespace profile_fields {

// The member `key` as text: empty when the record is not an object or the member is absent or null;
// a value that is not text is shown as its JSON text rather than failing the screen.
QString text(const Json &record, const char *key);

// "avatar_url" of a profile (or of an upload's answer): none when absent, null or empty.
std::optional<QString> avatarUrl(const Json &record);

// The first character (a whole code point) of `text` in upper case; empty for an empty text.
QString firstCharacterUpper(const QString &text);

// A user's initial: from the trimmed name, else from the e-mail address, else "?".
QString userInitial(const QString &name, const QString &email);

// The date part of an ISO 8601 timestamp (the text before its first "T"); "-" when there is none.
QString joinedDate(const QString &createdAt);

// The file picker's filter for avatar pictures: the image types servers accept.
QStringList imageFileFilters();

// An avatar address as a URL to load. Servers may answer with a path ("/files/x/"): it is taken
// relative to the API's origin, not to its "/api/v1" path, since files are served beside the API.
QUrl resolveImageUrl(const QString &address);

} // namespace profile_fields
