/*
 * Ties the tray and the launcher badge to the unread count of one DesktopShell found in the
 * navigator's pages, and chooses that shell again each time the current page changes. _follow
 * moves a single count connection from shell to shell and falls back to 0 when there is none.
 * _setCount sends each value to both the tray and the badge. An event filter turns a window close
 * into a hide while the tray keeps the program running, unless quit has set m_quitting first.
 */
#include "main/DesktopPresence.h"

#include <QCloseEvent>
#include <QWidget>

#include "core/Navigator.h"
#include "platform/DesktopBus.h"
#include "platform/LauncherBadge.h"
#include "screens/DesktopShell.h"
#include "widgets/DesktopTray.h"

DesktopPresence::DesktopPresence(Navigator *navigator, QWidget *window, bool trayAvailable, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_tray(std::make_unique<DesktopTray>(trayAvailable))
    , m_badge(std::make_unique<LauncherBadge>(desktop_bus::connection()))
{
    connect(m_tray.get(), &DesktopTray::openRequested, this, &DesktopPresence::openWindow);
    connect(m_tray.get(), &DesktopTray::quitRequested, this, &DesktopPresence::quit);
    if (m_window)
        m_window->installEventFilter(this);
    if (navigator) {
        // A page pushed over the shell (an issue, a creation page) keeps the shell's count.
        auto follow = [this, navigator] {
            DesktopShell *shell = nullptr;
            for (QWidget *page : navigator->pages())
                if (auto *s = qobject_cast<DesktopShell *>(page); s && !shell)
                    shell = s;
            _follow(shell);
        };
        connect(navigator, &Navigator::currentPageChanged, this, follow);
        // Runs once right away, so a shell already on the stack sets the counts before any page
        // change happens.
        follow();
    }
}

DesktopPresence::~DesktopPresence()
{
    disconnect(m_countConnection);
}

void DesktopPresence::_follow(DesktopShell *shell)
{
    // Following the same shell again does nothing. Without this check, every page change would add
    // another destroyed handler to it.
    if (shell && m_shell == static_cast<QObject *>(shell))
        return;
    disconnect(m_countConnection);
    m_shell = shell;
    if (!shell) {
        _setCount(0);
        return;
    }
    m_countConnection = connect(shell, &DesktopShell::unreadCountChanged, this, &DesktopPresence::_setCount);
    // A signed-out or replaced shell leaves no count behind.
    connect(shell, &QObject::destroyed, this, [this](QObject *gone) {
        // Handles both a QPointer that is already cleared and one still equal to the dying object.
        // The death of a shell that is no longer followed leaves the count alone.
        if (!m_shell || m_shell == gone)
            _setCount(0);
    });
    _setCount(shell->unreadCount());
}

void DesktopPresence::_setCount(qint64 count)
{
    m_count = count;
    m_tray->setUnreadCount(count);
    m_badge->setCount(count);
}

void DesktopPresence::openWindow()
{
    if (m_window)
        bringWindowToFront(m_window);
}

void DesktopPresence::quit()
{
    if (!m_window)
        return;
    m_quitting = true;
    m_window->close();
}

bool DesktopPresence::eventFilter(QObject *watched, QEvent *event)
{
    // m_quitting lets a close started by quit() go through as a real close. Otherwise keepsRunning
    // decides whether the close becomes a hide.
    if (watched == m_window && event->type() == QEvent::Close && !m_quitting && m_tray->keepsRunning()) {
        // Hidden, not closed: the shell, its live feed and the desktop notifications stay.
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
