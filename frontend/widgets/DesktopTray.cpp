/*
 * Builds the tray menu and, when a tray exists, the tray icon that shows it. The menu is made in
 * every case, so its actions and tooltip text exist even without a tray. The menu's Open and Quit
 * actions, and a click or double click on the icon, reach the rest of the program only through
 * openRequested and quitRequested. The keep-running toggle writes straight to the preference that
 * keepRunningStored reads.
 */
#include "widgets/DesktopTray.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include "platform/Platform.h"
#include "widgets/Icons.h"

namespace {
// The application's window icon is used when set; otherwise the forum glyph is drawn at the usual
// tray sizes so the desktop can take the closest one.
QIcon trayIcon()
{
    const QIcon app = QGuiApplication::windowIcon();
    if (!app.isNull())
        return app;
    QIcon drawn;
    for (int size : {16, 22, 24, 32, 48, 64})
        drawn.addPixmap(icons::pixmap(QStringLiteral("forum"), QColor(0xFF4F46E5), size));
    return drawn;
}
} // namespace

void bringWindowToFront(QWidget *window)
{
    // showNormal restores a minimised window, which show alone would leave minimised.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
}

DesktopTray::DesktopTray(bool available, QObject *parent)
    : QObject(parent), m_available(available), m_menu(std::make_unique<QMenu>())
{
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_menu->setAccessibleName(QStringLiteral("Velmora"));
    m_open = m_menu->addAction(QStringLiteral("Open"));
    m_keepRunning = m_menu->addAction(QString::fromLatin1(kKeepRunningLabel));
    m_keepRunning->setCheckable(true);
    m_keepRunning->setChecked(keepRunningStored());
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(m_open, &QAction::triggered, this, &DesktopTray::openRequested);
    connect(m_quit, &QAction::triggered, this, &DesktopTray::quitRequested);
    connect(m_keepRunning, &QAction::toggled, this, [](bool on) {
        Platform::preferences()->setValue(QString::fromLatin1(kKeepRunningKey), on);
    });
    // Sets the tooltip text before the icon exists, so the icon takes it just after it is created.
    setUnreadCount(0);
    if (!m_available)
        return;
    m_icon = std::make_unique<QSystemTrayIcon>(trayIcon());
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(m_toolTip);
    // A single or double click opens the window; the context-menu click is left to the menu.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT openRequested();
    });
    m_icon->show();
}

DesktopTray::~DesktopTray()
{
    // The menu is owned here, not by the icon, so it is detached from the icon before the members
    // are destroyed.
    if (m_icon)
        m_icon->setContextMenu(nullptr);
}

bool DesktopTray::desktopHasTray()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool DesktopTray::keepRunningStored()
{
    return Platform::preferences()->value(QString::fromLatin1(kKeepRunningKey), false).toBool();
}

void DesktopTray::setUnreadCount(qint64 count)
{
    // A count of 3 gives the program name followed by ": 3 unread"; zero or a negative count gives
    // the bare name.
    m_toolTip = count > 0 ? QStringLiteral("Velmora: %1 unread").arg(count) : QStringLiteral("Velmora");
    if (m_icon)
        m_icon->setToolTip(m_toolTip);
}
