#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "core/Json.h"
#include "models/Chat.h"

class RealtimeConnection;

// The chat locations of one organization in the realtime database, as signals: new messages,
// deletions and typing in the open room, and presence in the organization. Every stream reopens
// 3 seconds after it fails or ends, for as long as its room (or, for presence, the service) is
// wanted; when the message stream of a room comes back, `messagesReconnected` tells the room view
// to fetch what it missed.
class ChatRealtimeService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kReconnectDelayMs = 3000;

    // Reads the configured realtime database base URL.
    explicit ChatRealtimeService(QString organizationId, QObject *parent = nullptr);
    ChatRealtimeService(QString organizationId, QString realtimeUrl, QObject *parent = nullptr);
    ~ChatRealtimeService() override;

    QString organizationId() const { return m_organizationId; }

    // (Re)opens the organization's presence stream.
    void listenToPresence();
    // Stops the previous room's streams and opens the messages and typing streams of `roomId`.
    void listenToRoom(QString roomId);
    // Closes the room's streams; a pending reconnect of them does nothing. Presence stays.
    void stopListeningToRoom();
    // Closes everything for good and ends every listener.
    void dispose();

    std::optional<QString> roomId() const { return m_roomId; }
    bool isDisposed() const { return m_disposed; }
    bool isStreamingMessages() const;
    bool isStreamingTyping() const;
    bool isStreamingPresence() const;
    // For tests that cannot wait the real delay; the default is kReconnectDelayMs.
    void setReconnectDelay(int ms);

signals:
    // Signals are emitted from the event loop, never inside the stream handler's own call.
    // `isNewNode`: the stream had not delivered this node before and its key lies beyond every key it
    // has delivered, so it was just posted (keys grow with each post); a rewrite of an older node
    // (an edit, a pin) is not new.
    void onMessage(const ChatMessage &message, bool isNewNode);
    void onMessageDeleted(const QString &messageId);
    // `name` is none when the typing node has no text "name".
    void onTyping(const QString &userId, bool isTyping, const std::optional<QString> &name);
    // A presence node: "userId" followed by the node's members.
    void presence(const Json &event);
    // The room's message stream opened again after it had failed or ended.
    void messagesReconnected();

private:
    void _listenToMessages(QString roomId);
    void _listenToTyping(QString roomId);
    void _onMessageEvent(const Json &message);
    void _onTypingEvent(const Json &message);
    void _onPresenceEvent(const Json &message);
    // Runs `emitter` from the event loop unless the service is disposed by then.
    template<typename F>
    void _publish(F emitter);

    QString m_organizationId;
    RealtimeConnection *m_messages;
    RealtimeConnection *m_typing;
    RealtimeConnection *m_presence;
    std::optional<QString> m_roomId;
    bool m_messagesOpenedOnce = false;   // for the current room
    bool m_messagesLost = false;         // the message stream failed or ended since it last opened
    QString m_newestKey;                 // the greatest message key the room's stream has delivered
    bool m_presenceWanted = false;
    bool m_disposed = false;
};
