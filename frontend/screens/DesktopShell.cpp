/*
 * Hosts the signed-in session. A stacked layout switches between a loading view and the main view,
 * which pairs the sidebar with a content host. Startup runs in order: profile, organizations,
 * unread count, realtime connection, then push registration. The shell then ends loading and emits
 * initialized. Every state change goes through rebuild, which refreshes the sidebar model but
 * replaces the content screen only when the section or workspace differs. The new screen comes
 * from a registered factory or from the built-in switch.
 */
#include "screens/DesktopShell.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Navigator.h"
#include "core/ThemeRefresh.h"
#include "screens/DashboardScreen.h"
#include "screens/LoginScreen.h"
#include "screens/analytics/AnalyticsDashboardScreen.h"
#include "screens/integrations/IntegrationsHubScreen.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/issues/IssueScreens.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/notifications/ActivityFeedScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "screens/organizations/MemberManagementScreen.h"
#include "screens/organizations/OrganizationSettingsScreen.h"
#include "screens/projects/ProjectListScreen.h"
#include "screens/organizations/EditOrgProfileScreen.h"
#include "screens/profile/DesktopProfileView.h"
#include "screens/profile/EditProfileScreen.h"
#include "screens/attendance/AttendanceDashboardScreen.h"
#include "screens/payments/PaymentListScreen.h"
#include "platform/DesktopBus.h"
#include "platform/FreedesktopNotifications.h"
#include "services/DesktopNotifier.h"
#include "screens/palette/ShellKeyboard.h"
#include "services/NotificationService.h"
#include "services/PushNotificationService.h"
#include "services/RealtimeNotificationService.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AppSidebar.h"
#include "widgets/DesktopTray.h"
#include "widgets/EmptyState.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"

namespace {
// A function-local static, so all shells share the registered factories. An entry here takes
// precedence over the built-in screen for its section.
QMap<NavSection, DesktopShell::ScreenFactory> &factories()
{
    static QMap<NavSection, DesktopShell::ScreenFactory> map;
    return map;
}

// A section whose screen arrives with a later part of the product: a page naming it.
QWidget *sectionPage(NavSection section)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("SectionPage"));
    auto *layout = new QVBoxLayout(page);
    auto *title = new QLabel(navSectionTitle(section));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setAlignment(Qt::AlignCenter);
    layout->addStretch();
    layout->addWidget(title);
    layout->addStretch();
    return page;
}
// Whether `main` or a window opened over it (a dialog, the issue detail) is the active one.
bool windowInFront(QWidget *main)
{
    // The walk goes from the active window through each parent's window. For example, a dialog
    // whose parent sits inside main reaches main, which counts as in front.
    for (QWidget *w = QApplication::activeWindow(); w; w = w->parentWidget() ? w->parentWidget()->window() : nullptr)
        if (w == main)
            return true;
    return false;
}
} // namespace

void DesktopShell::setScreenFactory(NavSection section, ScreenFactory factory)
{
    // Registering the same section again replaces the earlier factory.
    factories().insert(section, std::move(factory));
}

DesktopShell::DesktopShell(std::optional<QString> initialSection, QWidget *parent)
    : QWidget(parent)
    , m_initialSection(std::move(initialSection))
    , m_authService(apiBaseUrl())
    , m_organizationService(apiBaseUrl())
    , m_realtime(std::make_unique<RealtimeNotificationService>(m_authService))
    , m_push(std::make_unique<PushNotificationService>(apiBaseUrl(), m_authService))
{
    setObjectName(QStringLiteral("DesktopShell"));
    issue_openers::registerIssueScreens();
    if (m_initialSection)
        m_section = navSectionFromName(*m_initialSection);

    m_stack = new QStackedLayout(this);
    m_loadingView = buildLoadingView();
    // Added first, so the stack shows the loading view until rebuild chooses the page.
    m_stack->addWidget(m_loadingView);

    m_main = new QWidget;
    auto *row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new AppSidebar;
    row->addWidget(m_sidebar);
    m_contentHost = new QWidget;
    auto *contentLayout = new QVBoxLayout(m_contentHost);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_contentHost, 1);
    m_stack->addWidget(m_main);

    connect(m_sidebar, &AppSidebar::sectionSelected, this, &DesktopShell::selectSection);
    connect(m_sidebar, &AppSidebar::toggleCollapse, this, &DesktopShell::toggleCollapsed);
    connect(m_sidebar, &AppSidebar::organizationChosen, this, [this](const Organization &org) {
        detach(_handleOrgChanged(org), QStringLiteral("Workspace change error: "));
    });

    // System notifications for what arrives while the window is in the background.
    m_notifier = new DesktopNotifier(apiBaseUrl(), m_authService,
                                     new FreedesktopNotifications(desktop_bus::connection(), this),
                                     [this] { return windowInFront(window()); }, this);
    m_notifier->listenTo(m_realtime.get());
    // Activating a system notification opens the notification center, switching workspace first
    // when needed.
    connect(m_notifier, &DesktopNotifier::activated, this, &DesktopShell::openNotificationCenter);
    m_keyboard = new ShellKeyboard(this);

    // This rebuild picks the stack page from m_loading and fills the sidebar before any data
    // arrives.
    rebuild();
    detach(_initializeApp(), QStringLiteral("Init error: "));
}

