/*
 * Builds named screens for screenshots from a static map of name to factory. Each factory
 * constructs one screen, usually wrapped in a navigator, and the two public functions list the
 * names or run one factory. Screens that load data first start a loopback HTTP server that answers
 * fixed JSON per path. They also register an in-memory preference store that hands out a fixed
 * token, and point the API and realtime URLs at that server. This happens once, on the first such
 * factory call. A controls gallery lays out the shared widgets in their states.
 */
#include "ScreenshotScreens.h"

#include <QGridLayout>
#include <QLabel>
#include <QMap>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "core/Async.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/SplashScreen.h"
#include "screens/VerifyScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/EmptyState.h"
#include "widgets/SnackBar.h"
#include "widgets/StatusBadge.h"
#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/AppConfig.h"
#include "core/Json.h"
#include "models/Project.h"
#include "platform/Platform.h"
#include "screens/DashboardScreen.h"
#include "screens/analytics/AnalyticsDashboardScreen.h"
#include "screens/integrations/IntegrationsHubScreen.h"
#include "screens/notifications/ActivityFeedScreen.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "screens/organizations/MemberManagementScreen.h"
#include "screens/organizations/OrganizationSettingsScreen.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/projects/ProjectListScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "screens/organizations/EditOrgProfileScreen.h"
#include "screens/profile/DesktopProfileView.h"
#include "screens/profile/EditProfileScreen.h"
#include "screens/attendance/AttendanceDashboardScreen.h"
#include "screens/payments/CreatePaymentScreen.h"
#include "screens/payments/PaymentListScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/issues/CreateIssueScreen.h"
#include "screens/issues/IssueDetailModal.h"
#include "screens/palette/ShellKeyboard.h"
#include "widgets/ShortcutsDialog.h"

