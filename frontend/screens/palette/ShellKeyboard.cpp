/*
 * Binds the shell's window-wide shortcuts and drives the command palette. The constructor
 * registers each key through add(), which wraps the action in a check of blocked(). It also
 * follows the application's focus, so updateEditorConflicts can turn off any key that the focused
 * widget binds itself. openPalette fills the section and workspace groups at once, then runs
 * loadEntries, which fills projects, chat rooms and recent issues as their requests finish.
 * m_loadTicket ties each load to one opening: activate and every new load raise it, and an older
 * load stops at its next await.
 */
#include "screens/palette/ShellKeyboard.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QShortcut>
#include <algorithm>

#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/AuthService.h"
#include "core/LoadState.h"
#include "core/Navigator.h"
#include "platform/DebugLog.h"
#include "screens/DesktopShell.h"
#include "screens/chat/ChatScreen.h"
#include "screens/issues/IssueOpeners.h"
#include "screens/projects/ProjectListScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "services/ChatService.h"
#include "services/IssueService.h"
#include "services/ProjectService.h"
#include "widgets/ShortcutTarget.h"

namespace {

// One sidebar row: the section it opens and the icon name the palette shows for it.
struct SectionItem
{
    NavSection section;
    const char *icon;
};

// The sidebar's items, top to bottom.
const QList<SectionItem> &sidebarItems()
{
    // Built once, on the first call. All fourteen entries feed the palette's section group, but
    // only the first nine get Ctrl+number keys.
    static const QList<SectionItem> items = {
        {NavSection::dashboard, "space_dashboard"}, {NavSection::chat, "chat_bubble_outline"},
        {NavSection::projects, "folder_open"},      {NavSection::issues, "check_circle_outline"},
        {NavSection::kanban, "view_kanban"},        {NavSection::attendance, "schedule"},
        {NavSection::members, "people_outline"},    {NavSection::payments, "receipt_long"},
        {NavSection::analytics, "insights"},        {NavSection::activity, "history"},
        {NavSection::notifications, "notifications_none"}, {NavSection::integrations, "extension"},
        {NavSection::orgSettings, "settings"},      {NavSection::profile, "person_outline"},
    };
    return items;
}

QString keysText(const QKeySequence &keys)
{
    // NativeText spells the keys the way the platform names them, so the shortcuts list reads like
    // the platform's own key names.
    return keys.toString(QKeySequence::NativeText);
}

// The widget or one of its ancestors in its window binds `keys` itself (an action or a shortcut
// of its own), so the key means something there.
bool boundAround(QWidget *focus, const QKeySequence &keys, const QList<QShortcut *> &ours)
{
    // Walks from the focused widget up through its parents and stops once it has checked the
    // window itself.
    for (QWidget *w = focus; w; w = w->parentWidget()) {
        // An enabled action carrying the keys counts. A WidgetShortcut action counts only when it
        // sits on the focused widget itself, because anywhere else it would not fire.
        for (QAction *action : w->actions())
            if (action->isEnabled() && action->shortcuts().contains(keys)
                && (action->shortcutContext() != Qt::WidgetShortcut || w == focus))
                return true;
        // Only direct children are searched, so each shortcut is checked at the widget that owns
        // it. Ours are skipped, because they sit on the shell and would otherwise always match.
        for (QShortcut *shortcut : w->findChildren<QShortcut *>(Qt::FindDirectChildrenOnly))
            if (!ours.contains(shortcut) && shortcut->key() == keys
                && (shortcut->context() != Qt::WidgetShortcut || w == focus))
                return true;
        if (w->isWindow())
            break;
    }
    return false;
}

// Detail and context default to empty. For issue entries, context carries the project id, which
// activate passes on.
PaletteEntry entry(PaletteEntry::Kind kind, QString id, QString title, QString icon, QString detail = {},
                   QString context = {})
{
    PaletteEntry e;
    e.kind = kind;
    e.id = std::move(id);
    e.title = std::move(title);
    e.icon = std::move(icon);
    e.detail = std::move(detail);
    e.context = std::move(context);
    return e;
}

} // namespace

