// The client as a desktop citizen, against the real velmora-server and a session bus of the test's
// own: the desktop's notification service, its dock and its appearance portal are fakes on that bus.
// A notification created for the signed-in member while the window is in the background becomes
// one system notification with the server's title and message; the preferences silence it; a burst
// becomes one summary; activating it opens the notification center of its workspace; the launcher
// badge and the tray follow the unread count; "system" follows the desktop's colour scheme as it
// changes; closing the window can keep the program in the tray.
#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "PrivateSessionBus.h"
#include "ServerProcess.h"
#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "main/DesktopPresence.h"
#include "platform/LauncherBadge.h"
#include "platform/Platform.h"
#include "platform/SystemColorScheme.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "services/DesktopNotifier.h"
#include "services/RealtimeNotificationService.h"
#include "widgets/DesktopTray.h"

using namespace e2e;

namespace {
const QString kOtp = QString::fromLatin1(ServerProcess::otpCode);
const QString kMember = QStringLiteral("member@example.com");
const QString kOwner = QStringLiteral("owner@example.com");
const QString kOwnerName = QStringLiteral("Olivia Owner");

class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

// The desktop's notification service: records every Notify and invokes actions on request.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call
    {
        QString appName;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };
    QList<Call> calls;

    void invoke(uint id) { Q_EMIT ActionInvoked(id, QStringLiteral("default")); }

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(appIcon);
        Q_UNUSED(expireTimeout);
        calls << Call{appName, summary, body, actions, hints, uint(calls.size() + 1)};
        return calls.last().id;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("actions"), QStringLiteral("sound")}; }
    void CloseNotification(uint id) { Q_EMIT NotificationClosed(id, 3); }

Q_SIGNALS:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);
};

// A dock that reads the launcher-entry signal.
class FakeDock : public QObject
{
    Q_OBJECT
public:
    QList<QPair<QString, QVariantMap>> updates;
public Q_SLOTS:
    void Update(const QString &appUri, const QVariantMap &properties) { updates << qMakePair(appUri, properties); }
};

// The velmora debug lines written while it exists.
class DebugLines
{
public:
    DebugLines() { s_lines = &lines; s_previous = qInstallMessageHandler(&handler); }
    ~DebugLines() { qInstallMessageHandler(s_previous); s_lines = nullptr; }
    QStringList lines;
private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_lines && context.category && QByteArray(context.category) == "velmora")
            *s_lines << message;
        if (s_previous)
            s_previous(type, context, message);
    }
    static inline QStringList *s_lines = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

// The mean lightness of what `w` shows.
int meanLightness(QWidget *w)
{
    const QImage image = w->grab().toImage();
    qint64 sum = 0;
    int n = 0;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7, ++n)
            sum += QColor(image.pixel(x, y)).lightness();
    return n ? int(sum / n) : -1;
}

QString idOf(const Json &record)
{
    return QString::fromStdString(record["id"].get<std::string>());
}
} // namespace

