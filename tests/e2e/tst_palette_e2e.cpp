// The command palette against the real velmora-server with its demo data, by keys alone: signed in
// through the real screens, Ctrl+K lists the seeded projects, issues and chat rooms, and Enter
// opens a project's page, an issue's detail and a room with the focus in its composer.
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "platform/Platform.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/chat/MessageComposer.h"
#include "screens/issues/IssueDetailModal.h"
#include "screens/palette/ShellKeyboard.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/CommandPalette.h"

using namespace e2e;

namespace {
// Reports no initial link; signIn registers it before the client is created, so the client starts
// without one.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};
} // namespace

class TestPaletteE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    // Created in signIn; until then shell() is nullptr and the later slots stop with their own
    // message.
    std::unique_ptr<VelmoraAppState> app;

    // The navigator's first page, not the current one, so the shell is still found while a project
    // page is pushed above it.
    DesktopShell *shell() const { return app ? qobject_cast<DesktopShell *>(app->navigator()->pages().value(0)) : nullptr; }
    CommandPalette *palette() const { return shell()->keyboard()->palette(); }
    QString current() const
    {
        const std::optional<PaletteEntry> e = palette()->currentEntry();
        return e ? e->accessibleName() : QString();
    }

    // On failure QVERIFY returns only from this helper; the calling slot goes on with the failure
    // already recorded.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QVERIFY(pressKey(key, modifiers)); }

    // Ctrl+K, the query typed, and the wait for `entry` to be the current row.
    void search(const QString &query, const QString &entry)
    {
        // The shortcut must both open the palette and move the focus into its search field, where
        // the query is typed next.
        press(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(palette()->isOpen());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(palette()->field()));
        QTest::keyClicks(palette()->field(), query);
        // Waits for the highlighted row to match exactly, e.g. "random" must bring "Chat room:
        // random" to the top; a timeout reports the row that was current.
        QVERIFY2(waitUntil([&] { return current() == entry; }, kWait), qPrintable(current()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        AppSettings::instance().resetToDefaults();
    }

    void cleanupTestCase()
    {
        closeClient(app);
        server.stop();
    }

    // Runs first among the test slots, as they run in declaration order; the three palette slots
    // need the signed-in shell it leaves.
    void signIn()
    {
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(app->navigator(), QStringLiteral("owner@example.com"), QString::fromLatin1(ServerProcess::otpCode)));
        // Later key presses need an active window, so activation is requested and awaited after
        // the sign-in screens.
        app->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
    }

    // Enter pushes the project's overview above the shell; the slot pops it so the next slot
    // starts at the shell.
    void enterOpensASeededProject()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        search(QStringLiteral("website redesign"), QStringLiteral("Project: Website Redesign"));
        press(Qt::Key_Return);
        QVERIFY(!palette()->isOpen());
        ProjectOverviewScreen *overview = nullptr;
        // The assignment inside the lambda keeps the page last seen, so overview is set once the
        // wait succeeds.
        QVERIFY(waitUntil([&] { return (overview = qobject_cast<ProjectOverviewScreen *>(app->navigator()->currentPage())); }, kWait));
        QCOMPARE(overview->project().name, QStringLiteral("Website Redesign"));
        QVERIFY(waitUntil([&] { return !overview->isLoading(); }, kWait));
        QCOMPARE(shell()->currentSection(), NavSection::projects);
        app->navigator()->pop();
        QVERIFY(waitUntil([&] { return app->navigator()->currentPage() == shell(); }, kWait));
    }

    void enterOpensASeededIssue()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        search(QStringLiteral("crash on start"), QStringLiteral("Issue: Crash on start with an empty cache"));
        press(Qt::Key_Return);
        IssueDetailModal *detail = nullptr;
        QVERIFY(waitUntil([&] { return (detail = topLevel<IssueDetailModal>()) && detail->isVisible(); }, kWait));
        QVERIFY(waitUntil([&] { return !detail->isLoading() && detail->issue(); }, kWait));
        QCOMPARE(detail->issue()->title, QStringLiteral("Crash on start with an empty cache"));
        press(Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !detail->isVisible(); }, kWait));
        app->activateWindow();   // the offscreen platform does not hand the activation back itself
        QVERIFY(QTest::qWaitForWindowActive(app.get()));
    }

    void enterOpensASeededRoom()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        search(QStringLiteral("random"), QStringLiteral("Chat room: random"));
        press(Qt::Key_Return);
        // Checked without a wait, so the section must already be chat once the Enter press has
        // been handled.
        QCOMPARE(shell()->currentSection(), NavSection::chat);
        auto *chat = qobject_cast<ChatScreen *>(shell()->content());
        QVERIFY(chat);
        // The room screen may not exist yet after the switch; it must appear and finish loading
        // before its messages and focus are checked.
        QVERIFY(waitUntil([&] { return chat->roomScreen() && !chat->roomScreen()->isLoading(); }, kWait));
        QCOMPARE(chat->selectedRoom()->name, QStringLiteral("random"));
        QVERIFY(!chat->roomScreen()->messages().isEmpty());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(chat->roomScreen()->composer()->field()));
    }
};

VELMORA_TEST_MAIN(TestPaletteE2e)
#include "tst_palette_e2e.moc"