const QList<NavSection> &ShellKeyboard::numberedSections()
{
    // Example: the fourth sidebar item, issues, is at index 3 and gets Ctrl+4 in the constructor.
    static const QList<NavSection> sections = [] {
        QList<NavSection> out;
        for (const SectionItem &item : sidebarItems().mid(0, 9))
            out << item.section;
        return out;
    }();
    return sections;
}

QList<ShortcutsDialog::Row> ShellKeyboard::shortcutRows()
{
    const QString general = QStringLiteral("Everywhere");
    const QString sections = QStringLiteral("Sections");
    const QString palette = QStringLiteral("In the command palette");
    QList<ShortcutsDialog::Row> rows = {
        {keysText(QKeySequence(Qt::CTRL | Qt::Key_K)), QStringLiteral("Open the command palette"), general},
        {keysText(QKeySequence(Qt::CTRL | Qt::Key_N)),
         QStringLiteral("New issue (Issues, Kanban Board) or new room (Chat)"), general},
        {keysText(QKeySequence(Qt::CTRL | Qt::Key_F)), QStringLiteral("Search in the current screen"), general},
        {keysText(QKeySequence(Qt::CTRL | Qt::Key_Slash)), QStringLiteral("Show keyboard shortcuts"), general},
    };
    // The section rows come from numberedSections, the same list the constructor binds, so the
    // dialog lists exactly the keys that are bound.
    for (int i = 0; i < numberedSections().size(); ++i)
        rows.append({keysText(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i))),
                     QStringLiteral("Go to ") + navSectionTitle(numberedSections().at(i)), sections});
    // No QShortcut is made here for the keys these palette rows name; the rows are text only.
    rows.append({QStringLiteral("Up, Down"), QStringLiteral("Move through the results"), palette});
    rows.append({QStringLiteral("Page Up, Page Down"), QStringLiteral("Move a page at a time"), palette});
    rows.append({QStringLiteral("Enter"), QStringLiteral("Open the selected result"), palette});
    rows.append({QStringLiteral("Esc"), QStringLiteral("Close the palette"), palette});
    return rows;
}

ShellKeyboard::ShellKeyboard(DesktopShell *shell)
    : QObject(shell)
    , m_shell(shell)
    , m_palette(new CommandPalette(shell))
{
    setObjectName(QStringLiteral("ShellKeyboard"));
    connect(m_palette, &CommandPalette::activated, this, &ShellKeyboard::activate);

    // Ctrl+1 … Ctrl+9 come from Key_1 + i, so i = 0 gives Ctrl+1 for the first section. The
    // section is captured by value, so each lambda keeps its own.
    add(QKeySequence(Qt::CTRL | Qt::Key_K), [this] { openPalette(); });
    for (int i = 0; i < numberedSections().size(); ++i) {
        const NavSection section = numberedSections().at(i);
        add(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), [this, section] { goToSection(section); });
    }
    add(QKeySequence(Qt::CTRL | Qt::Key_N), [this] { createHere(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { focusSearch(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Slash), [this] { showShortcuts(); });

    // Every focus change re-evaluates which of our keys the newly focused widget also binds.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { updateEditorConflicts(now); });
}

QShortcut *ShellKeyboard::add(const QKeySequence &keys, std::function<void()> action)
{
    // Each shortcut is parented to the shell and scoped to its window, so the key works wherever
    // the focus is in that window. m_shortcuts keeps them for the conflict checks.
    auto *shortcut = new QShortcut(keys, m_shell);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, action = std::move(action)] {
        // Blocking is decided at the moment of the key press, so a dialog opened after setup still
        // suppresses the action.
        if (!blocked())
            action();
    });
    m_shortcuts.append(shortcut);
    return shortcut;
}

bool ShellKeyboard::blocked() const
{
    // Any one condition is enough: a modal dialog anywhere in the application, the open palette, a
    // hidden shell, or a shell still loading.
    return QApplication::activeModalWidget() || m_palette->isOpen() || !m_shell->isVisible() || m_shell->isLoading();
}

