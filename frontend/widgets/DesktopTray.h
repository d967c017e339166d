#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Shows `window` (also when hidden or minimised), raises it and gives it the focus.
void bringWindowToFront(QWidget *window);

// The program's icon in the desktop's tray: the unread count in its tooltip and a menu with
// "Open", "Keep running when the window is closed" (a stored preference, off by default) and
// "Quit". Where the desktop has no tray nothing is shown, and the window's close ends the program
// as usual (a hidden window would be out of reach).
class DesktopTray : public QObject
{
    Q_OBJECT
public:
    static constexpr auto kKeepRunningKey = "ui_pref_keep_running";
    static constexpr auto kKeepRunningLabel = "Keep running when the window is closed";

    // `available`: whether the desktop has a tray to show the icon in.
    explicit DesktopTray(bool available, QObject *parent = nullptr);
    ~DesktopTray() override;

    // Whether the desktop has a tray now.
    static bool desktopHasTray();

    bool isAvailable() const { return m_available; }
    void setUnreadCount(qint64 count);
    QString toolTip() const { return m_toolTip; }
    QMenu *menu() const { return m_menu.get(); }
    QAction *openAction() const { return m_open; }
    QAction *keepRunningAction() const { return m_keepRunning; }
    QAction *quitAction() const { return m_quit; }

    // The stored choice; whether closing the window hides it instead also needs a tray.
    static bool keepRunningStored();
    bool keepsRunning() const { return m_available && keepRunningStored(); }

Q_SIGNALS:
    void openRequested();
    void quitRequested();

private:
    bool m_available;
    QString m_toolTip;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_open = nullptr;
    QAction *m_keepRunning = nullptr;
    QAction *m_quit = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