DesktopShell::~DesktopShell()
{
    // Unregistering outlives the shell: the service copies what the request needs. Nothing is
    // left to do when the program already disposed the services before it ended.
    detach(disposeServices(), QStringLiteral("FCM: "));
}

QCoro::Task<void> DesktopShell::disposeServices()
{
    // Set first, so an _initializeApp that resumes later stops before it opens the realtime
    // connection or push registration.
    m_servicesDisposed = true;
    // Dropping the subscription stops realtime notifications from touching the unread count.
    disconnect(m_notificationSubscription);
    m_realtime->dispose();
    co_await m_push->dispose();
}

QWidget *DesktopShell::buildLoadingView()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("ShellLoading"));
    auto *column = new QVBoxLayout(view);
    column->setAlignment(Qt::AlignCenter);
    auto *icon = new QLabel;
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(icons::pixmap(QStringLiteral("sync"), ThemeData::current().primary, 40, devicePixelRatioF()));
    auto *text = new QLabel(QStringLiteral("Loading workspace..."));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(new AdaptiveProgressIndicator, 0, Qt::AlignHCenter);
    return view;
}

QCoro::Task<void> DesktopShell::_initializeApp()
{
    QPointer<DesktopShell> guard(this);
    try {
        bool found = false;
        // The profile step reports through found whether the steps that need a signed-in user may
        // run.
        co_await _fetchProfile(&found);
        if (!guard)
            co_return;
        if (found) {
            co_await _fetchOrganizations();
            if (!guard)
                co_return;
            co_await _fetchUnreadCount();
            if (!guard)
                co_return;
            if (m_servicesDisposed)
                co_return;   // the program is ending: nothing may open now
            _connectNotificationWs();
            // Push registration gets the current workspace's id, or none when there is no
            // workspace.
            m_push->organizationId = m_currentOrg ? std::optional<QString>(m_currentOrg->id) : std::nullopt;
            co_await m_push->initialize();
            if (!guard)
                co_return;
        }
    } catch (const UnauthorizedException &) {
        // An unauthorized answer from any step sends the user to the login screen. Other errors
        // are only logged.
        if (guard)
            _navigateToLogin();
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Init error: ") + errorText(e));
    }
    // Success, a missing profile and an error all end here: loading stops and initialized is
    // emitted, unless the shell is gone.
    if (!guard)
        co_return;
    m_loading = false;
    rebuild();
    Q_EMIT initialized();
}

QCoro::Task<void> DesktopShell::_fetchProfile(bool *found)
{
    QPointer<DesktopShell> guard(this);
    // The request is awaited on a copy, so it does not depend on a member of a shell that may be
    // destroyed meanwhile.
    const AuthService auth = m_authService;
    const std::optional<Profile> profile = co_await auth.getProfile();
    if (!guard)
        co_return;
    // No profile means the user is not signed in: the shell goes to login and the later startup
    // steps are skipped.
    if (!profile) {
        _navigateToLogin();
        // found may be null; the edit-profile callback refreshes without asking for it.
        if (found)
            *found = false;
        co_return;
    }
    m_profile = profile;
    // Open profile screens follow the new record without losing what the user is typing.
    if (auto *view = qobject_cast<DesktopProfileView *>(m_content))
        view->setProfile(*profile);
    else if (auto *edit = qobject_cast<EditProfileScreen *>(m_content))
        edit->setProfile(*profile);
    rebuild();
    if (found)
        *found = true;
}

