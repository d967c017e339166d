// The desktop shell and its sidebar against a scripted backend and realtime stream.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "core/Navigator.h"
#include "platform/Platform.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/profile/DesktopProfileView.h"
#include "screens/profile/EditProfileScreen.h"
#include "widgets/AppSidebar.h"
#include "widgets/SidebarNavItem.h"

// Drives a DesktopShell hosted in a Navigator against the loopback server. The realtime URL points
// at the same server under /rtdb.
class TestShell : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Held by unique_ptr so cleanup can destroy the whole window tree, shell included, between
    // tests.
    std::unique_ptr<Navigator> nav;
    // API root built from the server's address in initTestCase. It also serves the AuthService
    // calls that store and read the token.
    QString base;

    // Yields nullptr when the current page is not a shell, for example after a redirect to the
    // login screen.
    DesktopShell *shell() const { return qobject_cast<DesktopShell *>(nav->currentPage()); }

    // The spy is attached before replaceAll and show, so an initialized signal emitted during them
    // is not missed. The wait of up to 10 s happens only if the signal has not fired yet. The
    // result is re-read from the navigator and can be null if start-up navigated elsewhere.
    DesktopShell *start(std::optional<QString> section = std::nullopt)
    {
        nav = std::make_unique<Navigator>();
        nav->resize(1280, 800);
        auto *s = new DesktopShell(section);
        QSignalSpy ready(s, &DesktopShell::initialized);
        nav->replaceAll(s);
        nav->show();
        if (ready.isEmpty())
            ready.wait(10000);
        return shell();
    }

    // One server-sent event frame: for example sse("put", "{}") gives "event: put\ndata: {}\n\n".
    // The blank line ends the event.
    static QByteArray sse(const QByteArray &event, const QByteArray &json)
    {
        return "event: " + event + "\ndata: " + json + "\n\n";
    }

    // Profile u1, two workspaces and an unread count that depends on the X-Organization-ID header:
    // o2 answers 2 and anything else 5. The realtime path embeds the profile id u1, and the stream
    // opens with a null put at the root.
    void scriptHappyPath()
    {
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1","name":"Ada","email":"ada@example.com"}})"));
        server.on("GET", "/api/v1/organizations/",
                  Response::json(200, R"({"data":[{"id":"o1","name":"Acme"},{"id":"o2","name":"beta"}]})"));
        server.onHandler("GET", "/api/v1/notifications/unread-count/", [](const RecordedRequest &r) {
            return Response::json(200, r.header("X-Organization-ID") == "o2" ? R"({"data":{"count":2}})"
                                                                             : R"({"data":{"count":5}})");
        });
        server.on("GET", "/rtdb/user_notifications/u1.json",
                  Response::stream({{sse("put", R"({"path":"/","data":null})"), 0}}, true));
    }