namespace {
using Factory = std::function<QWidget *()>;

// A page inside a navigator, as the application shows it (back buttons find their navigator).
QWidget *inNavigator(QWidget *page)
{
    // The navigator holds this page as its only page. With animations off, the page is in its
    // final place at once, with no transition.
    auto *nav = new Navigator;
    nav->setAnimationsEnabled(false);
    nav->replaceAll(page);
    return nav;
}

QLabel *caption(const QString &text)
{
    // The label is created without a parent; the layout that receives it gives it one.
    auto *label = new QLabel(text);
    // The look is chosen through the dynamic property textStyle; no font is set here.
    label->setProperty("textStyle", QStringLiteral("labelMedium"));
    return label;
}

// Every shared control in its states, for looking at them side by side.
QWidget *controlsGallery()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("ControlsGallery"));
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The app bar's action and every callback on this page are empty lambdas. The buttons look
    // enabled but do nothing when pressed.
    outer->addWidget(buildAdaptiveAppBar(page, QStringLiteral("Controls"),
                                         {new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New"), [] {})}));

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(32, 24, 32, 24);
    column->setSpacing(14);

    // A primary action placed in the page header, beside its title and subtitle.
    auto *primary = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New Issue"), [] {});
    primary->setPrimary(true);
    column->addWidget(new AdaptivePageHeader(QStringLiteral("Issues"), QStringLiteral("Everything the team is working on"),
                                             {primary}));

    auto *buttons = new QGridLayout;
    buttons->setHorizontalSpacing(16);
    buttons->setVerticalSpacing(8);
    auto *loading = new AdaptiveButton(QStringLiteral("Saving"), [] {});
    loading->setLoading(true);
    // Row 0 of the grid holds the caption across all three columns. Row 1 holds a button with a
    // callback, one in its loading state, and one built without a callback.
    buttons->addWidget(caption(QStringLiteral("AdaptiveButton")), 0, 0, 1, 3);
    buttons->addWidget(new AdaptiveButton(QStringLiteral("Continue with Email"), [] {}), 1, 0);
    buttons->addWidget(loading, 1, 1);
    buttons->addWidget(new AdaptiveButton(QStringLiteral("No action")), 1, 2);
    column->addLayout(buttons);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(10);
    // The action row shows one of each variant: plain, primary, destructive, primary while
    // loading, and one without a callback. The stretch after them keeps them packed to the left.
    auto *destructive = new AdaptiveActionButton(QStringLiteral("delete"), QStringLiteral("Delete"), [] {});
    destructive->setDestructive(true);
    auto *primaryAction = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Save"), [] {});
    primaryAction->setPrimary(true);
    // This one is both primary and loading.
    auto *busyAction = new AdaptiveActionButton(QStringLiteral("refresh"), QStringLiteral("Syncing"), [] {});
    busyAction->setPrimary(true);
    busyAction->setLoading(true);
    actions->addWidget(new AdaptiveActionButton(QStringLiteral("filter_list"), QStringLiteral("Filter"), [] {}));
    actions->addWidget(primaryAction);
    actions->addWidget(destructive);
    actions->addWidget(busyAction);
    actions->addWidget(new AdaptiveActionButton(QStringLiteral("block"), QStringLiteral("No action")));
    actions->addStretch();
    column->addWidget(caption(QStringLiteral("AdaptiveActionButton")));
    column->addLayout(actions);

    auto *fields = new QHBoxLayout;
    fields->setSpacing(16);
    // Three fields follow: an empty one with a placeholder and a search icon, one already holding
    // text, and one disabled through its options. Each gets its own accessible name.
    AdaptiveTextField::Options search;
    search.placeholder = QStringLiteral("Search issues");
    search.prefixIcon = QStringLiteral("search");
    auto *searchField = new AdaptiveTextField(search);
    searchField->setAccessibleName(QStringLiteral("Search"));
    fields->addWidget(searchField);
    AdaptiveTextField::Options filled;
    auto *filledField = new AdaptiveTextField(filled);
    filledField->setText(QStringLiteral("ada@example.com"));
    filledField->setAccessibleName(QStringLiteral("Email"));
    fields->addWidget(filledField);
    AdaptiveTextField::Options off;
    off.placeholder = QStringLiteral("Disabled");
    off.enabled = false;
    auto *offField = new AdaptiveTextField(off);
    offField->setAccessibleName(QStringLiteral("Disabled field"));
    fields->addWidget(offField);
    column->addWidget(caption(QStringLiteral("AdaptiveTextField")));
    column->addLayout(fields);

    auto *badges = new QHBoxLayout;
    badges->setSpacing(6);
    // The issue row ends with "archived", which the issue table lacks, so it shows as that raw
    // text in grey.
    for (const char *s : {"todo", "in_progress", "review", "done", "blocked", "archived"})
        badges->addWidget(StatusBadge::issueStatus(QString::fromLatin1(s)));
    for (const char *s : {"present", "absent", "late", "half_day", "leave"})
        badges->addWidget(StatusBadge::attendanceStatus(QString::fromLatin1(s)));
    // "Active" with a capital misses the case-sensitive project table. It shows as its own text in
    // grey, next to the mapped "active" badge.
    for (const char *s : {"active", "archived", "Active"})
        badges->addWidget(StatusBadge::projectStatus(QString::fromLatin1(s)));
    badges->addStretch();
    column->addWidget(caption(QStringLiteral("StatusBadge")));
    column->addLayout(badges);

    auto *spinners = new QHBoxLayout;
    spinners->setSpacing(16);
    spinners->addWidget(new AdaptiveProgressIndicator);
    spinners->addWidget(new AdaptiveProgressIndicator(16));
    spinners->addStretch();
    column->addWidget(caption(QStringLiteral("AdaptiveProgressIndicator")));
    column->addLayout(spinners);

    auto *empties = new QHBoxLayout;
    // Two empty states: one whose button text comes with a callback, and one given button text but
    // no callback.
    empties->addWidget(new EmptyState(QStringLiteral("folder_open"), QStringLiteral("No projects yet"),
                                      QStringLiteral("Create a project to start tracking work."),
                                      QStringLiteral("New Project"), [] {}));
    empties->addWidget(new EmptyState(QStringLiteral("inbox"), QStringLiteral("No notifications"),
                                      QStringLiteral("You are all caught up."), QStringLiteral("Ignored without an action")));
    column->addWidget(caption(QStringLiteral("EmptyState")));
    column->addLayout(empties);
    // The final stretch keeps the sections at the top when the window is taller than the content.
    column->addStretch();

    // Only the body scrolls; the app bar above it stays fixed in the outer layout.
    auto *scroll = new QScrollArea;
    // Resizable, so the body takes the viewport's width and scrolls only when it is taller.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    outer->addWidget(scroll);
    // The whole page, app bar included, goes into a navigator.
    QWidget *nav = inNavigator(page);
    // This is deferred to the event loop, so it runs after the caller has had the chance to put
    // the returned widget in a window, which the snack bar looks up. Using nav as the timer's
    // context drops the call if nav is deleted first. The tone is left at its default, normal.
    QTimer::singleShot(0, nav, [nav] { showSnackBar(nav, QStringLiteral("Failed: Exception: Connection refused")); });
    return nav;
}

// --- Fixture backend for the screens that load their data -------------------------------------
// Those screens go through their real services: a small loopback server answers with fixture JSON,
// and an in-memory preference store holds the session token, so taking a picture never touches the
// user's stored session.

class FixturePreferences : public PreferenceStore
{
public:
    // Plain values live in a map in memory, so nothing reaches the stored preferences. A missing
    // key returns def.
    QVariant value(const QString &key, const QVariant &def) const override { return m_values.value(key, def); }
    bool contains(const QString &key) const override { return m_values.contains(key); }
    void setValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void remove(const QString &key) override { m_values.remove(key); }
    // Every secret read returns the same fixture token, whatever the key. Writes and removals are
    // dropped.
    QCoro::Task<std::optional<QString>> readSecret(QString) override { co_return QStringLiteral("fixture-token"); }
    QCoro::Task<void> writeSecret(QString, QString) override { co_return; }
    QCoro::Task<void> removeSecret(QString) override { co_return; }

private:
    QMap<QString, QVariant> m_values;
};

QString isoAgo(qint64 seconds)
{
    // Returns UTC now minus the given seconds, as an ISO string. For example, 3600 gives the
    // moment one hour back, so relative times read the same on every run.
    return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODate);
}

// One issue with its lists, and the workspace's labels, for the issue detail and creation.
QByteArray issueFixtureBody(const QString &path)
{
    const QString api = QStringLiteral("/api/v1");
    // These label objects are shared between the label list and the issue's own labels.
    const Json bug = {{"id", "l1"}, {"name", "bug"}, {"color", "#EF4444"}};
    const Json ux = {{"id", "l2"}, {"name", "ux"}, {"color", "#10B981"}};
    // Only exact paths match here; the server has already cut off any query string.
    if (path == api + QStringLiteral("/labels/"))
        return dumpJson(Json{{"data", Json::array({bug, ux, {{"id", "l3"}, {"name", "backend"}, {"color", "#3B82F6"}}})}});
    if (path == api + QStringLiteral("/issues/i1/")) {
        // The description is a list of insert operations, some with attributes (bold, a header
        // level, an ordered list, a link). It is serialized to a string and stored in the issue's
        // description field.
        const Json description = Json::array({
            {{"insert", "Checkout "}}, {{"insert", "fails"}, {"attributes", {{"bold", true}}}},
            {{"insert", " after the address step.\nSteps"}}, {{"insert", "\n"}, {"attributes", {{"header", 3}}}},
            {{"insert", "Add an item to the cart"}}, {{"insert", "\n"}, {"attributes", {{"list", "ordered"}}}},
            {{"insert", "Enter a shipping address"}}, {{"insert", "\n"}, {"attributes", {{"list", "ordered"}}}},
            {{"insert", "See the "}}, {{"insert", "status page"}, {"attributes", {{"link", "https://status.example/"}}}},
            {{"insert", "\n"}}});
        return dumpJson(Json{{"data", {{"id", "i1"}, {"title", "Checkout fails on Safari"},
                                       {"description", dumpJson(description).toStdString()}, {"status", "in_progress"},
                                       {"priority", "high"}, {"assigned_to_name", "Grace Hopper"},
                                       {"created_by_name", "Ada Lovelace"}, {"created_at", "2025-03-05T10:20:00Z"},
                                       {"labels", Json::array({bug, ux})}}}});
    }
    if (path == api + QStringLiteral("/issues/i1/comments/")) {
        // The first comment was created an hour ago and edited half an hour ago. The second
        // comment, two days old, has no updated_at.
        const Json mine = {{"id", "c1"}, {"body", "Reproduced on 17.2. @Grace Hopper can you take a look?"},
                           {"author", "u1"}, {"author_name", "Ada Lovelace"}, {"created_at", toStd(isoAgo(3600))},
                           {"updated_at", toStd(isoAgo(1800))}};
        const Json theirs = {{"id", "c2"}, {"body", "Looking into it."}, {"author", "u2"}, {"author_name", "Grace Hopper"},
                             {"created_at", toStd(isoAgo(2 * 86400))}};
        return dumpJson(Json{{"data", Json::array({mine, theirs})}});
    }
    // Three subtasks; only the first is completed.
    if (path == api + QStringLiteral("/issues/i1/subtasks/"))
        return dumpJson(Json{{"data", Json::array({{{"id", "s1"}, {"title", "Reproduce"}, {"is_completed", true}},
                                                   {{"id", "s2"}, {"title", "Fix the address form"}, {"is_completed", false}},
                                                   {{"id", "s3"}, {"title", "Release"}, {"is_completed", false}}})}});
    // The second attachment has no file_url.
    if (path == api + QStringLiteral("/issues/i1/attachments/"))
        return dumpJson(Json{{"data", Json::array({{{"filename", "safari.png"}, {"file_size", 248320}, {"content_type", "image/png"},
                                                    {"file_url", "https://files.example/safari.png"}},
                                                   {{"filename", "har.pdf"}, {"file_size", 1536}, {"content_type", "application/pdf"}}})}});
    // An empty body makes the server answer 404.
    return {};
}

QByteArray fixtureBody(const QString &path)
{
    const QString api = QStringLiteral("/api/v1");
    // The checks run in order and the first match wins. Exact paths come first. Suffix tests such
    // as /members/ and /activity/ then catch any organization or project id in the path. Anything
    // still unmatched falls through to the issue fixtures.
    if (path == api + QStringLiteral("/auth/me/"))
        return R"({"data":{"id":"u1","name":"Ada Lovelace","email":"ada@velmora.dev","created_at":"2024-03-05T10:20:30Z"}})";
    if (path == api + QStringLiteral("/organizations/"))
        return R"({"data":[{"id":"org-demo","name":"Acme Studio","slug":"acme-studio"},{"id":"org-2","name":"Globex","slug":"globex"}]})";
    if (path == api + QStringLiteral("/notifications/unread-count/"))
        return R"({"data":{"count":120}})";
    // The rows include a status other than active or archived, one empty description, one empty
    // name and one lower-case name.
    if (path == api + QStringLiteral("/projects/"))
        return R"({"data":[
 {"id":"p1","name":"Website Redesign","description":"New marketing site with a refreshed brand, faster pages and a clearer pricing story for teams.","status":"active","created_by_name":"Ada Lovelace","created_at":"2025-01-02T03:04:05Z"},
 {"id":"p2","name":"Mobile App","description":"Native clients for the field team.","status":"active","created_by_name":"Grace Hopper","created_at":"2025-01-05T10:00:00Z"},
 {"id":"p3","name":"Billing Migration","description":"Move invoices and payments onto the new provider before the end of the quarter.","status":"archived","created_by_name":"Alan Turing","created_at":"2024-11-20T08:30:00Z"},
 {"id":"p4","name":"Onboarding","description":"","status":"active","created_by_name":"Ada Lovelace","created_at":"2025-02-01T12:00:00Z"},
 {"id":"p5","name":"data platform","description":"Warehouse, pipelines and the reporting layer.","status":"paused","created_by_name":"Edsger Dijkstra","created_at":"2025-02-10T09:15:00Z"},
 {"id":"p6","name":"","description":"A project without a name yet.","status":"active","created_by_name":"Grace Hopper","created_at":"2025-03-01T09:15:00Z"}
]})";
    // Each figure appears under two key names with equal values, for example project_count and
    // total_projects both 6.
    if (path == api + QStringLiteral("/analytics/dashboard/"))
        return R"({"data":{"project_count":6,"total_projects":6,"issue_count":48,"total_issues":48,"open_issues":17,"open_issue_count":17,"resolved_issues":31,"done_issues":31,"member_count":8,"total_members":8}})";
    if (path == api + QStringLiteral("/analytics/me/"))
        return R"({"data":{"total_issues":12,"completed_issues":7,"in_progress_issues":3,"total_comments":25}})";
    // The members use two different sets of key names, and the last row carries only a name and a
    // total.
    if (path == api + QStringLiteral("/analytics/team-activity/"))
        return R"({"data":{"days":7,"members":[
 {"name":"Ada Lovelace","total_issues":9,"completed":6,"comments":14},
 {"name":"Grace Hopper","total_issues":7,"completed":4,"comments":9},
 {"user_name":"Alan Turing","issue_count":5,"done":2,"comment_count":3},
 {"name":"Edsger Dijkstra","total_issues":2}
],"total_issues":23,"completed_issues":12,"total_comments":26}})";
    if (path == api + QStringLiteral("/projects/p1/issues/") || path == api + QStringLiteral("/projects/p1/kanban/")) {
        // Issues of the first project, and the same issues on its board.
        const Json bug = {{"id", "l1"}, {"name", "bug"}, {"color", "#EF4444"}};
        const Json design = {{"id", "l2"}, {"name", "design"}, {"color", "#8B5CF6"}};
        const Json copy = {{"id", "l3"}, {"name", "copy"}, {"color", "#10B981"}};
        // labels is a bit mask: 1 adds bug, 2 adds design, and 3 adds bug, design and copy. An
        // empty assignee string and a null pointer differ: the first is sent as an empty string,
        // the second as JSON null.
        const struct { const char *id, *title, *status, *priority, *assignee; int labels; } rows[] = {
            {"i1", "Checkout button does nothing on Safari", "in_progress", "critical", "Grace Hopper", 1},
            {"i2", "Pricing page copy for the team plan", "review", "high", "Ada Lovelace", 3},
            {"i3", "Hero illustration in dark mode", "todo", "medium", "", 2},
            {"i4", "Footer links point to the old blog", "todo", "low", nullptr, 0},
            {"i5", "Cookie banner covers the sign-up form on small screens", "blocked", "high", "Alan Turing", 1},
            {"i6", "Launch checklist", "done", "medium", "Edsger Dijkstra", 0},
        };
        Json issues = Json::array();
        for (const auto &r : rows) {
            Json labels = Json::array();
            if (r.labels & 1)
                labels.push_back(bug);
            if (r.labels & 2)
                labels.push_back(design);
            if (r.labels & 2 && r.labels & 1)
                labels.push_back(copy);
            issues.push_back({{"id", r.id}, {"title", r.title}, {"status", r.status}, {"priority", r.priority},
                              {"assigned_to_name", r.assignee ? Json(r.assignee) : Json()}, {"labels", labels},
                              {"created_by_name", "Ada Lovelace"}, {"created_at", "2025-03-01T09:15:00Z"}});
        }
        // The issues path returns the flat list; only the kanban path goes on to build columns.
        if (path.endsWith(QStringLiteral("/issues/")))
            return dumpJson(Json{{"data", issues}});
        Json columns = Json::array();
        int n = 0;
        // Each column's cards are the issues whose status equals KanbanColumn::statusFor of the
        // column name. A column whose mapped status matches no issue stays empty.
        for (const char *name : {"Todo", "In Progress", "Review", "Done", "Blocked", "QA Check"}) {
            const QString status = KanbanColumn::statusFor(QString::fromUtf8(name));
            Json cards = Json::array();
            for (const Json &issue : issues)
                if (QString::fromStdString(issue["status"].get<std::string>()) == status)
                    cards.push_back(issue);
            // Braced elements are evaluated left to right, so the id takes the incremented n
            // before position reads it. The first column is therefore c1 at position 0.
            columns.push_back({{"id", "c" + std::to_string(++n)}, {"name", name}, {"position", n - 1}, {"issues", cards}});
        }
        return dumpJson(Json{{"data", columns}});
    }
    if (path == api + QStringLiteral("/notifications/")) {
        Json list = Json::array();
        // Two unread and four read notifications, aged from a minute to nine days; their ids run
        // n1 to n6.
        const struct { const char *type, *title, *message; bool read; qint64 ago; } rows[] = {
            {"issue_assigned", "Issue assigned: Checkout flow", "Grace Hopper assigned Checkout flow to you", false, 60},
            {"mention", "Alan Turing mentioned you", "On Pricing page: @Ada could you review the copy before Friday? "
                                                     "The launch checklist depends on it.", false, 3600},
            {"issue_commented", "New comment on Onboarding emails", "Grace Hopper: Drafts are in the shared folder.", true, 86400},
            {"project_created", "New project: Data Platform", "Edsger Dijkstra created the project Data Platform", true, 2 * 86400},
            {"member_invited", "You were added to Acme Studio", "Grace Hopper added you to Acme Studio as Developer", true, 5 * 86400},
            {"issue_updated", "Issue updated: Release 1.0", "Alan Turing changed the status of Release 1.0 to Done", true, 9 * 86400},
        };
        int n = 0;
        for (const auto &r : rows)
            list.push_back({{"id", "n" + std::to_string(++n)}, {"notification_type", r.type}, {"title", r.title},
                            {"message", r.message}, {"read", r.read}, {"created_at", toStd(isoAgo(r.ago))}});
        return dumpJson(Json{{"data", list}});
    }
    // A suffix match, so the members list of any organization gets these rows.
    if (path.endsWith(QStringLiteral("/members/"))) {
        Json list = Json::array();
        const struct { const char *name, *email, *role; } rows[] = {
            {"Ada Lovelace", "ada@velmora.dev", "Owner"}, {"Grace Hopper", "grace@velmora.dev", "Admin"},
            {"Alan Turing", "alan@velmora.dev", "Developer"}, {"Edsger Dijkstra", "edsger@velmora.dev", "Viewer"},
            {"", "new.hire@velmora.dev", "Developer"}, {"Barbara Liskov", "barbara@velmora.dev", nullptr},
        };
        // A row with an empty name is sent as invited and every other row as active. A null role
        // is sent as JSON null.
        int n = 0;
        for (const auto &r : rows)
            list.push_back({{"id", "m" + std::to_string(++n)}, {"user_email", r.email}, {"user_name", r.name},
                            {"role_name", r.role ? Json(r.role) : Json(nullptr)}, {"status", *r.name ? "active" : "invited"}});
        return dumpJson(Json{{"data", list}});
    }
    if (path == api + QStringLiteral("/roles/"))
        return R"({"data":[
 {"id":"r1","name":"Owner","priority":100,"permissions":["org.view","org.update","member.view","member.invite","issue.view","issue.create"]},
 {"id":"r2","name":"Admin","priority":80,"permissions":["org.view","org.update","member.view","member.invite","issue.view","issue.create"]},
 {"id":"r3","name":"Developer","priority":40,"permissions":["org.view","member.view","issue.view","issue.create"]},
 {"id":"r4","name":"Designer","priority":10,"permissions":["org.view"]}]})";
    if (path == api + QStringLiteral("/roles/permissions/"))
        return R"({"data":[
 {"permission_key":"org.view","permission_description":"View the workspace, its dashboard, analytics and activity"},
 {"permission_key":"org.update","permission_description":"Change the workspace name and picture"},
 {"permission_key":"member.view","permission_description":"See the members of the workspace"},
 {"permission_key":"member.invite","permission_description":"Invite members"},
 {"permission_key":"issue.view","permission_description":"See issues, comments, subtasks and attachments"},
 {"permission_key":"issue.create","permission_description":"Create issues"},
 {"permission_key":"issue.delete","permission_description":"Delete issues and other members' comments"},
 {"permission_key":"webhook.manage","permission_description":"Create, change and delete webhooks"}]})";
    if (path == api + QStringLiteral("/attendance/")) {
        // Dates fall in the current month; day 3 becomes the current yyyy-MM followed by -03.
        const QString month = QDate::currentDate().toString(QStringLiteral("yyyy-MM"));
        Json list = Json::array();
        // The rows cover every status in the attendance badge table, plus "remote", which that
        // table lacks. Missing times and notes are sent as null.
        const struct { const char *name; int day; const char *status; const char *in; const char *out; const char *notes; } rows[] = {
            {"Ada Lovelace", 3, "present", "08:55:12", "17:31:40", nullptr},
            {"Grace Hopper", 3, "late", "10:12:05", nullptr, "Train delayed"},
            {"Alan Turing", 2, "half_day", "09:00:00", "13:00:00", nullptr},
            {"Edsger Dijkstra", 2, "leave", nullptr, nullptr, "Conference"},
            {"Barbara Liskov", 1, "absent", nullptr, nullptr, nullptr},
            {"Ada Lovelace", 1, "remote", "09:05:00", "17:00:00", nullptr},
        };
        for (const auto &r : rows) {
            // The day gets a single 0 in front, which gives two digits for the days 1 to 3 used
            // here.
            Json e = {{"id", "a"}, {"user_name", r.name}, {"date", toStd(month) + "-0" + std::to_string(r.day)}, {"status", r.status}};
            e["check_in_time"] = r.in ? Json(r.in) : Json(nullptr);
            e["check_out_time"] = r.out ? Json(r.out) : Json(nullptr);
            e["notes"] = r.notes ? Json(r.notes) : Json(nullptr);
            list.push_back(e);
        }
        return dumpJson(Json{{"data", list}});
    }
    // Most amounts come as strings, but one row has a number. One row has a null category.
    if (path == api + QStringLiteral("/payments/"))
        return R"({"data":[
 {"id":"pay1","title":"Conference ticket","amount":"399.00","currency":"USD","category_name":"Other","status":"pending","payment_date":"2025-03-14","created_by_name":"Ada Lovelace"},
 {"id":"pay2","title":"Hotel in Lisbon","amount":"612.40","currency":"EUR","category_name":"Travel","status":"approved","payment_date":"2025-03-10","receipt_url":"/files/f1/","created_by_name":"Grace Hopper","approved_by_name":"Ada Lovelace"},
 {"id":"pay3","title":"Standing desk","amount":649,"currency":"USD","category_name":"Equipment","status":"rejected","payment_date":"2025-03-06","created_by_name":"Alan Turing","approved_by_name":"Ada Lovelace"},
 {"id":"pay4","title":"Design tool licence","amount":"576.00","currency":"USD","category_name":"Software","status":"paid","payment_date":"2025-02-27","receipt_url":"/files/f2/","created_by_name":"Ada Lovelace","approved_by_name":"Grace Hopper"},
 {"id":"pay5","title":"Team lunch","amount":"12.5","currency":"USD","category_name":null,"status":"on_hold","payment_date":"2025-02-20","created_by_name":"Edsger Dijkstra"}
]})";
    // Zero-length by_category and by_month lists.
    if (path == api + QStringLiteral("/payments/summary/"))
        return R"({"data":{"total_amount":"2248.90","pending_amount":"399.00","approved_amount":"612.40","paid_amount":"576.00","total_count":5,"by_category":[],"by_month":[]}})";
    if (path == api + QStringLiteral("/payments/categories/"))
        return R"({"data":[{"id":"c1","name":"Travel","color":"#3B82F6"},{"id":"c2","name":"Meals","color":"#F59E0B"},{"id":"c3","name":"Software","color":"#8B5CF6"}]})";
    // The second webhook has no is_active key and an empty description.
    if (path == api + QStringLiteral("/integrations/webhooks/"))
        return dumpJson(Json{{"data", Json::array({
            Json{{"id", "w1"}, {"url", "https://hooks.example.com/velmora/issues"},
                 {"events", {"issue.created", "issue.updated", "issue.commented", "kanban.moved"}}, {"is_active", true},
                 {"description", "Posts new and changed issues to the team channel"}, {"created_at", "2025-02-03T10:00:00Z"}},
            Json{{"id", "w2"}, {"url", "http://ci.internal.example/hooks/deploy"}, {"events", {"project.updated"}},
                 {"description", ""}, {"created_at", "2025-01-20T08:30:00Z"}}})}});
    // Matches the deliveries of any webhook id, since both the prefix and the suffix are checked.
    // There is one success, one failure after five attempts, and one pending delivery with a null
    // response code.
    if (path.startsWith(api + QStringLiteral("/integrations/webhooks/")) && path.endsWith(QStringLiteral("/deliveries/")))
        return dumpJson(Json{{"data", Json::array({
            Json{{"id", "d1"}, {"event_type", "issue.created"}, {"status", "success"}, {"response_status_code", 200},
                 {"attempt_count", 1}, {"created_at", "2025-02-04T09:00:00Z"}},
            Json{{"id", "d2"}, {"event_type", "issue.updated"}, {"status", "failed"}, {"response_status_code", 500},
                 {"attempt_count", 5}, {"created_at", "2025-02-04T08:00:00Z"}},
            Json{{"id", "d3"}, {"event_type", "kanban.moved"}, {"status", "pending"}, {"response_status_code", nullptr},
                 {"attempt_count", 0}, {"created_at", "2025-02-04T07:00:00Z"}}})}});
    // Any path ending in /activity/ gets these entries. Their ages run from twenty seconds to
    // twelve days, and one entry has a null actor.
    if (path.endsWith(QStringLiteral("/activity/"))) {
        Json entries = Json::array();
        const struct { const char *actor; const char *action; const char *entity; qint64 ago; } rows[] = {
            {"Ada Lovelace", "created", "issue", 20},
            {"Grace Hopper", "updated", "project", 5 * 60},
            {"Alan Turing", "reassigned", "issue", 90 * 60},
            {"Ada Lovelace", "moved_to_done", "issue", 5 * 3600},
            {"Grace Hopper", "comment_created", "comment", 2 * 86400},
            {nullptr, "archived", "project", 3 * 86400},
            {"Edsger Dijkstra", "deleted", "label", 12 * 86400},
        };
        for (const auto &r : rows) {
            Json e = {{"id", "a"}, {"action", r.action}, {"entity_type", r.entity}, {"created_at", toStd(isoAgo(r.ago))}};
            e["actor_name"] = r.actor ? Json(r.actor) : Json(nullptr);
            entries.push_back(e);
        }
        return dumpJson(Json{{"data", entries}});
    }
    // Four rooms: a default public room, a second public room, a private room with 120 unread, and
    // a direct message.
    if (path == api + QStringLiteral("/chat/rooms/"))
        return R"({"data":[
 {"id":"room-general","name":"general","topic":"Company-wide announcements and chatter","room_type":"public","is_default":true,"member_count":8,"unread_count":0},
 {"id":"room-design","name":"design","description":"Design reviews","room_type":"public","member_count":5,"unread_count":3},
 {"id":"room-launch","name":"launch-plan","room_type":"private","member_count":4,"unread_count":120},
 {"id":"room-dm","name":"Grace Hopper","room_type":"dm","member_count":2,"unread_count":1}]})";
    // Only the general room has messages; other rooms' message paths fall through to an empty body
    // and a 404.
    if (path == api + QStringLiteral("/chat/rooms/room-general/messages/")) {
        Json list = Json::array();
        const struct { const char *id, *author, *name, *content; qint64 ago; bool edited; } rows[] = {
            {"c9", "u2", "Grace Hopper", "Ship it! \U0001F680 @Ada the release notes look great", 5 * 60, false},
            {"c8", "u1", "Ada Lovelace", "Release notes are in the shared folder.", 12 * 60, true},
            {"c7", "u3", "Alan Turing", "Build 1.4 passed every check.", 40 * 60, false},
            {"c6", "u2", "Grace Hopper", "Morning all, stand-up in ten minutes.", 26 * 3600, false},
        };
        for (const auto &r : rows)
            list.push_back({{"id", r.id}, {"author", r.author}, {"author_name", r.name}, {"content", r.content},
                            {"is_edited", r.edited}, {"created_at", toStd(isoAgo(r.ago))}});
        // After the loop, the first message gets three reactions, two of them the same emoji. The
        // second gets a reply preview and the third a file. A system message, the oldest, is
        // appended last.
        list[0]["reactions"] = Json::array({{{"emoji", "\U0001F44D"}, {"user", "u1"}}, {{"emoji", "\U0001F44D"}, {"user", "u3"}},
                                            {{"emoji", "\U0001F389"}, {"user", "u3"}}});
        list[1]["reply_to_preview"] = {{"author_name", "Grace Hopper"}, {"content", "Where are the release notes?"}};
        list[2]["file_url"] = "/files/build-1.4.pdf";
        list[2]["file_name"] = "build-1.4.pdf";
        list[2]["file_size"] = 248000;
        list.push_back({{"id", "c5"}, {"message_type", "system"}, {"content", "Alan Turing joined #general"},
                        {"created_at", toStd(isoAgo(27 * 3600))}});
        return dumpJson(Json{{"data", list}});
    }
    if (path == api + QStringLiteral("/chat/commands/"))
        return R"({"data":[{"id":"shrug","command":"shrug","description":"Appends a shrug"}]})";
    // Any path not matched above is tried against the issue fixtures.
    return issueFixtureBody(path);
}

