#pragma once

#include <QWidget>
#include <functional>

#include "models/Organization.h"

class AppearanceTab;
class GeneralTab;
class NotificationsTab;
class QStackedWidget;
class QTabBar;
class RolesPermissionsTab;

// The Settings section: "Workspace Settings" with four tabs, "General", "Roles & Permissions",
// "Notifications" and "Appearance". A tab's content is made when it is first shown and kept while
// the screen lives.
class OrganizationSettingsScreen : public QWidget
{
    Q_OBJECT
public:
    enum Tab { General, RolesPermissions, Notifications, Appearance };

    OrganizationSettingsScreen(Organization organization, std::function<void()> onOrganizationChanged,
                               std::function<void()> onAppearanceChanged, QWidget *parent = nullptr);

    void selectTab(Tab tab);
    Tab currentTab() const;
    QTabBar *tabBar() const { return m_tabs; }

    // The tabs made so far; nullptr for one not shown yet.
    GeneralTab *generalTab() const { return m_general; }
    RolesPermissionsTab *rolesTab() const { return m_roles; }
    NotificationsTab *notificationsTab() const { return m_notifications; }
    AppearanceTab *appearanceTab() const { return m_appearance; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void showTab(int index);
    void applyTheme();

    Organization m_organization;
    std::function<void()> m_onOrganizationChanged;
    std::function<void()> m_onAppearanceChanged;
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    GeneralTab *m_general = nullptr;
    RolesPermissionsTab *m_roles = nullptr;
    NotificationsTab *m_notifications = nullptr;
    AppearanceTab *m_appearance = nullptr;
};
