// Member management against a loopback server: the list model and its cards, removal, the invite
// dialog and which roles it offers.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "screens/organizations/MemberList.h"
#include "screens/organizations/MemberManagementScreen.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"

using namespace section_test;

namespace {
// Members list endpoint for org-1; a removal appends the member's id and a slash (m3/, m2/), and
// an invitation is a POST to this same path.
const QString membersPath = QStringLiteral("/api/v1/organizations/org-1/members/");

// Row order matters to the tests: row 0 is the owner u1, row 1 the manager u2 holding r-man, row 2
// a pending invite with a null user, an empty name and a null role.
const QByteArray kMembers = R"({"data":[
 {"id":"m1","user":"u1","user_email":"olivia@example.com","user_name":"olivia Owner","role":"r-owner","role_name":"Owner","status":"active"},
 {"id":"m2","user":"u2","user_email":"mia@example.com","user_name":"Mia","role":"r-man","role_name":"Manager","status":"active"},
 {"id":"m3","user":null,"user_email":"new@example.com","user_name":"","role":null,"role_name":null,"status":"invited"}]})";

// The owner u1 here matches kMembers' first member, which is what puts the signed-in user in the
// owner case of grantableRoles; the id is what listShowsCards expects in the X-Organization-ID
// header.
Organization org()
{
    Organization o;
    o.id = QStringLiteral("org-1");
    o.name = QStringLiteral("Acme");
    o.owner = QStringLiteral("u1");
    return o;
}

// Higher priority ranks higher: the same four roles as the server's, Owner 100 down to Viewer 20.
Role role(const char *id, const char *name, int priority)
{
    Role r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromLatin1(name);
    r.priority = priority;
    return r;
}

// Role lists are compared by name, in the order the screen returns them.
QStringList names(const QList<Role> &roles)
{
    QStringList out;
    for (const Role &r : roles)
        out << r.name;
    return out;
}
} // namespace

