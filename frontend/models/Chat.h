#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <optional>

#include "core/Json.h"

// A chat room of the workspace: a public or private channel, or a direct conversation.
struct ChatRoom
{
    QString id;
    QString name;
    QString slug;
    QString description;
    QString topic;
    QString roomType = QStringLiteral("public");   // "public", "private" or "dm"
    bool isArchived = false;
    bool isDefault = false;
    std::optional<QString> createdBy;
    QString createdByName;
    qint64 memberCount = 0;
    qint64 unreadCount = 0;
    QString createdAt;

    bool isDM() const { return roomType == QLatin1String("dm"); }
    bool isPrivate() const { return roomType == QLatin1String("private"); }

    static ChatRoom fromJson(const Json &json);
    // The eight keys a room is written back with, in this order.
    Json toJson() const;
};
Q_DECLARE_METATYPE(ChatRoom)

// One reaction of one user; a message lists one per user and emoji, in server order.
struct ChatReaction
{
    QString emoji;
    QString user;

    static ChatReaction fromJson(const Json &json);
};

// A mention the server resolved in a message; parsed to validate the message only.
struct ChatMention
{
    QString id;
    QString mentionType = QStringLiteral("user");
    std::optional<QString> mentionedUser;
    std::optional<QString> mentionedUserName;
    std::optional<QString> mentionedRoom;

    static ChatMention fromJson(const Json &json);
};

struct ChatMessage
{
    QString id;
    std::optional<QString> authorId;
    QString authorName;
    QString authorEmail;
    QString content;
    QString messageType = QStringLiteral("text");
    std::optional<Json> replyToPreview;   // the raw object; readers take "author_name" and "content"
    QString fileUrl;
    QString fileName;
    qint64 fileSize = 0;
    bool isEdited = false;
    bool isPinned = false;
    bool isDeleted = false;
    QList<ChatReaction> reactions;
    QString createdAt;

    bool isSystem() const { return messageType == QLatin1String("system"); }
    bool isFile() const { return messageType == QLatin1String("file") || !fileUrl.isEmpty(); }
    // The reply preview's members, "" when absent.
    QString replyAuthorName() const;
    QString replyContent() const;

    // A message as the REST API answers it.
    static ChatMessage fromJson(const Json &json);
    // A message node of the realtime database: no reply preview and no reactions, whatever it holds.
    static ChatMessage fromRtdb(const Json &json);
};
Q_DECLARE_METATYPE(ChatMessage)

struct MentionableUser
{
    QString id;
    QString email;
    QString name;
    std::optional<QString> avatar;

    static MentionableUser fromJson(const Json &json);
};

struct SlashCommand
{
    QString id;
    QString command;
    QString description;
    QString usage;
    QString scope = QStringLiteral("system");
    bool isEnabled = true;

    static SlashCommand fromJson(const Json &json);
};
