#pragma once

#include <QCoroTask>
#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "core/AuthService.h"
#include "models/Notification.h"

class FreedesktopNotifications;
class RealtimeNotificationService;

// Shows the user's new notifications as system notifications while the main window is not active
// and the "Desktop Notifications" preference is on. Realtime nodes name a notification but carry
// no text, so each wave of events is followed by one REST read of the newest unread notifications;
// every notification is shown at most once, and a wave of many becomes one summary.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // A wave of this many or more is one summary notification.
    static constexpr int kSummaryThreshold = 4;
    // Events closer than this to the previous one join its wave; a wave waits at most kMaxWaitMs.
    static constexpr int kQuietMs = 400;
    static constexpr int kMaxWaitMs = 2000;
    static constexpr int kFetchPageSize = 50;
    // How many shown ids are remembered (the oldest are forgotten first).
    static constexpr int kRememberedIds = 2000;
    // Titles a summary lists before "and N more".
    static constexpr int kSummaryTitles = 3;
    // The freedesktop sound theme's standard sound for an arriving message.
    static constexpr auto kSoundName = "message-new-instant";

    // `windowActive` tells whether the main window is the active one (nothing is shown then).
    DesktopNotifier(QString apiBaseUrl, AuthService authService, FreedesktopNotifications *bus,
                    std::function<bool()> windowActive, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // Follows the notifications `source` publishes until it or this notifier goes away.
    void listenTo(RealtimeNotificationService *source);
    // One notification_created event (id and type; title and message are read over REST).
    void handle(const AppNotification &event);

    // The preference key that switches notifications of `type` on and off; empty for a type that
    // has none (always shown).
    static QString typePreferenceKey(const QString &type);
    static bool desktopNotificationsEnabled();
    static bool typeEnabled(const QString &type);

Q_SIGNALS:
    // The user activated a shown notification: open the notification center of that workspace
    // (empty: the current one).
    void activated(const QString &organizationId);
    // A wave has been handled (shown, dropped or failed); tests wait on it.
    void waveDone();

private:
    struct Shown
    {
        AppNotification notification;
        QString organizationId;
    };
    void _scheduleWave();
    QCoro::Task<void> _showWave();
    QCoro::Task<void> _present(QList<Shown> items);
    void _remember(const QString &id);
    void _onActionInvoked(uint id, const QString &actionKey);

    QString m_apiBaseUrl;
    AuthService m_authService;
    FreedesktopNotifications *m_bus;
    std::function<bool()> m_windowActive;
    QMetaObject::Connection m_subscription;

    QStringList m_pending;      // ids of the wave being gathered, in arrival order
    QTimer m_quiet;
    QTimer m_maxWait;
    bool m_busy = false;        // a wave is being read or shown
    QSet<QString> m_shownIds;
    QQueue<QString> m_shownOrder;
    QHash<uint, QString> m_open;   // service id -> workspace of what it shows
    bool m_unavailableLogged = false;
};