class TestMembers : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    MemberManagementScreen *openMembers()
    {
        return host.openLoaded(new MemberManagementScreen(org()));
    }

    // Opens the invite dialog and waits until its roles have arrived.
    FormDialog *openInvite(MemberManagementScreen *screen)
    {
        // Each step returns null on failure so the caller's QVERIFY reports it instead of touching
        // a missing dialog.
        if (!clickButton(screen, QStringLiteral("Invite")))
            return nullptr;
        auto *dialog = qobject_cast<FormDialog *>(dialogNamed(QStringLiteral("InviteMemberDialog")));
        // The Role combo becomes visible only once the roles have loaded, so waiting on it keeps
        // callers from reading an empty list.
        if (!dialog || !waitUntil([&] { return findByAccessibleName<QComboBox>(dialog, QStringLiteral("Role"))->isVisible(); }))
            return nullptr;
        return dialog;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        // Each test starts on a fresh server with default settings; the routes below are the
        // baseline a test can override with its own server.on before opening the screen.
        QVERIFY(useFreshServer(server));
        AppSettings::instance().resetToDefaults();
        server.on("GET", membersPath, Response::json(200, kMembers));
        server.on("GET", QStringLiteral("/api/v1/roles/"), Response::json(200, R"({"data":[
 {"id":"r-owner","name":"Owner","priority":100},{"id":"r-admin","name":"Admin","priority":80},
 {"id":"r-man","name":"Manager","priority":60},{"id":"r-view","name":"Viewer","priority":20}]})"));
        // The signed-in user is u1, the organization's owner, unless a test answers this route
        // differently.
        server.on("GET", QStringLiteral("/api/v1/auth/me/"), Response::json(200, R"({"data":{"id":"u1","email":"olivia@example.com"}})"));
    }

    // Closing the host between tests means each test opens its own screen and its own requests.
    void cleanup() { host.close(); }

    void grantableRoles_data()
    {
        QTest::addColumn<QString>("me");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("the owner: all but Owner") << "u1" << QStringList({"Admin", "Manager", "Viewer"});
        // Mia's role r-man has priority 60, so Manager (60) and Viewer (20) are offered while
        // Admin (80) and Owner (100) are not.
        QTest::newRow("a manager: at or below their rank") << "u2" << QStringList({"Manager", "Viewer"});
        // With no user id, or one not among the members, the rank cannot be found and the owner's
        // list is used.
        QTest::newRow("unknown user: all but Owner") << "" << QStringList({"Admin", "Manager", "Viewer"});
        QTest::newRow("not a member: all but Owner") << "u9" << QStringList({"Admin", "Manager", "Viewer"});
    }
    void grantableRoles()
    {
        QFETCH(QString, me);
        QFETCH(QStringList, offered);
        const QList<Role> roles = {role("r-owner", "Owner", 100), role("r-admin", "Admin", 80), role("r-man", "Manager", 60),
                                   role("r-view", "Viewer", 20)};
        QList<OrganizationMember> members;
        // Members are parsed from the same JSON the server sends, so OrganizationMember::fromJson
        // is exercised along with the role rules.
        const Json doc = parseJson(kMembers);
        for (const Json &m : doc["data"])
            members << OrganizationMember::fromJson(m);
        QCOMPARE(names(MemberManagementScreen::grantableRoles(roles, members, org(), me)), offered);
    }

    void emailPattern_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "ada@example.com" << true;
        QTest::newRow("subdomain") << "a.b@mail.example.org" << true;
        // A domain needs a dot after the @, so a bare host name is refused.
        QTest::newRow("no dot after @") << "ada@localhost" << false;
        QTest::newRow("two @") << "a@b@example.com" << false;
        QTest::newRow("blank inside") << "ada lovelace@example.com" << false;
        QTest::newRow("no local part") << "@example.com" << false;
        // A trailing dot leaves an empty last label, which is refused.
        QTest::newRow("dot last") << "ada@example." << false;
    }
    void emailPattern()
    {
        QFETCH(QString, email);
        QFETCH(bool, valid);
        QCOMPARE(MemberManagementScreen::isValidEmail(email), valid);
    }

    void listShowsCards()
    {
        auto *screen = openMembers();
        QVERIFY(screen);
        // The list request is sent with the organization's id as a header.
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        MemberListView *view = screen->listView();
        QVERIFY(view && view->isVisible());
        QAbstractItemModel *model = view->model();
        QCOMPARE(model->rowCount(), 3);
        auto text = [&](int row, int role) { return model->index(row, 0).data(role).toString(); };
        QCOMPARE(text(0, Qt::DisplayRole), QStringLiteral("olivia Owner"));
        // The initial is the name's first letter upper-cased: "olivia Owner" gives "O".
        QCOMPARE(text(0, MemberListModel::InitialRole), QStringLiteral("O"));
        // The invite's empty name shows as "Pending Invite", its initial as "?" and its null role
        // as "Member".
        QCOMPARE(text(2, Qt::DisplayRole), QStringLiteral("Pending Invite"));
        QCOMPARE(text(2, MemberListModel::InitialRole), QStringLiteral("?"));
        QCOMPARE(text(2, MemberListModel::RoleLabelRole), QStringLiteral("Member"));
        // Screen readers get the email and the role name for each row.
        QCOMPARE(text(1, Qt::AccessibleDescriptionRole), QStringLiteral("mia@example.com, Manager"));
        // The view paints rows; it holds no widget per member.
        QVERIFY(view->findChildren<QLabel *>().isEmpty());
        // Grabbing renders the view; it is done with avatars on and again after they are switched
        // off, so both paint paths run.
        QVERIFY(!view->grab().isNull());
        AppSettings::instance().resetToDefaults();
        runTask(AppSettings::instance().setShowAvatars(false));
        QVERIFY(!view->grab().isNull());   // painted without avatars
    }

    void emptyAndFailedLists()
    {
        server.on("GET", membersPath, Response::json(200, R"({"data":[]})"));
        auto *screen = openMembers();
        QVERIFY(screen);
        // An empty data array shows the empty message rather than an empty list.
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("No members found.")));
        host.close();
        server.on("GET", membersPath, Response::json(403, R"({"error":"no"})"));
        screen = openMembers();
        QVERIFY(screen);
        // A failed load shows the server's body inside the error text; Retry below then reads the
        // list again.
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Error: Exception: Failed to load members: {\"error\":\"no\"}")));
        server.on("GET", membersPath, Response::json(200, kMembers));
        QVERIFY(clickButton(screen, QStringLiteral("Retry")));
        QTRY_VERIFY(screen->listView());
    }

    void removeFromTheMenu()
    {
        auto *screen = openMembers();
        QVERIFY(screen);
        MemberListView *view = screen->listView();
        // The actions button belongs to the current row, so selecting the invite names it after
        // "Pending Invite".
        view->setCurrentIndex(view->model()->index(2, 0));
        IconButton *actions = view->actionsButton();
        QVERIFY(actions->isVisible());
        QCOMPARE(actions->accessibleName(), QStringLiteral("Actions for Pending Invite"));

        // Cancelled: nothing is sent.
        QTest::mouseClick(actions, Qt::LeftButton);
        QMenu *menu = nullptr;
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QStringLiteral("MemberMenu"))) && menu->isVisible());
        // The pending invite's menu holds one action, the removal.
        QCOMPARE(menu->actions().size(), 1);
        menu->actions().first()->trigger();
        menu->close();
        QDialog *ask = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to remove new@example.com from the workspace?")));
        QVERIFY(clickButton(ask, QStringLiteral("Cancel")));
        QTRY_VERIFY(!ask->isVisible());
        // Still one GET: a cancelled removal neither deletes nor reloads.
        QCOMPARE(server.count("GET", membersPath), 1);

        // Confirmed: removed, then the list loads again.
        server.on("DELETE", membersPath + QStringLiteral("m3/"), Response::empty(204));
        // The first menu must be gone first, or findChild below could return it instead of the new
        // one.
        QTRY_VERIFY(!screen->findChild<QMenu *>(QStringLiteral("MemberMenu")));
        // Emitting menuRequested opens the same menu for row 2 without the actions button.
        Q_EMIT view->menuRequested(2, QPoint(10, 10));
        QTRY_VERIFY((menu = screen->findChild<QMenu *>(QStringLiteral("MemberMenu"))) && menu->isVisible());
        menu->actions().first()->trigger();
        menu->close();
        QVERIFY(clickButton(dialogNamed(QStringLiteral("AdaptiveConfirmDialog")), QStringLiteral("Remove")));
        // A second GET shows that the list reloads after a confirmed removal.
        QTRY_COMPARE(server.count("GET", membersPath), 2);
        QCOMPARE(server.count("DELETE", membersPath + QStringLiteral("m3/")), 1);
        QTRY_VERIFY(!screen->isLoading());

        // A failing removal shows the error view.
        server.on("DELETE", membersPath + QStringLiteral("m2/"), Response::json(400, R"({"error":"no"})"));
        // Calling _removeMember on Mia directly skips the menu; detach starts the task without
        // waiting on it, and the confirmation names her by name where the nameless invite was
        // named by email.
        detach(screen->_removeMember(screen->members().at(1)), {});
        ask = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to remove Mia from the workspace?")));
        QVERIFY(clickButton(ask, QStringLiteral("Remove")));
        QTRY_VERIFY(findByText<QLabel>(screen, QStringLiteral("Error: Exception: Failed to remove member: {\"error\":\"no\"}")));
    }

    void inviteDialog()
    {
        auto *screen = openMembers();
        QVERIFY(screen);
        QPointer<FormDialog> dialog = openInvite(screen);
        QVERIFY(dialog);
        auto *combo = findByAccessibleName<QComboBox>(dialog, QStringLiteral("Role"));
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        QCOMPARE(offered, QStringList({"Admin", "Manager", "Viewer"}));   // the owner offers all but Owner
        // The first role offered is preselected.
        QCOMPARE(combo->currentText(), QStringLiteral("Admin"));
        auto *email = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Email Address"));
        QVERIFY(email);

        // Blank: nothing; invalid: the message, and the dialog stays.
        QVERIFY(clickButton(dialog, QStringLiteral("Send Invite")));
        // The surrounding blanks are typed on purpose; "bad@host" has no dot after the @ and is
        // refused.
        QTest::keyClicks(email, QStringLiteral("  bad@host  "));
        QVERIFY(clickButton(dialog, QStringLiteral("Send Invite")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Please enter a valid email address"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(server.count("POST", membersPath), 0);

        // A refused invitation keeps the dialog with its input.
        email->setText(QStringLiteral("  zoe@example.com "));
        // Index 2 of Admin, Manager, Viewer is Viewer; the body sends the role by its name.
        combo->setCurrentIndex(2);
        server.enqueue("POST", membersPath, Response::json(400, R"({"detail":"Already invited"})"));
        QVERIFY(clickButton(dialog, QStringLiteral("Send Invite")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Error: Exception: Already invited"));
        QTRY_VERIFY(!dialog->isBusy());
        QCOMPARE(email->text(), QStringLiteral("  zoe@example.com "));
        QCOMPARE(server.requests("POST", membersPath).last().body, QByteArray(R"({"email":"zoe@example.com","role":"Viewer"})"));

        // Accepted without a "message": the default text, and the list loads again.
        server.enqueue("POST", membersPath, Response::json(201, R"({"data":{"id":"m4"}})"));
        QVERIFY(clickButton(dialog, QStringLiteral("Send Invite")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Member invited successfully"));
        QTRY_COMPARE(server.count("GET", membersPath), 2);
        // The dialog may be deleted once it closes, so the QPointer is checked for null before it
        // is used.
        QVERIFY(!dialog || !dialog->isVisible());
    }

    void inviteWithOnlyOwnerOffersNothing()
    {
        // With Owner as the only role, nothing can be granted: the combo is empty and the confirm
        // button stays disabled.
        server.on("GET", QStringLiteral("/api/v1/roles/"), Response::json(200, R"({"data":[{"id":"r-owner","name":"Owner"}]})"));
        auto *screen = openMembers();
        QVERIFY(screen);
        QPointer<FormDialog> dialog = openInvite(screen);
        QVERIFY(dialog);
        QCOMPARE(findByAccessibleName<QComboBox>(dialog, QStringLiteral("Role"))->count(), 0);
        QVERIFY(!dialog->confirmButton()->isEnabled());
        QVERIFY(clickButton(dialog, QStringLiteral("Cancel")));
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    void inviteAsAManagerOffersLowerRoles()
    {
        // Signed in as Mia, the manager, so only roles at or below priority 60 are offered.
        server.on("GET", QStringLiteral("/api/v1/auth/me/"), Response::json(200, R"({"data":{"id":"u2","email":"mia@example.com"}})"));
        auto *screen = openMembers();
        QVERIFY(screen);
        FormDialog *dialog = openInvite(screen);
        QVERIFY(dialog);
        auto *combo = findByAccessibleName<QComboBox>(dialog, QStringLiteral("Role"));
        QStringList offered;
        for (int i = 0; i < combo->count(); ++i)
            offered << combo->itemText(i);
        QCOMPARE(offered, QStringList({"Manager", "Viewer"}));
    }
};

VELMORA_TEST_MAIN(TestMembers)
#include "tst_members.moc"