// A shortcut of ours that the focused widget also binds would be ambiguous, and neither would
// fire; the widget's own meaning wins there.
void ShellKeyboard::updateEditorConflicts(QWidget *focus)
{
    // Focus outside the shell, or no focus at all, re-enables every key. Inside the shell, each
    // key is turned off where boundAround finds the same keys at or above the focused widget.
    const bool inShell = focus && m_shell->isAncestorOf(focus);
    for (QShortcut *shortcut : std::as_const(m_shortcuts))
        shortcut->setEnabled(!inShell || !boundAround(focus, shortcut->key(), m_shortcuts));
}

void ShellKeyboard::goToSection(NavSection section)
{
    m_shell->selectSection(section);
    // The focus moves only after the section switch, through the queued call in focusContent.
    focusContent();
}

// The first control of the shown screen takes the focus, so Tab goes on from there; a screen
// still loading takes it itself.
void ShellKeyboard::focusContent()
{
    // A screen the shell has just built is shown by a queued call of its layout; focus it after.
    QMetaObject::invokeMethod(this, [this] {
        // Read when the queued call runs, not when it is queued, so this is the screen shown after
        // the layout has settled.
        QWidget *content = m_shell->content();
        if (content && !m_palette->isOpen() && !QApplication::activeModalWidget())   // nothing took over meanwhile
            focusInto(content);
    }, Qt::QueuedConnection);
}

