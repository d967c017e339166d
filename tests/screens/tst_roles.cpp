// The roles and permissions tab against a loopback server: the role column, the grouped catalogue,
// editing, saving, deleting and creating roles, and the locked Owner role.
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "screens/organizations/RolesPermissionsTab.h"
#include "widgets/ClickableCard.h"
#include "widgets/FormDialog.h"
#include "widgets/ToggleSwitch.h"

using namespace section_test;

namespace {
// Both GET routes are scripted with `on` in scriptRoles, so every load or reload of the tab gets
// the same answers until a test replaces them.
const QString rolesPath = QStringLiteral("/api/v1/roles/");
const QString catalogPath = QStringLiteral("/api/v1/roles/permissions/");

// Three roles in descending priority (100, 80, 40) holding 3, 2 and 1 permissions, so the role
// column is expected to read "3 permissions", "2 permissions", "1 permissions" top to bottom, with
// Owner first and selected on open.
const QByteArray kRoles = R"({"data":[
 {"id":"r-owner","name":"Owner","priority":100,"permissions":["org.view","member.view","issue.create"]},
 {"id":"r-admin","name":"Admin","priority":80,"permissions":["org.view","member.view"]},
 {"id":"r-dev","name":"Developer","priority":40,"permissions":["issue.create"]}]})";
// The catalogue mixes the permission_key/permission_description spelling with key/description, has
// one empty description and one key without a dot. The grouping test expects all five keys: the
// prefix before the dot picks the category, and "plain" falls under Other.
const QByteArray kCatalogue = R"({"data":[
 {"permission_key":"org.view","permission_description":"See it"},
 {"permission_key":"issue.create","permission_description":"Create issues"},
 {"key":"member.view","description":""},
 {"key":"plain","description":"No dot"},
 {"key":"issue.delete","description":"Delete issues"}]})";

// Counts a button as shown only if it exists and is visible. A hidden Save Changes or Reset button
// therefore reads the same as a missing one.
bool buttonShown(QWidget *root, const QString &text)
{
    auto *b = findByText<QAbstractButton>(root, text);
    return b && b->isVisible();
}

// Matches RoleRow cards by accessible name and skips invisible ones. It returns nullptr when
// nothing matches, which lets QTRY_VERIFY poll until a reload has built the row.
ClickableCard *roleRow(QWidget *tab, const QString &name)
{
    for (auto *row : tab->findChildren<ClickableCard *>(QStringLiteral("RoleRow")))
        if (row->accessibleName() == name && row->isVisible())
            return row;
    return nullptr;
}
} // namespace

// Each test opens a fresh tab in the shared host against the loopback server. init swaps in a
// fresh server state and cleanup closes the host, so no tab or scripted route carries over.
class TestRoles : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    // Every tab is opened for the same organisation id. Callers check the returned pointer before
    // use because openLoaded can yield null.
    RolesPermissionsTab *openTab()
    {
        return host.openLoaded(new RolesPermissionsTab(QStringLiteral("org-1")));
    }
    // Uses standing `on` routes rather than one-shot `enqueue`, so Retry, delete and create
    // reloads keep getting answers. Only the role list can be overridden; the catalogue is always
    // kCatalogue.
    void scriptRoles(const QByteArray &roles = kRoles)
    {
        server.on("GET", rolesPath, Response::json(200, roles));
        server.on("GET", catalogPath, Response::json(200, kCatalogue));
    }

