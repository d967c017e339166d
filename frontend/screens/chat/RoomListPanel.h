#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/Chat.h"
#include "widgets/ClickableCard.h"

class AdaptiveTextField;
class QLabel;
class QVBoxLayout;

// One room in the list: "#" or a person, the name (semi-bold while unread), the unread pill ("99+"
// from 100 on) and a lock for a private channel. A button to assistive technology, named by the
// room, its state and unread count in the description.
class RoomTile : public ClickableCard
{
    Q_OBJECT
public:
    RoomTile(const ChatRoom &room, bool selected, QWidget *parent = nullptr);
    const ChatRoom &room() const { return m_room; }
    bool isSelected() const { return m_selected; }
    // "5", "99", "99+"; empty without unread messages.
    static QString unreadText(qint64 count);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    ChatRoom m_room;
    bool m_selected;
};

// The left column of the chat screen: the title with refresh and create buttons, the search field,
// and the rooms in two sections, channels and direct messages.
class RoomListPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 260;

    RoomListPanel(std::function<void(const ChatRoom &)> onSelect, std::function<void()> onCreate,
                  std::function<void()> onRefresh, QWidget *parent = nullptr);

    void setRooms(const QList<ChatRoom> &rooms, const std::optional<QString> &selectedId);
    // How many members are online (from the presence stream); 0 hides the line.
    void setOnlineCount(int count);
    void setSearchText(const QString &text);
    QString searchText() const { return m_search; }
    QWidget *searchField() const;

    QList<ChatRoom> _filteredRooms() const;
    QList<RoomTile *> tiles() const { return m_tiles; }
    RoomTile *tile(const QString &roomId) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void applyBackground();

    std::function<void(const ChatRoom &)> m_onSelect;
    QList<ChatRoom> m_rooms;
    std::optional<QString> m_selectedId;
    QString m_search;
    AdaptiveTextField *m_searchField;
    QLabel *m_online;
    QWidget *m_listPage;
    QVBoxLayout *m_list;
    QList<RoomTile *> m_tiles;
    bool m_themeDark = false;
};
