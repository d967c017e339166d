/*
 * Builds the REST paths for chat rooms, messages, reactions, pins, read marks, typing, search,
 * mentions and slash commands, and sends them through the inherited get, post, patch and del
 * calls. List answers go through one template that accepts a bare array or an object's "results"
 * and parses each element with the model's fromJson. Single objects answered by post must be
 * present, or a FormatError is raised.
 */
#include "services/ChatService.h"

#include <QUrl>

#include "core/Errors.h"
#include "core/JsonRead.h"

namespace {
QString roomPath(const QString &roomId)
{
    // Always ends with a slash, so callers append the next segment directly.
    return QStringLiteral("/chat/rooms/") + pathSegment(roomId) + QLatin1Char('/');
}

QString messagePath(const QString &roomId, const QString &messageId)
{
    // The room path, then "messages/", the message id and a closing slash, ready for "reactions/"
    // or "pin/".
    return roomPath(roomId) + QStringLiteral("messages/") + pathSegment(messageId) + QLatin1Char('/');
}

template<typename T>
QList<T> parseList(const Json &payload)
{
    // listOf picks the array, so every list endpoint may answer either form.
    const Json list = ChatService::listOf(payload);
    QList<T> out;
    out.reserve(qsizetype(list.size()));
    for (const Json &element : list)
        out.append(T::fromJson(element));
    return out;
}

Json objectOrThrow(const std::optional<Json> &payload)
{
    // post's answer is optional; an empty answer where an object is expected becomes a
    // FormatError.
    if (!payload)
        throw FormatError(QStringLiteral("FormatException: the answer is empty"));
    return *payload;
}
} // namespace

Json ChatService::listOf(const Json &payload)
{
    // An array is returned as is; otherwise the object's "results" array is read through
    // json_read::array.
    if (payload.is_array())
        return payload;
    const Json &results = json_read::array(payload, "results");
    return results;
}

QString ChatService::messagesPath(const QString &roomId, const std::optional<QString> &before)
{
    // The limit is always pageSize (50); "&before=" is added only when an id is given.
    QString path = roomPath(roomId) + QStringLiteral("messages/?limit=%1").arg(pageSize);
    if (before)
        path += QStringLiteral("&before=") + queryValue(*before);
    return path;
}

QString ChatService::mentionsPath(const QString &query)
{
    QString path = QStringLiteral("/chat/mentions/users/");
    // An empty query leaves off "?q=" altogether.
    if (!query.isEmpty())
        path += QStringLiteral("?q=") + queryValue(query);
    return path;
}

QCoro::Task<QList<ChatRoom>> ChatService::getRooms() const
{
    const Json payload = co_await get(QStringLiteral("/chat/rooms/"));
    co_return parseList<ChatRoom>(payload);
}

QCoro::Task<ChatRoom> ChatService::createRoom(Json body) const
{
    const auto payload = co_await post(QStringLiteral("/chat/rooms/"), body);
    co_return ChatRoom::fromJson(objectOrThrow(payload));
}

QCoro::Task<QList<ChatMessage>> ChatService::getMessages(QString roomId, std::optional<QString> before) const
{
    const QString path = messagesPath(roomId, before);
    const Json payload = co_await get(path);
    co_return parseList<ChatMessage>(payload);
}

QCoro::Task<ChatMessage> ChatService::sendMessage(QString roomId, QString content, std::optional<QString> replyTo) const
{
    Json body = Json::object();
    body["content"] = toStd(content);
    if (replyTo)
        body["reply_to"] = toStd(*replyTo);
    const auto payload = co_await post(roomPath(roomId) + QStringLiteral("messages/"), body);
    co_return ChatMessage::fromJson(objectOrThrow(payload));
}

QCoro::Task<ChatMessage> ChatService::editMessage(QString roomId, QString messageId, QString content) const
{
    Json body = Json::object();
    body["content"] = toStd(content);
    // patch answers a Json, not an optional, so it is parsed directly without objectOrThrow.
    const Json payload = co_await patch(messagePath(roomId, messageId), body);
    co_return ChatMessage::fromJson(payload);
}

QCoro::Task<void> ChatService::deleteMessage(QString roomId, QString messageId) const
{
    co_await del(messagePath(roomId, messageId));
}

QCoro::Task<void> ChatService::addReaction(QString roomId, QString messageId, QString emoji) const
{
    Json body = Json::object();
    body["emoji"] = toStd(emoji);
    // The answer is discarded; only failure reaches the caller.
    co_await post(messagePath(roomId, messageId) + QStringLiteral("reactions/"), body);
}

QCoro::Task<void> ChatService::removeReaction(QString roomId, QString messageId, QString emoji) const
{
    // The emoji travels as UTF-8, percent-encoded.
    const QString path = messagePath(roomId, messageId) + QStringLiteral("reactions/?emoji=") + queryValue(emoji);
    co_await del(path);
}

QCoro::Task<void> ChatService::pinMessage(QString roomId, QString messageId) const
{
    // The toggle needs no fields, so an empty object is sent.
    const Json body = Json::object();
    co_await post(messagePath(roomId, messageId) + QStringLiteral("pin/"), body);
}

QCoro::Task<QList<ChatMessage>> ChatService::getPinnedMessages(QString roomId) const
{
    const Json payload = co_await get(roomPath(roomId) + QStringLiteral("pins/"));
    co_return parseList<ChatMessage>(payload);
}

QCoro::Task<void> ChatService::markRead(QString roomId, QString messageId) const
{
    Json body = Json::object();
    body["message_id"] = toStd(messageId);
    co_await post(roomPath(roomId) + QStringLiteral("read/"), body);
}

QCoro::Task<void> ChatService::sendTyping(QString roomId, bool isTyping) const
{
    Json body = Json::object();
    body["is_typing"] = isTyping;
    co_await post(roomPath(roomId) + QStringLiteral("typing/"), body);
}

QCoro::Task<QList<ChatMessage>> ChatService::searchMessages(QString roomId, QString query) const
{
    const QString path = roomPath(roomId) + QStringLiteral("search/?q=") + queryValue(query);
    const Json payload = co_await get(path);
    co_return parseList<ChatMessage>(payload);
}

QCoro::Task<QList<MentionableUser>> ChatService::getMentionableUsers(QString query) const
{
    const Json payload = co_await get(mentionsPath(query));
    co_return parseList<MentionableUser>(payload);
}

QCoro::Task<QList<SlashCommand>> ChatService::getSlashCommands() const
{
    const Json payload = co_await get(QStringLiteral("/chat/commands/"));
    co_return parseList<SlashCommand>(payload);
}

QCoro::Task<Json> ChatService::executeSlashCommand(QString commandId, QString roomId, QString args) const
{
    const QString path = QStringLiteral("/chat/commands/") + pathSegment(commandId) + QStringLiteral("/execute/");
    Json body = Json::object();
    body["room_id"] = toStd(roomId);
    body["args"] = toStd(args);
    const auto payload = co_await post(path, body);
    // An empty answer or a non-object gives an empty object rather than an error.
    co_return payload && payload->is_object() ? *payload : Json::object();
}