private Q_SLOTS:
    // The server listens once for the whole test case; the per-test reset happens in init.
    void initTestCase() { QVERIFY(server.listen()); }
    void init() { QVERIFY(useFreshServer(server)); }
    void cleanup() { host.close(); }

    // A category without a known label is title-cased ("payment" gives "Payment") and gets the
    // "settings" icon. The role icon check is case-sensitive, so only "Owner" gets "shield".
    // _setEquals ignores order but fails when the sizes differ.
    void labelsAndIcons()
    {
        QCOMPARE(RolesPermissionsTab::_categoryLabel(QStringLiteral("org")), QStringLiteral("Organization"));
        QCOMPARE(RolesPermissionsTab::_categoryLabel(QStringLiteral("kanban")), QStringLiteral("Kanban Board"));
        QCOMPARE(RolesPermissionsTab::_categoryLabel(QStringLiteral("other")), QStringLiteral("Other"));
        QCOMPARE(RolesPermissionsTab::_categoryLabel(QStringLiteral("payment")), QStringLiteral("Payment"));
        QCOMPARE(RolesPermissionsTab::_categoryIcon(QStringLiteral("payment")), QStringLiteral("settings"));
        QCOMPARE(RolesPermissionsTab::_roleIcon(QStringLiteral("Owner")), QStringLiteral("shield"));
        QCOMPARE(RolesPermissionsTab::_roleIcon(QStringLiteral("owner")), QStringLiteral("person"));
        QVERIFY(RolesPermissionsTab::_setEquals({"a", "b"}, {"b", "a"}));
        QVERIFY(!RolesPermissionsTab::_setEquals({"a", "b"}, {"a", "c"}));
        QVERIFY(!RolesPermissionsTab::_setEquals({"a"}, {"a", "b"}));
    }

    // With no roles, the header, the Add Role button and the "Select a role" placeholder still
    // appear, but no RoleRow cards are built.
    void emptyRoleList()
    {
        scriptRoles(R"({"data":[]})");
        auto *tab = openTab();
        QVERIFY(tab);
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Roles")));
        QVERIFY(findByText<QAbstractButton>(tab, QStringLiteral("Add Role")));
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Select a role")));
        QVERIFY(tab->findChildren<ClickableCard *>(QStringLiteral("RoleRow")).isEmpty());
    }

    // The test relies on queued responses being served before the standing routes. The first load
    // therefore sees the catalogue 500, and the load started by Retry sees 200 for both. A single
    // failed request fails the whole load, even though the roles answered 200, and the "detail"
    // field ends up in the error text.
    void loadFailureShowsRetry()
    {
        server.enqueue("GET", rolesPath, Response::json(200, kRoles));
        server.enqueue("GET", catalogPath, Response::json(500, R"({"detail":"catalogue down"})"));
        server.on("GET", rolesPath, Response::json(200, kRoles));
        server.on("GET", catalogPath, Response::json(200, kCatalogue));
        auto *tab = openTab();
        QVERIFY(tab);
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Error: Exception: catalogue down")));
        QVERIFY(clickButton(tab, QStringLiteral("Retry")));
        QTRY_VERIFY(roleRow(tab, QStringLiteral("Owner")));
    }

    void ownerIsLockedAndCatalogueGrouped()
    {
        scriptRoles();
        auto *tab = openTab();
        QVERIFY(tab);
        // Owner is selected without any click, being the first row of the loaded list.
        QCOMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-owner")));
        QCOMPARE(labelTexts(tab, QStringLiteral("RolePermissionCount")),
                 QStringList({"3 permissions", "2 permissions", "1 permissions"}));
        // Shown here in list order: Owner 3, Admin 2, Developer 1.
        QCOMPARE(labelTexts(tab, QStringLiteral("PermissionsTitle")), QStringList({"Owner Permissions"}));
        QCOMPARE(labelTexts(tab, QStringLiteral("CategoryLabel")), QStringList({"Organization", "Issues", "Members", "Other"}));
        QCOMPARE(labelTexts(tab, QStringLiteral("PermissionKey")),
                 QStringList({"org.view", "issue.create", "issue.delete", "member.view", "plain"}));
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Full access — cannot be modified")));
        QVERIFY(!findByAccessibleName<QAbstractButton>(tab, QStringLiteral("Delete Role")));
        ToggleSwitch *view = tab->permissionSwitch(QStringLiteral("org.view"));
        QVERIFY(view && view->isChecked() && !view->isEnabled());
        // The slot is called directly, bypassing the disabled switch, to show the Owner lock also
        // holds in the tab's own logic: nothing is recorded and Save stays hidden.
        tab->_togglePermission(QStringLiteral("org.view"));
        QVERIFY(!tab->hasChanges());
        QVERIFY(!buttonShown(tab, QStringLiteral("Save Changes")));
    }

    void editSaveAndReset()
    {
        scriptRoles();
        auto *tab = openTab();
        QVERIFY(tab);
        QTest::mouseClick(roleRow(tab, QStringLiteral("Admin")), Qt::LeftButton);
        QTRY_COMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-admin")));
        QVERIFY(!findByAccessibleName<QAbstractButton>(tab, QStringLiteral("Delete Role")));   // Admin: never deleted
        // issue.delete is not in Admin's set, yet its switch is enabled because only Owner is
        // locked.
        QVERIFY(tab->permissionSwitch(QStringLiteral("issue.delete"))->isEnabled());

        // On and off again: no change.
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("issue.delete")), Qt::LeftButton);
        QVERIFY(tab->hasChanges());
        QVERIFY(buttonShown(tab, QStringLiteral("Save Changes")));
        QVERIFY(buttonShown(tab, QStringLiteral("Reset")));
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("issue.delete")), Qt::LeftButton);
        // Changes are judged as a set against the loaded permissions, so switching the same key on
        // and off again leaves nothing to save.
        QVERIFY(!tab->hasChanges());
        QVERIFY(!buttonShown(tab, QStringLiteral("Save Changes")));

        // Reset puts the loaded permissions back.
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("org.view")), Qt::LeftButton);
        QVERIFY(clickButton(tab, QStringLiteral("Reset")));
        // Reset restores the loaded list in its loaded order, not just the same set.
        QCOMPARE(tab->editedPermissions(), QStringList({"org.view", "member.view"}));
        QVERIFY(tab->permissionSwitch(QStringLiteral("org.view"))->isChecked());

        // Off one, on another: saved in insertion order after the question; the count follows the load.
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("org.view")), Qt::LeftButton);
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("plain")), Qt::LeftButton);
        QCOMPARE(labelTexts(roleRow(tab, QStringLiteral("Admin")), QStringLiteral("RolePermissionCount")),
                 QStringList({"2 permissions"}));
        // The first PATCH is a one-shot 400. Its "error" field becomes the snack text after the
        // confirmation dialog is accepted.
        server.enqueue("PATCH", QStringLiteral("/api/v1/roles/r-admin/"), Response::json(400, R"({"error":"bad key"})"));
        QVERIFY(clickButton(tab, QStringLiteral("Save Changes")));
        QDialog *ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to update permissions for the \"Admin\" role? "
                                                       "This will affect all members with this role.")));
        QVERIFY(clickButton(ask, QStringLiteral("Update")));
        QTRY_COMPARE(snackText(tab), QStringLiteral("Error: Exception: bad key"));
        // A failed save keeps the edits, so Save Changes can be pressed again without redoing
        // them.
        QVERIFY(tab->hasChanges());
        QTRY_VERIFY(!tab->isSaving());

        // The success answer carries only id and name. The test then checks that the edits become
        // the new baseline and the selection stays on Admin.
        server.enqueue("PATCH", QStringLiteral("/api/v1/roles/r-admin/"), Response::json(200, R"({"data":{"id":"r-admin","name":"Admin"}})"));
        QVERIFY(clickButton(tab, QStringLiteral("Save Changes")));
        QVERIFY(clickButton(dialogNamed(QStringLiteral("AlertDialog")), QStringLiteral("Update")));
        QTRY_COMPARE(snackText(tab), QStringLiteral("Permissions updated successfully"));
        // org.view was removed and plain appended after the remaining member.view, so the body
        // lists ["member.view","plain"]; only the permissions field is sent.
        QCOMPARE(server.requests("PATCH", QStringLiteral("/api/v1/roles/r-admin/")).last().body,
                 QByteArray(R"({"permissions":["member.view","plain"]})"));
        QTRY_VERIFY(!tab->isSaving());
        QVERIFY(!tab->hasChanges());
        QCOMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-admin")));
    }

    // Switching roles with unsaved edits asks first. Keep Editing leaves both the selection and
    // the edited list alone; Discard switches and drops the edits.
    void unsavedChangesAreAskedFor()
    {
        scriptRoles();
        auto *tab = openTab();
        QVERIFY(tab);
        QTest::mouseClick(roleRow(tab, QStringLiteral("Developer")), Qt::LeftButton);
        QTRY_COMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-dev")));
        QTest::mouseClick(tab->permissionSwitch(QStringLiteral("org.view")), Qt::LeftButton);
        QTest::mouseClick(roleRow(tab, QStringLiteral("Admin")), Qt::LeftButton);
        QDialog *ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("You have unsaved permission changes. Discard them?")));
        QVERIFY(clickButton(ask, QStringLiteral("Keep Editing")));
        QTRY_VERIFY(!ask->isVisible());
        QCOMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-dev")));
        // org.view was appended after Developer's loaded issue.create.
        QCOMPARE(tab->editedPermissions(), QStringList({"issue.create", "org.view"}));

        QTest::mouseClick(roleRow(tab, QStringLiteral("Admin")), Qt::LeftButton);
        QVERIFY(clickButton(dialogNamed(QStringLiteral("AlertDialog")), QStringLiteral("Discard")));
        QTRY_COMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-admin")));
        QVERIFY(!tab->hasChanges());
    }

    // Developer is the role here with a Delete Role button, unlike Owner and Admin above.
    void deleteRole()
    {
        scriptRoles();
        auto *tab = openTab();
        QVERIFY(tab);
        QTest::mouseClick(roleRow(tab, QStringLiteral("Developer")), Qt::LeftButton);
        QTRY_VERIFY(findByAccessibleName<QAbstractButton>(tab, QStringLiteral("Delete Role")));
        QVERIFY(clickNamed(tab, QStringLiteral("Delete Role")));
        QDialog *ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to delete the \"Developer\" role?\n\n"
                                                       "Members with this role will lose their assigned role.")));
        // The DELETE route answers 204 with no body; the success snack is built from the role name
        // the tab already holds.
        server.on("DELETE", QStringLiteral("/api/v1/roles/r-dev/"), Response::empty(204));
        QVERIFY(clickButton(ask, QStringLiteral("Delete")));
        QTRY_COMPARE(snackText(tab), QStringLiteral("\"Developer\" role deleted."));
        // Two role-list GETs means the initial load plus one reload after the delete. The standing
        // route still returns all three roles, so the test checks only the reload and that
        // selection falls back to the first row.
        QTRY_COMPARE(server.count("GET", rolesPath), 2);
        QTRY_COMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-owner")));   // the first again
    }

    // Creating a role posts the typed name and then reloads the list. The new role is last in the
    // reloaded list, and that is the one the test expects selected.
    void createRoleSelectsTheLast()
    {
        scriptRoles();
        auto *tab = openTab();
        QVERIFY(tab);
        QVERIFY(clickButton(tab, QStringLiteral("Add Role")));
        auto *dialog = qobject_cast<FormDialog *>(dialogNamed(QStringLiteral("CreateRoleDialog")));
        QVERIFY(dialog);
        auto *field = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Role Name"));
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("e.g. Designer, QA, Intern"));
        QTest::keyClicks(field, QStringLiteral("qa lead "));
        QCOMPARE(field->text(), QStringLiteral("Qa Lead "));   // each word capitalised as typed

        // dumpJson builds the body so the quotes inside the message are escaped. This failure
        // snack has no "Error: " prefix, unlike the load and save failures above.
        server.enqueue("POST", rolesPath, Response::json(400, dumpJson(Json{{"error", "A role named \"Qa Lead\" already exists"}})));
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        QTRY_COMPARE(snackText(tab), QStringLiteral("Exception: A role named \"Qa Lead\" already exists"));
        QTRY_VERIFY(!dialog->isBusy());
        // A failed create leaves the dialog open and no longer busy, so the name can be corrected
        // and submitted again.
        QVERIFY(dialog->isVisible());

        server.enqueue("POST", rolesPath, Response::json(201, R"({"data":{"id":"r-qa","name":"Qa Lead","permissions":[]}})"));
        // The reload after a successful create returns only Owner and the new role, with r-qa
        // last.
        server.on("GET", rolesPath, Response::json(200, R"({"data":[
 {"id":"r-owner","name":"Owner","permissions":[]},{"id":"r-qa","name":"Qa Lead","permissions":[]}]})"));
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        QTRY_COMPARE(tab->selectedRoleId(), std::optional<QString>(QStringLiteral("r-qa")));
        // The field held "Qa Lead " with a trailing space, but the posted name is "Qa Lead", and
        // the new role starts with an empty permission list.
        QCOMPARE(server.requests("POST", rolesPath).last().body, QByteArray(R"({"name":"Qa Lead","permissions":[]})"));
    }
};

VELMORA_TEST_MAIN(TestRoles)
#include "tst_roles.moc"
