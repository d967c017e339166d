// The shell's keyboard against a scripted backend, driven by keys alone through the real widgets:
// the command palette (Ctrl+K, typing, arrows, Enter, Esc, what opened and where the focus went,
// entries that arrive late or fail), the section, create, search and help shortcuts, and the keys
// that stay with the widget that binds them itself.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "core/Navigator.h"
#include "screens/DesktopShell.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/chat/MessageComposer.h"
#include "screens/issues/CreateIssueScreen.h"
#include "screens/issues/IssueDetailModal.h"
#include "screens/issues/IssueListScreen.h"
#include "screens/kanban/KanbanBoardScreen.h"
#include "screens/palette/ShellKeyboard.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AppSidebar.h"
#include "widgets/CommandPalette.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/ShortcutsDialog.h"
#include "widgets/SidebarNavItem.h"

namespace {

using Kind = PaletteEntry::Kind;

// Walks every top-level widget and returns the first one that is visible and carries the given
// object name, cast to QDialog. The result is null when none is visible, so a dialog that was
// rejected and hidden no longer counts even before it is deleted. It is also null when the match
// is not a QDialog.
QDialog *shownDialog(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return qobject_cast<QDialog *>(w);
    return nullptr;
}

} // namespace

// Each test builds a fresh Navigator and DesktopShell through start() against the loopback
// server's scripted routes. cleanup() tears both down, so no shell, dialog or screen factory
// carries over to the next test.
class TestPalette : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Owns the navigator and, through it, the shell. cleanup() resets it, and while it is null
    // shell() returns null.
    std::unique_ptr<Navigator> nav;

    // The shell is the first page on the navigator's stack. Pages pushed on top, such as a project
    // overview, leave page 0 unchanged, so this keeps finding the shell while they cover it.
    DesktopShell *shell() const { return nav ? qobject_cast<DesktopShell *>(nav->pages().value(0)) : nullptr; }
    // Dereferences shell() without a check, so it may only be called after start() has succeeded.
    CommandPalette *palette() const { return shell()->keyboard()->palette(); }
    // Gives the accessible name of the palette's current entry, or an empty string when no entry
    // is current, as with a filter that matches nothing.
    QString current() const
    {
        const std::optional<PaletteEntry> e = palette()->currentEntry();
        return e ? e->accessibleName() : QString();
    }

    // Returns null when the window never becomes active or the shell's initialized signal does not
    // come within 10 s; every test QVERIFYs the result. The spy is attached before replaceAll()
    // and show(), so a signal emitted during either is caught, and the isEmpty() check skips the
    // wait in that case.
    DesktopShell *start()
    {
        nav = std::make_unique<Navigator>();
        nav->setAnimationsEnabled(false);
        nav->resize(1280, 800);
        auto *s = new DesktopShell;
        QSignalSpy ready(s, &DesktopShell::initialized);
        nav->replaceAll(s);
        nav->show();
        nav->activateWindow();
        if (!QTest::qWaitForWindowActive(nav.get()))
            return nullptr;
        if (ready.isEmpty() && !ready.wait(10000))
            return nullptr;
        return s;
    }

    // A failing QVERIFY returns only from this helper. The test is marked failed, and the caller
    // stops at its next check of the resulting state.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QVERIFY(pressKey(key, modifiers)); }
    // A closed dialog hands the activation back only through the window system, which the offscreen
    // platform does not have; window shortcuts need the active window.
    void reactivate()
    {
        nav->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(nav.get()));
    }
    // Sends the keystrokes to whatever widget holds the focus at that moment, so the focus must
    // already be in the field being tested.
    static void type(const QString &text) { QTest::keyClicks(QApplication::focusWidget(), text); }

    // Opens the palette with Ctrl+K and waits for the loaded entries.
    void openLoaded()
    {
        // Ctrl+K must open the palette synchronously. The issue rows come only after the projects
        // and then each project's issues have loaded, so they are awaited.
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(palette()->isOpen());
        // The second project's issue is the last thing to arrive along that chain, which makes it
        // the marker that the entries have loaded.
        QTRY_VERIFY(palette()->model()->rowOf(Kind::Issue, "i2") >= 0);
        // The status line shows while loading and after a failure, so waiting for it to hide means
        // every load has finished and none failed.
        QTRY_VERIFY(palette()->status()->isHidden());
    }

    // Registers the default answers for one signed-in user: two workspaces, no unread
    // notifications, a realtime stream whose one event has null data, two projects with one issue
    // each, three chat rooms and empty message lists for the two public rooms. lateAndFailedLoads
    // registers its own answers for the projects and rooms after these and relies on those being
    // served.
    void script()
    {
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1","name":"Ada","email":"ada@example.com"}})"));
        server.on("GET", "/api/v1/organizations/",
                  Response::json(200, R"({"data":[{"id":"o1","name":"Acme"},{"id":"o2","name":"Beta Labs"}]})"));
        server.on("GET", "/api/v1/notifications/unread-count/", Response::json(200, R"({"data":{"count":0}})"));
        server.on("GET", "/rtdb/user_notifications/u1.json",
                  Response::stream({{"event: put\ndata: {\"path\":\"/\",\"data\":null}\n\n", 0}}, true));
        server.on("GET", "/api/v1/projects/",
                  Response::json(200, R"({"data":[{"id":"p1","name":"Website Redesign"},{"id":"p2","name":"Mobile App"}]})"));
        // The second project's issue has the later creation time, which the palette's newest-first
        // ordering of issues is checked against.
        server.on("GET", "/api/v1/projects/p1/issues/",
                  Response::json(200, R"({"data":[{"id":"i1","title":"Checkout fails on Safari","created_at":"2025-03-01T09:00:00Z"}]})"));
        server.on("GET", "/api/v1/projects/p2/issues/",
                  Response::json(200, R"({"data":[{"id":"i2","title":"Push tokens expire","created_at":"2025-03-02T09:00:00Z"}]})"));
        // Two public rooms, the first marked as the default, and one direct-message room. The
        // palette lists all three the same way.
        server.on("GET", "/api/v1/chat/rooms/",
                  Response::json(200, R"({"data":[{"id":"r1","name":"general","room_type":"public","is_default":true},)"
                                      R"({"id":"r2","name":"design","room_type":"public"},{"id":"r3","name":"Grace","room_type":"dm"}]})"));
        server.on("GET", "/api/v1/chat/rooms/r1/messages/", Response::json(200, R"({"data":[]})"));
        server.on("GET", "/api/v1/chat/rooms/r2/messages/", Response::json(200, R"({"data":[]})"));
    }

