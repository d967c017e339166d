#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <memory>

class DesktopShell;
class DesktopTray;
class LauncherBadge;
class Navigator;
class QWidget;

// The program's presence outside its window: the tray icon and the launcher badge, both showing
// the unread count of the shell on screen (none without one), and, when the user chose it in the
// tray, a window that hides instead of ending the program when it is closed.
class DesktopPresence : public QObject
{
    Q_OBJECT
public:
    // Follows the pages of `navigator`; closing `window` is watched. `trayAvailable`: whether the
    // desktop has a tray (a tray-less desktop always ends the program on close).
    DesktopPresence(Navigator *navigator, QWidget *window, bool trayAvailable, QObject *parent = nullptr);
    ~DesktopPresence() override;

    DesktopTray *tray() const { return m_tray.get(); }
    LauncherBadge *badge() const { return m_badge.get(); }
    qint64 unreadCount() const { return m_count; }

    // Brings the window to the front.
    void openWindow();
    // Ends the program through the window's own close.
    void quit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _follow(DesktopShell *shell);
    void _setCount(qint64 count);

    QPointer<QWidget> m_window;
    std::unique_ptr<DesktopTray> m_tray;
    std::unique_ptr<LauncherBadge> m_badge;
    QPointer<QObject> m_shell;   // a QObject: it is compared while being destroyed
    QMetaObject::Connection m_countConnection;
    qint64 m_count = 0;
    bool m_quitting = false;
};
