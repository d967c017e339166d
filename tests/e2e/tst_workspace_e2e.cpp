// The whole client against the real velmora-server with its demo data, driven through the screens
// as a user would: sign in with the e-mail code, read the dashboard, create a project and archive
// it, find both changes in the activity feed, move around the sidebar, create a workspace through
// the switcher and sign out. The steps share one server and one running client, in order.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include "ServerProcess.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Http.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"
#include "screens/DashboardScreen.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/SplashScreen.h"
#include "screens/VerifyScreen.h"
#include "screens/analytics/AnalyticsDashboardScreen.h"
#include "screens/notifications/ActivityFeedScreen.h"
#include "screens/profile/DesktopProfileView.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/projects/ProjectListScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AppSidebar.h"
#include "widgets/ClickableCard.h"
#include "widgets/SidebarNavItem.h"

namespace {
// Generous: an ASan build on two busy cores.
constexpr int kWait = 20000;

const QString kOwner = QStringLiteral("owner@example.com");
const QString kOwnerName = QStringLiteral("Olivia Owner");
const QString kProjectName = QStringLiteral("Launch Plan");
const QString kProjectDescription = QStringLiteral("Milestones and owners for the spring launch.");
const QString kNewWorkspace = QStringLiteral("Field Team");

// The demo seed: three projects (newest first, as the server lists them) with 6 + 5 + 5 issues,
// one of each project's issues done; the owner and one member.
const QStringList kDemoProjects = {QStringLiteral("Internal Tools"), QStringLiteral("Mobile App"),
                                   QStringLiteral("Website Redesign")};
constexpr int kDemoIssues = 16;
constexpr int kDemoOpenIssues = 13;
constexpr int kDemoMembers = 2;

class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

QString plainText(const QLabel *label)
{
    const QString t = label->text();
    const bool rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(t));
    return rich ? QTextDocumentFragment::fromHtml(t).toPlainText() : t;
}

// Plain texts of the shown labels under `root` with that object name, in layout order.
QStringList shownTexts(QWidget *root, const QString &objectName)
{
    QStringList out;
    if (!root)
        return out;
    for (QLabel *l : root->findChildren<QLabel *>(objectName))
        if (l->isVisible())
            out << plainText(l);
    return out;
}

// The shown project cards under `root` (their accessible name is the project's name), in grid order.
QList<ClickableCard *> shownCards(QWidget *root, const QString &objectName)
{
    QList<ClickableCard *> out;
    if (!root)
        return out;
    for (ClickableCard *c : root->findChildren<ClickableCard *>(objectName))
        if (c->isVisible())
            out << c;
    return out;
}

QStringList names(const QList<ClickableCard *> &cards)
{
    QStringList out;
    for (ClickableCard *c : cards)
        out << c->accessibleName();
    return out;
}

ClickableCard *cardNamed(QWidget *root, const QString &objectName, const QString &name)
{
    for (ClickableCard *c : shownCards(root, objectName))
        if (c->accessibleName() == name)
            return c;
    return nullptr;
}

// The value shown on the dashboard's figure card with that label, empty while there is none.
QString figure(QWidget *dashboard, const QString &label)
{
    auto *card = findByAccessibleName<QFrame>(dashboard, label);
    if (!card || !card->isVisible())
        return {};
    const QStringList values = shownTexts(card, QStringLiteral("StatValue"));
    return values.size() == 1 ? values.first() : QString();
}

// Whether the workspace switcher names `workspace`: in full, or cut with an ellipsis to the room
// it has (a fixed-width sidebar), with the full name as the tooltip.
bool switcherShows(QWidget *switcher, const QString &workspace)
{
    for (QLabel *l : switcher->findChildren<QLabel *>()) {
        if (!l->isVisible() || l->toolTip() != workspace)
            continue;
        const QString shown = l->text();
        if (shown == workspace)
            return true;
        if (shown.endsWith(QChar(0x2026)) && shown.size() > 1 && workspace.startsWith(shown.chopped(1)))
            return true;
    }
    return false;
}

// The shown top-level dialog with that object name, or nullptr.
QDialog *shownDialog(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return qobject_cast<QDialog *>(w);
    return nullptr;
}

QAbstractButton *shownButton(QWidget *root, const QString &name)
{
    auto *b = findByAccessibleName<QAbstractButton>(root, name);
    return b && b->isVisible() && b->isEnabled() ? b : nullptr;
}

