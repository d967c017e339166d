#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/AuthService.h"
#include "models/Organization.h"
#include "widgets/NavSection.h"
#include "services/OrganizationService.h"

class AppSidebar;
class DesktopNotifier;
class PushNotificationService;
class QStackedLayout;
class RealtimeNotificationService;
class ShellKeyboard;

// The page under which everything lives after sign-in: loads the profile and the workspaces,
// keeps the current workspace and section, counts unread notifications live, and lays out the
// sidebar beside the current section's screen.
class DesktopShell : public QWidget
{
    Q_OBJECT
public:
    explicit DesktopShell(std::optional<QString> initialSection = std::nullopt, QWidget *parent = nullptr);
    ~DesktopShell() override;

    // What a section shows; the shell calls `setOrganizationId(QString)` on a screen that has it
    // (Q_INVOKABLE) when the workspace changes within the same section.
    using ScreenFactory = std::function<QWidget *(DesktopShell *shell, const Organization &org)>;
    // Overrides the screen of a section (section screens of other areas register here).
    static void setScreenFactory(NavSection section, ScreenFactory factory);

    NavSection currentSection() const { return m_section; }
    std::optional<QString> initialSection() const { return m_initialSection; }
    const std::optional<Organization> &currentOrganization() const { return m_currentOrg; }
    const QList<Organization> &organizations() const { return m_organizations; }
    const std::optional<Profile> &profile() const { return m_profile; }
    qint64 unreadCount() const { return m_unreadCount; }
    bool isLoading() const { return m_loading; }
    bool isCollapsed() const { return m_collapsed; }
    AppSidebar *sidebar() const { return m_sidebar; }
    QWidget *content() const { return m_content; }
    RealtimeNotificationService *realtimeNotifications() const { return m_realtime.get(); }
    // The shortcuts and the command palette.
    ShellKeyboard *keyboard() const { return m_keyboard; }

    void selectSection(NavSection section);
    void setUnreadCount(qint64 count);
    void toggleCollapsed();
    QCoro::Task<void> _handleOrgChanged(Organization organization);
    QCoro::Task<void> _showCreateOrgDialog();
    QCoro::Task<void> signOut();
    QCoro::Task<void> _fetchProfile(bool *found = nullptr);
    QCoro::Task<void> _fetchOrganizations();
    QCoro::Task<void> _fetchUnreadCount();
    // The settings screen renamed the workspace: reload the list, then show the dashboard.
    QCoro::Task<void> _organizationRenamed();
    // Closes the realtime stream and unregisters the push token; done once the DELETE is answered.
    // The program awaits it (for a bounded time) before it ends; the destructor starts it too.
    QCoro::Task<void> disposeServices();
    // Brings the window to the front on the notification center of `organizationId` (empty or
    // unknown: the current workspace); what activating a system notification does.
    void openNotificationCenter(const QString &organizationId);
    DesktopNotifier *desktopNotifier() const { return m_notifier; }

Q_SIGNALS:
    // Start-up has finished (loading cleared); tests wait on it.
    void initialized();
    void unreadCountChanged(qint64 count);

private:
    QCoro::Task<void> _initializeApp();
    void _connectNotificationWs();
    void _navigateToLogin();
    void rebuild();
    void rebuildContent(bool sectionChanged);
    QWidget *_buildContent();
    QWidget *buildLoadingView();
    void crossFadeFrom(const QPixmap &old);

    std::optional<QString> m_initialSection;
    AuthService m_authService;
    OrganizationService m_organizationService;
    std::unique_ptr<RealtimeNotificationService> m_realtime;
    std::unique_ptr<PushNotificationService> m_push;
    QMetaObject::Connection m_notificationSubscription;
    DesktopNotifier *m_notifier = nullptr;

    NavSection m_section = NavSection::dashboard;
    bool m_collapsed = false;
    QList<Organization> m_organizations;
    std::optional<Organization> m_currentOrg;
    std::optional<Profile> m_profile;
    qint64 m_unreadCount = 0;
    quint64 m_unreadFetch = 0;
    bool m_servicesDisposed = false;   // only the latest count request may change the badge
    bool m_loading = true;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_loadingView = nullptr;
    QWidget *m_main = nullptr;
    AppSidebar *m_sidebar = nullptr;
    QWidget *m_contentHost = nullptr;
    QPointer<QWidget> m_content;
    std::optional<NavSection> m_contentSection;
    std::optional<QString> m_contentOrgId;
    ShellKeyboard *m_keyboard = nullptr;
};