QCoro::Task<void> DesktopShell::_fetchOrganizations()
{
    QPointer<DesktopShell> guard(this);
    const OrganizationService service = m_organizationService;
    try {
        QList<Organization> list = co_await service.getOrganizations();
        if (!guard)
            co_return;
        m_organizations = std::move(list);
        // The first organization becomes current only when none has been chosen, so a refresh
        // keeps the user's choice.
        if (!m_organizations.isEmpty() && !m_currentOrg)
            m_currentOrg = m_organizations.constFirst();
        // A renamed current workspace shows its new name at once.
        if (m_currentOrg) {
            // The current workspace is replaced by its fresh record. If its id is no longer in the
            // list, the old record stays.
            for (const Organization &org : std::as_const(m_organizations)) {
                if (org.id == m_currentOrg->id)
                    m_currentOrg = org;
            }
            // Open screens that show the workspace get the fresh record directly rather than being
            // rebuilt.
            if (auto *edit = qobject_cast<EditOrgProfileScreen *>(m_content))
                edit->setOrganization(*m_currentOrg);
            else if (auto *dashboard = qobject_cast<DashboardScreen *>(m_content))
                dashboard->setOrganizationName(m_currentOrg->name);
        }
        rebuild();
    } catch (const std::exception &e) {
        // On failure the previous list and workspace stay in place.
        debugLog(QStringLiteral("Failed to fetch orgs: ") + errorText(e));
    }
}

QCoro::Task<void> DesktopShell::_organizationRenamed()
{
    QPointer<DesktopShell> guard(this);
    co_await _fetchOrganizations();
    // After a rename the shell returns to the dashboard.
    if (guard)
        selectSection(NavSection::dashboard);
}

QCoro::Task<void> DesktopShell::_fetchUnreadCount()
{
    if (!m_currentOrg)
        co_return;
    QPointer<DesktopShell> guard(this);
    const QString orgId = m_currentOrg->id;
    // For example, switch to A, then to B: A's fetch has ticket 1 and B's has ticket 2. When A's
    // answer arrives, 1 is not 2, so it is dropped.
    const quint64 ticket = ++m_unreadFetch;
    const NotificationService service(apiBaseUrl(), m_authService, orgId);
    try {
        const qint64 count = co_await service.getUnreadCount();
        if (!guard)
            co_return;
        // A quick switch A -> B: A's answer must not show under B.
        if (ticket != m_unreadFetch || !m_currentOrg || m_currentOrg->id != orgId)
            co_return;
        setUnreadCount(count);
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Failed to fetch unread count: ") + errorText(e));
    }
}

void DesktopShell::_connectNotificationWs()
{
    // The previous subscription is dropped first, so calling this again never counts a
    // notification twice.
    disconnect(m_notificationSubscription);
    detach(m_realtime->connect(), QStringLiteral("Realtime notifications: "));
    m_notificationSubscription = connect(m_realtime.get(), &RealtimeNotificationService::notifications, this,
                                         [this](const AppNotification &) { setUnreadCount(m_unreadCount + 1); });
}

void DesktopShell::_navigateToLogin()
{
    if (Navigator *nav = Navigator::of(this))
        nav->replaceAll(new LoginScreen);
}

void DesktopShell::selectSection(NavSection section)
{
    // Choosing the section already shown does nothing.
    if (section == m_section)
        return;
    m_section = section;
    rebuild();
}

void DesktopShell::setUnreadCount(qint64 count)
{
    m_unreadCount = count;
    rebuild();
    Q_EMIT unreadCountChanged(count);
}

void DesktopShell::openNotificationCenter(const QString &organizationId)
{
    bringWindowToFront(window());
    // An empty id, or the current workspace's id, only switches the section.
    if (!organizationId.isEmpty() && (!m_currentOrg || m_currentOrg->id != organizationId)) {
        for (const Organization &org : std::as_const(m_organizations)) {
            if (org.id == organizationId) {
                // Switching starts on the dashboard at once; the notification center replaces it.
                detach(_handleOrgChanged(org), QStringLiteral("Workspace change error: "));
                break;
            }
        }
    }
    selectSection(NavSection::notifications);
}

