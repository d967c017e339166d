// The root view: deep links (with the checked sign-in link), themes over an open page stack,
// the navigator, the main window and the second-launch hand-over.
#include <QDialog>
#include <QFileOpenEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QTest>

#include "MainWindow.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"
#include "platform/PlatformException.h"
#include "screens/DesktopShell.h"
#include "screens/SplashScreen.h"

namespace {
// Stands in for the platform's link source: getInitialLink yields whatever initial holds, or
// throws PlatformException when failInitial is set, and send emits linkReceived as a link arriving
// while the app runs.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    // Set before the fake is registered; std::nullopt means the app starts without a link.
    std::optional<QUrl> initial;
    bool failInitial = false;
    // The throw sits inside the coroutine body, so the exception reaches whoever awaits the task
    // rather than the code that creates it.
    QCoro::Task<std::optional<QUrl>> getInitialLink() override
    {
        if (failInitial)
            throw PlatformException(QStringLiteral("no initial link service"));
        co_return initial;
    }
    // Used by deliver and by the confirmation test, which must send without waiting for
    // deepLinkHandled.
    void send(const QUrl &u) { Q_EMIT linkReceived(u); }
};
} // namespace

// Drives the whole root against a local TestHttpServer, whose /auth/me/ answer decides which link
// tokens pass; each test builds a fresh root through startApp, and cleanup tears it and the
// platform registrations down again.
class TestVelmoraApp : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Non-owning: startApp moves the fake itself into Platform, so this pointer is only usable
    // until cleanup calls Platform::reset.
    FakeDeepLinks *links = nullptr;
    // Destroyed first in cleanup, before leftover dialogs are flushed and the platform is reset.
    std::unique_ptr<VelmoraAppState> app;

    // Built anew on every call from the current config, so a changed apiBaseUrl takes effect at
    // once.
    AuthService auth() const { return AuthService(AppConfig::current().apiBaseUrl); }
    // Collapses two cases into std::nullopt: a task that yields no value and a store that holds no
    // token.
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

    // The fake is registered before the root is created; the fixed 1200 by 800 size and the wait
    // for exposure mean pages are shown before the test starts acting.
    void startApp(std::optional<QUrl> initial = std::nullopt, bool failInitial = false)
    {
        auto fake = std::make_unique<FakeDeepLinks>();
        fake->initial = initial;
        fake->failInitial = failInitial;
        // Taken before the move, because fake is empty once std::move hands it to Platform.
        links = fake.get();
        Platform::registerDeepLinks(std::move(fake));
        app.reset(VelmoraApp::create());
        app->resize(1200, 800);
        app->show();
        // A failure here returns only from startApp; the calling test carries on, though it is
        // already marked failed.
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    }

    // Delivers a link and waits until the root has dealt with it.
    void deliver(const QUrl &link)
    {
        // The spy is attached before send, so an emission that happens during send itself is still
        // counted; one handled signal must arrive within five seconds.
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        links->send(link);
        QTRY_VERIFY_WITH_TIMEOUT(handled.count() == 1, 5000);
    }

    Navigator *nav() const { return app->navigator(); }
    // qobject_cast yields nullptr when the top page is anything else, which is how tests assert
    // that no shell was shown.
    DesktopShell *shell() const { return qobject_cast<DesktopShell *>(nav()->currentPage()); }