// Answers each GET with the fixture for its path (query ignored), or 404.
class FixtureServer : public QTcpServer
{
public:
    // Parented to the application object, so it lives as long as the application does.
    FixtureServer() : QTcpServer(qApp)
    {
        // Each accepted socket deletes itself once disconnected, and answers whenever data
        // arrives.
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] { answer(socket); });
            }
        });
        // With no port given, the system picks a free one; useFixtureBackend reads it back through
        // serverPort().
        listen(QHostAddress::LocalHost);
    }

private:
    static void answer(QTcpSocket *socket)
    {
        // Partial reads build up in a dynamic property on the socket until the blank line that
        // ends the headers arrives. A request body is never read.
        QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        // The request line is split on spaces: for "GET /api/v1/projects/?page=2 HTTP/1.1" the
        // path is /api/v1/projects/. The method is not checked, so any method on a path gets the
        // same answer.
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        const QString path = QString::fromUtf8(line.value(1)).section(QLatin1Char('?'), 0, 0);
        const QByteArray body = fixtureBody(path);
        // An empty fixture body becomes a 404 with a small JSON error.
        const QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
        const QByteArray payload = body.isEmpty() ? QByteArray(R"({"error":"no fixture"})") : body;
        // Content-Length and Connection: close let the client read to the end; the server side
        // then disconnects.
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(payload.size()) + "\r\nConnection: close\r\n\r\n" + payload);
        socket->disconnectFromHost();
    }
};