void DesktopShell::toggleCollapsed()
{
    m_collapsed = !m_collapsed;
    rebuild();
}

QCoro::Task<void> DesktopShell::_handleOrgChanged(Organization organization)
{
    // The sidebar's create-workspace entry arrives as a pseudo-organization with this id; it opens
    // the dialog instead of switching.
    if (organization.id == QLatin1String(AppSidebar::createWorkspaceId)) {
        co_await _showCreateOrgDialog();
        co_return;
    }
    m_currentOrg = organization;
    // A workspace switch always starts on the dashboard.
    m_section = NavSection::dashboard;
    rebuild();
    co_await _fetchUnreadCount();
}

QCoro::Task<void> DesktopShell::_showCreateOrgDialog()
{
    QPointer<DesktopShell> guard(this);
    const std::optional<QString> name = co_await showAdaptiveInputDialog(this);
    // A cancelled dialog gives no name, and nothing is created.
    if (!guard || !name)
        co_return;
    const OrganizationService service = m_organizationService;
    try {
        const Organization created = co_await service.createOrganization(*name);
        if (!guard)
            co_return;
        // The list is refreshed first so the sidebar knows the new workspace. It is then made
        // current, overriding whatever the refresh chose.
        co_await _fetchOrganizations();
        if (!guard)
            co_return;
        m_currentOrg = created;
        rebuild();
    } catch (const std::exception &e) {
        // Failures show in a snack bar only while the shell still exists.
        if (guard)
            showSnackBar(this, QStringLiteral("Failed to create workspace: ") + errorText(e));
    }
}

QCoro::Task<void> DesktopShell::signOut()
{
    QPointer<DesktopShell> guard(this);
    const AuthService auth = m_authService;
    // Once the logout call returns, the shell goes to login.
    co_await auth.logout();
    if (guard)
        _navigateToLogin();
}

void DesktopShell::rebuild()
{
    // The stack page and the sidebar follow every call, even while loading.
    m_stack->setCurrentWidget(m_loading ? m_loadingView : m_main);
    m_sidebar->setModel(AppSidebar::Model{m_section, m_currentOrg, m_organizations, m_collapsed, m_unreadCount});
    if (m_loading)
        return;
    const bool sectionChanged = m_contentSection != m_section;
    const std::optional<QString> orgId = m_currentOrg ? std::optional<QString>(m_currentOrg->id) : std::nullopt;
    // Content is kept when neither the section nor the workspace changed and a screen exists.
    if (!sectionChanged && m_contentOrgId == orgId && m_content)
        return;
    rebuildContent(sectionChanged);
}

void DesktopShell::rebuildContent(bool sectionChanged)
{
    const std::optional<QString> orgId = m_currentOrg ? std::optional<QString>(m_currentOrg->id) : std::nullopt;
    // Same section, other workspace: a screen that can follow the new identifier keeps its state.
    if (!sectionChanged && m_content && orgId && m_contentOrgId
        && m_content->metaObject()->indexOfMethod("setOrganizationId(QString)") >= 0) {
        QMetaObject::invokeMethod(m_content, "setOrganizationId", Q_ARG(QString, *orgId));
        if (auto *dashboard = qobject_cast<DashboardScreen *>(m_content))
            dashboard->setOrganizationName(m_currentOrg->name);
        m_contentOrgId = orgId;
        return;
    }
    QPixmap old;
    // The fade runs only on a section change of visible content, and only with animations enabled.
    const bool fade = sectionChanged && m_content && m_content->isVisible() && AppSettings::instance().animationsEnabled();
    if (fade)
        old = m_contentHost->grab();
    if (m_content) {
        m_content->hide();
        // Hidden at once so it never shares the layout with the new screen; the deletion itself is
        // deferred.
        m_content->deleteLater();
    }
    m_content = _buildContent();
    m_contentHost->layout()->addWidget(m_content);
    m_contentSection = m_section;
    m_contentOrgId = orgId;
    if (fade)
        crossFadeFrom(old);
}