// Presses `button`, whose menu pops up at once and runs until an item is chosen, and picks the
// item with the text `item` with the mouse. False when no menu showed or it had no such item.
bool chooseFromMenu(QAbstractButton *button, const QString &item)
{
    bool picked = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            poll.stop();
            for (QAction *action : menu->actions()) {
                if (action->text() == item && action->isEnabled()) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    picked = true;
                    break;
                }
            }
            if (!picked)
                menu->close();
        } else if (clock.elapsed() > kWait) {
            poll.stop();
        }
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    poll.stop();
    // A menu left open would swallow every later click.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    return picked;
}

// One request with the given token, to see what the server makes of it.
QCoro::Task<HttpResponse> getWithToken(QString url, QString token)
{
    const QByteArray method("GET");
    const HttpHeaders headers = {{"Authorization", "Bearer " + token.toUtf8()}};
    const QUrl target(url);
    const QByteArray body;
    co_return co_await sendHttp(method, target, headers, body);
}
} // namespace

class TestWorkspaceE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<VelmoraAppState> app;
    QString signedInToken;

    AuthService auth() const { return AuthService(AppConfig::current().apiBaseUrl); }
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    template<class T>
    T *page() const
    {
        return nav() ? qobject_cast<T *>(nav()->currentPage()) : nullptr;
    }
    DesktopShell *shell() const { return page<DesktopShell>(); }
    template<class T>
    T *content() const
    {
        return shell() ? qobject_cast<T *>(shell()->content()) : nullptr;
    }

    // Clicks the sidebar item with that label.
    bool clickSidebar(const QString &label)
    {
        if (!shell())
            return false;
        auto *item = findByAccessibleName<SidebarNavItem>(shell()->sidebar(), label);
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(item, Qt::LeftButton);
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = server.apiBaseUrl();
        c.realtimeUrl = server.realtimeUrl();
        AppConfig::setCurrent(c);
        QVERIFY(runTask(auth().clearToken()).ok());
    }

    void cleanupTestCase()
    {
        app.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();   // pushers of removed pages resume with their null result
        Platform::reset();
        server.stop();
    }

    // Start-up without a session, the address and code screens, and the shell on the demo workspace.
    void signInWithEmailCode()
    {
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        QElapsedTimer clock;
        clock.start();
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(page<SplashScreen>());

        QTRY_VERIFY_WITH_TIMEOUT(page<LoginScreen>(), kWait);
        QVERIFY2(clock.elapsed() >= 1900, "the splash is shown for 2 seconds");
        auto *login = page<LoginScreen>();
        auto *email = findByAccessibleName<QLineEdit>(login, QStringLiteral("Email address"));
        QVERIFY(email);
        QTest::keyClicks(email, kOwner);
        auto *next = shownButton(login, QStringLiteral("Continue with Email"));
        QVERIFY(next);
        QTest::mouseClick(next, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(page<VerifyScreen>(), kWait);
        auto *verify = page<VerifyScreen>();
        QVERIFY(findByText<QLabel>(verify, kOwner));   // "We sent a 6-digit code to" the address typed
        auto *code = findByAccessibleName<QLineEdit>(verify, QStringLiteral("Verification code"));
        QVERIFY(code);
        QTest::keyClicks(code, QString::fromLatin1(ServerProcess::otpCode));
        auto *verifyButton = shownButton(verify, QStringLiteral("Verify OTP"));
        QVERIFY(verifyButton);
        QTest::mouseClick(verifyButton, Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(shell(), kWait);
        QCOMPARE(nav()->depth(), 1);   // nothing of the sign-in to go back to
        signedInToken = storedToken().value_or(QString());
        QVERIFY(!signedInToken.isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(!shell()->isLoading(), kWait);
        auto *switcher = findByAccessibleName<QToolButton>(shell()->sidebar(), QStringLiteral("Switch workspace"));
        QVERIFY(switcher && switcher->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(switcherShows(switcher, QStringLiteral("Demo Workspace")), kWait);
        QCOMPARE(shell()->currentSection(), NavSection::dashboard);
    }

    // The dashboard of the demo workspace: its four figures and the project grid.
    void dashboardShowsDemoWorkspace()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QTRY_VERIFY_WITH_TIMEOUT(content<DashboardScreen>(), kWait);
        auto *dashboard = content<DashboardScreen>();
        QTRY_COMPARE_WITH_TIMEOUT(figure(dashboard, QStringLiteral("Projects")), QString::number(kDemoProjects.size()), kWait);
        QCOMPARE(figure(dashboard, QStringLiteral("Total Issues")), QString::number(kDemoIssues));
        QCOMPARE(figure(dashboard, QStringLiteral("Open Issues")), QString::number(kDemoOpenIssues));
        QCOMPARE(figure(dashboard, QStringLiteral("Members")), QString::number(kDemoMembers));
        QVERIFY(findByText<QLabel>(dashboard, QStringLiteral("Demo Workspace")));   // the header's subtitle
        QVERIFY(findByText<QLabel>(dashboard, QStringLiteral("Recent Projects")));
        QCOMPARE(shownTexts(dashboard, QStringLiteral("ProjectCountPill")), QStringList({"3"}));
        const auto cards = shownCards(dashboard, QStringLiteral("DashboardProjectCard"));
        QCOMPARE(names(cards), kDemoProjects);
        QCOMPARE(shownTexts(cards.last(), QStringLiteral("StatusPill")), QStringList({"Active"}));
        QVERIFY(findByText<QLabel>(cards.last(), kOwnerName));   // the creator
    }

    // "New Project" in the Projects section: the new project joins the list and the dashboard.
    void createProject()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QVERIFY(clickSidebar(QStringLiteral("Projects")));
        QTRY_VERIFY_WITH_TIMEOUT(content<ProjectListScreen>(), kWait);
        auto *list = content<ProjectListScreen>();
        QTRY_COMPARE_WITH_TIMEOUT(names(shownCards(list, QStringLiteral("ProjectCard"))), kDemoProjects, kWait);

        auto *newProject = shownButton(list, QStringLiteral("New Project"));
        QVERIFY(newProject);
        QTest::mouseClick(newProject, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page<CreateProjectScreen>(), kWait);
        auto *create = page<CreateProjectScreen>();
        QCOMPARE(nav()->depth(), 2);
        auto *name = findByAccessibleName<QLineEdit>(create, QStringLiteral("Project name"));
        auto *description = findByAccessibleName<QPlainTextEdit>(create, QStringLiteral("Description"));
        QVERIFY(name && description);
        QTest::keyClicks(name, kProjectName);
        QTest::keyClicks(description, kProjectDescription);
        auto *submit = shownButton(create, QStringLiteral("Create Project"));
        QVERIFY(submit);
        QTest::mouseClick(submit, Qt::LeftButton);

        // The page closes and the list reloads with the project first (newest first).
        QTRY_VERIFY_WITH_TIMEOUT(shell() && nav()->depth() == 1, kWait);
        QCOMPARE(content<ProjectListScreen>(), list);
        QTRY_COMPARE_WITH_TIMEOUT(names(shownCards(list, QStringLiteral("ProjectCard"))),
                                  QStringList({kProjectName}) + kDemoProjects, kWait);
        ClickableCard *card = cardNamed(list, QStringLiteral("ProjectCard"), kProjectName);
        QVERIFY(findByText<QLabel>(card, kProjectDescription));
        QCOMPARE(shownTexts(card, QStringLiteral("StatusBadge")), QStringList({"Active"}));

        QVERIFY(clickSidebar(QStringLiteral("Dashboard")));
        QTRY_VERIFY_WITH_TIMEOUT(content<DashboardScreen>(), kWait);
        auto *dashboard = content<DashboardScreen>();
        QTRY_COMPARE_WITH_TIMEOUT(names(shownCards(dashboard, QStringLiteral("DashboardProjectCard"))),
                                  QStringList({kProjectName}) + kDemoProjects, kWait);
        QCOMPARE(figure(dashboard, QStringLiteral("Projects")), QStringLiteral("4"));
        QCOMPARE(figure(dashboard, QStringLiteral("Total Issues")), QString::number(kDemoIssues));
    }

    // The project's overview from its card, then "Archive Project" from its menu, confirmed.
    void archiveProject()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QVERIFY(clickSidebar(QStringLiteral("Projects")));
        QTRY_VERIFY_WITH_TIMEOUT(content<ProjectListScreen>(), kWait);
        auto *list = content<ProjectListScreen>();
        QTRY_VERIFY_WITH_TIMEOUT(cardNamed(list, QStringLiteral("ProjectCard"), kProjectName), kWait);
        QTest::mouseClick(cardNamed(list, QStringLiteral("ProjectCard"), kProjectName), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(page<ProjectOverviewScreen>(), kWait);
        auto *overview = page<ProjectOverviewScreen>();
        QTRY_VERIFY_WITH_TIMEOUT(findByText<QLabel>(overview, QStringLiteral("Recent Activity")), kWait);
        QVERIFY(findByText<QLabel>(overview, kProjectDescription));
        QVERIFY(findByText<QLabel>(overview, QStringLiteral("Created by ") + kOwnerName));
        QCOMPARE(shownTexts(overview, QStringLiteral("ProjectStatusChip")), QStringList({"ACTIVE"}));
        QVERIFY(findByText<QLabel>(overview, kOwnerName + QStringLiteral(" created")));

        auto *menuButton = shownButton(overview, QStringLiteral("Show menu"));
        QVERIFY(menuButton);
        QVERIFY(chooseFromMenu(menuButton, QStringLiteral("Archive Project")));
        QDialog *confirm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((confirm = shownDialog(QStringLiteral("AdaptiveConfirmDialog"))), kWait);
        QVERIFY(findByText<QLabel>(confirm, QStringLiteral("This will archive the project. Continue?")));
        QTest::mouseClick(shownButton(confirm, QStringLiteral("Archive")), Qt::LeftButton);

        // The overview closes with a change; the list reloads, keeping the project, now archived.
        QTRY_VERIFY_WITH_TIMEOUT(shell() && nav()->depth() == 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(
            shownTexts(cardNamed(list, QStringLiteral("ProjectCard"), kProjectName), QStringLiteral("StatusBadge")),
            QStringList({"Archived"}), kWait);
        QCOMPARE(names(shownCards(list, QStringLiteral("ProjectCard"))), QStringList({kProjectName}) + kDemoProjects);
    }

    // Both changes, newest first, by the signed-in user.
    void activityFeedListsTheChanges()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QVERIFY(clickSidebar(QStringLiteral("Activity Feed")));
        QTRY_VERIFY_WITH_TIMEOUT(content<ActivityFeedScreen>(), kWait);
        auto *feed = content<ActivityFeedScreen>();
        QTRY_VERIFY_WITH_TIMEOUT(shownTexts(feed, QStringLiteral("ActivityTitle")).size() >= 2, kWait);
        const QStringList titles = shownTexts(feed, QStringLiteral("ActivityTitle"));
        QCOMPARE(titles.mid(0, 2), QStringList({kOwnerName + QStringLiteral(" archived project"),
                                                kOwnerName + QStringLiteral(" created project")}));
        QCOMPARE(shownTexts(feed, QStringLiteral("ActivityTime")).mid(0, 2), QStringList({"Just now", "Just now"}));
    }

    // Sidebar sections, a new workspace through the switcher, then sign-out from the profile.
    void sectionsWorkspaceAndSignOut()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        struct Stop
        {
            const char *item;
            NavSection section;
            const char *heading;   // a text the section's screen shows
        };
        const Stop stops[] = {
            {"Dashboard", NavSection::dashboard, "Recent Projects"},
            {"Chat", NavSection::chat, "Chat"},
            {"Analytics", NavSection::analytics, "Analytics"},
            {"Activity Feed", NavSection::activity, "Activity Feed"},
            {"Projects", NavSection::projects, "Projects"},
        };
        for (const Stop &stop : stops) {
            const QString item = QString::fromLatin1(stop.item);
            QVERIFY2(clickSidebar(item), stop.item);
            QCOMPARE(shell()->currentSection(), stop.section);
            QVERIFY(findByAccessibleName<SidebarNavItem>(shell()->sidebar(), item)->isSelected());
            QTRY_VERIFY2_WITH_TIMEOUT(findByText<QLabel>(shell()->content(), QString::fromLatin1(stop.heading)), stop.item, kWait);
        }
        // The archived project reads so on the dashboard too.
        QVERIFY(clickSidebar(QStringLiteral("Dashboard")));
        QTRY_VERIFY_WITH_TIMEOUT(cardNamed(content<DashboardScreen>(), QStringLiteral("DashboardProjectCard"), kProjectName), kWait);
        QCOMPARE(shownTexts(cardNamed(content<DashboardScreen>(), QStringLiteral("DashboardProjectCard"), kProjectName),
                            QStringLiteral("StatusPill")),
                 QStringList({"Archived"}));
        QVERIFY(clickSidebar(QStringLiteral("Projects")));
        QTRY_VERIFY_WITH_TIMEOUT(content<ProjectListScreen>(), kWait);

        // "Create Workspace" from the switcher's menu: the new workspace becomes current, the
        // section stays, and the section's screen follows it.
        auto *switcher = findByAccessibleName<QToolButton>(shell()->sidebar(), QStringLiteral("Switch workspace"));
        QVERIFY(switcher);
        QVERIFY(chooseFromMenu(switcher, QStringLiteral("Create Workspace")));
        QDialog *input = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((input = shownDialog(QStringLiteral("AdaptiveInputDialog"))), kWait);
        auto *field = findByAccessibleName<QLineEdit>(input, QStringLiteral("Workspace Name"));
        QVERIFY(field);
        QTest::keyClicks(field, kNewWorkspace);
        QTest::mouseClick(shownButton(input, QStringLiteral("Create")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(switcherShows(switcher, kNewWorkspace), kWait);
        QCOMPARE(shell()->currentSection(), NavSection::projects);
        QTRY_VERIFY_WITH_TIMEOUT(findByText<QLabel>(content<ProjectListScreen>(), QStringLiteral("No projects yet")), kWait);
        QStringList checked, all;
        for (QAction *a : shell()->sidebar()->workspaceMenu()->actions()) {
            all << a->text();
            if (a->isChecked())
                checked << a->text();
        }
        QCOMPARE(all, QStringList({"Demo Workspace", kNewWorkspace, QString(), "Create Workspace"}));
        QCOMPARE(checked, QStringList({kNewWorkspace}));

        QVERIFY(clickSidebar(QStringLiteral("Dashboard")));
        QTRY_VERIFY_WITH_TIMEOUT(content<DashboardScreen>(), kWait);
        auto *dashboard = content<DashboardScreen>();
        QTRY_COMPARE_WITH_TIMEOUT(figure(dashboard, QStringLiteral("Members")), QStringLiteral("1"), kWait);
        QCOMPARE(figure(dashboard, QStringLiteral("Projects")), QStringLiteral("0"));
        QCOMPARE(figure(dashboard, QStringLiteral("Total Issues")), QStringLiteral("0"));
        QVERIFY(findByText<QLabel>(dashboard, kNewWorkspace));
        QVERIFY(findByText<QLabel>(dashboard, QStringLiteral("No projects yet")));

        // Sign-out: "Log out", confirmed.
        QVERIFY(clickSidebar(QStringLiteral("Profile")));
        QTRY_VERIFY_WITH_TIMEOUT(content<DesktopProfileView>(), kWait);
        auto *profile = content<DesktopProfileView>();
        QVERIFY(findByText<QLabel>(profile, kOwnerName));
        QVERIFY(findByText<QLabel>(profile, kOwner));
        QAbstractButton *logOut = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((logOut = shownButton(profile, QStringLiteral("Log out"))), kWait);
        QTest::mouseClick(logOut, Qt::LeftButton);
        QDialog *confirm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((confirm = shownDialog(QStringLiteral("AdaptiveConfirmDialog"))), kWait);
        QVERIFY(findByText<QLabel>(confirm, QStringLiteral("Are you sure you want to log out?")));
        QTest::mouseClick(shownButton(confirm, QStringLiteral("Log out")), Qt::LeftButton);

        QTRY_VERIFY_WITH_TIMEOUT(page<LoginScreen>(), kWait);
        QCOMPARE(nav()->depth(), 1);
        QCOMPARE(storedToken(), std::nullopt);
        // The server has ended the session too.
        const auto me = runTask(getWithToken(server.apiBaseUrl() + QStringLiteral("/auth/me/"), signedInToken));
        QVERIFY2(me.ok(), qPrintable(me.errorText));
        QCOMPARE(me.value->status, 401);
    }
};

VELMORA_TEST_MAIN(TestWorkspaceE2e)
#include "tst_workspace_e2e.moc"