private Q_SLOTS:
    // Runs once: points the app's API at the local server and answers /auth/me/ with 200 for the
    // bearer tokens good and other and 401 for any other header, so only those two tokens pass a
    // link check.
    void initTestCase()
    {
        QVERIFY(server.listen());
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
        AppConfig::setCurrent(c);
        server.onHandler("GET", "/api/v1/auth/me/", [](const RecordedRequest &r) {
            const QByteArray a = r.header("Authorization");
            if (a == "Bearer good" || a == "Bearer other")
                return Response::json(200, R"({"data":{"id":"u1","email":"ada@example.com"}})");
            return Response::json(401, R"({"error":"Invalid token"})");
        });
    }

    // Runs before each test so every test starts signed out with default settings: the token is
    // cleared, the four appearance keys are removed from the preference store and the in-memory
    // settings are reset as well.
    void init()
    {
        QVERIFY(runTask(auth().clearToken()).ok());
        for (const char *k : {AppSettings::compactModeKey, AppSettings::showAvatarsKey, AppSettings::animationsKey,
                              AppSettings::themeModeKey})
            Platform::preferences()->remove(QString::fromLatin1(k));
        AppSettings::instance().resetToDefaults();
    }

    // Order matters here: the root goes first, then any dialog still open, such as an unanswered
    // confirmation, is queued for deletion and the deferred deletes are flushed; the platform
    // registrations are dropped only at the very end.
    void cleanup()
    {
        app.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();   // pages' pushers resume with their null result
        Platform::reset();
    }

    // A fresh root holds exactly one page, the splash screen, and appKey refers to this same root.
    void startsOnSplash()
    {
        startApp();
        QCOMPARE(nav()->depth(), 1);
        QVERIFY(qobject_cast<SplashScreen *>(nav()->currentPage()));
        QCOMPARE(VelmoraApp::appKey().data(), app.get());
    }

    // Unknown section names and auth paths other than callback still open the shell on the
    // dashboard, while a callback without a usable token and a link of another scheme are ignored.
    void sectionLinks_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("section");   // -1: the link changes nothing
        QTest::newRow("chat") << "velmora://chat" << int(NavSection::chat);
        QTest::newRow("settings") << "velmora://settings" << int(NavSection::orgSettings);
        QTest::newRow("profile") << "velmora://profile" << int(NavSection::profile);
        QTest::newRow("not a section") << "velmora://nowhere" << int(NavSection::dashboard);
        QTest::newRow("editProfile is not a name") << "velmora://editProfile" << int(NavSection::dashboard);
        QTest::newRow("auth, other path") << "velmora://auth/other" << int(NavSection::dashboard);
        QTest::newRow("callback without token") << "velmora://auth/callback" << -1;
        QTest::newRow("callback with empty token") << "velmora://auth/callback?token=" << -1;
        QTest::newRow("other scheme") << "https://example.com/chat" << -1;
    }
    // The extra page raises the depth to two: an ignored link must leave it there with no shell, a
    // handled one replaces the whole stack by the shell alone; no row may store a token.
    void sectionLinks()
    {
        QFETCH(QString, link);
        QFETCH(int, section);
        startApp();
        nav()->push(new QWidget);   // something to lose
        deliver(QUrl(link));
        if (section < 0) {
            QCOMPARE(nav()->depth(), 2);
            QVERIFY(!shell());
        } else {
            QVERIFY(shell());
            QCOMPARE(int(shell()->currentSection()), section);
            QCOMPARE(nav()->depth(), 1);   // no way back
        }
        QCOMPARE(storedToken(), std::nullopt);
    }

    // clearRequests comes first, so lastRequest is the check made for this link; that check must
    // carry the link's token, and only then is the token stored and the shell opened on the
    // dashboard as the only page.
    void signInLinkIsCheckedBeforeStoring()
    {
        startApp();
        server.clearRequests();
        deliver(QUrl(QStringLiteral("velmora://auth/callback?token=good")));
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer good"));
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("good")));
        QVERIFY(shell());
        QCOMPARE(shell()->currentSection(), NavSection::dashboard);
        QCOMPARE(nav()->depth(), 1);
    }

    // The server answers forged with 401, so the token saved before start stays and the splash is
    // still on top.
    void rejectedLinkTokenKeepsSession()
    {
        QVERIFY(runTask(auth().saveToken(QStringLiteral("current"))).ok());
        startApp();
        deliver(QUrl(QStringLiteral("velmora://auth/callback?token=forged")));
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("current")));
        QVERIFY(qobject_cast<SplashScreen *>(nav()->currentPage()));
    }

    // With the API moved to a base URL the test treats as unreachable, the check cannot succeed,
    // so nothing is stored and no shell opens; the config is put back right after delivery, before
    // the checks that follow.
    void unreachableBackendStoresNothing()
    {
        AppConfig saved = AppConfig::current();
        AppConfig c = saved;
        c.apiBaseUrl = QStringLiteral("http://127.0.0.1:1/api/v1");
        AppConfig::setCurrent(c);
        startApp();
        deliver(QUrl(QStringLiteral("velmora://auth/callback?token=good")));
        AppConfig::setCurrent(saved);
        QCOMPARE(storedToken(), std::nullopt);
        QVERIFY(!shell());
    }

    void differentSessionNeedsConfirmation_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("token");
        QTest::newRow("cancel keeps the session") << "Cancel" << "other";
        QTest::newRow("switch replaces it") << "Switch" << "good";
    }
    // A valid session already holds other, so a link bearing good must ask the user first: Cancel
    // keeps other and shows no shell, Switch stores good and opens the shell.
    void differentSessionNeedsConfirmation()
    {
        QFETCH(QString, button);
        QFETCH(QString, token);
        QVERIFY(runTask(auth().saveToken(QStringLiteral("other"))).ok());
        startApp();
        // A hand-made spy instead of deliver, which would block on deepLinkHandled while that
        // signal only follows the user's answer.
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        links->send(QUrl(QStringLiteral("velmora://auth/callback?token=good")));
        QDialog *dialog = nullptr;
        // Polls the top-level widgets until a visible one carries the confirm dialog's object
        // name, within qWaitFor's default timeout.
        QVERIFY(QTest::qWaitFor([&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("AdaptiveConfirmDialog") && w->isVisible())
                    dialog = qobject_cast<QDialog *>(w);
            return dialog != nullptr;
        }));
        QCOMPARE(handled.count(), 0);   // nothing stored while the user decides
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("other")));
        // Picks the row's button by its text.
        auto *b = findByText<QPushButton>(dialog, button);
        QVERIFY(b);
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(handled.count() == 1, 5000);
        QCOMPARE(storedToken(), std::optional<QString>(token));
        QCOMPARE(shell() != nullptr, token == QLatin1String("good"));
    }

    // The link comes through getInitialLink rather than send; QTRY because the shell appears only
    // once startup has handled it.
    void initialLinkIsHandled()
    {
        startApp(QUrl(QStringLiteral("velmora://chat")));
        QTRY_VERIFY(shell());
        QCOMPARE(shell()->currentSection(), NavSection::chat);
    }

    // getInitialLink throws: the root must log exactly this debug line and still take links sent
    // later, here one to projects.
    void failingInitialLinkIsLoggedAndStreamStays()
    {
        QTest::ignoreMessage(QtDebugMsg, "Failed to receive initial uri");
        startApp(std::nullopt, true);
        deliver(QUrl(QStringLiteral("velmora://projects")));
        QVERIFY(shell());
        QCOMPARE(shell()->currentSection(), NavSection::projects);
    }

    // Only the exact lower-case names light and dark select those modes; a capitalised or unknown
    // name falls back to system.
    void themeModeMapping_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("expected");
        QTest::newRow("light") << "light" << int(ThemeMode::light);
        QTest::newRow("dark") << "dark" << int(ThemeMode::dark);
        QTest::newRow("system") << "system" << int(ThemeMode::system);
        QTest::newRow("capitalised") << "Dark" << int(ThemeMode::system);
        QTest::newRow("anything else") << "sepia" << int(ThemeMode::system);
    }
    void themeModeMapping()
    {
        QFETCH(QString, mode);
        QFETCH(int, expected);
        startApp();
        QVERIFY(runTask(AppSettings::instance().setThemeMode(mode)).ok());
        QCOMPARE(int(app->_themeMode()), expected);
    }

    // A theme change restyles the pages already stacked rather than rebuilding them: the pushed
    // page keeps its identity, its typed text and the depth, while its palette follows the new
    // theme.
    void settingsRestyleInPlaceAndKeepTheStack()
    {
        startApp();
        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("light"))).ok());
        auto *page = new QWidget;
        auto *field = new QLineEdit(page);
        field->setText(QStringLiteral("typed"));
        nav()->push(page);
        // Read after the push, so the page has already been given the light palette.
        const QColor lightWindow = page->palette().color(QPalette::Window);
        QCOMPARE(lightWindow, AppTheme::lightTheme().background);

        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("dark"))).ok());
        QCOMPARE(page->palette().color(QPalette::Window), AppTheme::darkTheme().background);
        QVERIFY(ThemeData::current().dark);
        QVERIFY(runTask(AppSettings::instance().setCompactMode(true)).ok());
        QVERIFY(ThemeData::current().compact);
        QVERIFY(runTask(AppSettings::instance().setAnimationsEnabled(false)).ok());
        QVERIFY(runTask(AppSettings::instance().setShowAvatars(false)).ok());

        QCOMPARE(nav()->depth(), 2);
        QCOMPARE(nav()->currentPage(), page);
        QCOMPARE(field->text(), QStringLiteral("typed"));
        // Compared only once all four settings have changed.
        QCOMPARE(app->identityKey(), QStringLiteral("dark_false_true"));
    }

    // With animations on, a child named ThemeFade exists right after the switch and must be gone
    // within two seconds; with them off no fade is made and a pushed page gets no graphics effect.
    void themeChangeCrossFadesOnlyWithAnimations()
    {
        startApp();
        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("dark"))).ok());
        auto fade = [&] { return app->findChild<QWidget *>(QStringLiteral("ThemeFade")); };
        QVERIFY(fade() != nullptr);   // the picture of the old look, fading out
        QTRY_VERIFY_WITH_TIMEOUT(fade() == nullptr, 2000);

        QVERIFY(runTask(AppSettings::instance().setAnimationsEnabled(false)).ok());
        QVERIFY(runTask(AppSettings::instance().setThemeMode(QStringLiteral("light"))).ok());
        QVERIFY(fade() == nullptr);
        // Pages appear at once.
        auto *page = new QWidget;
        nav()->push(page);
        QCOMPARE(nav()->currentPage(), page);
        QVERIFY(page->graphicsEffect() == nullptr);
    }

    // Uses a stand-alone Navigator: a push is a task that resolves with the value given to pop,
    // pop on the last page does nothing, and replaceAll resolves a pending push with an invalid
    // QVariant.
    void navigatorResults()
    {
        Navigator n;
        n.replaceAll(new QWidget);
        auto *page = new QWidget;
        QVariant result;
        bool done = false;
        // Everything is passed as parameters, not captures: parameters are copied into the
        // coroutine frame, whereas captures would live in the temporary lambda, gone once the call
        // returns.
        auto waiter = [](Navigator *nav, QWidget *p, QVariant *out, bool *flag) -> QCoro::Task<void> {
            *out = co_await nav->push(p);
            *flag = true;
        }(&n, page, &result, &done);
        // Depth two right after the call shows the task ran up to its co_await before returning.
        QCOMPARE(n.depth(), 2);
        n.pop(QStringLiteral("saved"));
        QTRY_VERIFY(done);
        QCOMPARE(result, QVariant(QStringLiteral("saved")));
        QCOMPARE(n.depth(), 1);
        n.pop();   // never the last page
        QCOMPARE(n.depth(), 1);

        done = false;
        auto second = [](Navigator *nav, QVariant *out, bool *flag) -> QCoro::Task<void> {
            *out = co_await nav->push(new QWidget);
            *flag = true;
        }(&n, &result, &done);
        // replaceAll lands while second is still awaiting its push, so the awaiter resumes with an
        // invalid QVariant.
        n.replaceAll(new QWidget);
        QTRY_VERIFY(done);
        QVERIFY(!result.isValid());
        QCOMPARE(n.depth(), 1);
    }

    // The window must have a 1100 by 700 minimum and the app's title, register the platform
    // services in exactly this order, log the Firebase notice, and build its root asynchronously
    // with the splash on top.
    void mainWindow()
    {
        MainWindow window(std::make_unique<FakeDeepLinks>());
        window.show();
        QCOMPARE(window.minimumSize(), QSize(1100, 700));
        QCOMPARE(window.windowTitle(), QStringLiteral("Velmora"));
        QCOMPARE(Platform::registrationOrder(),
                 QStringList({"deep-link receiver", "file picker", "firebase core", "push messaging",
                              "local notifications", "rich-text bridge", "preference store", "url opener"}));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^Firebase not available on this platform: .+"));
        QTRY_VERIFY(window.root() != nullptr);
        QVERIFY(qobject_cast<SplashScreen *>(window.root()->navigator()->currentPage()));
        // The size set before closing must come back in a second window built afterwards.
        window.resize(1300, 900);
        window.close();
        MainWindow again(std::make_unique<FakeDeepLinks>());
        QCOMPARE(again.size(), QSize(1300, 900));   // the last geometry comes back
    }

    // A first instance listens on the local socket; a second process started with a link must pass
    // that link over and then exit with code 0.
    void secondLaunchHandsItsLinkOver()
    {
        LocalSocketDeepLinkReceiver first(std::nullopt);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &DeepLinkReceiver::linkReceived);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // detect_leaks=0 turns off LeakSanitizer's exit-time leak check in the child, so its exit
        // code reflects only the hand-over.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("VELMORA_NO_DESKTOP_ENTRY"), QStringLiteral("1"));
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(VELMORA_BINARY), {QStringLiteral("velmora://chat")});
        // Up to 15 seconds for the link to arrive, and as long again for the process to end.
        QVERIFY(received.wait(15000));
        QCOMPARE(received.at(0).at(0).toUrl(), QUrl(QStringLiteral("velmora://chat")));
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 15000);
        QCOMPARE(second.exitCode(), 0);
    }

    // The receiver is not listening here; sendEvent delivers synchronously, so the count is
    // checked at once: the velmora link is emitted, the https one is not.
    void openEventsCarryLinks()
    {
        // How the system hands a link to a running application on macOS.
        LocalSocketDeepLinkReceiver receiver(std::nullopt);
        QSignalSpy received(&receiver, &DeepLinkReceiver::linkReceived);
        QFileOpenEvent link(QUrl(QStringLiteral("velmora://chat")));
        QCoreApplication::sendEvent(QCoreApplication::instance(), &link);
        QFileOpenEvent other(QUrl(QStringLiteral("https://example.com/")));
        QCoreApplication::sendEvent(QCoreApplication::instance(), &other);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toUrl(), QUrl(QStringLiteral("velmora://chat")));
    }

    // A plain http base URL for a remote host must make the binary stop at start with exit code 2
    // and an error text containing "in the clear".
    void plainHttpRemoteApiRefusedAtStart()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(VELMORA_BINARY), {QStringLiteral("--api-base-url=http://api.example.com/api/v1")});
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 2);
        QVERIFY(p.readAllStandardError().contains("in the clear"));
    }
};

VELMORA_TEST_MAIN(TestVelmoraApp)
#include "tst_velmoraapp.moc"
