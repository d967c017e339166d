#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/ApiService.h"
#include "models/Chat.h"

// The REST client of team chat in one organization.
class ChatService : public ApiService
{
public:
    static constexpr int pageSize = 50;

    using ApiService::ApiService;

    QCoro::Task<QList<ChatRoom>> getRooms() const;
    // `body`: "name", "description" and "room_type".
    QCoro::Task<ChatRoom> createRoom(Json body) const;
    // Newest first; `before` is the id of the oldest message already held.
    QCoro::Task<QList<ChatMessage>> getMessages(QString roomId, std::optional<QString> before = std::nullopt) const;
    QCoro::Task<ChatMessage> sendMessage(QString roomId, QString content, std::optional<QString> replyTo = std::nullopt) const;
    QCoro::Task<ChatMessage> editMessage(QString roomId, QString messageId, QString content) const;
    QCoro::Task<void> deleteMessage(QString roomId, QString messageId) const;
    QCoro::Task<void> addReaction(QString roomId, QString messageId, QString emoji) const;
    QCoro::Task<void> removeReaction(QString roomId, QString messageId, QString emoji) const;
    // Pins an unpinned message and unpins a pinned one; the server decides.
    QCoro::Task<void> pinMessage(QString roomId, QString messageId) const;
    QCoro::Task<QList<ChatMessage>> getPinnedMessages(QString roomId) const;
    QCoro::Task<void> markRead(QString roomId, QString messageId) const;
    QCoro::Task<void> sendTyping(QString roomId, bool isTyping) const;
    QCoro::Task<QList<ChatMessage>> searchMessages(QString roomId, QString query) const;
    QCoro::Task<QList<MentionableUser>> getMentionableUsers(QString query) const;
    QCoro::Task<QList<SlashCommand>> getSlashCommands() const;
    // The server's answer object; empty when it answered something else.
    QCoro::Task<Json> executeSlashCommand(QString commandId, QString roomId, QString args) const;

    static QString messagesPath(const QString &roomId, const std::optional<QString> &before);
    static QString mentionsPath(const QString &query);
    // The elements of a list answer: the answer itself when it is an array, else its "results"
    // (none when missing or null).
    static Json listOf(const Json &payload);
};