// Points the services at the fixture server (started once) with a fixture session.
void useFixtureBackend()
{
    // A function-local static, so the server, the preference store and the config change happen
    // once per process. Later calls return at once.
    static FixtureServer *server = nullptr;
    if (!server) {
        server = new FixtureServer;
        Platform::registerPreferences(std::make_unique<FixturePreferences>());
        AppConfig config = AppConfig::current();
        // The REST base URL and the realtime URL both point at the loopback port, under /api/v1
        // and /rtdb. The paths fixtureBody matches start with /api/v1.
        config.apiBaseUrl = QStringLiteral("http://127.0.0.1:%1/api/v1").arg(server->serverPort());
        config.realtimeUrl = QStringLiteral("http://127.0.0.1:%1/rtdb").arg(server->serverPort());
        AppConfig::setCurrent(config);
    }
}

// The same id as the first organization in the /organizations/ fixture.
const QString kFixtureOrg = QStringLiteral("org-demo");

Organization fixtureOrganization()
{
    Organization org;
    org.id = kFixtureOrg;
    org.name = QStringLiteral("Acme Studio");
    org.slug = QStringLiteral("acme-studio");
    org.createdAt = QStringLiteral("2024-09-12T08:30:00Z");
    return org;
}

Project fixtureProject()
{
    Project p;
    // Id p1 matches the project whose issues and board the fixture server serves.
    p.id = QStringLiteral("p1");
    p.name = QStringLiteral("Website Redesign");
    p.description = QStringLiteral("New marketing site with a refreshed brand, faster pages and a clearer pricing story for teams.");
    p.createdByName = QStringLiteral("Ada Lovelace");
    p.createdAt = QStringLiteral("2025-01-02T03:04:05Z");
    return p;
}

