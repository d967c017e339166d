/*
 * Runs three RealtimeConnection streams for one organization: the open room's messages and typing,
 * and the organization's presence. It turns their events into queued signals. Each connection asks
 * a callback which identifier it wants. The room streams get the current room id. Presence gets
 * the organization id only after listenToPresence has marked it wanted. All three get none once
 * the service is disposed. A connection's retryDue reopens it. The message stream also tracks
 * whether it was lost, so opening again afterwards emits messagesReconnected. Every signal goes
 * through _publish, which defers it to the event loop.
 */
#include "services/ChatRealtimeService.h"

#include "core/AppConfig.h"
#include "core/Errors.h"
#include "core/Http.h"
#include "platform/DebugLog.h"
#include "services/RealtimeConnection.h"

namespace {
// Empty text when "path" is missing or not a string.
QString pathOf(const Json &message)
{
    const auto it = message.find("path");
    return it != message.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// The message's "data", or nullptr when it is missing or null.
const Json *dataOf(const Json &message)
{
    const auto it = message.find("data");
    return it == message.end() || it->is_null() ? nullptr : &*it;
}

QString withoutSlashes(QString path)
{
    // Removes every slash: "/u1" gives "u1", and a nested "/u1/x" gives "u1x".
    return path.remove(QLatin1Char('/'));
}

// A node's "id" when it is non-empty text; a node without one cannot be matched with anything.
std::optional<QString> nodeId(const Json &node)
{
    const auto it = node.find("id");
    // A missing id, a non-string id and an empty string all give none.
    if (it == node.end() || !it->is_string() || it->get_ref<const std::string &>().empty())
        return std::nullopt;
    return toQString(it->get<std::string>());
}
} // namespace

ChatRealtimeService::ChatRealtimeService(QString organizationId, QObject *parent)
    : ChatRealtimeService(std::move(organizationId), realtimeBaseUrl(), parent)
{
}

ChatRealtimeService::ChatRealtimeService(QString organizationId, QString realtimeUrl, QObject *parent)
    : QObject(parent), m_organizationId(std::move(organizationId))
{
    const QString orgBase = QStringLiteral("/orgs/") + pathSegment(m_organizationId);
    // Shared by both room streams: it reports the current room, or none once the room is reset or
    // the service is disposed.
    const RealtimeConnection::Wanted room = [this]() -> std::optional<QString> {
        return m_disposed ? std::nullopt : m_roomId;
    };
    m_messages = new RealtimeConnection(realtimeUrl, orgBase + QStringLiteral("/rooms/"), kReconnectDelayMs, room,
                                        [this](const Json &m) { _onMessageEvent(m); }, this);
    m_messages->setLocationSuffix(QStringLiteral("/messages"), QString::fromLatin1(realtime::kLastChildQuery));
    m_typing = new RealtimeConnection(realtimeUrl, orgBase + QStringLiteral("/rooms/"), kReconnectDelayMs, room,
                                      [this](const Json &m) { _onTypingEvent(m); }, this);
    m_typing->setLocationSuffix(QStringLiteral("/typing"), QString());
    // The presence location is the organization's own; its "identifier" is the organization id.
    m_presence = new RealtimeConnection(realtimeUrl, QStringLiteral("/orgs/"), kReconnectDelayMs,
                                        [this]() -> std::optional<QString> {
                                            if (m_disposed || !m_presenceWanted)
                                                return std::nullopt;
                                            return m_organizationId;
                                        },
                                        [this](const Json &m) { _onPresenceEvent(m); }, this);
    m_presence->setLocationSuffix(QStringLiteral("/presence"), QStringLiteral("?orderBy=%22$key%22"));

    connect(m_messages, &RealtimeConnection::retryDue, this, &ChatRealtimeService::_listenToMessages);
    connect(m_typing, &RealtimeConnection::retryDue, this, &ChatRealtimeService::_listenToTyping);
    // The identifier passed with the retry is ignored; listenToPresence marks presence wanted
    // again and reopens it with the organization id.
    connect(m_presence, &RealtimeConnection::retryDue, this, [this](const QString &) { listenToPresence(); });
    // A failed open and a due retry both mark the message stream lost, so the next opened signal
    // can tell a return from the room's first open.
    connect(m_messages, &RealtimeConnection::openFailed, this, [this] { m_messagesLost = true; });
    connect(m_messages, &RealtimeConnection::retryDue, this, [this] { m_messagesLost = true; });
    connect(m_messages, &RealtimeConnection::opened, this, [this] {
        // Example: the first open after listenToRoom gives again=false; after a failure and a
        // reopen, opened-once and lost are both true, so messagesReconnected is published.
        const bool again = m_messagesOpenedOnce && m_messagesLost;
        m_messagesOpenedOnce = true;
        m_messagesLost = false;
        if (again)
            _publish([this] { emit messagesReconnected(); });
    });
}

ChatRealtimeService::~ChatRealtimeService()
{
    // Set first, so the wanted callbacks report none while the connections close.
    m_disposed = true;
    m_messages->close();
    m_typing->close();
    m_presence->close();
}

template<typename F>
void ChatRealtimeService::_publish(F emitter)
{
    // Queued, so a slot never runs inside the stream handler's call; m_disposed is checked at
    // delivery, so a dispose between queuing and delivery suppresses the signal.
    QMetaObject::invokeMethod(
        this,
        [this, emitter = std::move(emitter)] {
            if (!m_disposed)
                emitter();
        },
        Qt::QueuedConnection);
}

void ChatRealtimeService::setReconnectDelay(int ms)
{
    // The same delay is applied to all three streams.
    m_messages->setReconnectDelay(ms);
    m_typing->setReconnectDelay(ms);
    m_presence->setReconnectDelay(ms);
}

bool ChatRealtimeService::isStreamingMessages() const
{
    return m_messages->isStreaming();
}

bool ChatRealtimeService::isStreamingTyping() const
{
    return m_typing->isStreaming();
}

bool ChatRealtimeService::isStreamingPresence() const
{
    return m_presence->isStreaming();
}

void ChatRealtimeService::listenToPresence()
{
    if (m_disposed)
        return;
    // Set before opening, so the presence wanted callback yields the organization id rather than
    // none.
    m_presenceWanted = true;
    m_presence->open(m_organizationId);
}

void ChatRealtimeService::listenToRoom(QString roomId)
{
    if (m_disposed)
        return;
    // The old room's retries are cancelled and its streams closed before m_roomId changes, so
    // nothing from the old room reopens.
    stopListeningToRoom();
    m_roomId = roomId;
    // Per-room state is reset: the first open of the new room is not a reconnect, and an empty
    // newest key lets any non-empty key count as newer.
    m_messagesOpenedOnce = false;
    m_messagesLost = false;
    m_newestKey.clear();
    _listenToMessages(roomId);
    _listenToTyping(roomId);
}

void ChatRealtimeService::stopListeningToRoom()
{
    m_roomId.reset();
    m_messages->cancelRetry();
    m_typing->cancelRetry();
    m_messages->close();
    m_typing->close();
}

void ChatRealtimeService::dispose()
{
    stopListeningToRoom();
    // The room streams stop first; then disposal turns every wanted callback and handler off
    // before presence is closed.
    m_disposed = true;
    m_presenceWanted = false;
    m_presence->cancelRetry();
    m_presence->close();
    // Drops every connection from this object's signals, so no listener hears anything after
    // dispose.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void ChatRealtimeService::_listenToMessages(QString roomId)
{
    m_messages->open(roomId);
}

void ChatRealtimeService::_listenToTyping(QString roomId)
{
    m_typing->open(roomId);
}

void ChatRealtimeService::_onMessageEvent(const Json &message)
{
    if (m_disposed)
        return;
    const Json *data = dataOf(message);
    if (!data || !data->is_object())
        return;
    const QString path = pathOf(message);
    try {
        // "/" carries the whole location, keyed by message key.
        if (path == QLatin1String("/")) {
            // The first snapshot (the newest message) or a replacement of the whole location: what
            // it holds was posted before the stream opened, so none of it is a new node.
            for (const auto &[key, child] : data->items()) {
                const QString nodeKey = toQString(key);
                // Keys are compared as text, for example "-Nb" > "-Na"; the greatest one seen
                // becomes the bar for new nodes.
                if (nodeKey > m_newestKey)
                    m_newestKey = nodeKey;
                // A child without an id still advances the newest key but is not emitted.
                if (!child.is_object() || !nodeId(child))
                    continue;
                const ChatMessage m = ChatMessage::fromRtdb(child);
                if (!m.isDeleted)
                    _publish([this, m] { emit onMessage(m, false); });
            }
            return;
        }
        // One message node, written or patched. Without its "id" it can neither be shown nor
        // matched with a listed message, so it is dropped.
        const std::optional<QString> id = nodeId(*data);
        if (!id)
            return;
        // The node key is the first path segment: "/-Nabc/content" gives "-Nabc".
        const QString nodeKey = path.section(QLatin1Char('/'), 1, 1);
        // A key equal to or below the greatest one seen is a rewrite of a known node, reported
        // with isNewNode false.
        const bool isNewNode = nodeKey > m_newestKey;
        if (isNewNode)
            m_newestKey = nodeKey;
        const auto deleted = data->find("is_deleted");
        // Only a boolean true counts as deleted; a string "true" or a missing flag leads on to an
        // ordinary message.
        if (deleted != data->end() && deleted->is_boolean() && deleted->get<bool>()) {
            _publish([this, id = *id] { emit onMessageDeleted(id); });
            return;
        }
        const ChatMessage m = ChatMessage::fromRtdb(*data);
        _publish([this, m, isNewNode] { emit onMessage(m, isNewNode); });
    } catch (const std::exception &e) {
        // A node that fails to parse is logged and dropped, though m_newestKey may already have
        // moved past its key.
        debugLog(QStringLiteral("Firebase message parse error: ") + errorText(e));
    }
}

void ChatRealtimeService::_onTypingEvent(const Json &message)
{
    if (m_disposed)
        return;
    const Json *data = dataOf(message);
    const QString path = pathOf(message);
    // Whole-location snapshots at "/" are not read for typing; only one user's node at a time is.
    if (!data || !data->is_object() || path == QLatin1String("/"))
        return;
    const QString userId = withoutSlashes(path);
    if (userId.isEmpty())
        return;
    const auto typing = data->find("is_typing");
    // isTyping is false unless "is_typing" is a boolean true.
    const bool isTyping = typing != data->end() && typing->is_boolean() && typing->get<bool>();
    const auto nameIt = data->find("name");
    std::optional<QString> name;
    if (nameIt != data->end() && nameIt->is_string())
        name = toQString(nameIt->get<std::string>());
    _publish([this, userId, isTyping, name] { emit onTyping(userId, isTyping, name); });
}

void ChatRealtimeService::_onPresenceEvent(const Json &message)
{
    if (m_disposed)
        return;
    const Json *data = dataOf(message);
    // A message without a "path" member is dropped; the root "/" strips to an empty user id and is
    // dropped below.
    if (!data || !data->is_object() || message.find("path") == message.end())
        return;
    const QString userId = withoutSlashes(pathOf(message));
    if (userId.isEmpty())
        return;
    // "userId" is written first, so a node member named "userId" overwrites it.
    Json event = Json{{"userId", toStd(userId)}};
    for (const auto &[key, value] : data->items())
        event[key] = value;
    _publish([this, event] { emit presence(event); });
}