private Q_SLOTS:
    // Points both the API and the realtime feed at the loopback server for every test. A test that
    // changes AppConfig restores this afterwards.
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/api/v1");
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = base;
        c.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(c);
    }

    // Each test starts with no routes and no recorded requests, a stored token so the shell starts
    // signed in, and default settings, which undoes the compact mode set in sidebarLayout.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(AuthService(base).saveToken(QStringLiteral("tok"))).ok());
        AppSettings::instance().resetToDefaults();
    }

    // The navigator is destroyed first, then the streams are closed. Flushing DeferredDelete then
    // runs pending deleteLater calls, so no widget from this test survives into the next one.
    void cleanup()
    {
        nav.reset();
        server.closeStreams();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void startUpOrder()
    {
        scriptHappyPath();
        DesktopShell *s = start();
        QVERIFY(s);
        QVERIFY(!s->isLoading());
        // Polled because the realtime request can arrive after initialized has fired.
        QTRY_VERIFY(server.count("GET", "/rtdb/user_notifications/u1.json") == 1);
        QStringList order;
        for (const RecordedRequest &r : server.requests())
            order << QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path;
        // Only the first three requests are compared, since the stream request may land before or
        // after other traffic.
        QCOMPARE(order.mid(0, 3), QStringList({"GET /api/v1/auth/me/", "GET /api/v1/organizations/",
                                               "GET /api/v1/notifications/unread-count/"}));
        QCOMPARE(s->currentOrganization()->id, QStringLiteral("o1"));   // the first one
        QCOMPARE(s->unreadCount(), 5);
        QCOMPARE(s->sidebar()->item(NavSection::notifications)->badgeText(), QStringLiteral("5"));
        QCOMPARE(s->currentSection(), NavSection::dashboard);
    }

    void noProfileGoesToLogin_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("rejected token") << 401;
        QTest::newRow("server error") << 500;
    }
    // Both a rejected token (401) and a server error (500) on the profile replace the shell with
    // the login screen as the only page, and workspaces are never requested.
    void noProfileGoesToLogin()
    {
        QFETCH(int, status);
        server.on("GET", "/api/v1/auth/me/", Response::json(status, R"({"error":"x"})"));
        start();
        QTRY_VERIFY(qobject_cast<LoginScreen *>(nav->currentPage()));
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(server.count("GET", "/api/v1/organizations/"), 0);
    }

    // The refused connection to port 1 is expected by the logged-message regex. The config is
    // restored straight after start, which has already waited for initialization. Unlike a 401 or
    // 500, this error keeps the shell and shows the no-workspace content, even though "profile"
    // was requested.
    void networkErrorOnProfileShowsNoWorkspace()
    {
        AppConfig saved = AppConfig::current();
        AppConfig c = saved;
        c.apiBaseUrl = QStringLiteral("http://127.0.0.1:1/api/v1");
        AppConfig::setCurrent(c);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Init error: Exception: Connection refused.*"));
        DesktopShell *s = start(QStringLiteral("profile"));
        AppConfig::setCurrent(saved);
        QVERIFY(s);
        QVERIFY(!s->isLoading());
        QCOMPARE(s->content()->objectName(), QStringLiteral("NoWorkspace"));
        QVERIFY(findByText<QLabel>(s->content(), QStringLiteral("No workspace selected")));
        QVERIFY(findByText<QLabel>(s->content(), QStringLiteral("Create or select a workspace to get started")));
        QVERIFY(findByText<QAbstractButton>(s->content(), QStringLiteral("Create Workspace")));
    }

    void failingListsAreLoggedAndShellGoesOn()
    {
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1"}})"));
        server.on("GET", "/api/v1/organizations/", Response::text(500, "boom"));
        // The plain-text body "boom" is carried into the logged message.
        QTest::ignoreMessage(QtDebugMsg, "Failed to fetch orgs: Exception: Failed to load organizations: boom");
        DesktopShell *s = start();
        QVERIFY(s && !s->isLoading());
        QVERIFY(!s->currentOrganization());
        // With no workspace selected, the unread count is never requested.
        QCOMPARE(server.count("GET", "/api/v1/notifications/unread-count/"), 0);   // only with a workspace

        // cleanup is run by hand to tear down the first shell. The profile route stays, and the
        // test relies on the new organizations route answering the second start.
        cleanup();
        server.clearRequests();
        server.on("GET", "/api/v1/organizations/", Response::json(200, R"({"data":[{"id":"o1","name":"Acme"}]})"));
        server.on("GET", "/api/v1/notifications/unread-count/", Response::json(500, R"({"error":"db down"})"));
        QTest::ignoreMessage(QtDebugMsg, "Failed to fetch unread count: Exception: db down");
        s = start();
        QVERIFY(s && !s->isLoading());
        // A failed unread count leaves the count at 0 and does not block selecting the workspace.
        QCOMPARE(s->unreadCount(), 0);
        QCOMPARE(s->currentOrganization()->name, QStringLiteral("Acme"));
    }

    void switchingWorkspaces()
    {
        scriptHappyPath();
        DesktopShell *s = start(QStringLiteral("chat"));
        QCOMPARE(s->currentSection(), NavSection::chat);
        QMenu *menu = s->sidebar()->workspaceMenu();
        const QList<QAction *> actions = menu->actions();
        // Entries are built in workspace order, so index 1 is o2 and index 3 is the create entry.
        QCOMPARE(actions.size(), 4);   // two workspaces, a divider, "Create Workspace"
        QVERIFY(actions[0]->isChecked());
        QVERIFY(!actions[1]->isChecked());
        QCOMPARE(actions[3]->text(), QStringLiteral("Create Workspace"));

        const QString unread = QStringLiteral("/api/v1/notifications/unread-count/");
        server.clearRequests();
        actions[1]->trigger();
        QTRY_COMPARE(server.count("GET", unread), 1);
        QCOMPARE(server.requests("GET", unread).at(0).header("X-Organization-ID"), QByteArray("o2"));
        QTRY_COMPARE(s->unreadCount(), 2);
        QCOMPARE(s->currentOrganization()->id, QStringLiteral("o2"));
        // Switching to another workspace resets the section from chat to the dashboard and sends
        // o2 as the organization header.
        QCOMPARE(s->currentSection(), NavSection::dashboard);

        // The current one again: back to the dashboard, count reloaded.
        s->selectSection(NavSection::projects);
        // Waiting for the open stream before clearing the recorded requests keeps a late realtime
        // request from being counted by the check at the end.
        QTRY_COMPARE(server.openStreamCount(), 1);
        server.clearRequests();
        s->sidebar()->workspaceMenu()->actions()[1]->trigger();
        QTRY_COMPARE(server.count("GET", unread), 1);
        QCOMPARE(s->currentSection(), NavSection::dashboard);
        QCOMPARE(server.count("GET", "/rtdb/user_notifications/u1.json"), 0);   // the feed is not restarted
    }

    void creatingWorkspaces()
    {
        scriptHappyPath();
        DesktopShell *s = start();
        s->selectSection(NavSection::members);
        // The POST is one-shot, and the list route is replaced so the re-fetch after creating
        // returns three workspaces.
        server.enqueue("POST", "/api/v1/organizations/", Response::json(201, R"({"data":{"id":"o3","name":"Gamma"}})"));
        server.on("GET", "/api/v1/organizations/",
                  Response::json(200, R"({"data":[{"id":"o1","name":"Acme"},{"id":"o2","name":"beta"},{"id":"o3","name":"Gamma"}]})"));
        s->sidebar()->workspaceMenu()->actions().last()->trigger();
        QDialog *dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = topLevel<QDialog>()) && dialog->isVisible(); }));
        auto *field = dialog->findChild<QLineEdit *>();
        QVERIFY(field);
        QTest::keyClicks(field, QStringLiteral("  Gamma "));
        QTest::mouseClick(findByText<QAbstractButton>(dialog, QStringLiteral("Create")), Qt::LeftButton);
        // value_or keeps the polled comparison from reading an empty optional before the new
        // workspace is selected.
        QTRY_COMPARE(s->currentOrganization().value_or(Organization{}).id, QStringLiteral("o3"));
        // The name typed with surrounding spaces is posted trimmed.
        QCOMPARE(server.requests("POST", "/api/v1/organizations/").at(0).body, QByteArray(R"({"name":"Gamma"})"));
        QCOMPARE(s->organizations().size(), 3);
        QCOMPARE(s->currentSection(), NavSection::members);   // the section stays

        server.on("POST", "/api/v1/organizations/", Response::json(400, R"({"error":"taken"})"));
        // This time the dialog is opened through the shell's method rather than the menu, with a
        // standing 400 route.
        detach(s->_showCreateOrgDialog(), {});
        QVERIFY(QTest::qWaitFor([&] { return (dialog = topLevel<QDialog>()) && dialog->isVisible(); }));
        QTest::keyClicks(dialog->findChild<QLineEdit *>(), QStringLiteral("Delta"));
        QTest::mouseClick(findByText<QAbstractButton>(dialog, QStringLiteral("Create")), Qt::LeftButton);
        // The error label carries the raw JSON body, and the selected workspace stays o3.
        QTRY_VERIFY(findByText<QLabel>(nullptr, QStringLiteral("Failed to create workspace: Exception: Failed to create organization: {\"error\":\"taken\"}")));
        QCOMPARE(s->currentOrganization()->id, QStringLiteral("o3"));
    }

    void realtimeNotificationsRaiseTheBadge()
    {
        scriptHappyPath();
        DesktopShell *s = start();
        QTRY_COMPARE(server.openStreamCount(), 1);
        // Starting at 98 means two notification_created events reach 99 and then 100. The badge
        // reads "99" and then caps at "99+".
        s->setUnreadCount(98);
        const QByteArray event = R"({"path":"/-N1","data":{"event":"notification_created","data":{"notification":{"id":"n1","title":"Hi","is_read":false}}}})";
        server.pushToStreams("/rtdb/user_notifications/u1.json", sse("put", event));
        QTRY_COMPARE(s->unreadCount(), 99);
        SidebarNavItem *item = s->sidebar()->item(NavSection::notifications);
        QCOMPARE(item->badgeText(), QStringLiteral("99"));
        server.pushToStreams("/rtdb/user_notifications/u1.json", sse("put", event));
        QTRY_COMPARE(s->unreadCount(), 100);
        QCOMPARE(item->badgeText(), QStringLiteral("99+"));
        s->toggleCollapsed();
        QCOMPARE(item->badgeText(), QString());   // hidden while collapsed
        s->toggleCollapsed();
        s->setUnreadCount(0);
        QCOMPARE(item->badgeText(), QString());
    }

    void sidebarLayout()
    {
        scriptHappyPath();
        DesktopShell *s = start(QStringLiteral("settings"));
        // The "settings" start section maps to the organisation settings item.
        QCOMPARE(s->currentSection(), NavSection::orgSettings);
        AppSidebar *bar = s->sidebar();
        // The widths checked here: 240 expanded, 64 collapsed, 56 collapsed in compact mode and
        // 210 expanded in compact mode.
        QCOMPARE(bar->targetWidth(), 240);
        QVERIFY(bar->workspaceSwitcher()->isVisible());
        QCOMPARE(bar->workspaceSwitcher()->toolTip(), QStringLiteral("Switch workspace"));
        QVERIFY(bar->item(NavSection::orgSettings)->isSelected());
        QStringList labels;
        // The collected order follows the child order returned by findChildren, mixing item texts
        // with upper-case group labels.
        for (QWidget *w : bar->findChildren<QWidget *>()) {
            if (auto *item = qobject_cast<SidebarNavItem *>(w))
                labels << item->text();
            else if (auto *label = qobject_cast<QLabel *>(w); label && label->objectName() == QLatin1String("SidebarGroupLabel"))
                labels << label->text();
        }
        QCOMPARE(labels, QStringList({"Dashboard", "Chat", "WORK", "Projects", "Issues", "Kanban Board", "TEAM",
                                      "Attendance", "Members", "FINANCE", "Payments", "INSIGHTS", "Analytics",
                                      "Activity Feed", "Notifications", "SETTINGS", "Integrations", "Settings", "Profile"}));

        QTest::mouseClick(bar->collapseToggle(), Qt::LeftButton);
        QVERIFY(s->isCollapsed());
        QTRY_COMPARE(bar->width(), 64);
        QVERIFY(!bar->workspaceSwitcher()->isVisible());
        QCOMPARE(bar->item(NavSection::chat)->toolTip(), QStringLiteral("Chat"));
        QVERIFY(runTask(AppSettings::instance().setCompactMode(true)).ok());
        QTRY_COMPARE(bar->width(), 56);
        QTest::mouseClick(bar->collapseToggle(), Qt::LeftButton);
        QTRY_COMPARE(bar->width(), 210);

        // Selecting an item moves the highlight: the new item is selected and the previous one no
        // longer is.
        QTest::mouseClick(bar->item(NavSection::kanban), Qt::LeftButton);
        QCOMPARE(s->currentSection(), NavSection::kanban);
        QVERIFY(bar->item(NavSection::kanban)->isSelected());
        QVERIFY(!bar->item(NavSection::orgSettings)->isSelected());
    }

    void profileSectionsAndSignOut()
    {
        scriptHappyPath();
        server.on("POST", "/api/v1/auth/logout/", Response::json(200, "{}"));
        DesktopShell *s = start(QStringLiteral("profile"));
        QVERIFY(qobject_cast<DesktopProfileView *>(s->content()));
        QTest::mouseClick(findByText<QAbstractButton>(s->content(), QStringLiteral("Edit Profile")), Qt::LeftButton);
        QCOMPARE(s->currentSection(), NavSection::editProfile);
        auto *edit = qobject_cast<EditProfileScreen *>(s->content());
        QVERIFY(edit);
        // Emitting closeRequested returns the shell from editProfile to the profile section.
        Q_EMIT edit->closeRequested();   // the app bar's back chevron
        QCOMPARE(s->currentSection(), NavSection::profile);

        QTest::mouseClick(findByText<QAbstractButton>(s->content(), QStringLiteral("Log out")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = topLevel<QDialog>()) && dialog->isVisible(); }));
        QTest::mouseClick(findByText<QAbstractButton>(dialog, QStringLiteral("Log out")), Qt::LeftButton);
        QTRY_VERIFY(qobject_cast<LoginScreen *>(nav->currentPage()));
        QCOMPARE(server.count("POST", "/api/v1/auth/logout/"), 1);
        // If the task gives no value, value_or yields "unfinished", which fails the comparison. So
        // the test passes only when the token read finishes and finds no token.
        QCOMPARE(runTask(AuthService(base).getToken()).value.value_or(QStringLiteral("unfinished")), std::optional<QString>());
    }

    // The re-fetch returns o1 under a new name. Both the shell's current workspace and the sidebar
    // model pick up the new name.
    void renamedWorkspaceShowsItsNewName()
    {
        scriptHappyPath();
        DesktopShell *s = start();
        server.on("GET", "/api/v1/organizations/", Response::json(200, R"({"data":[{"id":"o1","name":"Acme Two"},{"id":"o2","name":"beta"}]})"));
        QVERIFY(runTask(s->_fetchOrganizations()).ok());
        QCOMPARE(s->currentOrganization()->name, QStringLiteral("Acme Two"));
        QCOMPARE(s->sidebar()->model().currentOrganization->name, QStringLiteral("Acme Two"));
    }

    void initials()
    {
        // The first character is upper-cased, and an empty name gives "?".
        QCOMPARE(AppSidebar::initialOf(QStringLiteral("acme")), QStringLiteral("A"));
        QCOMPARE(AppSidebar::initialOf(QString()), QStringLiteral("?"));
    }
};

VELMORA_TEST_MAIN(TestShell)
#include "tst_shell.moc"
