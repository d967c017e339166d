#pragma once

#include <QTimer>

#include "models/Notification.h"
#include "widgets/ClickableCard.h"

class IconButton;
class QCheckBox;
class QLabel;

// One row of the notification center: the type avatar (or a checkbox in selection mode), the title
// (semi-bold while unread), two lines of the message, the date, and "Mark as read" for an unread one.
// A press held for half a second reports longPressed() instead of a click.
class NotificationTile : public ClickableCard
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    NotificationTile(const AppNotification &notification, bool showAvatar, QWidget *parent = nullptr);

    const AppNotification &notification() const { return m_notification; }
    void setSelectionMode(bool on);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QCheckBox *checkBox() const { return m_check; }
    IconButton *markReadButton() const { return m_markRead; }

    // The date of "created_at": the text before its first "T", or the whole text without one.
    static QString dateText(const QString &createdAt);

Q_SIGNALS:
    void longPressed();
    void markReadRequested();
    // The checkbox was set or cleared by the user.
    void checkToggled(bool checked);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void updateDescription();

    AppNotification m_notification;
    QWidget *m_avatar = nullptr;
    QCheckBox *m_check;
    IconButton *m_markRead = nullptr;
    bool m_selectionMode = false;
    bool m_selected = false;
    bool m_longPressFired = false;
    QTimer m_longPress;
};
