/*
 * Turns realtime notification events into desktop notifications, shown in waves. handle filters
 * each event and queues its id, then starts two single-shot timers: a quiet timer restarted on
 * every event and a maximum-wait timer started only when idle. When either fires, _showWave takes
 * the queued ids and fetches the unread list across workspaces. It keeps the matching items and
 * hands them to _present, which posts either one summary or one notification per item on the
 * notification bus. Activating a posted notification emits activated with its workspace. Shown ids
 * are remembered in a bounded set, so repeats are dropped.
 */
#include "services/DesktopNotifier.h"

#include <QPointer>
#include <algorithm>

#include "core/ApiService.h"
#include "core/Async.h"
#include "core/JsonRead.h"
#include "platform/DebugLog.h"
#include "platform/FreedesktopNotifications.h"
#include "platform/Platform.h"
#include "services/RealtimeNotificationService.h"

namespace {
bool preference(const QString &key, bool def)
{
    // Reads the platform preference stored under `key`, with `def` when it is not set.
    return Platform::preferences()->value(key, def).toBool();
}
} // namespace

DesktopNotifier::DesktopNotifier(QString apiBaseUrl, AuthService authService, FreedesktopNotifications *bus,
                                 std::function<bool()> windowActive, QObject *parent)
    : QObject(parent)
    , m_apiBaseUrl(std::move(apiBaseUrl))
    , m_authService(std::move(authService))
    , m_bus(bus)
    , m_windowActive(std::move(windowActive))
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    m_maxWait.setSingleShot(true);
    m_maxWait.setInterval(kMaxWaitMs);
    // Both timers run the same wave, and the wave stops both, so only the first to fire does the
    // work.
    connect(&m_quiet, &QTimer::timeout, this, [this] { detach(_showWave(), QStringLiteral("Desktop notification error: ")); });
    connect(&m_maxWait, &QTimer::timeout, this, [this] { detach(_showWave(), QStringLiteral("Desktop notification error: ")); });
    if (m_bus)
        connect(m_bus, &FreedesktopNotifications::actionInvoked, this, &DesktopNotifier::_onActionInvoked);
    if (m_bus)
        connect(m_bus, &FreedesktopNotifications::notificationClosed, this, [this](uint id, uint) { m_open.remove(id); });
}

DesktopNotifier::~DesktopNotifier()
{
    disconnect(m_subscription);
}

void DesktopNotifier::listenTo(RealtimeNotificationService *source)
{
    // Replaces any earlier subscription; a null source only unsubscribes.
    disconnect(m_subscription);
    if (source)
        m_subscription = connect(source, &RealtimeNotificationService::notifications, this, &DesktopNotifier::handle);
}

QString DesktopNotifier::typePreferenceKey(const QString &type)
{
    static const QHash<QString, QString> keys = {
        {QStringLiteral("issue_assigned"), QStringLiteral("notif_pref_issue_assigned")},
        {QStringLiteral("issue_updated"), QStringLiteral("notif_pref_issue_updated")},
        {QStringLiteral("issue_commented"), QStringLiteral("notif_pref_issue_commented")},
        {QStringLiteral("mention"), QStringLiteral("notif_pref_mentions")},
        {QStringLiteral("project_created"), QStringLiteral("notif_pref_project_created")},
        {QStringLiteral("member_invited"), QStringLiteral("notif_pref_member_invited")},
    };
    // Types outside this table give an empty key.
    return keys.value(type);
}

bool DesktopNotifier::desktopNotificationsEnabled()
{
    // Off unless the user turned it on.
    return preference(QStringLiteral("notif_pref_desktop_notifications"), false);
}

bool DesktopNotifier::typeEnabled(const QString &type)
{
    const QString key = typePreferenceKey(type);
    // Types with no key are always allowed; listed types default to on.
    return key.isEmpty() || preference(key, true);
}

void DesktopNotifier::handle(const AppNotification &event)
{
    // Empty ids, ids already shown and ids already queued are dropped.
    if (event.id.isEmpty() || m_shownIds.contains(event.id) || m_pending.contains(event.id))
        return;
    // An empty windowActive function counts as a window that is not active.
    if (!desktopNotificationsEnabled() || (m_windowActive && m_windowActive()))
        return;
    if (!event.notificationType.isEmpty() && !typeEnabled(event.notificationType))
        return;
    m_pending << event.id;
    _scheduleWave();
}

void DesktopNotifier::_scheduleWave()
{
    // The m_busy check keeps timers from starting while a wave runs.
    if (m_busy)
        return;   // the running wave schedules the next one when it ends
    // The quiet timer restarts on every event; the maximum-wait timer does not, so a steady stream
    // still flushes within kMaxWaitMs.
    m_quiet.start();
    if (!m_maxWait.isActive())
        m_maxWait.start();
}