// A section screen as the shell shows it: inside the navigator, so its cards can push pages.
template<typename Make>
Factory withFixtures(Make make)
{
    // The backend starts when the factory runs, not when the map is built, so only screens that
    // need data start the server.
    return [make] {
        useFixtureBackend();
        return inNavigator(make());
    };
}

// The workspace settings opened on one tab.
Factory settingsOn(OrganizationSettingsScreen::Tab tab)
{
    return withFixtures([tab] {
        // Both callbacks are empty. The tab is selected before the screen is wrapped and shown.
        auto *screen = new OrganizationSettingsScreen(fixtureOrganization(), [] {}, [] {});
        screen->selectTab(tab);
        return screen;
    });
}

const QMap<QString, Factory> &factories()
{
    // Built once, on first use. QMap keeps its keys sorted, so the names come back in alphabetical
    // order. Factories that do not go through withFixtures, such as splash, login and controls,
    // never start the server.
    static const QMap<QString, Factory> map = {
        {QStringLiteral("splash"), [] { return static_cast<QWidget *>(new SplashScreen); }},
        {QStringLiteral("login"), [] { return inNavigator(new LoginScreen); }},
        {QStringLiteral("verify"),
         [] {
             // The cast back is sound because inNavigator always builds a Navigator.
             auto *nav = static_cast<Navigator *>(inNavigator(new LoginScreen));
             // The verify page is pushed over the login page, so the navigator holds two pages.
             // The push task runs detached, with an empty second argument.
             detach(nav->push(new VerifyScreen(QStringLiteral("ada@example.com"))), {});
             return static_cast<QWidget *>(nav);
         }},
        {QStringLiteral("controls"), [] { return controlsGallery(); }},
        {QStringLiteral("shell"), withFixtures([] { return new DesktopShell; })},
        {QStringLiteral("dashboard"),
         withFixtures([] { return new DashboardScreen(kFixtureOrg, QStringLiteral("Acme Studio")); })},
        {QStringLiteral("analytics"), withFixtures([] { return new AnalyticsDashboardScreen(kFixtureOrg); })},
        {QStringLiteral("projects"), withFixtures([] { return new ProjectListScreen(kFixtureOrg); })},
        {QStringLiteral("issues"), withFixtures([] { return new IssueListScreen(kFixtureOrg); })},
        {QStringLiteral("kanban"), withFixtures([] { return new KanbanBoardScreen(kFixtureOrg); })},
        {QStringLiteral("project-overview"),
         withFixtures([] { return new ProjectOverviewScreen(kFixtureOrg, fixtureProject()); })},
        {QStringLiteral("create-project"), withFixtures([] { return new CreateProjectScreen(kFixtureOrg); })},
        {QStringLiteral("activity"), withFixtures([] { return new ActivityFeedScreen(kFixtureOrg); })},
        {QStringLiteral("attendance"), withFixtures([] { return new AttendanceDashboardScreen(kFixtureOrg); })},
        {QStringLiteral("payments"), withFixtures([] { return new PaymentListScreen(kFixtureOrg); })},
        {QStringLiteral("create-payment"), withFixtures([] { return new CreatePaymentScreen(kFixtureOrg); })},
        {QStringLiteral("create-issue"), withFixtures([] { return new CreateIssueScreen(kFixtureOrg, QStringLiteral("p1")); })},
        {QStringLiteral("issue-detail"),
         [] {
             useFixtureBackend();
             // Starts the fixture backend but, unlike the other data screens, is not wrapped in a
             // navigator.
             return static_cast<QWidget *>(new IssueDetailModal(QStringLiteral("i1"), kFixtureOrg, QStringLiteral("p1")));
         }},
        {QStringLiteral("notifications"),
         withFixtures([] { return new NotificationCenterScreen(kFixtureOrg, [](qint64) {}); })},
        {QStringLiteral("members"), withFixtures([] { return new MemberManagementScreen(fixtureOrganization()); })},
        {QStringLiteral("integrations"), withFixtures([] { return new IntegrationsHubScreen(kFixtureOrg); })},
        {QStringLiteral("chat"), withFixtures([] { return new ChatScreen(kFixtureOrg); })},
        {QStringLiteral("settings"), settingsOn(OrganizationSettingsScreen::General)},
        {QStringLiteral("settings-roles"), settingsOn(OrganizationSettingsScreen::RolesPermissions)},
        {QStringLiteral("settings-notifications"), settingsOn(OrganizationSettingsScreen::Notifications)},
        {QStringLiteral("settings-appearance"), settingsOn(OrganizationSettingsScreen::Appearance)},
        {QStringLiteral("profile"),
         [] {
             // The two profile screens take their data from this inline JSON, with a null avatar,
             // and do not start the fixture server.
             const Json profile = parseJson(R"({"id":"u1","name":"Ada Lovelace","email":"ada@velmora.dev",)"
                                            R"("created_at":"2024-03-05T10:20:30Z","avatar_url":null})");
             return static_cast<QWidget *>(new DesktopProfileView(profile, [] {}, [] {}));
         }},
        {QStringLiteral("edit-profile"),
         [] {
             const Json profile = parseJson(R"({"id":"u1","name":"Ada Lovelace","email":"ada@velmora.dev",)"
                                            R"("created_at":"2024-03-05T10:20:30Z","avatar_url":null})");
             return inNavigator(new EditProfileScreen(profile, [] {}));
         }},
        {QStringLiteral("palette"),
         withFixtures([] {
             auto *shell = new DesktopShell;
             // The palette opens only after the shell emits initialized. Using the shell as
             // context ties the connection to the shell's lifetime.
             QObject::connect(shell, &DesktopShell::initialized, shell, [shell] { shell->keyboard()->openPalette(); });
             return shell;
         })},
        {QStringLiteral("shortcuts"),
         [] { return static_cast<QWidget *>(new ShortcutsDialog(nullptr, ShellKeyboard::shortcutRows())); }},
        {QStringLiteral("org-profile"),
         [] {
             // An organization built inline, separate from fixtureOrganization, with no createdAt
             // set.
             Organization org;
             org.id = QStringLiteral("o1");
             org.name = QStringLiteral("Acme Labs");
             org.slug = QStringLiteral("acme-labs");
             return inNavigator(new EditOrgProfileScreen(org, [] {}));
         }},
    };
    return map;
}
} // namespace

QStringList screenshotScreenNames()
{
    // The names in sorted order, as QMap keeps them.
    return factories().keys();
}

QWidget *createScreenshotScreen(const QString &name)
{
    const auto it = factories().find(name);
    // An unknown name gives nullptr; otherwise each call builds a fresh widget.
    return it == factories().end() ? nullptr : (*it)();
}
