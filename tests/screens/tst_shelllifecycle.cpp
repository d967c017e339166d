// The shell and the root view over their lifetime: answers for a workspace no longer shown, the
// workspace menu across live updates, a name known only later, sign-in links, the end of the
// program (services disposed while the loop runs), the desktop's colour scheme and the debug log.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest/QTest>

#include "MainWindow.h"
#include "PrivateSessionBus.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"
#include "screens/DashboardScreen.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/VerifyScreen.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/AppSidebar.h"
#include "widgets/SidebarNavItem.h"
#include "widgets/SnackBar.h"

namespace {
// Paths the scripted server answers. Each is the full path after the server's base, so the /api/v1
// prefix lines up with the apiBaseUrl that initTestCase sets.
const QString kMe = QStringLiteral("/api/v1/auth/me/");
const QString kOrgs = QStringLiteral("/api/v1/organizations/");
const QString kUnread = QStringLiteral("/api/v1/notifications/unread-count/");
// The u1 in this path matches the id in the profile answer from scriptBackend, and /rtdb matches
// the realtimeUrl that initTestCase sets.
const QString kFeed = QStringLiteral("/rtdb/user_notifications/u1.json");
// Ends in push-1, the token that OneTokenMessaging hands out, so this is the DELETE that
// unregistering that token sends.
const QString kPushDelete = QStringLiteral("/api/v1/notifications/push-token/push-1/");

// A deep-link receiver driven by the test. getInitialLink gives back whatever initial holds, and
// send emits linkReceived as if the system had delivered the URL.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    std::optional<QUrl> initial;
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return initial; }
    void send(const QUrl &u) { Q_EMIT linkReceived(u); }
};

// Grants permission on every request and returns the same token each time. The registration POST
// and the later DELETE of push-1 therefore hit known paths. The background handler is ignored.
class OneTokenMessaging : public PushMessaging
{
public:
    void setBackgroundHandler(BackgroundHandler) override {}
    QCoro::Task<PushAuthorizationStatus> requestPermission() override { co_return PushAuthorizationStatus::authorized; }
    QCoro::Task<std::optional<QString>> getToken() override { co_return QStringLiteral("push-1"); }
};

// Every message of the process while it exists, whatever its category.
class OutputCapture
{
public:
    // Keeps the handler that was installed before, so it can be chained to and later restored.
    // s_current is static, so the most recently constructed capture is the one that receives
    // messages.
    OutputCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&OutputCapture::handler);
    }
    // Puts the previous handler back before clearing s_current. Messages on this thread therefore
    // stop reaching handler before the pointer it uses becomes null.
    ~OutputCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QStringList lines;

private:
    // Records the text, then passes the message on unchanged. Whatever handler was installed
    // before still sees and prints everything.
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_current->lines << message;
        if (s_current->m_previous)
            s_current->m_previous(type, context, message);
    }
    // May be null. handler checks it before chaining.
    QtMessageHandler m_previous = nullptr;
    static inline OutputCapture *s_current = nullptr;
};

} // namespace