QCoro::Task<void> DesktopNotifier::_showWave()
{
    m_quiet.stop();
    m_maxWait.stop();
    if (m_busy || m_pending.isEmpty())
        co_return;
    // The guard is checked after every await, because the notifier may be destroyed while
    // suspended.
    QPointer<DesktopNotifier> guard(this);
    m_busy = true;
    // Snapshotting and clearing the queue lets events that arrive during the fetch gather for the
    // next wave.
    const QSet<QString> wave(m_pending.cbegin(), m_pending.cend());
    m_pending.clear();

    // Every workspace's notifications: no organization header.
    const ApiService api(m_apiBaseUrl, m_authService);
    const QString path = QStringLiteral("/notifications/?read=false&page=1&page_size=%1").arg(kFetchPageSize);
    QList<Shown> items;
    try {
        const Json list = co_await api.get(path);
        if (!guard)
            co_return;
        if (!list.is_array())
            throw FormatError(QStringLiteral("the notification list is not an array"));
        for (const Json &element : list) {
            Shown s{AppNotification::fromJson(element), json_read::optId(element, "organization_id").value_or(QString())};
            // An item is kept only if it belongs to this wave, has not been shown, is unread and
            // its type is enabled.
            if (wave.contains(s.notification.id) && !m_shownIds.contains(s.notification.id) && !s.notification.read
                && typeEnabled(s.notification.notificationType))
                items << s;
        }
    } catch (const std::exception &e) {
        // A failed fetch is logged and the wave goes on; items parsed before the failure are still
        // shown.
        if (!guard)
            co_return;
        debugLog(QStringLiteral("Desktop notification fetch error: ") + errorText(e));
    }
    // The window may have come to the front, or the preference gone off, while the list was read.
    if (!desktopNotificationsEnabled() || (m_windowActive && m_windowActive()))
        items.clear();
    std::reverse(items.begin(), items.end());   // oldest first: the newest ends on top
    // Ids are remembered before presenting, so they stay suppressed even when the bus fails.
    for (const Shown &s : std::as_const(items))
        _remember(s.notification.id);
    if (!items.isEmpty())
        co_await _present(std::move(items));
    if (!guard)
        co_return;
    // m_busy is cleared only while the notifier is alive; ids queued meanwhile start the next
    // wave.
    m_busy = false;
    Q_EMIT waveDone();
    if (!m_pending.isEmpty())
        _scheduleWave();
}

QCoro::Task<void> DesktopNotifier::_present(QList<Shown> items)
{
    QPointer<DesktopNotifier> guard(this);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velmora"));
    if (preference(QStringLiteral("notif_pref_sound"), true))
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(kSoundName));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    const QStringList actions = {QString::fromLatin1(FreedesktopNotifications::kDefaultAction), QStringLiteral("Open")};

    struct Shape
    {
        FreedesktopNotifications::Notification n;
        QString organizationId;
    };
    QList<Shape> shapes;
    if (items.size() >= kSummaryThreshold) {
        QStringList lines;
        // Titles are taken from the end, newest first after the reverse: with kSummaryTitles of 3
        // and 5 items, lines are items 4, 3 and 2, then "and 2 more".
        for (int i = int(items.size()) - 1; i >= 0 && lines.size() < kSummaryTitles; --i)
            lines << items[i].notification.title;
        if (items.size() > kSummaryTitles)
            lines << QStringLiteral("and %1 more").arg(items.size() - kSummaryTitles);
        // Activating the summary opens the workspace they share; mixed ones open the current.
        QString org = items.first().organizationId;
        // Any item from another workspace clears org, and it stays empty for the rest of the loop.
        for (const Shown &s : std::as_const(items))
            if (s.organizationId != org)
                org.clear();
        shapes << Shape{{QStringLiteral("%1 new notifications").arg(items.size()), lines.join(QLatin1Char('\n')), hints, actions},
                        org};
    } else {
        for (const Shown &s : std::as_const(items))
            shapes << Shape{{s.notification.title, s.notification.message, hints, actions}, s.organizationId};
    }

    for (const Shape &shape : std::as_const(shapes)) {
        // Without a bus nothing more can be sent.
        if (!m_bus)
            co_return;
        QString error;
        const std::optional<uint> id = co_await m_bus->notify(shape.n, &error);
        if (!guard)
            co_return;
        if (!id) {
            // No notification service: nothing is shown, and this is said once.
            if (!m_unavailableLogged)
                debugLog(QStringLiteral("Desktop notifications unavailable: ") + error);
            // After the first failure the remaining shapes are not sent.
            m_unavailableLogged = true;
            co_return;
        }
        // Maps the bus id to the workspace, which _onActionInvoked reads back.
        m_open.insert(*id, shape.organizationId);
    }
}

void DesktopNotifier::_remember(const QString &id)
{
    if (m_shownIds.contains(id))
        return;
    m_shownIds.insert(id);
    m_shownOrder.enqueue(id);
    // A first-in, first-out bound: the oldest remembered id is forgotten first.
    while (m_shownOrder.size() > kRememberedIds)
        m_shownIds.remove(m_shownOrder.dequeue());
}

void DesktopNotifier::_onActionInvoked(uint id, const QString &actionKey)
{
    const auto it = m_open.constFind(id);
    if (it == m_open.constEnd())
        return;   // another program's notification
    const QString org = *it;
    Q_UNUSED(actionKey);   // the only action is opening
    // An empty organization id comes from a summary of mixed workspaces.
    Q_EMIT activated(org);
}
