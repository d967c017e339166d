// The notification center and workspace administration against the real velmora-server with its
// demo data, driven through the screens: the owner pages through notifications, marks one and all
// read and watches the sidebar badge follow; grants a permission and finds it saved; sees the Owner
// role locked; invites and removes a member; renames the workspace; and chooses the dark theme,
// which survives a restart. Another user, the demo member, writes through the REST API meanwhile.
// The steps share one server and one running client, in order.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/SplashScreen.h"
#include "services/RealtimeNotificationService.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "screens/notifications/NotificationTile.h"
#include "screens/organizations/AppearanceTab.h"
#include "screens/organizations/GeneralTab.h"
#include "screens/organizations/MemberList.h"
#include "screens/organizations/MemberManagementScreen.h"
#include "screens/organizations/OrganizationSettingsScreen.h"
#include "screens/organizations/RolesPermissionsTab.h"
#include "widgets/AppSidebar.h"
#include "widgets/ClickableCard.h"
#include "widgets/FilterChip.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"
#include "widgets/SidebarNavItem.h"
#include "widgets/SnackBar.h"
#include "widgets/ToggleSwitch.h"

using namespace e2e;

namespace {
// The owner drives the screens, while the member acts only through REST. That way each comment the
// member writes reaches the owner as a notification. The invitee address must not already belong
// to the workspace, since the invite test expects exactly one new row for it.
const QString kOwner = QStringLiteral("owner@example.com");
const QString kMember = QStringLiteral("member@example.com");
const QString kInvitee = QStringLiteral("newbie@example.com");
// The renamed workspace name is checked twice: once right after the rename and again after the
// restart in darkThemeSurvivesRestart. So renameWorkspace must run before that test.
const QString kRenamed = QStringLiteral("Demo Studio");

// Registered before each VelmoraApp::create in startClient. It hands the client no initial link,
// so start-up goes through the ordinary sign-in or stored-session path.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

// Returns the first visible role row whose accessible name matches, or null. The null case lets
// the QTRY waits poll until the roles list has loaded. Hidden rows are skipped, so a row that
// exists but is not shown never counts.
ClickableCard *roleRow(QWidget *tab, const QString &name)
{
    for (auto *row : tab->findChildren<ClickableCard *>(QStringLiteral("RoleRow")))
        if (row->accessibleName() == name && row->isVisible())
            return row;
    return nullptr;
}

// Scans column 0 of the member model by EmailRole and returns -1 when the address is absent. The
// same helper serves both to wait for the invite to appear and to confirm that it is gone.
int rowOfEmail(QAbstractItemModel *model, const QString &email)
{
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(MemberListModel::EmailRole).toString() == email)
            return row;
    return -1;
}
} // namespace