class TestDesktopE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    PrivateSessionBus bus;
    FakeNotificationService notifications;
    FakeDock dock;
    FakeSettingsPortal portal{2};   // the desktop is light at first
    QDBusConnection notificationSide{QString()};
    Rest owner;
    QString demoOrg;
    QString sideOrg;
    QString projectId;
    QString memberId;
    std::unique_ptr<VelmoraAppState> app;
    std::unique_ptr<QWidget> elsewhere;   // the window that is active while the client is in the background
    int issueNumber = 0;

    DesktopShell *shell() const { return app ? qobject_cast<DesktopShell *>(app->navigator()->currentPage()) : nullptr; }

    // The owner creates an issue assigned to the member: one "issue_assigned" notification.
    QString assignNewIssue()
    {
        const QString title = QStringLiteral("Desk %1").arg(++issueNumber);
        const Json issue = owner.data("POST", "/projects/" + projectId + "/issues/",
                                      Json{{"title", title.toStdString()}, {"assigned_to", memberId.toStdString()}});
        return issue.is_object() ? title : QString();
    }

    // Creates one notification and waits until the client's badge has counted it.
    bool assignAndWaitForBadge(QString *title = nullptr)
    {
        const qint64 before = shell()->unreadCount();
        const QString t = assignNewIssue();
        if (title)
            *title = t;
        return !t.isEmpty() && QTest::qWaitFor([&] { return shell()->unreadCount() > before; }, kWait);
    }

    void setPreference(const char *key, bool on) { Platform::preferences()->setValue(QString::fromLatin1(key), on); }

    void sendToBackground()
    {
        elsewhere->show();
        elsewhere->activateWindow();
        QApplication::setActiveWindow(elsewhere.get());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (PrivateSessionBus::daemonPath().isEmpty())
            QSKIP("dbus-daemon is not installed");
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        bus.useForDesktop();
        notificationSide = bus.connect(QStringLiteral("fake-notifications"));
        QVERIFY(notificationSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(notificationSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(portal.registerOn(bus.connect(QStringLiteral("fake-portal"))));
        QDBusConnection dockSide = bus.connect(QStringLiteral("fake-dock"));
        QVERIFY(dockSide.connect(QString(), QString(), QString::fromLatin1(LauncherBadge::kInterface),
                                 QStringLiteral("Update"), &dock, SLOT(Update(QString, QVariantMap))));

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));

        owner = Rest{server.apiBaseUrl(), Rest::signIn(server.apiBaseUrl(), kOwner, kOtp), {}};
        QVERIFY(!owner.token.isEmpty());
        const Json orgs = owner.data("GET", "/organizations/");
        QVERIFY(orgs.is_array() && !orgs.empty());
        demoOrg = idOf(orgs[0]);
        owner.organizationId = demoOrg;
        const Json projects = owner.data("GET", "/projects/");
        QVERIFY(projects.is_array() && !projects.empty());
        projectId = idOf(projects[0]);
        // The member has a second workspace of their own, so activation has a workspace to switch to.
        Rest member{server.apiBaseUrl(), Rest::signIn(server.apiBaseUrl(), kMember, kOtp), {}};
        const Json me = member.data("GET", "/auth/me/");
        QVERIFY(me.is_object());
        memberId = jsonToText(me["id"]);
        const Json side = member.data("POST", "/organizations/", Json{{"name", "Side Desk"}});
        QVERIFY(side.is_object());
        sideOrg = idOf(side);

        // "system" theme, the desktop light at first; no animations to wait for.
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        Platform::registerColorScheme(std::make_unique<SystemColorScheme>());
        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("system"))).ok());
        QVERIFY(runTask(AppSettings::instance().setAnimationsEnabled(false)).ok());

        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(signInThroughScreens(app->navigator(), kMember, kOtp));
        QVERIFY(QTest::qWaitFor([&] { return shell()->realtimeNotifications()->isConnected(); }, kWait));
        elsewhere = std::make_unique<QWidget>();
        elsewhere->setWindowTitle(QStringLiteral("Another program"));
        elsewhere->resize(200, 100);
    }

    void init()
    {
        for (const char *key : {"notif_pref_issue_assigned", "notif_pref_issue_updated", "notif_pref_issue_commented",
                                "notif_pref_mentions", "notif_pref_project_created", "notif_pref_member_invited",
                                "notif_pref_sound", "notif_pref_desktop_notifications"})
            setPreference(key, true);
        sendToBackground();
        QTRY_VERIFY(!app->isActiveWindow());
        notifications.calls.clear();
    }

    void cleanupTestCase()
    {
        app.reset();
        elsewhere.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        Platform::reset();
        bus.stop();
        server.stop();
    }

    // One notification in the background: one Notify with the server's title and message, and
    // the sound the preference asks for.
    void showsTheServersText_data()
    {
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound on") << true;
        QTest::newRow("sound off") << false;
    }
    void showsTheServersText()
    {
        QFETCH(bool, sound);
        setPreference("notif_pref_sound", sound);
        QString title;
        QVERIFY(assignAndWaitForBadge(&title));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, kWait);
        const FakeNotificationService::Call call = notifications.calls.first();
        QCOMPARE(call.appName, QStringLiteral("Velmora"));
        QCOMPARE(call.summary, QStringLiteral("Issue assigned: ") + title);
        QCOMPARE(call.body, kOwnerName + QStringLiteral(" assigned ") + title + QStringLiteral(" to you"));
        QVERIFY(call.actions.contains(QStringLiteral("default")));
        QCOMPARE(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("velmora"));
        if (sound) {
            QCOMPARE(call.hints.value(QStringLiteral("sound-name")).toString(), QStringLiteral("message-new-instant"));
            QVERIFY(!call.hints.contains(QStringLiteral("suppress-sound")));
        } else {
            QVERIFY(call.hints.value(QStringLiteral("suppress-sound")).toBool());
            QVERIFY(!call.hints.contains(QStringLiteral("sound-name")));
        }
        // Shown once: no second call once the wave is over.
        QTest::qWait(DesktopNotifier::kMaxWaitMs);
        QCOMPARE(notifications.calls.size(), 1);
    }

    // What the user switched off, or a window in front, shows nothing.
    void silenced_data()
    {
        QTest::addColumn<QString>("why");
        QTest::newRow("desktop notifications off") << "desktop";
        QTest::newRow("issue assigned off") << "type";
        QTest::newRow("window active") << "active";
    }
    void silenced()
    {
        QFETCH(QString, why);
        if (why == QLatin1String("desktop"))
            setPreference("notif_pref_desktop_notifications", false);
        else if (why == QLatin1String("type"))
            setPreference("notif_pref_issue_assigned", false);
        else {
            app->activateWindow();
            QApplication::setActiveWindow(app.get());
            QTRY_VERIFY(app->isActiveWindow());
        }
        QVERIFY(assignAndWaitForBadge());
        QTest::qWait(DesktopNotifier::kMaxWaitMs);
        QCOMPARE(notifications.calls.size(), 0);
        // Switching back on later does not bring the silenced one back.
        setPreference("notif_pref_desktop_notifications", true);
        setPreference("notif_pref_issue_assigned", true);
        sendToBackground();
        QTRY_VERIFY(!app->isActiveWindow());
        QString next;
        QVERIFY(assignAndWaitForBadge(&next));
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, kWait);
        QCOMPARE(notifications.calls.first().summary, QStringLiteral("Issue assigned: ") + next);
    }

    // Twenty at once: one summary, not twenty.
    void burstBecomesOneSummary()
    {
        const int n = 20;
        const qint64 before = shell()->unreadCount();
        std::vector<QCoro::Task<HttpResponse>> requests;
        const HttpHeaders headers = {{"Content-Type", "application/json"},
                                     {"Authorization", "Bearer " + owner.token.toUtf8()},
                                     {"X-Organization-ID", demoOrg.toUtf8()}};
        for (int i = 0; i < n; ++i) {
            const Json body{{"title", QStringLiteral("Burst %1").arg(i).toStdString()}, {"assigned_to", memberId.toStdString()}};
            requests.push_back(sendHttp("POST", QUrl(owner.apiBase + "/projects/" + projectId + "/issues/"), headers, dumpJson(body)));
        }
        for (auto &r : requests) {
            const auto answer = runTask(std::move(r), kWait);
            QVERIFY(answer.ok() && answer.value->status == 201);
        }
        QTRY_COMPARE_WITH_TIMEOUT(shell()->unreadCount(), before + n, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, kWait);
        QTest::qWait(DesktopNotifier::kMaxWaitMs);
        QCOMPARE(notifications.calls.size(), 1);
        const FakeNotificationService::Call call = notifications.calls.first();
        QCOMPARE(call.summary, QStringLiteral("20 new notifications"));
        const QStringList lines = call.body.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), DesktopNotifier::kSummaryTitles + 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("Issue assigned: Burst ")));
        QCOMPARE(lines.last(), QStringLiteral("and 17 more"));
    }

    // Activating a notification from another workspace raises the window on that workspace's
    // notification center.
    void activationOpensTheNotificationCenterOfItsWorkspace()
    {
        std::optional<Organization> side;
        for (const Organization &o : shell()->organizations())
            if (o.id == sideOrg)
                side = o;
        QVERIFY(side);
        QVERIFY(runTask(shell()->_handleOrgChanged(*side)).ok());
        QCOMPARE(shell()->currentOrganization()->id, sideOrg);
        sendToBackground();
        QTRY_VERIFY(!app->isActiveWindow());

        QVERIFY(assignAndWaitForBadge());
        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls.size(), 1, kWait);
        notifications.invoke(notifications.calls.first().id);
        QTRY_VERIFY_WITH_TIMEOUT(shell()->currentSection() == NavSection::notifications, kWait);
        QCOMPARE(shell()->currentOrganization()->id, demoOrg);
        QTRY_VERIFY(qobject_cast<NotificationCenterScreen *>(shell()->content()));
        QTRY_VERIFY(app->isActiveWindow());

        // Another program's notification (an id the client never got) changes nothing.
        shell()->selectSection(NavSection::dashboard);
        notifications.invoke(999);
        QTest::qWait(300);
        QCOMPARE(shell()->currentSection(), NavSection::dashboard);
    }

    // The dock's badge and the tray's tooltip carry the unread count.
    void badgeAndTrayFollowTheCount()
    {
        setPreference("notif_pref_desktop_notifications", false);
        QVERIFY(assignAndWaitForBadge());
        const qint64 count = shell()->unreadCount();
        QVERIFY(count > 0);
        QTRY_VERIFY_WITH_TIMEOUT(!dock.updates.isEmpty()
                                     && dock.updates.last().second.value(QStringLiteral("count")).toLongLong() == count,
                                 kWait);
        QCOMPARE(dock.updates.last().first, QStringLiteral("application://velmora.desktop"));
        QVERIFY(dock.updates.last().second.value(QStringLiteral("count-visible")).toBool());
        QCOMPARE(app->presence()->tray()->toolTip(), QStringLiteral("Velmora: %1 unread").arg(count));
    }

    // No notification service on the bus: nothing shown, one debug line, the client carries on.
    void noServiceMeansOneDebugLine()
    {
        DebugLines log;
        QVERIFY(notificationSide.unregisterService(QStringLiteral("org.freedesktop.Notifications")));
        QSignalSpy waves(shell()->desktopNotifier(), &DesktopNotifier::waveDone);
        QVERIFY(assignAndWaitForBadge());
        QTRY_COMPARE_WITH_TIMEOUT(waves.size(), 1, kWait);
        QVERIFY(assignAndWaitForBadge());
        QTRY_COMPARE_WITH_TIMEOUT(waves.size(), 2, kWait);
        QCOMPARE(notifications.calls.size(), 0);
        QCOMPARE(log.lines.filter(QStringLiteral("Desktop notifications unavailable: ")).size(), 1);
        QVERIFY(notificationSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    // "system" restyles the shown client when the desktop switches to dark and back.
    void systemThemeFollowsTheDesktop()
    {
        QTRY_VERIFY(!ThemeData::current().dark);
        QWidget *content = shell()->content();
        QVERIFY(content && content->isVisible());
        QVERIFY(meanLightness(app.get()) > 128);

        portal.setScheme(1);
        QTRY_VERIFY_WITH_TIMEOUT(ThemeData::current().dark, kWait);
        QVERIFY(app->palette().color(QPalette::Window).lightness() < 128);
        QTRY_VERIFY(meanLightness(app.get()) < 100);

        portal.setScheme(2);
        QTRY_VERIFY_WITH_TIMEOUT(!ThemeData::current().dark, kWait);
        QTRY_VERIFY(meanLightness(app.get()) > 128);
    }

    // The tray's menu: closing hides the window while "Keep running" is on, "Open" brings it
    // back, "Quit" closes for real; without a tray the window always closes.
    void keepRunningWhenTheWindowIsClosed()
    {
        class Window : public QWidget
        {
        public:
            int closed = 0;
        protected:
            void closeEvent(QCloseEvent *e) override
            {
                QWidget::closeEvent(e);
                if (e->isAccepted())
                    ++closed;
            }
        };
        const QString key = QString::fromLatin1(DesktopTray::kKeepRunningKey);
        Platform::preferences()->remove(key);
        Window window;
        window.setAttribute(Qt::WA_QuitOnClose, false);
        DesktopPresence presence(nullptr, &window, true);
        DesktopTray *tray = presence.tray();
        QStringList items;
        for (QAction *a : tray->menu()->actions())
            if (!a->isSeparator())
                items << a->text();
        QCOMPARE(items, QStringList({"Open", "Keep running when the window is closed", "Quit"}));
        QVERIFY(!tray->keepRunningAction()->isChecked());

        window.show();
        QVERIFY(window.close());
        QCOMPARE(window.closed, 1);

        window.show();
        tray->keepRunningAction()->trigger();
        QCOMPARE(Platform::preferences()->value(key).toBool(), true);
        QVERIFY(!window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(window.closed, 1);
        tray->openAction()->trigger();
        QVERIFY(window.isVisible());
        tray->quitAction()->trigger();
        QVERIFY(!window.isVisible());
        QCOMPARE(window.closed, 2);

        Window trayless;
        trayless.setAttribute(Qt::WA_QuitOnClose, false);
        DesktopPresence without(nullptr, &trayless, false);
        QVERIFY(without.tray()->keepRunningAction()->isChecked());   // the stored choice
        trayless.show();
        QVERIFY(trayless.close());
        QCOMPARE(trayless.closed, 1);
        Platform::preferences()->remove(key);
    }
};

VELMORA_TEST_MAIN(TestDesktopE2e)
#include "tst_desktop_e2e.moc"
