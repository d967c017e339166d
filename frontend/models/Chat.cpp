/*
 * Parses chat payloads from two sources. REST messages go through fromJson and realtime-database
 * nodes through fromRtdb, and both share readCommon for their scalar members. Reactions and
 * mentions are parsed element by element, and mentions only for validation. The reply preview is
 * kept as raw JSON and read leniently by previewText, unlike the strict json_read readers used
 * everywhere else. Rooms can be written back with toJson.
 */
#include "models/Chat.h"

#include "core/JsonRead.h"

using namespace json_read;

ChatRoom ChatRoom::fromJson(const Json &json)
{
    requireObject(json, "chat room");
    ChatRoom r;
    r.id = string(json, "id");
    r.name = string(json, "name");
    r.slug = string(json, "slug");
    r.description = string(json, "description");
    r.topic = string(json, "topic");
    r.roomType = string(json, "room_type", QStringLiteral("public"));
    r.isArchived = boolean(json, "is_archived");
    r.isDefault = boolean(json, "is_default");
    r.createdBy = optString(json, "created_by");
    r.createdByName = string(json, "created_by_name");
    r.memberCount = integer(json, "member_count");
    r.unreadCount = integer(json, "unread_count");
    r.createdAt = string(json, "created_at");
    return r;
}

Json ChatRoom::toJson() const
{
    // The member and unread counts, the creator and the creation time are not written.
    return Json{{"id", toStd(id)},
                {"name", toStd(name)},
                {"slug", toStd(slug)},
                {"description", toStd(description)},
                {"topic", toStd(topic)},
                {"room_type", toStd(roomType)},
                {"is_archived", isArchived},
                {"is_default", isDefault}};
}

ChatReaction ChatReaction::fromJson(const Json &json)
{
    requireObject(json, "reaction");
    ChatReaction r;
    r.emoji = string(json, "emoji");
    r.user = string(json, "user");
    // id and user_name are type-checked only. A reaction keeps just its emoji and user.
    checkString(json, "id");
    checkString(json, "user_name");
    return r;
}

ChatMention ChatMention::fromJson(const Json &json)
{
    requireObject(json, "mention");
    ChatMention m;
    m.id = string(json, "id");
    m.mentionType = string(json, "mention_type", QStringLiteral("user"));
    m.mentionedUser = optString(json, "mentioned_user");
    m.mentionedUserName = optString(json, "mentioned_user_name");
    m.mentionedRoom = optString(json, "mentioned_room");
    return m;
}

namespace {
// The members both readers share.
void readCommon(const Json &json, ChatMessage &m)
{
    m.id = string(json, "id");
    m.authorName = string(json, "author_name");
    m.authorEmail = string(json, "author_email");
    m.content = string(json, "content");
    m.messageType = string(json, "message_type", QStringLiteral("text"));
    m.fileUrl = string(json, "file_url");
    m.fileName = string(json, "file_name");
    m.fileSize = integer(json, "file_size");
    m.isEdited = boolean(json, "is_edited");
    m.isPinned = boolean(json, "is_pinned");
    m.isDeleted = boolean(json, "is_deleted");
    m.createdAt = string(json, "created_at");
    // reply_to and file_type are type-checked in both readers but never stored.
    checkString(json, "reply_to");
    checkString(json, "file_type");
}
} // namespace

ChatMessage ChatMessage::fromJson(const Json &json)
{
    requireObject(json, "chat message");
    ChatMessage m;
    readCommon(json, m);
    // "author" comes first. "author_id" is tried only when optString yields no value for "author".
    m.authorId = optString(json, "author");
    if (!m.authorId)
        m.authorId = optString(json, "author_id");
    // When the key is present, the preview must be an object. It is then stored whole for
    // previewText.
    if (const Json *preview = member(json, "reply_to_preview")) {
        requireObject(*preview, "reply_to_preview");
        m.replyToPreview = *preview;
    }
    for (const Json &r : array(json, "reactions"))
        m.reactions.append(ChatReaction::fromJson(r));
    checkString(json, "room");
    checkString(json, "author_avatar");
    checkInteger(json, "thread_count");
    checkString(json, "edited_at");
    checkString(json, "pinned_by");
    checkString(json, "pinned_at");
    // Each mention is parsed and thrown away, so one malformed mention rejects the whole message.
    for (const Json &mention : array(json, "mentions"))
        (void)ChatMention::fromJson(mention);
    return m;
}

ChatMessage ChatMessage::fromRtdb(const Json &json)
{
    requireObject(json, "chat message");
    ChatMessage m;
    readCommon(json, m);
    // Only author_id is read, and the reactions and preview stay empty even when the node holds
    // them.
    m.authorId = optString(json, "author_id");
    return m;
}

namespace {
// A member of the preview as text; anything else reads as "" (the preview is only shown).
QString previewText(const std::optional<Json> &preview, const char *key)
{
    // Never throws. No preview, a missing key or a non-string value all give an empty string.
    if (!preview)
        return {};
    const auto it = preview->find(key);
    return it != preview->end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}
} // namespace

QString ChatMessage::replyAuthorName() const
{
    return previewText(replyToPreview, "author_name");
}

QString ChatMessage::replyContent() const
{
    return previewText(replyToPreview, "content");
}

MentionableUser MentionableUser::fromJson(const Json &json)
{
    requireObject(json, "user");
    MentionableUser u;
    u.id = string(json, "id");
    u.email = string(json, "email");
    u.name = string(json, "name");
    u.avatar = optString(json, "avatar");
    return u;
}

SlashCommand SlashCommand::fromJson(const Json &json)
{
    requireObject(json, "slash command");
    SlashCommand c;
    c.id = string(json, "id");
    c.command = string(json, "command");
    c.description = string(json, "description");
    c.usage = string(json, "usage");
    c.scope = string(json, "scope", QStringLiteral("system"));
    // With the fallback true, a command counts as enabled unless it says otherwise.
    c.isEnabled = boolean(json, "is_enabled", true);
    return c;
}