class TestAdminE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    // Owns the running client. darkThemeSurvivesRestart resets it to simulate a restart, so every
    // accessor below re-reads the navigator through it rather than caching widgets.
    std::unique_ptr<VelmoraAppState> app;
    // The owner client is built from the token the app itself stored, so REST reads see the same
    // session as the screens. The member client uses a token of its own.
    Rest owner;
    Rest member;
    // The organization current at sign-in; both REST clients are scoped to it.
    QString orgId;

    // Null before the app exists. shell() is also null whenever the current page is not a
    // DesktopShell, for example before sign-in. This is why each test starts with a QVERIFY2
    // guard: a failed earlier step leaves nothing to act on.
    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    DesktopShell *shell() const { return nav() ? qobject_cast<DesktopShell *>(nav()->currentPage()) : nullptr; }
    template<class T>
    T *content() const
    {
        // Null while the shell shows a different screen, so waits written with content<T>() poll
        // until navigation lands on T.
        return shell() ? qobject_cast<T *>(shell()->content()) : nullptr;
    }
    // Reports failure instead of asserting, so callers wrap it in QVERIFY. An item that exists but
    // is hidden counts as missing, because a click on a hidden widget would do nothing.
    bool clickSidebar(const QString &label)
    {
        auto *item = shell() ? findByAccessibleName<SidebarNavItem>(shell()->sidebar(), label) : nullptr;
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(item, Qt::LeftButton);
        return true;
    }
    // Dereferences the shell unchecked, so it is called only after a shell has been verified. The
    // tests expect empty text at zero unread and the bare number otherwise.
    QString badge() const { return shell()->sidebar()->item(NavSection::notifications)->badgeText(); }
    // Yields -1 when the reply is not an object or lacks "count". A broken reply then fails the
    // comparisons instead of passing for zero.
    qint64 serverUnread() const
    {
        const Json d = owner.data("GET", QStringLiteral("/notifications/unread-count/"));
        return d.is_object() ? d.value("count", qint64(-1)) : -1;
    }
    // A single page of 100 is read, so the count is exact only while the owner has fewer than 100
    // notifications. It is -1 when the reply is not an array.
    int serverNotifications() const
    {
        const Json d = owner.data("GET", QStringLiteral("/notifications/?page=1&page_size=100"));
        return d.is_array() ? int(d.size()) : -1;
    }
    // The member mentions the owner on one of the demo issues: one notification for the owner.
    bool mentionOwner(const QString &issueId, int n)
    {
        // The number n makes each comment body distinct. Success is taken to be status 201 only.
        const HttpResponse r = member.call("POST", QStringLiteral("/issues/%1/comments/").arg(issueId),
                                           Json{{"body", "@Olivia Owner please look (" + std::to_string(n) + ")"}});
        return r.status == 201;
    }
    // Takes the first issue of the first project the member can see. It returns an empty string
    // when there are no projects or no issues, which the notification test checks before creating
    // mentions.
    QString anyIssueId() const
    {
        const Json projects = member.data("GET", QStringLiteral("/projects/"));
        if (!projects.is_array() || projects.empty())
            return {};
        const QString projectId = QString::fromStdString(projects[0]["id"].get<std::string>());
        const Json issues = member.data("GET", QStringLiteral("/projects/%1/issues/?page=1&page_size=5").arg(projectId));
        return issues.is_array() && !issues.empty() ? QString::fromStdString(issues[0]["id"].get<std::string>()) : QString();
    }
    // Clicks Settings every time rather than reusing a screen. The Tab value is passed straight to
    // setCurrentIndex, so the enum order must match the tab bar order. Returns null if the
    // settings screen does not become visible within kWait.
    OrganizationSettingsScreen *openSettings(OrganizationSettingsScreen::Tab tab)
    {
        if (!clickSidebar(QStringLiteral("Settings")))
            return nullptr;
        if (!QTest::qWaitFor([&] { return content<OrganizationSettingsScreen>() && content<OrganizationSettingsScreen>()->isVisible(); },
                             kWait))
            return nullptr;
        auto *settings = content<OrganizationSettingsScreen>();
        settings->tabBar()->setCurrentIndex(tab);
        QTest::qWait(50);   // the tab's page shows from the event loop
        return settings;
    }
    // Called twice: once for the first sign-in and again for the simulated restart. Each call
    // registers a fresh fake receiver before the app is created. Returns whether the window was
    // exposed.
    bool startClient()
    {
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        return QTest::qWaitForWindowExposed(app.get());
    }