class TestShellLifecycle : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // The configuration pointed at the test server. cleanup restores it because some tests replace
    // apiBaseUrl with an address that cannot be reached.
    AppConfig savedConfig;
    // startShell fills nav and startApp fills app. cleanup resets both, so each test starts with
    // no window left from the previous one.
    std::unique_ptr<Navigator> nav;
    std::unique_ptr<VelmoraAppState> app;
    // Not owned: Platform owns the receiver after registerDeepLinks. The pointer is valid only
    // until Platform::reset in cleanup.
    FakeDeepLinks *links = nullptr;

    // Built fresh on each call from apiBaseUrl(), so it follows whatever configuration is current
    // at that moment.
    AuthService auth() const { return AuthService(apiBaseUrl()); }
    // runTask's value is an optional around the stored optional. A failed read therefore collapses
    // to nullopt, the same as "no token stored".
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

    // By default there are two workspaces, o1 and o2. The unread route answers 2 for o2 and 5 for
    // anything else, so the count shown tells which workspace's answer landed. The feed opens with
    // a single put event whose data is null.
    void scriptBackend(const QByteArray &orgs = R"({"data":[{"id":"o1","name":"Acme"},{"id":"o2","name":"beta"}]})")
    {
        server.on("GET", kMe, Response::json(200, R"({"data":{"id":"u1","name":"Ada","email":"ada@example.com"}})"));
        server.on("GET", kOrgs, Response::json(200, orgs));
        server.onHandler("GET", kUnread, [](const RecordedRequest &r) {
            return Response::json(200, r.header("X-Organization-ID") == "o2" ? R"({"data":{"count":2}})"
                                                                             : R"({"data":{"count":5}})");
        });
        server.on("GET", kFeed, Response::stream({{"event: put\ndata: {\"path\":\"/\",\"data\":null}\n\n", 0}}, true));
    }

    // The spy is created before replaceAll. An initialized signal emitted while the page is
    // installed or shown is therefore still caught. The isEmpty check skips the wait when that has
    // already happened. If waiting times out, the page is returned anyway, and callers check its
    // state.
    DesktopShell *startShell()
    {
        nav = std::make_unique<Navigator>();
        nav->resize(1280, 800);
        auto *s = new DesktopShell;
        QSignalSpy ready(s, &DesktopShell::initialized);
        nav->replaceAll(s);
        nav->show();
        if (ready.isEmpty())
            ready.wait(10000);
        return qobject_cast<DesktopShell *>(nav->currentPage());
    }

    // The fake is registered before VelmoraApp::create, so the app picks it up. links keeps a raw
    // pointer for send. The initial link, if any, is what getInitialLink will return at start-up.
    void startApp(std::optional<QUrl> initial = std::nullopt)
    {
        auto fake = std::make_unique<FakeDeepLinks>();
        fake->initial = std::move(initial);
        links = fake.get();
        Platform::registerDeepLinks(std::move(fake));
        app.reset(VelmoraApp::create());
        app->resize(1200, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    }

    // Polls the top-level widgets until a visible one has the given object name, up to qWaitFor's
    // default timeout. Returns null if none appears, which is why the boolean result is discarded.
    QDialog *visibleDialog(const QString &objectName)
    {
        QDialog *found = nullptr;
        (void)QTest::qWaitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == objectName && w->isVisible())
                    found = qobject_cast<QDialog *>(w);
            return found != nullptr;
        });
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Both the REST and realtime bases point at the local server, so every request the app
        // makes reaches a scripted route or goes unanswered there.
        QVERIFY(server.listen());
        savedConfig = AppConfig::current();
        savedConfig.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
        savedConfig.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(savedConfig);
    }

    // Streams are closed before the routes are cleared, so no stream from the previous test keeps
    // feeding data. The token "tok" is saved so the shell starts signed in.
    void init()
    {
        server.closeStreams();
        server.clearRoutes();
        server.clearRequests();
        AppSettings::instance().resetToDefaults();
        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok"))).ok());
    }

    // The views are destroyed first, so their services stop while the server still runs. Dialogs
    // are only scheduled for deletion. The DeferredDelete flush below is what actually runs those
    // deletions, and processEvents lets pending work finish.
    void cleanup()
    {
        nav.reset();
        app.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        server.closeStreams();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Drops every fake this test registered, including the receiver that links points to.
        Platform::reset();
        AppConfig::setCurrent(savedConfig);
    }

    // A → B quickly: the answer for A, arriving last, must not show under B.
    void unreadCountOfAnOldWorkspaceIsDropped()
    {
        scriptBackend();
        DesktopShell *s = startShell();
        QVERIFY(s && !s->isLoading());
        QCOMPARE(s->unreadCount(), 5);
        // From here on, o1's count is 7 and arrives 500 ms late, while o2's count of 2 arrives at
        // once. If the late answer were applied, the count would end at 7.
        server.onHandler("GET", kUnread, [](const RecordedRequest &r) {
            return r.header("X-Organization-ID") == "o2" ? Response::json(200, R"({"data":{"count":2}})")
                                                         : Response::json(200, R"({"data":{"count":7}})").withDelay(500);
        });
        QList<QAction *> actions = s->sidebar()->workspaceMenu()->actions();
        // Triggering can rebuild the menu and delete the old actions, so the list is read again
        // before choosing the next entry.
        actions[0]->trigger();   // A again: its count is asked for
        actions = s->sidebar()->workspaceMenu()->actions();
        actions[1]->trigger();   // B, answered at once
        // Three requests: the shell's first load, A again, and B.
        QTRY_COMPARE(server.count("GET", kUnread), 3);
        // Longer than the 500 ms delay, so A's answer has arrived by now. A count that is still 2
        // shows that it was dropped.
        QTest::qWait(800);
        QCOMPARE(s->currentOrganization()->id, QStringLiteral("o2"));
        QCOMPARE(s->unreadCount(), 2);
        QCOMPARE(s->sidebar()->item(NavSection::notifications)->badgeText(), QStringLiteral("2"));
    }

    // Live updates rebuild the shell; the menu (perhaps open) keeps its entries until what it
    // lists changes.
    void workspaceMenuRefilledOnlyOnChange()
    {
        scriptBackend();
        DesktopShell *s = startShell();
        QVERIFY(s);
        QMenu *menu = s->sidebar()->workspaceMenu();
        // A QPointer, so the deletion of the action during a refill shows up as null.
        QPointer<QAction> first = menu->actions().value(0);
        QVERIFY(first);
        menu->popup(s->sidebar()->mapToGlobal(QPoint(10, 10)));
        // Three unread changes and a collapse followed by an expand each rebuild the shell. The
        // same action must still head the menu afterwards.
        for (int i = 0; i < 3; ++i)
            s->setUnreadCount(s->unreadCount() + 1);   // as each live notification does
        s->toggleCollapsed();
        s->toggleCollapsed();
        QVERIFY(first);
        QCOMPARE(menu->actions().value(0), first.data());
        menu->hide();

        // Choosing the second workspace changes the current one, and that is what makes the menu
        // refill.
        menu->actions().value(1)->trigger();   // another current workspace: refilled
        // QTRY, because the old action may only go away after the event loop runs.
        QTRY_VERIFY(!first);
        // The check marks follow the new current workspace: the second entry is checked and the
        // first is not.
        QVERIFY(menu->actions().value(1)->isChecked());
        QVERIFY(!menu->actions().value(0)->isChecked());
    }

    // The dashboard was built while the name was empty; the name that arrives later shows.
    void dashboardShowsALaterName()
    {
        // A single workspace whose name is empty, so the dashboard is built with nothing to show
        // as its subtitle.
        scriptBackend(R"({"data":[{"id":"o1","name":""}]})");
        DesktopShell *s = startShell();
        auto *dashboard = qobject_cast<DashboardScreen *>(s->content());
        QVERIFY(dashboard);
        auto *header = dashboard->findChild<AdaptivePageHeader *>();
        QVERIFY(header);
        QVERIFY(header->subtitleLabel());
        // An empty name leaves the subtitle hidden rather than showing a blank line.
        QVERIFY(!header->subtitleLabel()->isVisible());
        server.on("GET", kOrgs, Response::json(200, R"({"data":[{"id":"o1","name":"Acme"}]})"));
        // Called directly, after the route has been swapped, so the same shell receives the named
        // workspace.
        QVERIFY(runTask(s->_fetchOrganizations()).ok());
        // The same dashboard object is still in place, so the name reached the existing header
        // rather than a rebuilt one.
        QCOMPARE(s->content(), dashboard);
        QVERIFY(header->subtitleLabel()->isVisible());
        QCOMPARE(header->subtitleLabel()->text(), QStringLiteral("Acme"));
    }

    // Tearing the shell down closes the stream and unregisters the push token.
    void teardownDisposesServices()
    {
        scriptBackend();
        server.on("POST", QStringLiteral("/api/v1/notifications/push-token/"), Response::json(201, R"({"data":{}})"));
        server.on("DELETE", kPushDelete, Response::empty(204));
        // Registered before startShell, so the shell sees this service when it registers a push
        // token.
        Platform::registerPushMessaging(std::make_unique<OneTokenMessaging>());
        DesktopShell *s = startShell();
        QVERIFY(s);
        // QTRY, because the stream opens asynchronously after the shell is ready.
        QTRY_COMPARE(server.openStreamCount(), 1);
        QCOMPARE(server.count("POST", QStringLiteral("/api/v1/notifications/push-token/")), 1);
        // Destroying the navigator destroys the shell. The DELETE and the stream close are then
        // awaited, since both finish through the event loop.
        nav.reset();
        QTRY_COMPARE(server.count("DELETE", kPushDelete), 1);
        QTRY_COMPARE(server.openStreamCount(), 0);
    }

    // Closing the window ends the program: the services are disposed first, while the event loop
    // runs, waiting a bounded time for the answers.
    void closingWaitsForServicesBriefly_data()
    {
        QTest::addColumn<int>("deleteDelayMs");
        QTest::newRow("answered") << 0;
        // 20000 ms is far beyond the quit wait, so in this row close has to give up waiting rather
        // than receive an answer.
        QTest::newRow("server silent") << 20000;
    }
    void closingWaitsForServicesBriefly()
    {
        QFETCH(int, deleteDelayMs);
        scriptBackend();
        server.on("POST", QStringLiteral("/api/v1/notifications/push-token/"), Response::json(201, R"({"data":{}})"));
        server.on("DELETE", kPushDelete, Response::empty(204).withDelay(deleteDelayMs));
        auto deepLinks = std::make_unique<FakeDeepLinks>();
        FakeDeepLinks *sender = deepLinks.get();
        // MainWindow's construction is expected to print this debug line. QTest fails the test if
        // the message is never seen.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Firebase not available on this platform: .+"));
        MainWindow window(std::move(deepLinks));
        // Registered after the window is built, so it replaces whatever push service the window
        // set up itself.
        Platform::registerPushMessaging(std::make_unique<OneTokenMessaging>());   // over the host's own
        window.show();
        QTRY_VERIFY(window.root());
        // The dashboard link is what makes the root show a shell.
        sender->send(QUrl(QStringLiteral("velmora://dashboard")));
        QTRY_VERIFY_WITH_TIMEOUT(window.root() && window.root()->findChild<DesktopShell *>(), 10000);
        auto *shell = window.root()->findChild<DesktopShell *>();
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 10000);
        QTRY_COMPARE(server.openStreamCount(), 1);
        QTRY_COMPARE(server.count("POST", QStringLiteral("/api/v1/notifications/push-token/")), 1);

        // The spy is made before close so that readyToQuit cannot be missed.
        QSignalSpy quit(&window, &MainWindow::readyToQuit);
        QElapsedTimer clock;
        clock.start();
        window.close();
        // Hiding is immediate, but disposal is still pending. servicesClosed only becomes true
        // after quit.wait lets the loop run.
        QVERIFY(!window.isVisible());   // gone from the screen at once
        QVERIFY(!window.servicesClosed());
        QVERIFY(quit.wait(6000));
        QVERIFY(window.servicesClosed());
        // One DELETE in both rows. In the silent row it is counted even though no answer ever came
        // back.
        QCOMPARE(server.count("DELETE", kPushDelete), 1);   // sent while the loop ran
        QTRY_COMPARE(server.openStreamCount(), 0);
        // In the silent row the total time must sit in a window around kQuitWaitMs, from 100 ms
        // before to 2 s after, which shows the wait is bounded. In the answered row it must stay
        // under kQuitWaitMs, which shows the window does not wait out the full time once answered.
        if (deleteDelayMs > 0)
            QVERIFY2(clock.elapsed() >= MainWindow::kQuitWaitMs - 100 && clock.elapsed() < MainWindow::kQuitWaitMs + 2000,
                     qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() < MainWindow::kQuitWaitMs, qPrintable(QString::number(clock.elapsed())));
    }

    // A profile whose "email" is not text still lets the link sign in, after the usual question.
    void signInLinkWithNonTextEmail()
    {
        // Only "Bearer good" is accepted, and its profile carries the number 42 where email would
        // be text. Any other token, including the "tok" saved in init, gets 401.
        server.onHandler("GET", kMe, [](const RecordedRequest &r) {
            if (r.header("Authorization") == "Bearer good")
                return Response::json(200, R"({"data":{"id":"u1","email":42}})");
            return Response::json(401, R"({"error":"Invalid token"})");
        });
        startApp();
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        // The link carries the token to sign in with. The app answers by asking whether to replace
        // the session.
        links->send(QUrl(QStringLiteral("velmora://auth/callback?token=good")));
        QDialog *dialog = visibleDialog(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(dialog);
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("A sign-in link wants to replace your current session.")));
        QTest::mouseClick(findByText<QPushButton>(dialog, QStringLiteral("Switch")), Qt::LeftButton);
        // deepLinkHandled fires once the choice has been carried out. The stored token is then the
        // link's, and a shell is current.
        QTRY_COMPARE(handled.count(), 1);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("good")));
        QVERIFY(qobject_cast<DesktopShell *>(app->navigator()->currentPage()));
    }

    // A link that cannot be used says so where the user looks.
    void unusableSignInLinkIsReported_data()
    {
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("message");
        // A refused token and an unreachable backend each produce their own message. The stored
        // "tok" stays in place in both cases.
        QTest::newRow("refused") << true << "This sign-in link is no longer valid. Sign in again.";
        QTest::newRow("backend unreachable") << false << "The sign-in link could not be checked. Try again when you are online.";
    }
    void unusableSignInLinkIsReported()
    {
        QFETCH(bool, reachable);
        QFETCH(QString, message);
        server.on("GET", kMe, Response::json(401, R"({"error":"Invalid token"})"));
        if (!reachable) {
            AppConfig c = savedConfig;
            // Port 1 on the local machine, where the request cannot connect. This is how the
            // unreachable row is produced.
            c.apiBaseUrl = QStringLiteral("http://127.0.0.1:1/api/v1");
            AppConfig::setCurrent(c);
        }
        startApp();
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        links->send(QUrl(QStringLiteral("velmora://auth/callback?token=forged")));
        // A wider timeout, since a failed connection may take longer than QTRY's default to
        // report.
        QTRY_COMPARE_WITH_TIMEOUT(handled.count(), 1, 5000);
        SnackBar *bar = SnackBar::current(app.get());
        QVERIFY(bar);
        QCOMPARE(bar->text(), message);
        QCOMPARE(bar->tone(), SnackTone::error);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok")));
    }

    // "system" takes the desktop's colour scheme from its settings portal.
    void systemThemeFollowsTheDesktop()
    {
        // The test needs its own session bus, so it is skipped where no dbus-daemon exists.
        if (PrivateSessionBus::daemonPath().isEmpty())
            QSKIP("dbus-daemon is not installed");
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), qPrintable(bus.errorString()));
        {
            FakeSettingsPortal portal(1);   // prefers dark
            // The portal and the app use separate connections to the private bus, so the app reads
            // the scheme over D-Bus like any other client.
            QVERIFY(portal.registerOn(bus.connect(QStringLiteral("portal"))));
            Platform::registerColorScheme(std::make_unique<SystemColorScheme>(bus.connect(QStringLiteral("client"))));

            // The theme mode is set to "system" before the app starts, so the colour scheme
            // service is consulted when theming begins.
            QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("system"))).ok());
            QVERIFY(runTask(AppSettings::instance().setAnimationsEnabled(false)).ok());
            startApp();
            QTRY_VERIFY(ThemeData::current().dark);   // the portal's first answer
            // The app and the platform services are dropped inside the scope, before the portal
            // object is destroyed and before the bus stops.
            app.reset();
            Platform::reset();
        }
        bus.stop();
        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("system"))).ok());
    }

    // Signing in, a sign-in link and signing out with every message of the process captured: the
    // session tokens, the one-time code and the link's token appear in none of them.
    void noSecretInOutput()
    {
        // No token is stored, so the run starts at the login screen and the session token comes
        // from the code exchange.
        QVERIFY(runTask(auth().clearToken()).ok());
        const QString code = QStringLiteral("730142");
        server.on("POST", QStringLiteral("/api/v1/auth/request-otp/"), Response::json(200, R"({"message":"OTP sent"})"));
        server.on("POST", QStringLiteral("/api/v1/auth/verify-otp/"),
                  Response::json(200, R"({"data":{"access_token":"SESSION-SECRET-1"}})"));
        // Both the session token and the link's token are accepted, so each step of the flow
        // succeeds.
        server.onHandler("GET", kMe, [](const RecordedRequest &r) {
            const QByteArray a = r.header("Authorization");
            if (a == "Bearer SESSION-SECRET-1" || a == "Bearer LINK-SECRET-2")
                return Response::json(200, R"({"data":{"id":"u1","name":"Ada","email":"ada@example.com"}})");
            return Response::json(401, R"({"error":"Invalid token"})");
        });
        server.on("GET", kOrgs, Response::json(200, R"({"data":[{"id":"o1","name":"Acme"}]})"));
        server.on("GET", kUnread, Response::json(200, R"({"data":{"count":0}})"));
        server.on("GET", kFeed, Response::stream({{"event: put\ndata: {\"path\":\"/\",\"data\":null}\n\n", 0}}, true));
        server.on("POST", QStringLiteral("/api/v1/auth/logout/"), Response::json(200, R"({"message":"ok"})"));

        // Constructed before startApp, so everything printed from the app's creation onwards is
        // recorded. The destructor restores the previous handler when the test returns.
        OutputCapture output;
        startApp();
        Navigator *n = app->navigator();
        // Six seconds, because the splash holds the login screen back for a while.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<LoginScreen *>(n->currentPage()), 6000);
        auto *login = n->currentPage();
        QTest::keyClicks(findByAccessibleName<AdaptiveTextField>(login, QStringLiteral("Email address")),
                         QStringLiteral("ada@example.com"));
        QTest::mouseClick(findByAccessibleName<AdaptiveButton>(login, QStringLiteral("Continue with Email")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<VerifyScreen *>(n->currentPage()));
        auto *verify = n->currentPage();
        QTest::keyClicks(findByAccessibleName<AdaptiveTextField>(verify, QStringLiteral("Verification code")), code);
        QTest::mouseClick(findByAccessibleName<AdaptiveButton>(verify, QStringLiteral("Verify OTP")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<DesktopShell *>(n->currentPage()));
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("SESSION-SECRET-1")));

        // Signs in again through a link while a session exists. That brings up the same
        // confirmation, which Switch accepts.
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        links->send(QUrl(QStringLiteral("velmora://auth/callback?token=LINK-SECRET-2")));
        QDialog *question = visibleDialog(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(question);
        QTest::mouseClick(findByText<QPushButton>(question, QStringLiteral("Switch")), Qt::LeftButton);
        QTRY_COMPARE(handled.count(), 1);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("LINK-SECRET-2")));

        auto *shell = qobject_cast<DesktopShell *>(n->currentPage());
        QVERIFY(shell);
        QTRY_VERIFY(!shell->isLoading());
        // The Log out button is on the profile section, so that section is selected first.
        shell->selectSection(NavSection::profile);
        auto *logout = findByAccessibleName<QAbstractButton>(shell->content(), QStringLiteral("Log out"));
        QVERIFY(logout);
        QTest::mouseClick(logout, Qt::LeftButton);
        QDialog *confirm = visibleDialog(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm);
        QTest::mouseClick(findByText<QPushButton>(confirm, QStringLiteral("Log out")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LoginScreen *>(n->currentPage()));
        QCOMPARE(storedToken(), std::nullopt);
        // The token is cleared locally and exactly one logout request reached the server.
        QCOMPARE(server.count("POST", QStringLiteral("/api/v1/auth/logout/")), 1);

        // Without at least one line, the loop below would pass without checking anything.
        QVERIFY(!output.lines.isEmpty());   // the capture saw the run
        // Every captured line is checked against all three secrets. A failure prints the offending
        // line.
        for (const QString &line : std::as_const(output.lines))
            for (const QString &secret : {QStringLiteral("SESSION-SECRET-1"), QStringLiteral("LINK-SECRET-2"), code})
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }
};

VELMORA_TEST_MAIN(TestShellLifecycle)
#include "tst_shelllifecycle.moc"
