#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/Json.h"
#include "core/LoadState.h"
#include "models/Chat.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/RoomListPanel.h"
#include "services/ChatService.h"
#include "widgets/ShortcutTarget.h"

class ChatRealtimeService;
class ContentSlot;

// The Chat section: the workspace's rooms on the left, the selected room on the right. Owns the
// chat services of the workspace; presence runs for as long as the screen does.
class ChatScreen : public QWidget, public ShortcutTarget
{
    Q_OBJECT
public:
    explicit ChatScreen(QString organizationId, QWidget *parent = nullptr);
    ~ChatScreen() override;

    // The shell hands over the new current organization: new services, no selection, a fresh load.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _init();
    QCoro::Task<void> _loadRooms();
    QCoro::Task<void> _createRoom();
    void _selectRoom(const ChatRoom &room);
    // Opens the room with that id and puts the focus in its composer; while the rooms load, once
    // they are in (an id they do not hold leaves the usual choice).
    void openRoom(const QString &roomId);
    // The "Create Room" dialog: {"name", "description", "room_type"}, or none when cancelled.
    static QCoro::Task<std::optional<Json>> _showCreateRoomDialog(QWidget *context);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<ChatRoom> &rooms() const { return m_rooms; }
    const std::optional<ChatRoom> &selectedRoom() const { return m_selected; }
    QString currentUserId() const { return m_currentUserId; }
    ChatRoomScreen *roomScreen() const { return m_roomScreen; }
    RoomListPanel *panel() const { return m_panel; }
    ChatRealtimeService *realtime() const { return m_realtime.get(); }
    ChatService service() const { return m_service; }

    QWidget *shortcutSearchField() const override;
    bool shortcutCreate() override;

private:
    void _startServices();
    void _onPresence(const Json &event);
    void _onRoomRead(const QString &roomId);
    void rebuild();

    QString m_organizationId;
    ChatService m_service;
    std::unique_ptr<ChatRealtimeService> m_realtime;
    QList<ChatRoom> m_rooms;
    std::optional<ChatRoom> m_selected;
    QString m_currentUserId;
    LoadState m_load;
    QHash<QString, bool> m_online;
    std::optional<QString> m_pendingRoom;   // openRoom while the rooms load

    ContentSlot *m_body;
    QPointer<RoomListPanel> m_panel;
    QPointer<ChatRoomScreen> m_roomScreen;
};