private Q_SLOTS:
    // useServer points the client at this server before any app exists. The settings reset means
    // the run starts from default settings, whatever a previous run stored.
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        AppSettings::instance().resetToDefaults();
    }

    // The client is closed before the server stops.
    void cleanupTestCase()
    {
        closeClient(app);
        server.stop();
    }

    void signIn()
    {
        QVERIFY(startClient());
        QVERIFY(signInThroughScreens(nav(), kOwner, QString::fromLatin1(ServerProcess::otpCode)));
        QVERIFY(shell()->currentOrganization());
        orgId = shell()->currentOrganization()->id;
        // The first value_or unwraps the task's outer optional and the second the stored token. A
        // failure and a missing token both end as an empty string, which the check below catches.
        const QString token = runTask(AuthService(server.apiBaseUrl()).getToken()).value.value_or(std::nullopt).value_or(QString());
        owner = Rest{server.apiBaseUrl(), token, orgId};
        // The member signs in through REST alone with the same one-time code, so it never touches
        // the client's stored session.
        member = Rest{server.apiBaseUrl(), Rest::signIn(server.apiBaseUrl(), kMember, QString::fromLatin1(ServerProcess::otpCode)), orgId};
        QVERIFY(!owner.token.isEmpty() && !member.token.isEmpty());
        // The later live-badge checks depend on the realtime stream, so the test waits until it is
        // connected here.
        QTRY_VERIFY_WITH_TIMEOUT(shell()->realtimeNotifications()->isConnected(), kWait);
    }

    // 24 notifications fit one page; two more from the member raise the badge live and bring "Load more".
    void notificationPagesAndBadge()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        const QString issue = anyIssueId();
        QVERIFY(!issue.isEmpty());
        // Exactly 24 to start from.
        const Json all = owner.data("GET", QStringLiteral("/notifications/?page=1&page_size=100"));
        QVERIFY(all.is_array());
        // Trims the list to 24 by deleting from index 24 onward. For example, 30 notifications
        // lead to 6 deletions, each expecting 204.
        for (std::size_t i = 24; i < all.size(); ++i)
            QCOMPARE(owner.call("DELETE", QStringLiteral("/notifications/%1/").arg(QString::fromStdString(all[i]["id"].get<std::string>()))).status, 204);
        // Tops up when there are fewer than 24. For example, 20 existing notifications lead to
        // mentions numbered 20 to 23.
        for (int n = int(all.size()); n < 24; ++n)
            QVERIFY(mentionOwner(issue, n));
        QCOMPARE(serverNotifications(), 24);

        QVERIFY(clickSidebar(QStringLiteral("Notifications")));
        QTRY_VERIFY_WITH_TIMEOUT(content<NotificationCenterScreen>() && !content<NotificationCenterScreen>()->isLoading(), kWait);
        auto *center = content<NotificationCenterScreen>();
        // With 24 notifications there is no "Load more". With 26, the asserts below show 25 tiles
        // and then the 26th on page 2, which implies a first page of 25.
        QCOMPARE(center->findChildren<NotificationTile *>().size(), 24);
        QVERIFY(!shownButton(center, QStringLiteral("Load more")));

        QTest::qWait(2000);   // the top-up's live events have arrived
        const qint64 before = shell()->unreadCount();
        QVERIFY(mentionOwner(issue, 100));
        QVERIFY(mentionOwner(issue, 101));
        // before + 2 must arrive through the stream alone, since the screen is not reloaded here.
        QTRY_COMPARE_WITH_TIMEOUT(shell()->unreadCount(), before + 2, kWait);   // live, from the stream
        QCOMPARE(badge(), QString::number(before + 2));

        // Switching to Unread and back to All refetches from the first page. It now holds 25 of
        // the 26 notifications, so "Load more" appears.
        QTest::mouseClick(findByText<FilterChip>(center, QStringLiteral("Unread")), Qt::LeftButton);
        QTest::mouseClick(findByText<FilterChip>(center, QStringLiteral("All")), Qt::LeftButton);
        QAbstractButton *more = nullptr;
        // The assignment inside the wait keeps the found button for the click below.
        QTRY_VERIFY_WITH_TIMEOUT((more = shownButton(center, QStringLiteral("Load more"))), kWait);
        QCOMPARE(center->findChildren<NotificationTile *>().size(), 25);
        QTest::mouseClick(more, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(center->page(), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!shownButton(center, QStringLiteral("Load more")), kWait);
        // After page 2, all 26 are loaded and "Load more" is gone.
        QCOMPARE(center->notifications().size(), 26);
        QCOMPARE(center->notifications().first().title, QStringLiteral("Max Member mentioned you"));   // newest first
    }

    // This step runs on the center left open by notificationPagesAndBadge. The two mentions from
    // that step guarantee at least two unread notifications.
    void markOneThenAllRead()
    {
        auto *center = content<NotificationCenterScreen>();
        QVERIFY2(center, "needs the notification center");
        const qint64 unreadBefore = serverUnread();
        QVERIFY(unreadBefore >= 2);
        // Picks the first unread notification in list order, which is the newest. If none is
        // found, id stays empty and the tile check fails.
        QString id;
        for (const AppNotification &n : center->notifications())
            if (!n.read && id.isEmpty())
                id = n.id;
        NotificationTile *unread = center->tile(id);
        QVERIFY(unread && unread->markReadButton());
        QTest::mouseClick(unread->markReadButton(), Qt::LeftButton);
        // One mark-read moves three things by one: the shell's count, the server's count and the
        // badge text. For example, 5 becomes 4 in all three.
        QTRY_COMPARE_WITH_TIMEOUT(shell()->unreadCount(), unreadBefore - 1, kWait);
        QCOMPARE(serverUnread(), unreadBefore - 1);
        QCOMPARE(badge(), QString::number(unreadBefore - 1));
        QTRY_VERIFY_WITH_TIMEOUT(center->tile(id) && center->tile(id)->notification().read, kWait);

        QAbstractButton *markAll = shownButton(center, QStringLiteral("Mark all read"));
        QVERIFY(markAll);
        QTest::mouseClick(markAll, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shell()->unreadCount(), 0, kWait);
        // At zero unread the badge text is empty rather than "0".
        QCOMPARE(badge(), QString());
        QCOMPARE(serverUnread(), 0);
        // Waits for the center's reload to finish with items before checking that every loaded
        // notification is read.
        QTRY_VERIFY_WITH_TIMEOUT(!center->isLoading() && !center->notifications().isEmpty(), kWait);
        for (const AppNotification &n : center->notifications())
            QVERIFY(n.read);
    }

    // A permission switched on and saved is there when the tab is opened again; Owner is locked and
    // Admin cannot be deleted.
    void permissionsPersistAndFixedRoles()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        auto *settings = openSettings(OrganizationSettingsScreen::RolesPermissions);
        QVERIFY(settings);
        RolesPermissionsTab *tab = settings->rolesTab();
        // Waits until the roles list has loaded and the Owner row is present before clicking it.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isLoading() && roleRow(tab, QStringLiteral("Owner")), kWait);

        // Owner: the badge, no delete, no saving, switches that do not move.
        QTest::mouseClick(roleRow(tab, QStringLiteral("Owner")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(findByText<QLabel>(tab, QStringLiteral("Full access — cannot be modified")), kWait);
        QVERIFY(!shownButton(tab, QStringLiteral("Delete Role")));
        // The switch is dereferenced without a null check, so Owner must show the issue.delete
        // switch, only disabled.
        QVERIFY(!tab->permissionSwitch(QStringLiteral("issue.delete"))->isEnabled());
        // Admin: editable, not deletable.
        QTest::mouseClick(roleRow(tab, QStringLiteral("Admin")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(tab->permissionSwitch(QStringLiteral("issue.delete")) &&
                                     tab->permissionSwitch(QStringLiteral("issue.delete"))->isEnabled(), kWait);
        QVERIFY(!shownButton(tab, QStringLiteral("Delete Role")));

        // Among Owner, Admin and Developer, only Developer shows "Delete Role".
        QTest::mouseClick(roleRow(tab, QStringLiteral("Developer")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownButton(tab, QStringLiteral("Delete Role")), kWait);
        ToggleSwitch *grant = tab->permissionSwitch(QStringLiteral("issue.delete"));
        QVERIFY(grant && !grant->isChecked());
        // Flipping the switch marks the tab as changed. Saving then asks for confirmation in an
        // AlertDialog, whose "Update" button sends the change.
        QTest::mouseClick(grant, Qt::LeftButton);
        QAbstractButton *save = shownButton(tab, QStringLiteral("Save Changes"));
        QVERIFY(save);
        QTest::mouseClick(save, Qt::LeftButton);
        QDialog *ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((ask = shownDialog(QStringLiteral("AlertDialog"))), kWait);
        QTest::mouseClick(shownButton(ask, QStringLiteral("Update")), Qt::LeftButton);
        // All three flags must settle before the screen is left. Otherwise the save could still be
        // in flight when the tab is reopened.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isSaving() && !tab->hasChanges() && !tab->isLoading(), kWait);

        // Reopened from the sidebar: a new screen reads what the server kept.
        QVERIFY(clickSidebar(QStringLiteral("Dashboard")));
        settings = openSettings(OrganizationSettingsScreen::RolesPermissions);
        QVERIFY(settings);
        tab = settings->rolesTab();
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isLoading() && roleRow(tab, QStringLiteral("Developer")), kWait);
        QTest::mouseClick(roleRow(tab, QStringLiteral("Developer")), Qt::LeftButton);
        // Waits for the Developer heading first, so the switch checked next belongs to Developer
        // and not to whichever role was selected before.
        QTRY_VERIFY_WITH_TIMEOUT(findByText<QLabel>(tab, QStringLiteral("Developer Permissions")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(tab->permissionSwitch(QStringLiteral("issue.delete")) &&
                                     tab->permissionSwitch(QStringLiteral("issue.delete"))->isChecked(), kWait);
    }

    void inviteByAddressAndRemove()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        QVERIFY(clickSidebar(QStringLiteral("Members")));
        QTRY_VERIFY_WITH_TIMEOUT(content<MemberManagementScreen>() && content<MemberManagementScreen>()->listView(), kWait);
        auto *screen = content<MemberManagementScreen>();
        // Before the invite there are two rows, the owner and the member.
        QCOMPARE(screen->listView()->model()->rowCount(), 2);

        QTest::mouseClick(shownButton(screen, QStringLiteral("Invite")), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog(QStringLiteral("InviteMemberDialog"))), kWait);
        auto *role = findByAccessibleName<QComboBox>(dialog, QStringLiteral("Role"));
        QTRY_VERIFY_WITH_TIMEOUT(role->isVisible() && role->count() > 0, kWait);
        // Owner is never offered as a role for an invite.
        QVERIFY(role->findText(QStringLiteral("Owner")) < 0);
        // If "Viewer" were missing, findText would return -1 and the selection would be cleared,
        // so the role check below would fail.
        role->setCurrentIndex(role->findText(QStringLiteral("Viewer")));
        QTest::keyClicks(findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Email Address")), kInvitee);
        QTest::mouseClick(shownButton(dialog, QStringLiteral("Send Invite")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!shownDialog(QStringLiteral("InviteMemberDialog")), kWait);
        // listView() is re-read on each poll because it can be null while the list reloads.
        QTRY_VERIFY_WITH_TIMEOUT(screen->listView() && rowOfEmail(screen->listView()->model(), kInvitee) >= 0, kWait);
        MemberListView *view = screen->listView();
        const int row = rowOfEmail(view->model(), kInvitee);
        // A pending invite shows "Pending Invite" in place of a name.
        QCOMPARE(view->model()->index(row, 0).data().toString(), QStringLiteral("Pending Invite"));
        QCOMPARE(view->model()->index(row, 0).data(MemberListModel::RoleLabelRole).toString(), QStringLiteral("Viewer"));

        // Its actions button, "Remove from Workspace", confirmed.
        view->setCurrentIndex(view->model()->index(row, 0));
        QVERIFY(view->actionsButton()->isVisible());
        QCOMPARE(view->actionsButton()->accessibleName(), QStringLiteral("Actions for Pending Invite"));
        QVERIFY(chooseFromMenu(view->actionsButton(), QStringLiteral("Remove from Workspace")));
        QDialog *confirm = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((confirm = shownDialog(QStringLiteral("AdaptiveConfirmDialog"))), kWait);
        QVERIFY(findByText<QLabel>(confirm, QStringLiteral("Are you sure you want to remove %1 from the workspace?").arg(kInvitee)));
        QTest::mouseClick(shownButton(confirm, QStringLiteral("Remove")), Qt::LeftButton);
        // After removal the list is back to the two original rows.
        QTRY_VERIFY_WITH_TIMEOUT(screen->listView() && screen->listView()->model()->rowCount() == 2, kWait);
        QCOMPARE(rowOfEmail(screen->listView()->model(), kInvitee), -1);
    }

    void renameWorkspace()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        auto *settings = openSettings(OrganizationSettingsScreen::General);
        QVERIFY(settings);
        QLineEdit *name = settings->generalTab()->nameField();
        // Selecting all first makes the typed name replace the old one instead of being appended
        // to it.
        name->selectAll();
        QTest::keyClicks(name, kRenamed);
        QTest::mouseClick(shownButton(settings->generalTab(), QStringLiteral("Save Changes")), Qt::LeftButton);
        QDialog *ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((ask = shownDialog(QStringLiteral("AlertDialog"))), kWait);
        QTest::mouseClick(shownButton(ask, QStringLiteral("Confirm")), Qt::LeftButton);
        // After the rename is confirmed, the shell returns to the dashboard. The switcher then
        // catches up with the new name.
        QTRY_COMPARE_WITH_TIMEOUT(shell()->currentSection(), NavSection::dashboard, kWait);
        auto *switcher = findByAccessibleName<QToolButton>(shell()->sidebar(), QStringLiteral("Switch workspace"));
        QTRY_VERIFY_WITH_TIMEOUT(switcherShows(switcher, kRenamed), kWait);
        QCOMPARE(shell()->currentOrganization()->name, kRenamed);
    }

    void darkThemeSurvivesRestart()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        auto *settings = openSettings(OrganizationSettingsScreen::Appearance);
        QVERIFY(settings);
        auto *dark = findByAccessibleName<ThemeChoice>(settings->appearanceTab(), QStringLiteral("Dark"));
        QVERIFY(dark);
        QTest::mouseClick(dark, Qt::LeftButton);
        // The choice is checked at once, but the theme change is waited for.
        QVERIFY(dark->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(ThemeData::current().dark, kWait);
        QCOMPARE(content<OrganizationSettingsScreen>(), settings);   // the screen stays

        // A restart: a new root view from what is stored; the session is kept.
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Even after this reset, the theme is expected back as "dark" below, so it has to return
        // through the new client's start-up.
        AppSettings::instance().resetToDefaults();
        QVERIFY(startClient());
        // The shell appears without any sign-in screens, which shows the stored session was kept.
        QTRY_VERIFY_WITH_TIMEOUT(shell() && !shell()->isLoading(), kWait);
        QCOMPARE(AppSettings::instance().themeMode(), QStringLiteral("dark"));
        QVERIFY(ThemeData::current().dark);
        auto *switcher = findByAccessibleName<QToolButton>(shell()->sidebar(), QStringLiteral("Switch workspace"));
        // The renamed workspace name survives the restart as well.
        QTRY_VERIFY_WITH_TIMEOUT(switcherShows(switcher, kRenamed), kWait);
    }
};

VELMORA_TEST_MAIN(TestAdminE2e)
#include "tst_admin_e2e.moc"