private Q_SLOTS:
    // Points both the API and the realtime base URLs at the loopback server before any shell
    // exists, and stores a token once for every test through AuthService.
    void initTestCase()
    {
        QVERIFY(server.listen());
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
        c.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(c);
        QVERIFY(runTask(AuthService(c.apiBaseUrl).saveToken(QStringLiteral("tok"))).ok());
    }

    // Clears the previous test's routes and recorded requests before script() registers the
    // defaults again, so an override such as a delayed or failing answer never leaks into the next
    // test. request counts such as server.count() also start from zero.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        AppSettings::instance().resetToDefaults();
        script();
    }

    // Dialogs are only scheduled for deletion here, and no event loop runs between tests. The
    // sendPostedEvents call with DeferredDelete is what actually destroys them.
    void cleanup()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        nav.reset();
        server.closeStreams();
        // Removes the dashboard factory that editorKeepsItsOwnKeys installs, so later shells build
        // their normal dashboard.
        DesktopShell::setScreenFactory(NavSection::dashboard, {});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Ctrl+K, arrows, typing, Esc, "No matches", Enter on a room: keys only.
    void paletteByKeysAlone()
    {
        // Every step here is driven by key presses alone, starting with the focus on the sidebar's
        // dashboard item. The last step checks that Esc returns the focus to that item.
        DesktopShell *s = start();
        QVERIFY(s);
        SidebarNavItem *dashboard = s->sidebar()->item(NavSection::dashboard);
        dashboard->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dashboard));

        openLoaded();
        CommandPalette *p = palette();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(p->field()));
        // This accessible name is what a screen reader announces for the search field.
        QCOMPARE(p->field()->accessibleName(), QStringLiteral("Search sections, workspaces, projects, issues and rooms"));
        // Each opening makes the first row current, and the first row is the dashboard section.
        QCOMPARE(current(), QStringLiteral("Section: Dashboard"));
        // 14 sections, 2 workspaces, 2 projects, 2 issues (newest first), 3 rooms.
        QCOMPARE(p->model()->rowCount(), 23);
        // Issues are ordered newest first by creation time, so the second project's issue comes
        // before the first's.
        QVERIFY(p->model()->rowOf(Kind::Issue, "i2") < p->model()->rowOf(Kind::Issue, "i1"));
        // The direct-message room carries the same "Chat room:" prefix as the public rooms.
        QCOMPARE(p->model()->index(p->model()->rowOf(Kind::ChatRoom, "r3")).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Chat room: Grace"));

        // Row 0 plus two Down presses is row 2. The field's accessible description follows the
        // current entry, and the list's selection follows it too.
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        QCOMPARE(p->currentRow(), 2);
        QCOMPARE(p->field()->accessibleDescription(), QStringLiteral("Section: Projects"));
        QVERIFY(p->list()->selectionModel()->isSelected(p->model()->index(2)));
        // Four Up presses from row 2 would go below zero. The row clamps at 0 rather than wrapping
        // to the end.
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Up);
        QCOMPARE(p->currentRow(), 0);   // stops at the top
        // A page depends on how many rows fit in the list, so only a lower bound is fixed. A
        // second PageDown must land on twice that row or on the last row (22). For example, a page
        // of 8 reaches 16, and a page of 12 reaches min(24, 22) = 22.
        press(Qt::Key_PageDown);
        const int page = p->currentRow();
        QVERIFY2(page >= 5, qPrintable(QString::number(page)));
        press(Qt::Key_PageDown);
        QCOMPARE(p->currentRow(), std::min(2 * page, p->model()->rowCount() - 1));
        // Two PageUp presses undo the two PageDown presses and come back to row 0 whatever the
        // page size.
        press(Qt::Key_PageUp);
        press(Qt::Key_PageUp);
        QCOMPARE(p->currentRow(), 0);
        press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(p->field()));   // Tab does not leave the palette

        // The letters need neither match case nor be adjacent: W, E, B, R and D appear in that
        // order in the first project's name, which becomes the best match.
        type(QStringLiteral("WEBRD"));
        QCOMPARE(current(), QStringLiteral("Project: Website Redesign"));
        QCOMPARE(p->field()->accessibleDescription(), QStringLiteral("Project: Website Redesign"));
        // Esc closes without acting. The focus goes back to the widget that had it before Ctrl+K,
        // and neither the section nor the page stack changes.
        press(Qt::Key_Escape);
        QVERIFY(!p->isOpen());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dashboard));   // the focus is back
        QCOMPARE(s->currentSection(), NavSection::dashboard);
        QCOMPARE(nav->depth(), 1);

        // Nothing matches: said, and Enter does nothing.
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(p->isOpen());
        QCOMPARE(p->field()->text(), QString());   // every opening starts afresh
        // With nothing matching, the "No matches" label shows, and both the field and the list
        // report it as their accessible description.
        type(QStringLiteral("zzqx"));
        QVERIFY(p->noMatches()->isVisible());
        QCOMPARE(p->field()->accessibleDescription(), QStringLiteral("No matches"));
        QCOMPARE(p->list()->accessibleDescription(), QStringLiteral("No matches"));
        // Enter with no current entry does nothing, and the palette stays open.
        press(Qt::Key_Return);
        QVERIFY(p->isOpen());
        // Four Backspace presses erase the four typed letters, and the full list returns.
        for (int i = 0; i < 4; ++i)
            press(Qt::Key_Backspace);
        QVERIFY(!p->noMatches()->isVisible());

        type(QStringLiteral("design"));
        QTRY_COMPARE(current(), QStringLiteral("Chat room: design"));   // the exact name before "Website Redesign"
        // Enter on a room switches the shell to the chat section and selects that room. The room
        // screen is built asynchronously, hence the waits before the composer's field is checked
        // for the focus.
        press(Qt::Key_Return);
        QVERIFY(!p->isOpen());
        QCOMPARE(s->currentSection(), NavSection::chat);
        auto *chat = qobject_cast<ChatScreen *>(s->content());
        QVERIFY(chat);
        QTRY_VERIFY(chat->roomScreen() && chat->selectedRoom()->id == QStringLiteral("r2"));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->roomScreen()->composer()->field()));

        // The chat screen shown already: the room changes in place.
        press(Qt::Key_K, Qt::ControlModifier);   // from the composer
        QVERIFY(p->isOpen());
        type(QStringLiteral("general"));
        QTRY_COMPARE(current(), QStringLiteral("Chat room: general"));
        // The keypad's Enter accepts an entry just as Return does.
        press(Qt::Key_Enter);
        // The ChatScreen already shown stays in place, and only its selected room changes.
        QCOMPARE(s->content(), static_cast<QWidget *>(chat));
        QTRY_VERIFY(chat->roomScreen() && chat->selectedRoom()->id == QStringLiteral("r1"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->roomScreen()->composer()->field()));
    }

    // Enter opens each kind of entry where it belongs.
    void enterOpensEachKind()
    {
        // Each kind of entry is opened in turn, with openLoaded() called before each one. The
        // later checks depend on the earlier steps, such as the workspace switch.
        DesktopShell *s = start();
        QVERIFY(s);

        openLoaded();
        // A section entry switches the section and puts the focus on the new content or on a
        // widget inside it.
        type(QStringLiteral("kanban"));
        QCOMPARE(current(), QStringLiteral("Section: Kanban Board"));
        press(Qt::Key_Return);
        QCOMPARE(s->currentSection(), NavSection::kanban);
        QTRY_VERIFY(QApplication::focusWidget()
                    && (s->content()->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == s->content()));

        openLoaded();
        // Picking the second workspace makes it current and takes the shell back to the dashboard,
        // although the kanban section was showing.
        type(QStringLiteral("beta"));
        QCOMPARE(current(), QStringLiteral("Workspace: Beta Labs"));
        press(Qt::Key_Return);
        QCOMPARE(s->currentOrganization()->id, QStringLiteral("o2"));
        QCOMPARE(s->currentSection(), NavSection::dashboard);

        openLoaded();
        // After the switch, the palette marks the now-current workspace with the detail "Current".
        QCOMPARE(palette()->model()->index(palette()->model()->rowOf(Kind::Workspace, "o2")).data(CommandPaletteModel::DetailRole),
                 QVariant(QStringLiteral("Current")));
        // An issue entry opens the issue detail dialog, which fetches that one issue exactly once.
        type(QStringLiteral("checkout"));
        QCOMPARE(current(), QStringLiteral("Issue: Checkout fails on Safari"));
        press(Qt::Key_Return);
        QDialog *detail = nullptr;
        QTRY_VERIFY((detail = topLevel<IssueDetailModal>()) && detail->isVisible());
        QTRY_COMPARE(server.count("GET", "/api/v1/issues/i1/"), 1);
        // The dialog is rejected and the window activated again, so the next Ctrl+K reaches the
        // shell.
        detail->reject();
        QTRY_VERIFY(!detail->isVisible());
        reactivate();

        openLoaded();
        // A project entry sets the shell's section to projects, so popping the page returns to the
        // project list. It also pushes that project's overview page.
        type(QStringLiteral("mobile"));
        QCOMPARE(current(), QStringLiteral("Project: Mobile App"));
        press(Qt::Key_Return);
        QCOMPARE(s->currentSection(), NavSection::projects);   // the list it returns to
        ProjectOverviewScreen *overview = nullptr;
        QTRY_VERIFY((overview = qobject_cast<ProjectOverviewScreen *>(nav->currentPage())));
        QCOMPARE(overview->project().id, QStringLiteral("p2"));
        // The page covers the shell: its shortcuts rest.
        press(Qt::Key_K, Qt::ControlModifier);
        // With the overview page covering the shell, Ctrl+K does not open the palette. The page is
        // popped to leave the stack at depth 1.
        QVERIFY(!palette()->isOpen());
        nav->pop();
    }

    // Static entries show at once; loaded ones join without taking the row the user chose, and a
    // failed load leaves the rest usable and says what is missing.
    void lateAndFailedLoads()
    {
        // The projects arrive only after 700 ms, and the room list fails with status 500. The rest
        // of the scripted answers stay as they are.
        server.on("GET", "/api/v1/projects/",
                  Response::json(200, R"({"data":[{"id":"p1","name":"Website Redesign"},{"id":"p2","name":"Mobile App"}]})").withDelay(700));
        server.on("GET", "/api/v1/chat/rooms/", Response::json(500, R"({"error":"chat down"})"));
        DesktopShell *s = start();
        QVERIFY(s);
        press(Qt::Key_K, Qt::ControlModifier);
        CommandPalette *p = palette();
        // 14 sections and 2 workspaces give 16 rows. No project, issue or room has arrived yet.
        QCOMPARE(p->model()->rowCount(), 16);   // sections and workspaces, before anything loaded
        QVERIFY(p->status()->isVisible());
        QVERIFY(p->status()->text().startsWith(QStringLiteral("Loading")));
        // The second row is the chat section. The test selects it before the projects arrive.
        press(Qt::Key_Down);
        QCOMPARE(current(), QStringLiteral("Section: Chat"));
        // When the projects arrive, their rows are added, but the row the user chose stays
        // current.
        QTRY_VERIFY(p->model()->rowOf(Kind::Project, "p1") >= 0);
        QCOMPARE(current(), QStringLiteral("Section: Chat"));   // the chosen row stays
        // The room failure is reported in the status line, which stays visible. No room rows
        // appear, and issues still load because they depend only on the projects.
        QTRY_COMPARE(p->status()->text(), QStringLiteral("Could not load chat rooms."));
        QVERIFY(p->status()->isVisible());
        QCOMPARE(p->model()->rowOf(Kind::ChatRoom, "r1"), -1);
        QVERIFY(p->model()->rowOf(Kind::Issue, "i1") >= 0);
        press(Qt::Key_Escape);

        // Typed before the projects came: the best match is current when they arrive.
        press(Qt::Key_K, Qt::ControlModifier);
        type(QStringLiteral("mob"));
        QCOMPARE(p->model()->rowOf(Kind::Project, "p2"), -1);
        QTRY_COMPARE(current(), QStringLiteral("Project: Mobile App"));
        press(Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<ProjectOverviewScreen *>(nav->currentPage()));
    }

    void sectionCreateSearchAndHelpShortcuts()
    {
        DesktopShell *s = start();
        QVERIFY(s);
        // Ctrl+1 … Ctrl+9 follow the sidebar from the top.
        QList<SidebarNavItem *> items = s->sidebar()->findChildren<SidebarNavItem *>();
        std::sort(items.begin(), items.end(), [&](QWidget *a, QWidget *b) {
            return a->mapTo(s->sidebar(), QPoint()).y() < b->mapTo(s->sidebar(), QPoint()).y();
        });
        QStringList sidebarTop, numbered;
        for (int i = 0; i < 9; ++i) {
            sidebarTop << items.at(i)->text();
            numbered << navSectionTitle(ShellKeyboard::numberedSections().at(i));
        }
        QCOMPARE(numbered, sidebarTop);

        // The focus sits on a sidebar item, outside any screen, while the number shortcuts are
        // pressed.
        s->sidebar()->item(NavSection::dashboard)->setFocus();
        // The same numbering checked above: Ctrl+2 is chat, Ctrl+9 is analytics and Ctrl+3 is
        // projects.
        press(Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(s->currentSection(), NavSection::chat);
        press(Qt::Key_9, Qt::ControlModifier);
        QCOMPARE(s->currentSection(), NavSection::analytics);
        press(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(s->currentSection(), NavSection::projects);
        press(Qt::Key_N, Qt::ControlModifier);   // nothing to create on this screen
        press(Qt::Key_F, Qt::ControlModifier);   // nor a search field
        QCOMPARE(nav->depth(), 1);
        QCOMPARE(s->currentSection(), NavSection::projects);

        // Issues: Ctrl+F focuses the search, Ctrl+N opens the creation page for the shown project.
        press(Qt::Key_4, Qt::ControlModifier);
        auto *issues = qobject_cast<IssueListScreen *>(s->content());
        QVERIFY(issues);
        QTRY_VERIFY(!issues->isLoading() && issues->selectedProject());
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(issues->searchField()));
        // The creation page is pushed onto the navigator above the shell.
        press(Qt::Key_N, Qt::ControlModifier);
        CreateIssueScreen *create = nullptr;
        QTRY_VERIFY((create = qobject_cast<CreateIssueScreen *>(nav->currentPage())));
        press(Qt::Key_1, Qt::ControlModifier);   // the page covers the shell
        QCOMPARE(s->currentSection(), NavSection::issues);
        // The page is popped and the depth awaited, so the next shortcut is pressed with the shell
        // uncovered.
        nav->pop();
        QTRY_COMPARE(nav->depth(), 1);

        // The board creates an issue in its project too.
        press(Qt::Key_5, Qt::ControlModifier);
        QCOMPARE(s->currentSection(), NavSection::kanban);
        auto *board = qobject_cast<KanbanBoardScreen *>(s->content());
        QVERIFY(board);
        QTRY_VERIFY(board->selectedProject());
        press(Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(qobject_cast<CreateIssueScreen *>(nav->currentPage()));
        nav->pop();
        QTRY_COMPARE(nav->depth(), 1);

        // Chat: Ctrl+F is the room search, Ctrl+N the room dialog.
        press(Qt::Key_2, Qt::ControlModifier);
        auto *chat = qobject_cast<ChatScreen *>(s->content());
        QTRY_VERIFY(chat && chat->panel());
        press(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->panel()->searchField()));
        press(Qt::Key_N, Qt::ControlModifier);
        QDialog *room = nullptr;
        QTRY_VERIFY((room = shownDialog(QStringLiteral("CreateRoomDialog"))));
        press(Qt::Key_1, Qt::ControlModifier);   // a modal dialog is open: nothing moves
        QCOMPARE(s->currentSection(), NavSection::chat);
        // Rejecting the dialog leaves the main window inactive on the offscreen platform, hence
        // reactivate().
        room->reject();
        QTRY_VERIFY(!room->isVisible());
        reactivate();

        // Ctrl+/ lists the shortcuts in a dialog Esc closes.
        press(Qt::Key_Slash, Qt::ControlModifier);
        ShortcutsDialog *help = nullptr;
        QTRY_VERIFY((help = s->keyboard()->shortcutsDialog()) && help->isVisible());
        QVERIFY(findByAccessibleName<QLabel>(help, QStringLiteral("Ctrl+K: Open the command palette")));
        QVERIFY(findByAccessibleName<QLabel>(help, QStringLiteral("Ctrl+9: Go to Analytics")));
        QVERIFY(findByText<QLabel>(help, QStringLiteral("Show keyboard shortcuts")));
        // The key presses go to the active window, so the test waits until the help dialog is
        // active. While it is active, Ctrl+K does not open the palette.
        QVERIFY(QTest::qWaitForWindowActive(help));
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!palette()->isOpen());
        // Esc is sent straight to the dialog. Once it closes, the keyboard no longer hands the
        // dialog out.
        QTest::keyClick(help, Qt::Key_Escape);
        QTRY_VERIFY(!s->keyboard()->shortcutsDialog());
    }

    // A widget that binds the keys itself keeps them: the rich-text editor's Ctrl+K is its link.
    void editorKeepsItsOwnKeys()
    {
        // The factory replaces the dashboard with a page holding a plain button and the rich-text
        // editor. The pointers are captured by reference, so they point at the widgets of
        // whichever page the factory built last. cleanup() removes the factory.
        RichTextEditorWidget *editor = nullptr;
        QPushButton *button = nullptr;
        DesktopShell::setScreenFactory(NavSection::dashboard, [&](DesktopShell *, const Organization &) {
            auto *page = new QWidget;
            auto *column = new QVBoxLayout(page);
            button = new QPushButton(QStringLiteral("Plain button"));
            editor = new RichTextEditorWidget(QString(), [](const QString &) {}, false, QStringLiteral("Describe"), 200);
            column->addWidget(button);
            column->addWidget(editor);
            return page;
        });
        DesktopShell *s = start();
        // A non-null editor shows that the shell built its dashboard through the factory.
        QVERIFY(s && editor);
        QTRY_VERIFY(editor->isVisible());
        editor->textArea()->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textArea()));
        // Inside the editor, Ctrl+K stays with the editor and does not open the palette.
        type(QStringLiteral("see docs"));
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(!palette()->isOpen());
        // The editor's link dialog is looked for at once and then for up to 2 s. If it appears, it
        // is rejected and the window activated again. If it never appears, the test goes on
        // without it.
        if (QDialog *link = shownDialog(QStringLiteral("LinkDialog")); link || QTest::qWaitFor([] { return shownDialog(QStringLiteral("LinkDialog")); }, 2000)) {
            shownDialog(QStringLiteral("LinkDialog"))->reject();
            QTRY_VERIFY(!shownDialog(QStringLiteral("LinkDialog")));
            reactivate();
        }
        // Either way, the focus must end up in the editor's text area before the next key is
        // pressed.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(editor->textArea()));
        press(Qt::Key_2, Qt::ControlModifier);   // keys the editor does not bind still work there
        QCOMPARE(s->currentSection(), NavSection::chat);

        // Back on the dashboard, the test waits until the button is visible before focusing it.
        press(Qt::Key_1, Qt::ControlModifier);
        QTRY_VERIFY(button && button->isVisible());
        button->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
        // From an ordinary widget, Ctrl+K opens the palette, and Esc hands the focus back to that
        // widget.
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(palette()->isOpen());
        press(Qt::Key_Escape);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(button));
    }
};

VELMORA_TEST_MAIN(TestPalette)
#include "tst_palette.moc"