void ShellKeyboard::focusInto(QWidget *content)
{
    // Walks the focus chain from the widget after content until it wraps back to content. Example:
    // on a screen whose search field is the first visible, enabled tab stop inside it, the search
    // field gets the focus.
    for (QWidget *w = content->nextInFocusChain(); w && w != content; w = w->nextInFocusChain()) {
        if (content->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
    // No tab stop was found inside, as on a screen still loading, so the content itself takes the
    // focus.
    content->setFocus(Qt::ShortcutFocusReason);
}

void ShellKeyboard::createHere()
{
    // A screen that is not a ShortcutTarget ignores Ctrl+N.
    if (auto *target = dynamic_cast<ShortcutTarget *>(m_shell->content()))
        target->shortcutCreate();
}

void ShellKeyboard::focusSearch()
{
    auto *target = dynamic_cast<ShortcutTarget *>(m_shell->content());
    QWidget *field = target ? target->shortcutSearchField() : nullptr;
    // A screen without a search field, or one whose field is hidden, leaves the key without
    // effect.
    if (!field || !field->isVisible())
        return;
    field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the existing text lets the next typing replace the old query.
    if (auto *line = qobject_cast<QLineEdit *>(field))
        line->selectAll();
}

void ShellKeyboard::showShortcuts()
{
    // The QPointer turns null once the dialog deletes itself on close. So Ctrl+/ while the dialog
    // is open does nothing, and Ctrl+/ after it closes opens a new one.
    if (m_shortcutsDialog)
        return;
    auto *dialog = new ShortcutsDialog(m_shell, shortcutRows());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_shortcutsDialog = dialog;
    dialog->open();
}

void ShellKeyboard::openPalette()
{
    QList<PaletteEntry> sections;
    // The section's enum value travels as the entry id in text form; activate turns it back with
    // toInt.
    for (const SectionItem &item : sidebarItems())
        sections << entry(PaletteEntry::Kind::Section, QString::number(int(item.section)),
                          navSectionTitle(item.section), QString::fromLatin1(item.icon));
    m_palette->setGroup(PaletteEntry::Kind::Section, sections);

    QList<PaletteEntry> workspaces;
    const std::optional<Organization> &current = m_shell->currentOrganization();
    for (const Organization &org : m_shell->organizations())
        workspaces << entry(PaletteEntry::Kind::Workspace, org.id, org.name, QStringLiteral("business"),
                            current && current->id == org.id ? QStringLiteral("Current") : QString());
    m_palette->setGroup(PaletteEntry::Kind::Workspace, workspaces);

    // What is loaded is read anew each time, for the workspace shown now.
    for (PaletteEntry::Kind kind : {PaletteEntry::Kind::Project, PaletteEntry::Kind::Issue, PaletteEntry::Kind::ChatRoom})
        m_palette->setGroup(kind, {});
    // Opening first lets the user browse sections and workspaces while the rest loads. loadEntries
    // is not awaited here.
    m_palette->open();
    detach(loadEntries(), QStringLiteral("Command palette: "));
}

QCoro::Task<void> ShellKeyboard::loadEntries()
{
    // Each call takes a new ticket. A later call or an activation raises it, and this load then
    // quits at its next check.
    const int ticket = ++m_loadTicket;
    // Cleared before any await, so a project entry never opens a project of an earlier workspace.
    m_projects.clear();
    if (!m_shell->currentOrganization()) {
        // With no workspace, the dynamic groups stay as openPalette left them (empty) and the
        // status line is cleared.
        m_palette->setStatus({});
        co_return;
    }
    // The guard catches the keyboard being destroyed while a request is pending; the ticket
    // catches a newer load.
    QPointer<ShellKeyboard> guard(this);
    const QString orgId = m_shell->currentOrganization()->id;
    // The services are made for the workspace id read now, so a later workspace change does not
    // redirect this load.
    const AuthService auth(apiBaseUrl());
    const ProjectService projects(apiBaseUrl(), auth, orgId);
    const IssueService issues(apiBaseUrl(), auth, orgId);
    const ChatService chat(apiBaseUrl(), auth, orgId);
    m_palette->setStatus(QStringLiteral("Loading projects, issues and chat rooms\u2026"));
    QStringList failed;
    // Captured by reference, so it reads the current ticket afresh after each await.
    auto stillWanted = [&] { return guard && ticket == m_loadTicket; };

    // Both start now; the rooms are awaited once the projects are in.
    QCoro::Task<Attempt<QList<Project>>> projectsLoad = attempt(projects.getProjects());
    QCoro::Task<Attempt<QList<ChatRoom>>> roomsLoad = attempt(chat.getRooms());

    Attempt<QList<Project>> projectList = co_await std::move(projectsLoad);
    if (!stillWanted())
        co_return;
    // Each issue page is paired with its project, so the issue entry can show the project's name
    // and carry its id.
    std::vector<std::pair<Project, QCoro::Task<Attempt<QList<Issue>>>>> pages;
    if (projectList) {
        QList<PaletteEntry> entries;
        for (const Project &p : std::as_const(*projectList)) {
            m_projects.insert(p.id, p);
            if (p.name.trimmed().isEmpty())
                continue;   // nothing to find it by
            entries << entry(PaletteEntry::Kind::Project, p.id, p.name, QStringLiteral("folder_open"));
            // Only named projects take issue slots. With kIssueProjects at 10, twelve named
            // projects lead to issue requests for the first ten.
            if (int(pages.size()) < kIssueProjects)
                pages.emplace_back(p, attempt(issues.getIssues(p.id, 1)));
        }
        m_palette->setGroup(PaletteEntry::Kind::Project, entries);
    } else {
        debugLog(QStringLiteral("Command palette projects: ") + projectList.error);
        // Without projects no issue page is requested, so issues are reported as failed as well.
        failed << QStringLiteral("projects") << QStringLiteral("issues");
    }

    Attempt<QList<ChatRoom>> rooms = co_await std::move(roomsLoad);
    if (!stillWanted())
        co_return;
    if (rooms) {
        QList<PaletteEntry> entries;
        for (const ChatRoom &room : std::as_const(*rooms)) {
            // Archived rooms and rooms without a name are left out.
            if (room.isArchived || room.name.trimmed().isEmpty())
                continue;
            // In the detail, a direct message takes precedence over private; other rooms get no
            // detail.
            const QString detail = room.isDM() ? QStringLiteral("Direct message")
                                   : room.isPrivate() ? QStringLiteral("Private") : QString();
            entries << entry(PaletteEntry::Kind::ChatRoom, room.id, room.name,
                             room.isDM() ? QStringLiteral("person_outline") : QStringLiteral("tag"), detail);
        }
        m_palette->setGroup(PaletteEntry::Kind::ChatRoom, entries);
    } else {
        debugLog(QStringLiteral("Command palette rooms: ") + rooms.error);
        failed << QStringLiteral("chat rooms");
    }

    struct Recent
    {
        Issue issue;
        Project project;
    };
    QList<Recent> recent;
    bool issuesFailed = false;
    // Pages are awaited in project order, and each may already have finished. A failed page is
    // logged and skipped, so the others still show.
    for (auto &load : pages) {
        Attempt<QList<Issue>> page = co_await std::move(load.second);
        if (!stillWanted())
            co_return;
        if (!page) {
            debugLog(QStringLiteral("Command palette issues: ") + page.error);
            issuesFailed = true;
            continue;
        }
        for (const Issue &issue : std::as_const(*page))
            recent.append({issue, load.first});
    }
    // "some issues" is added only when the projects themselves loaded; otherwise "issues" is
    // already named.
    if (issuesFailed && !failed.contains(QStringLiteral("issues")))
        failed << QStringLiteral("some issues");
    // Newest first; ISO 8601 times of one server compare as text.
    std::stable_sort(recent.begin(), recent.end(),
                     [](const Recent &a, const Recent &b) { return a.issue.createdAt > b.issue.createdAt; });
    QList<PaletteEntry> issueEntries;
    // The newest kRecentIssues are taken before blank titles are dropped, so fewer than 50 issue
    // entries can show.
    for (const Recent &r : recent.mid(0, kRecentIssues))
        if (!r.issue.title.trimmed().isEmpty())
            issueEntries << entry(PaletteEntry::Kind::Issue, r.issue.id, r.issue.title, QStringLiteral("check_circle_outline"),
                              r.project.name, r.project.id);
    m_palette->setGroup(PaletteEntry::Kind::Issue, issueEntries);

    // Example: if projects and rooms both fail, the status reads "Could not load projects and
    // issues and chat rooms."
    if (failed.isEmpty())
        m_palette->setStatus({});
    else
        m_palette->setStatus(QStringLiteral("Could not load ") + failed.join(QStringLiteral(" and ")) + QLatin1Char('.'));
}

void ShellKeyboard::activate(const PaletteEntry &e)
{
    ++m_loadTicket;   // what is still loading has nowhere to go
    switch (e.kind) {
    case PaletteEntry::Kind::Section:
        // The id is the enum's number, as openPalette wrote it.
        goToSection(NavSection(e.id.toInt()));
        return;
    case PaletteEntry::Kind::Workspace:
        // An id no longer among the organizations does nothing. The workspace change runs
        // detached, and the focus move is queued after it starts.
        for (const Organization &org : m_shell->organizations()) {
            if (org.id == e.id) {
                detach(m_shell->_handleOrgChanged(org), QStringLiteral("Workspace change error: "));
                focusContent();
                return;
            }
        }
        return;
    case PaletteEntry::Kind::Project: {
        // Only projects of the latest load can be opened; an id missing from m_projects is
        // ignored.
        const auto it = m_projects.constFind(e.id);
        if (it == m_projects.constEnd())
            return;
        const Project project = *it;
        // Opened from the project list, which reloads when the page reports a change.
        goToSection(NavSection::projects);
        // The cast fails if the shell shows another screen; then only the section changes.
        if (auto *list = qobject_cast<ProjectListScreen *>(m_shell->content()))
            detach(list->_openProject(project), QStringLiteral("Open project error: "));
        return;
    }
    case PaletteEntry::Kind::Issue:
        // e.context is the project id that loadEntries set. Without a current workspace, nothing
        // opens.
        if (m_shell->currentOrganization())
            detach(issue_openers::openDetail(m_shell, e.id, m_shell->currentOrganization()->id, e.context),
                   QStringLiteral("Open issue error: "));
        return;
    case PaletteEntry::Kind::ChatRoom:
        // Calls selectSection directly instead of goToSection, so the first-control focus is
        // applied only when no chat screen came up.
        m_shell->selectSection(NavSection::chat);
        if (auto *chat = qobject_cast<ChatScreen *>(m_shell->content()))
            chat->openRoom(e.id);
        else
            focusContent();
        return;
    }
}
