// Workspace settings: the tabs, renaming on the General tab, the Appearance tab on AppSettings and
// the notification preferences in the preference store.
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/AppSettings.h"
#include "platform/Platform.h"
#include "screens/organizations/AppearanceTab.h"
#include "screens/organizations/GeneralTab.h"
#include "screens/organizations/NotificationsTab.h"
#include "screens/organizations/OrganizationSettingsScreen.h"
#include "screens/organizations/RolesPermissionsTab.h"
#include "widgets/SettingRow.h"
#include "widgets/ToggleSwitch.h"

using namespace section_test;

namespace {
// The rename PATCH goes to the organization path built from acme's id.
const QString patchPath = QStringLiteral("/api/v1/organizations/org-1/");

// The creation date is a parameter so the data-driven General test can vary it while the other
// fields stay fixed.
Organization acme(const QString &createdAt = QStringLiteral("2024-05-06T07:08:09Z"))
{
    Organization o;
    o.id = QStringLiteral("org-1");
    o.name = QStringLiteral("Acme");
    o.slug = QStringLiteral("acme");
    o.createdAt = createdAt;
    return o;
}
} // namespace

class TestOrgSettings : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;
    // Times the screen reported a changed organization; reset in openSettings.
    int orgChanged = 0;
    // Times the Appearance tab reported a change; reset in openSettings so tests compare absolute
    // totals.
    int appearanceChanged = 0;

    OrganizationSettingsScreen *openSettings(const Organization &org = acme())
    {
        orgChanged = appearanceChanged = 0;
        return host.open(new OrganizationSettingsScreen(org, [this] { ++orgChanged; }, [this] { ++appearanceChanged; }));
    }

    void clearPreferences()
    {
        // Every notification preference key and the four appearance keys are removed from the
        // platform store, then AppSettings goes back to defaults; this runs in both init and
        // cleanup so values stored by one test do not reach the next.
        for (const NotificationsTab::Preference &p : NotificationsTab::preferences())
            Platform::preferences()->remove(NotificationsTab::keyOf(p));
        for (const char *key : {AppSettings::themeModeKey, AppSettings::compactModeKey, AppSettings::showAvatarsKey,
                                AppSettings::animationsKey})
            Platform::preferences()->remove(QString::fromLatin1(key));
        AppSettings::instance().resetToDefaults();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        QVERIFY(useFreshServer(server));
        clearPreferences();
    }

    void cleanup()
    {
        host.close();
        clearPreferences();
    }

    void tabsInOrderCreatedWhenShown()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Workspace Settings")));
        QStringList tabs;
        for (int i = 0; i < screen->tabBar()->count(); ++i)
            tabs << screen->tabBar()->tabText(i).replace(QStringLiteral("&&"), QStringLiteral("&"));
        QCOMPARE(tabs, QStringList({"General", "Roles & Permissions", "Notifications", "Appearance"}));
        QCOMPARE(screen->currentTab(), OrganizationSettingsScreen::General);
        QVERIFY(screen->generalTab());
        // Only General exists at first; the other tabs are built the first time they are selected.
        QVERIFY(!screen->rolesTab() && !screen->notificationsTab() && !screen->appearanceTab());
        // The roles list is not fetched until its tab is shown.
        QCOMPARE(server.count("GET", QStringLiteral("/api/v1/roles/")), 0);
        screen->selectTab(OrganizationSettingsScreen::RolesPermissions);
        QVERIFY(screen->rolesTab());
        QTRY_COMPARE(server.count("GET", QStringLiteral("/api/v1/roles/")), 1);
        // The roles request carries the workspace id in the X-Organization-ID header.
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        // The edited name survives a visit to another tab.
        screen->selectTab(OrganizationSettingsScreen::General);
        screen->generalTab()->nameField()->setText(QStringLiteral("Typed"));
        screen->selectTab(OrganizationSettingsScreen::Appearance);
        screen->selectTab(OrganizationSettingsScreen::General);
        QCOMPARE(screen->generalTab()->nameField()->text(), QStringLiteral("Typed"));
    }

    void generalShowsTheWorkspace_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("shown");
        QTest::newRow("date part") << "2024-05-06T07:08:09Z" << "2024-05-06";
        // An empty creation date shows as an empty label, not as an error.
        QTest::newRow("empty") << "" << "";
    }
    void generalShowsTheWorkspace()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, shown);
        auto *screen = openSettings(acme(createdAt));
        QVERIFY(screen);
        GeneralTab *general = screen->generalTab();
        QCOMPARE(general->nameField()->text(), QStringLiteral("Acme"));
        QCOMPARE(labelTexts(general, QStringLiteral("SlugValue")), QStringList({"acme"}));
        QCOMPARE(labelTexts(general, QStringLiteral("CreatedValue")), QStringList({shown}));
        QVERIFY(findByText<QLabel>(general, QStringLiteral("Danger Zone")));
        QVERIFY(findByText<QLabel>(general, QStringLiteral("Destructive actions that cannot be undone.")));
    }

    void renameValidation()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        GeneralTab *general = screen->generalTab();
        // A name of only spaces counts as empty after trimming.
        general->nameField()->setText(QStringLiteral("   "));
        QVERIFY(clickButton(general, QStringLiteral("Save Changes")));
        QTRY_VERIFY(general->nameError()->isVisible());
        QCOMPARE(general->nameError()->text(), QStringLiteral("Name cannot be empty"));
        // Trimmed, "  Acme " equals the current name, so nothing is sent and a snackbar says so.
        general->nameField()->setText(QStringLiteral("  Acme "));
        QVERIFY(clickButton(general, QStringLiteral("Save Changes")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("No changes to save"));
        // The earlier error is hidden again on this second save.
        QVERIFY(!general->nameError()->isVisible());
        QCOMPARE(server.count("PATCH", patchPath), 0);
    }

    void renameAskedAndSent()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        GeneralTab *general = screen->generalTab();
        // The spaces are trimmed for the question and the request, but the field keeps what was
        // typed, as the check after Cancel shows.
        general->nameField()->setText(QStringLiteral(" Acme Two "));
        QVERIFY(clickButton(general, QStringLiteral("Save Changes")));
        QDialog *ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Rename Workspace")));
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to rename this workspace from \"Acme\" to \"Acme Two\"?")));
        QVERIFY(clickButton(ask, QStringLiteral("Cancel")));
        QTRY_VERIFY(!ask->isVisible());
        QCOMPARE(server.count("PATCH", patchPath), 0);
        QCOMPARE(general->nameField()->text(), QStringLiteral(" Acme Two "));

        server.enqueue("PATCH", patchPath, Response::json(403, R"({"error":"no"})"));
        QVERIFY(clickButton(general, QStringLiteral("Save Changes")));
        ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(clickButton(ask, QStringLiteral("Confirm")));
        // On failure the snackbar includes the raw response body, saving ends, and no change is
        // reported.
        QTRY_COMPARE(snackText(screen), QStringLiteral("Error: Exception: Failed to update organization: {\"error\":\"no\"}"));
        QVERIFY(!general->isSaving());
        QCOMPARE(orgChanged, 0);

        server.enqueue("PATCH", patchPath, Response::json(200, R"({"data":{"id":"org-1","name":"Acme Two"}})"));
        QVERIFY(clickButton(general, QStringLiteral("Save Changes")));
        ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(clickButton(ask, QStringLiteral("Confirm")));
        QTRY_COMPARE(orgChanged, 1);
        QCOMPARE(snackText(screen), QStringLiteral("Workspace updated successfully"));
        // The body carries only the trimmed name.
        QCOMPARE(server.requests("PATCH", patchPath).last().body, QByteArray(R"({"name":"Acme Two"})"));
        QVERIFY(general->isSaving());   // the shell leaves the screen
    }

    void deleteWorkspaceOnlyInforms()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        QVERIFY(clickButton(screen->generalTab(), QStringLiteral("Delete Workspace")));
        QDialog *ask = dialogNamed(QStringLiteral("AlertDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("This will permanently delete \"Acme\" and all its data. This action cannot "
                                                       "be undone.\n\nOnly the workspace owner can delete it in the web dashboard.")));
        QVERIFY(clickButton(ask, QStringLiteral("Confirm")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Please use the web dashboard to delete the workspace."));
        // Confirming sends nothing to the server; it only points to the web dashboard.
        QVERIFY(server.requests().isEmpty());
    }

    void appearanceWorksOnAppSettings()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        screen->selectTab(OrganizationSettingsScreen::Appearance);
        AppearanceTab *tab = screen->appearanceTab();
        QVERIFY(tab);
        auto *dark = findByAccessibleName<ThemeChoice>(tab, QStringLiteral("Dark"));
        auto *system = findByAccessibleName<ThemeChoice>(tab, QStringLiteral("System"));
        QVERIFY(dark && system);
        // The theme defaults to "System".
        QVERIFY(system->isChecked() && !dark->isChecked());
        QTest::mouseClick(dark, Qt::LeftButton);
        QCOMPARE(AppSettings::instance().themeMode(), QStringLiteral("dark"));
        QVERIFY(dark->isChecked() && !system->isChecked());
        // One click updates AppSettings and the platform preference store, and reports the change
        // once.
        QCOMPARE(Platform::preferences()->value(QString::fromLatin1(AppSettings::themeModeKey)).toString(), QStringLiteral("dark"));
        QCOMPARE(appearanceChanged, 1);
        QTest::mouseClick(dark, Qt::LeftButton);   // already chosen: still reported
        QCOMPARE(appearanceChanged, 2);
        QVERIFY(dark->isChecked());

        // Each row pairs a toggle title with the AppSettings getter, as a pointer to member, and
        // the stored key it should change.
        struct Switch
        {
            const char *title;
            bool (AppSettings::*get)() const;
            const char *key;
        };
        const Switch switches[] = {{"Compact Mode", &AppSettings::compactMode, AppSettings::compactModeKey},
                                   {"Show Avatars", &AppSettings::showAvatars, AppSettings::showAvatarsKey},
                                   {"Animations", &AppSettings::animationsEnabled, AppSettings::animationsKey}};
        for (const Switch &s : switches) {
            auto *toggle = findByAccessibleName<ToggleSwitch>(tab, QString::fromLatin1(s.title));
            QVERIFY2(toggle, s.title);
            // Each click flips the value from whatever it was, so the test holds whatever the
            // defaults are.
            const bool before = (AppSettings::instance().*s.get)();
            QCOMPARE(toggle->isChecked(), before);
            QTest::mouseClick(toggle, Qt::LeftButton);
            QCOMPARE((AppSettings::instance().*s.get)(), !before);
            QCOMPARE(Platform::preferences()->value(QString::fromLatin1(s.key)).toBool(), !before);
        }
        // Two theme clicks plus three toggles make 5 reports.
        QCOMPARE(appearanceChanged, 5);

        // A change made elsewhere shows at once.
        runTask(AppSettings::instance().setThemeMode(QStringLiteral("light")));
        QVERIFY(findByAccessibleName<ThemeChoice>(tab, QStringLiteral("Light"))->isChecked());
        QVERIFY(!dark->isChecked());
    }

    void notificationPreferences()
    {
        auto *screen = openSettings();
        QVERIFY(screen);
        screen->selectTab(OrganizationSettingsScreen::Notifications);
        NotificationsTab *tab = screen->notificationsTab();
        QVERIFY(tab && tab->isLoaded());
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Notification Types")));
        QVERIFY(findByText<QLabel>(tab, QStringLiteral("Desktop & Sound")));
        QStringList on, off;
        for (const NotificationsTab::Preference &p : NotificationsTab::preferences()) {
            auto *toggle = findByAccessibleName<ToggleSwitch>(tab, QString::fromLatin1(p.title));
            QVERIFY2(toggle, p.title);
            (toggle->isChecked() ? on : off) << QString::fromLatin1(p.title);
        }
        // By default only "Desktop Notifications" is off; the other 7 preferences are on.
        QCOMPARE(off, QStringList({"Desktop Notifications"}));
        QCOMPARE(on.size(), 7);

        QTest::mouseClick(findByAccessibleName<ToggleSwitch>(tab, QStringLiteral("Sound")), Qt::LeftButton);
        QTest::mouseClick(findByAccessibleName<ToggleSwitch>(tab, QStringLiteral("Desktop Notifications")), Qt::LeftButton);
        // Each click stores the new value at once under that preference's key.
        QCOMPARE(Platform::preferences()->value(QStringLiteral("notif_pref_sound")), QVariant(false));
        QCOMPARE(Platform::preferences()->value(QStringLiteral("notif_pref_desktop_notifications")), QVariant(true));
        host.close();

        // Reopened, for another workspace: the same values.
        Organization other = acme();
        // Only the id changes, and cleanup has not run between the two opens, so the store still
        // holds the values set above.
        other.id = QStringLiteral("org-2");
        screen = openSettings(other);
        screen->selectTab(OrganizationSettingsScreen::Notifications);
        QVERIFY(!findByAccessibleName<ToggleSwitch>(screen->notificationsTab(), QStringLiteral("Sound"))->isChecked());
        QVERIFY(findByAccessibleName<ToggleSwitch>(screen->notificationsTab(), QStringLiteral("Desktop Notifications"))->isChecked());
        // An untouched preference keeps its default, on.
        QVERIFY(findByAccessibleName<ToggleSwitch>(screen->notificationsTab(), QStringLiteral("Mentions"))->isChecked());
    }
};

VELMORA_TEST_MAIN(TestOrgSettings)
#include "tst_orgsettings.moc"