QWidget *DesktopShell::_buildContent()
{
    // Without a workspace, every section shows the same empty state, which offers to create one.
    if (!m_currentOrg) {
        QPointer<DesktopShell> self(this);
        auto *empty = new EmptyState(QStringLiteral("business"), QStringLiteral("No workspace selected"),
                                     QStringLiteral("Create or select a workspace to get started"),
                                     QStringLiteral("Create Workspace"), [self] {
                                         if (self)
                                             detach(self->_showCreateOrgDialog(), QStringLiteral("Create workspace: "));
                                     });
        empty->setObjectName(QStringLiteral("NoWorkspace"));
        return empty;
    }
    const auto it = factories().constFind(m_section);
    // A registered factory wins over the switch; an empty function falls through to it.
    if (it != factories().constEnd() && *it)
        return (*it)(this, *m_currentOrg);
    QPointer<DesktopShell> self(this);
    switch (m_section) {
    case NavSection::dashboard:
        return new DashboardScreen(m_currentOrg->id, m_currentOrg->name);
    case NavSection::projects:
        return new ProjectListScreen(m_currentOrg->id);
    case NavSection::issues:
        return new IssueListScreen(m_currentOrg->id);
    case NavSection::kanban:
        return new KanbanBoardScreen(m_currentOrg->id);
    case NavSection::analytics:
        return new AnalyticsDashboardScreen(m_currentOrg->id);
    case NavSection::activity:
        return new ActivityFeedScreen(m_currentOrg->id);
    case NavSection::chat:
        return new ChatScreen(m_currentOrg->id);
    case NavSection::notifications:
        // The notification center reports its own unread count back into the shell's counter.
        return new NotificationCenterScreen(m_currentOrg->id, [self](qint64 count) {
            if (self)
                self->setUnreadCount(count);
        });
    case NavSection::members:
        return new MemberManagementScreen(*m_currentOrg);
    case NavSection::attendance:
        return new AttendanceDashboardScreen(m_currentOrg->id);
    case NavSection::payments:
        return new PaymentListScreen(m_currentOrg->id);
    case NavSection::integrations:
        return new IntegrationsHubScreen(m_currentOrg->id);
    case NavSection::orgSettings:
        // The rename callback refreshes the workspaces and returns to the dashboard; the second
        // callback refreshes the theme.
        return new OrganizationSettingsScreen(
            *m_currentOrg,
            [self] {
                if (self)
                    detach(self->_organizationRenamed(), QStringLiteral("Failed to fetch orgs: "));
            },
            [] { theme_refresh::refreshTheme(); });
    case NavSection::profile:
        return new DesktopProfileView(
            m_profile.value_or(Profile()),
            [self] {
                if (self)
                    detach(self->signOut(), QStringLiteral("Sign-out error: "));
            },
            [self] {
                if (self)
                    self->selectSection(NavSection::editProfile);
            });
    case NavSection::editProfile: {
        auto *screen = new EditProfileScreen(m_profile.value_or(Profile()), [self] {
            if (self)
                detach(self->_fetchProfile(), QStringLiteral("Init error: "));
        });
        // Closing the editor returns to the profile view, which is rebuilt because the section
        // changes.
        connect(screen, &EditProfileScreen::closeRequested, this, [this] { selectSection(NavSection::profile); });
        return screen;
    }
    case NavSection::orgProfile: {
        auto *screen = new EditOrgProfileScreen(*m_currentOrg, [self] {
            if (self)
                detach(self->_fetchOrganizations(), QStringLiteral("Failed to fetch orgs: "));
        });
        // Closing the workspace profile editor returns to the dashboard.
        connect(screen, &EditOrgProfileScreen::closeRequested, this, [this] { selectSection(NavSection::dashboard); });
        return screen;
    }
    default:
        // Sections the switch does not handle get a page showing only their title.
        return sectionPage(m_section);
    }
}

// The old content fades out over the new one in 200 ms.
void DesktopShell::crossFadeFrom(const QPixmap &old)
{
    // The overlay is a child of the content host, raised above the new content, which lies
    // underneath from the start.
    auto *overlay = new QLabel(m_contentHost);
    overlay->setObjectName(QStringLiteral("SectionFade"));
    // The overlay lets mouse events through, so the new content is usable during the fade.
    overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    overlay->setPixmap(old);
    overlay->setGeometry(m_contentHost->rect());
    auto *effect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(effect);
    overlay->show();
    overlay->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", overlay);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    // The animation and the effect are children of the overlay, so deleting the overlay at the end
    // removes all three.
    connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
}
