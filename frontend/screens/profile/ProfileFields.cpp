/*
 * Helpers that turn a profile JSON record and plain strings into text for the profile screens.
 * text and avatarUrl read members without throwing on a missing or mistyped member. userInitial
 * builds on firstCharacterUpper with two fallbacks. resolveImageUrl makes relative addresses
 * absolute against the origin of the configured API base URL.
 */
#include "screens/profile/ProfileFields.h"

#include "core/AppConfig.h"

namespace profile_fields {

QString text(const Json &record, const char *key)
{
    if (!record.is_object())
        return {};
    const auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return jsonToText(*it);
}

std::optional<QString> avatarUrl(const Json &record)
{
    const QString url = text(record, "avatar_url");
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

QString firstCharacterUpper(const QString &text)
{
    if (text.isEmpty())
        return {};
    // A high surrogate followed by another unit starts a character outside the Basic Multilingual
    // Plane, so two UTF-16 units are kept to avoid cutting it in half; a lone high surrogate at
    // the very end is taken by itself.
    const qsizetype length = text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1;
    return text.left(length).toUpper();
}

QString userInitial(const QString &name, const QString &email)
{
    QString initial = firstCharacterUpper(name.trimmed());
    // The e-mail is not trimmed, and a name made only of spaces trims to empty, so it falls
    // through to the e-mail.
    if (initial.isEmpty())
        initial = firstCharacterUpper(email);
    return initial.isEmpty() ? QStringLiteral("?") : initial;
}

QString joinedDate(const QString &createdAt)
{
    if (createdAt.isEmpty())
        return QStringLiteral("-");
    // section returns the whole text when there is no 'T', so a bare date comes back unchanged.
    return createdAt.section(QLatin1Char('T'), 0, 0);
}

QStringList imageFileFilters()
{
    return {QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp)")};
}

QUrl resolveImageUrl(const QString &address)
{
    const QUrl url(address);
    if (!url.isRelative())
        return url;
    // Scheme, host and port are kept, and path, query and fragment are reset, so a relative path
    // resolves against the site root rather than the API's own path; a path without a leading
    // slash is joined onto "/".
    QUrl origin(apiBaseUrl());
    origin.setPath(QStringLiteral("/"));
    origin.setQuery(QString());
    origin.setFragment(QString());
    return origin.resolved(url);
}

} // namespace profile_fields
