// Sign-in from start-up to the shell against a scripted backend: the splash's session check, the
// address and code screens with their busy states, errors and navigation, and the registration link.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/SplashScreen.h"
#include "screens/VerifyScreen.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/GradientBackground.h"
#include "widgets/SnackBar.h"

namespace {
const QString kOtpPath = QStringLiteral("/api/v1/auth/request-otp/");
const QString kVerifyPath = QStringLiteral("/api/v1/auth/verify-otp/");
const QString kMePath = QStringLiteral("/api/v1/auth/me/");
// Put into the configuration by initTestCase, and compared with the URL the opener receives.
const QString kRegistration = QStringLiteral("https://velmora.example/auth/register");
// Port 1 on the local machine, where requests cannot connect. This is how "backend unreachable"
// cases are produced.
const QString kUnreachable = QStringLiteral("http://127.0.0.1:1/api/v1");

// Never supplies a start-up link, so the app always begins on the splash. send lets a test deliver
// a link later.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
    void send(const QUrl &u) { Q_EMIT linkReceived(u); }
};

// Records every URL it is asked to open and answers with the fixed succeeds value. This lets both
// the opened and the failed case be checked.
class FakeUrlOpener : public UrlOpener
{
public:
    explicit FakeUrlOpener(bool succeeds) : succeeds(succeeds) {}
    bool succeeds;
    QList<QUrl> opened;
    QCoro::Task<bool> launchUrl(QUrl url) override
    {
        opened << url;
        co_return succeeds;
    }
};

// Parses the recorded body. A body that is not a JSON object gives an empty object, so a
// comparison fails instead of crashing.
QJsonObject jsonBody(const RecordedRequest &r)
{
    return QJsonDocument::fromJson(r.body).object();
}
} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    AppConfig savedConfig;
    std::unique_ptr<VelmoraAppState> app;
    std::unique_ptr<Navigator> nav;
    QStringList pageLog;   // class names of the pages shown, in order
    QList<int> depthLog;   // the stack's depth as each of them was shown

    AuthService auth() const { return AuthService(apiBaseUrl()); }
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

    // Changes only the REST base. init puts the saved configuration back before the next test.
    void useBackend(const QString &base)
    {
        AppConfig c = AppConfig::current();
        c.apiBaseUrl = base;
        AppConfig::setCurrent(c);
    }

    void logPages(Navigator *n)
    {
        // Records the class name and the stack depth at every page change. this is the context
        // object, so the connection ends when either side is destroyed.
        connect(n, &Navigator::currentPageChanged, this, [this, n](QWidget *page) {
            pageLog << QString::fromLatin1(page->metaObject()->className());
            depthLog << n->depth();
        });
    }

    // The real root view, starting on the splash.
    void startApp()
    {
        // A FakeDeepLinks is registered, so tests can reach it through Platform::deepLinks and
        // send links.
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        // The splash is already current when create returns and so emits no change. It is logged
        // by hand to put it at index 0.
        pageLog << QString::fromLatin1(app->navigator()->currentPage()->metaObject()->className());
        logPages(app->navigator());
        app->resize(1100, 750);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    }

    // The login screen as the only page.
    LoginScreen *openLogin()
    {
        // A bare navigator with the login screen as its only page, so depth 1 means nothing was
        // pushed. Animations are off so page changes land without delay.
        nav = std::make_unique<Navigator>();
        nav->setAnimationsEnabled(false);
        logPages(nav.get());
        auto *login = new LoginScreen;
        nav->replaceAll(login);
        nav->resize(1100, 750);
        nav->show();
        // Made active so that key clicks reach the focused field. Returns null if the window never
        // appears.
        QApplication::setActiveWindow(nav.get());
        if (!QTest::qWaitForWindowExposed(nav.get()))
            return nullptr;
        return login;
    }

    AdaptiveTextField *field(QWidget *screen, const QString &name)
    {
        return findByAccessibleName<AdaptiveTextField>(screen, name);
    }
    AdaptiveButton *button(QWidget *screen, const QString &label)
    {
        return findByAccessibleName<AdaptiveButton>(screen, label);
    }
    // Empty when no snack bar is showing, so tests can compare against an empty string for
    // "nothing shown".
    QString snackText()
    {
        SnackBar *bar = SnackBar::current(nav.get());
        return bar ? bar->text() : QString();
    }
    template<class T>
    T *current()
    {
        return qobject_cast<T *>(nav->currentPage());
    }

    // Types the address on the login screen and waits for the code screen.
    VerifyScreen *reachVerify(const QString &typed = QStringLiteral("ada@example.com"))
    {
        server.on("POST", kOtpPath, Response::json(200, R"({"message":"OTP sent"})"));
        // For the shell that follows an accepted code.
        server.on("GET", kMePath, Response::json(200, R"({"data":{"id":"u1","email":"ada@example.com"}})"));
        LoginScreen *login = openLogin();
        if (!login)
            return nullptr;
        QTest::keyClicks(field(login, QStringLiteral("Email address")), typed);
        QTest::mouseClick(button(login, QStringLiteral("Continue with Email")), Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return current<VerifyScreen>() != nullptr; }))
            return nullptr;
        return current<VerifyScreen>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        savedConfig = AppConfig::current();
        savedConfig.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
        // Gives the Register link a known target to compare against.
        savedConfig.webRegistrationUrl = kRegistration;
        AppConfig::setCurrent(savedConfig);
    }

    void init()
    {
        // Undoes any useBackend change from the previous test. The token is then cleared so every
        // test starts signed out.
        AppConfig::setCurrent(savedConfig);
        server.clearRoutes();
        server.clearRequests();
        pageLog.clear();
        depthLog.clear();
        QVERIFY(runTask(auth().clearToken()).ok());
    }

    void cleanup()
    {
        // The views are destroyed before the deferred deletions are flushed and Platform::reset
        // drops the fakes.
        app.reset();
        nav.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();   // pushers of removed pages resume with their null result
        Platform::reset();
        AppConfig::setCurrent(savedConfig);
    }

    // ---- splash ----

    void splashDecides_data()
    {
        QTest::addColumn<QString>("token");     // empty: none stored
        QTest::addColumn<int>("status");        // of GET /auth/me/; 0: backend unreachable
        QTest::addColumn<QString>("next");      // the page that replaces the splash
        QTest::addColumn<bool>("tokenKept");
        // A 500 counts like a refusal and removes the token. An unreachable backend keeps the
        // token and opens the shell.
        QTest::newRow("no token: login") << "" << 200 << "LoginScreen" << false;
        QTest::newRow("accepted: shell") << "good" << 200 << "DesktopShell" << true;
        QTest::newRow("500: token removed, login") << "good" << 500 << "LoginScreen" << false;
        QTest::newRow("401: token removed, login") << "good" << 401 << "LoginScreen" << false;
        QTest::newRow("unreachable: shell") << "good" << 0 << "DesktopShell" << true;
    }
    void splashDecides()
    {
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, next);
        QFETCH(bool, tokenKept);
        if (!token.isEmpty())
            QVERIFY(runTask(auth().saveToken(token)).ok());
        // The route is always installed, and its body depends on the status. When status is 0 the
        // base is switched away and the route is never reached.
        server.on("GET", kMePath,
                  Response::json(status, status == 200 ? R"({"data":{"id":"u1","email":"ada@example.com"}})"
                                                       : R"({"error":"nope"})"));
        if (status == 0)
            useBackend(kUnreachable);

        QElapsedTimer clock;
        clock.start();
        startApp();
        QVERIFY(qobject_cast<SplashScreen *>(app->navigator()->currentPage()));
        // At 1.5 s the splash must still be current, with no request sent yet.
        QTest::qWait(1500);
        QVERIFY(qobject_cast<SplashScreen *>(app->navigator()->currentPage()));
        QCOMPARE(server.count("GET", kMePath), 0);   // nothing asked before the two seconds

        // Waits for the page that replaces the splash, then checks that its arrival fell between
        // kDelayMs and 4 s after start.
        QTRY_VERIFY_WITH_TIMEOUT(pageLog.size() >= 2, 5000);
        // About two seconds: not before, and not much after.
        QVERIFY2(clock.elapsed() >= SplashScreen::kDelayMs && clock.elapsed() < 4000, QByteArray::number(clock.elapsed()));
        QCOMPARE(pageLog.at(0), QStringLiteral("SplashScreen"));
        QCOMPARE(pageLog.at(1), next);
        // The splash asks once; a shell that has taken over may already be asking on its own.
        const int asked = token.isEmpty() || status == 0 ? 0 : 1;
        if (next == QLatin1String("DesktopShell"))
            QVERIFY(server.count("GET", kMePath) >= asked);
        else
            QCOMPARE(server.count("GET", kMePath), asked);
        // The header can only be checked when the server actually received the request.
        if (!token.isEmpty() && status != 0)
            QCOMPARE(server.requests("GET", kMePath).first().header("Authorization"), QByteArray("Bearer good"));
        // Put back before reading, so storedToken's AuthService uses the same base as in init.
        AppConfig::setCurrent(savedConfig);
        QCOMPARE(storedToken(), tokenKept ? std::optional<QString>(token) : std::nullopt);
    }

    // Once something else has replaced the splash, its check does nothing more.
    void splashCheckStopsWhenReplaced()
    {
        QVERIFY(runTask(auth().saveToken(QStringLiteral("good"))).ok());
        // Were the splash still checking, it would put a second shell in place of this one.
        server.on("GET", kMePath, Response::json(200, R"({"data":{"id":"u1","email":"ada@example.com"}})"));
        startApp();
        // startApp registered a FakeDeepLinks, so the cast matches the object Platform holds.
        auto *links = static_cast<FakeDeepLinks *>(Platform::deepLinks());
        QSignalSpy handled(app.get(), &VelmoraAppState::deepLinkHandled);
        // The chat link replaces the splash with a shell before the splash's delay ends.
        links->send(QUrl(QStringLiteral("velmora://chat")));
        QTRY_VERIFY(handled.count() == 1);
        QPointer<QWidget> shell = app->navigator()->currentPage();
        QVERIFY(qobject_cast<DesktopShell *>(shell));
        // Waits past the splash delay with a margin, so a check that still ran would have replaced
        // the shell by now.
        QTest::qWait(SplashScreen::kDelayMs + 600);
        QVERIFY(shell);
        QVERIFY(app->navigator()->currentPage() == shell.data());
        // Exactly two pages were ever shown, so no second shell was pushed.
        QCOMPARE(pageLog, QStringList({"SplashScreen", "DesktopShell"}));
    }

    // ---- login ----

    void loginView()
    {
        LoginScreen *login = openLogin();
        QVERIFY(login);
        for (const char *text : {"Welcome to Velmora", "Sign in to your workspace to continue", "Email address",
                                 "Don't have an account?"})
            QVERIFY2(findByText<QLabel>(login, QString::fromLatin1(text)), text);
        auto *email = field(login, QStringLiteral("Email address"));
        QVERIFY(email);
        QVERIFY(email->placeholderText().contains(QLatin1Char('@')));
        QCOMPARE(email->keyboardType(), AdaptiveTextField::KeyboardType::emailAddress);
        QVERIFY(button(login, QStringLiteral("Continue with Email")));
        QVERIFY(findByAccessibleName<QPushButton>(login, QStringLiteral("Register")));
        QVERIFY(login->findChild<GradientBackground *>());
        auto *card = login->findChild<QFrame *>(QStringLiteral("AuthCard"));
        // The card stays at most 420 px wide in a 1100 px window.
        QVERIFY(card && card->width() <= 420);
    }

    void invalidAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("empty") << "";
        // Blanks count as empty, so the address must be trimmed before it is validated.
        QTest::newRow("blanks") << "   ";
        QTest::newRow("no at sign") << "ada.example.com";
    }
    void invalidAddressSendsNothing()
    {
        QFETCH(QString, typed);
        server.on("POST", kOtpPath, Response::json(200, "{}"));
        LoginScreen *login = openLogin();
        QTest::keyClicks(field(login, QStringLiteral("Email address")), typed);
        QTest::mouseClick(button(login, QStringLiteral("Continue with Email")), Qt::LeftButton);
        // Checked straight after the click, because validation happens without any request.
        QCOMPARE(snackText(), QStringLiteral("Please enter a valid email address"));
        // Gives any stray request time to reach the server before confirming that none did.
        QTest::qWait(100);
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(nav->depth(), 1);
        QVERIFY(!login->isBusy());
    }

    void requestsCodeForTrimmedAddress_data()
    {
        QTest::addColumn<bool>("withReturn");
        QTest::newRow("button") << false;
        QTest::newRow("Return in the field") << true;
    }
    void requestsCodeForTrimmedAddress()
    {
        QFETCH(bool, withReturn);
        server.on("POST", kOtpPath, Response::json(200, R"({"message":"OTP sent"})"));
        LoginScreen *login = openLogin();
        auto *email = field(login, QStringLiteral("Email address"));
        // Spaces on both sides. Both the code screen and the request body must show the trimmed
        // address.
        QTest::keyClicks(email, QStringLiteral("  ada@example.com  "));
        if (withReturn)
            QTest::keyClick(email, Qt::Key_Return);
        else
            QTest::mouseClick(button(login, QStringLiteral("Continue with Email")), Qt::LeftButton);
        QTRY_VERIFY(current<VerifyScreen>());
        QCOMPARE(current<VerifyScreen>()->email(), QStringLiteral("ada@example.com"));
        QCOMPARE(nav->depth(), 2);   // pushed over the login screen
        QCOMPARE(server.count("POST", kOtpPath), 1);
        const RecordedRequest r = server.requests("POST", kOtpPath).first();
        QCOMPARE(jsonBody(r), QJsonObject({{"email", "ada@example.com"}}));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // No Authorization header, because init cleared the token and requesting a code needs
        // none.
        QVERIFY(!r.hasHeader("Authorization"));
        QVERIFY(!login->isBusy());
        QVERIFY(email->isEnabled());
    }

    void refusedRequestShowsError_data()
    {
        QTest::addColumn<int>("status");   // 0: backend unreachable
        QTest::addColumn<QByteArray>("body");
        // For example, the 400 row expects "Exception: " followed by the error member's text. A
        // body without that member, or one that is not JSON, gives the fixed fallback.
        QTest::addColumn<QString>("message");   // empty: any "Exception: " text
        QTest::newRow("error member") << 400 << QByteArray(R"({"error":"No account for this address"})")
                                      << "Exception: No account for this address";
        QTest::newRow("no error member") << 429 << QByteArray(R"({"detail":"slow down"})") << "Exception: Failed to send OTP";
        QTest::newRow("not JSON") << 500 << QByteArray("<html>oops</html>") << "Exception: Failed to send OTP";
        QTest::newRow("unreachable") << 0 << QByteArray() << "";
    }
    void refusedRequestShowsError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        if (status == 0)
            useBackend(kUnreachable);
        else
            server.on("POST", kOtpPath, Response::text(status, body, body.startsWith('{') ? "application/json" : "text/html"));
        LoginScreen *login = openLogin();
        QTest::keyClicks(field(login, QStringLiteral("Email address")), QStringLiteral("ada@example.com"));
        QTest::mouseClick(button(login, QStringLiteral("Continue with Email")), Qt::LeftButton);
        QTRY_VERIFY(!snackText().isEmpty());
        if (message.isEmpty())
            QVERIFY2(snackText().startsWith(QStringLiteral("Exception: ")), qPrintable(snackText()));
        else
            QCOMPARE(snackText(), message);
        QTRY_VERIFY(!login->isBusy());
        QVERIFY(field(login, QStringLiteral("Email address"))->isEnabled());
        QCOMPARE(nav->depth(), 1);
    }

    void busyBlocksReturnAndButton()
    {
        // The 1200 ms delay keeps the screen busy long enough to try submitting again.
        server.on("POST", kOtpPath, Response::json(200, "{}").withDelay(1200));
        LoginScreen *login = openLogin();
        auto *email = field(login, QStringLiteral("Email address"));
        auto *go = button(login, QStringLiteral("Continue with Email"));
        QTest::keyClicks(email, QStringLiteral("ada@example.com"));
        QTest::keyClick(email, Qt::Key_Return);
        // Checked immediately after Return, so the busy state is set before the request finishes.
        QVERIFY(login->isBusy());
        QVERIFY(!email->isEnabled());
        QVERIFY(go->isLoading() && !go->isEnabled());
        QVERIFY(go->spinner()->isVisible());
        // Waits until the first request has arrived, so the following attempts happen while it is
        // in flight.
        QVERIFY(server.waitForRequests(1));
        // Return, a mouse click and a programmatic click each try to submit again. Only one
        // request may result.
        QTest::keyClick(email, Qt::Key_Return);
        QTest::mouseClick(go, Qt::LeftButton);
        go->click();
        QTRY_VERIFY_WITH_TIMEOUT(current<VerifyScreen>(), 5000);
        QCOMPARE(server.count("POST", kOtpPath), 1);
        QVERIFY(!login->isBusy());
        QVERIFY(!go->isLoading());
    }

    void registerOpensTheWebPage_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("opened") << true;
        QTest::newRow("cannot be opened") << false;
    }
    void registerOpensTheWebPage()
    {
        QFETCH(bool, opens);
        auto opener = std::make_unique<FakeUrlOpener>(opens);
        FakeUrlOpener *fake = opener.get();
        Platform::registerUrlOpener(std::move(opener));
        LoginScreen *login = openLogin();
        // Only the failed open prints this debug line. QTest fails the test if the expected
        // message does not appear.
        if (!opens)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Could not launch ") + kRegistration));
        QTest::mouseClick(findByAccessibleName<QPushButton>(login, QStringLiteral("Register")), Qt::LeftButton);
        QTRY_COMPARE(fake->opened.size(), 1);
        QCOMPARE(fake->opened.first(), QUrl(kRegistration));
        // Lets any snack bar that would appear get shown before checking that none did.
        QCoreApplication::processEvents();
        QCOMPARE(snackText(), QString());   // the user sees nothing either way
        QCOMPARE(server.requests().size(), 0);
    }

    // ---- verify ----

    void verifyView()
    {
        VerifyScreen *verify = reachVerify();
        QVERIFY(verify);
        for (const char *text : {"Check your email", "We sent a 6-digit code to", "ada@example.com", "Verification code"})
            QVERIFY2(findByText<QLabel>(verify, QString::fromLatin1(text)), text);
        QVERIFY(findByText<QLabel>(verify, QStringLiteral("ada@example.com"))->font().bold());
        auto *code = field(verify, QStringLiteral("Verification code"));
        QVERIFY(code);
        QCOMPARE(code->placeholderText(), QStringLiteral("000000"));
        QCOMPARE(code->maxLength(), 6);
        QCOMPARE(code->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QCOMPARE(code->keyboardType(), AdaptiveTextField::KeyboardType::number);
        QVERIFY(code->font().letterSpacing() > 0);
        // The code field's font is larger than the screen's font.
        QVERIFY(QFontInfo(code->font()).pixelSize() > QFontInfo(verify->font()).pixelSize());
        QTRY_COMPARE(QApplication::focusWidget(), code);   // focused when the screen opens
        QVERIFY(button(verify, QStringLiteral("Verify OTP")));
        // Only a back chevron over the page.
        auto *back = findByAccessibleName<QToolButton>(verify, QStringLiteral("Back"));
        QVERIFY(back && back->isVisible());
        // The back chevron sits within 20 px of the top edge of the screen.
        QVERIFY(back->mapTo(verify, QPoint(0, 0)).y() < 20);
    }

    void codeLength_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent");   // empty: refused without a request
        QTest::newRow("five characters") << "12345" << "";
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("six digits") << "123456" << "123456";
        QTest::newRow("six letters") << "abcdef" << "abcdef";
        // maxLength 6 drops the seventh digit, so the first six are sent. Letters are accepted as
        // well.
        QTest::newRow("seventh is not taken") << "1234567" << "123456";
    }
    void codeLength()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        server.on("POST", kVerifyPath, Response::json(200, R"({"data":{"access_token":"tok-1"}})"));
        VerifyScreen *verify = reachVerify();
        QVERIFY(verify);
        auto *code = field(verify, QStringLiteral("Verification code"));
        QTest::keyClicks(code, typed);
        QTest::keyClick(code, Qt::Key_Return);   // Return submits
        if (sent.isEmpty()) {
            QCOMPARE(snackText(), QStringLiteral("Please enter a valid 6-digit OTP"));
            QTest::qWait(100);
            QCOMPARE(server.count("POST", kVerifyPath), 0);
            QCOMPARE(current<VerifyScreen>(), verify);
            return;
        }
        // Waits for the shell in the log rather than for the current page, which is enough to know
        // the code was accepted.
        QTRY_VERIFY(pageLog.contains(QStringLiteral("DesktopShell")));
        QCOMPARE(server.count("POST", kVerifyPath), 1);
        QCOMPARE(jsonBody(server.requests("POST", kVerifyPath).first()), QJsonObject({{"email", "ada@example.com"}, {"otp", sent}}));
    }

    void acceptedCodeLeavesNoWayBack()
    {
        // The 600 ms delay leaves time to check the busy state and the ignored Return.
        server.on("POST", kVerifyPath, Response::json(200, R"({"data":{"access_token":"tok-1"}})").withDelay(600));
        VerifyScreen *verify = reachVerify();
        QVERIFY(verify);
        auto *code = field(verify, QStringLiteral("Verification code"));
        auto *go = button(verify, QStringLiteral("Verify OTP"));
        QTest::keyClicks(code, QStringLiteral("424242"));
        QTest::mouseClick(go, Qt::LeftButton);
        QVERIFY(verify->isBusy() && !code->isEnabled() && go->isLoading());
        QTest::keyClick(code, Qt::Key_Return);   // ignored while busy
        QTRY_VERIFY(current<DesktopShell>());
        // Counting from the code screen, only the shell follows, with no return to login in
        // between.
        QCOMPARE(pageLog.mid(pageLog.indexOf(QStringLiteral("VerifyScreen"))), QStringList({"VerifyScreen", "DesktopShell"}));
        // Depth 1 when the shell appeared, so the shell replaced the whole stack rather than being
        // pushed.
        QCOMPARE(depthLog.constLast(), 1);   // the whole stack was replaced
        QCOMPARE(server.count("POST", kVerifyPath), 1);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(current<DesktopShell>()->initialSection(), std::nullopt);
        QCOMPARE(nav->depth(), 1);
        // pop at depth 1 leaves the shell in place.
        nav->pop();
        QCOMPARE(nav->depth(), 1);
        QVERIFY(current<DesktopShell>());
        // Removed pages may only have been scheduled for deletion, so they are flushed before
        // checking that they are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(nav->findChildren<LoginScreen *>().isEmpty());
        QVERIFY(nav->findChildren<VerifyScreen *>().isEmpty());
    }

    void refusedCodeShowsTheAnswer()
    {
        const QByteArray body = R"({"error":"Invalid or expired code"})";
        server.on("POST", kVerifyPath, Response::json(400, body));
        VerifyScreen *verify = reachVerify();
        QVERIFY(verify);
        auto *code = field(verify, QStringLiteral("Verification code"));
        QTest::keyClicks(code, QStringLiteral("000001"));
        QTest::mouseClick(button(verify, QStringLiteral("Verify OTP")), Qt::LeftButton);
        // The message carries the raw response body after "Invalid OTP: ".
        QTRY_COMPARE(snackText(), QStringLiteral("Exception: Invalid OTP: ") + QString::fromUtf8(body));
        QTRY_VERIFY(!verify->isBusy());
        QVERIFY(code->isEnabled());
        QCOMPARE(current<VerifyScreen>(), verify);
        QCOMPARE(storedToken(), std::nullopt);
    }

    void backShowsLoginWithTheAddress()
    {
        // The address is typed with spaces. The login screen must still hold exactly what was
        // typed.
        VerifyScreen *verify = reachVerify(QStringLiteral(" ada@example.com "));
        QVERIFY(verify);
        QTest::mouseClick(findByAccessibleName<QToolButton>(verify, QStringLiteral("Back")), Qt::LeftButton);
        QTRY_VERIFY(current<LoginScreen>());
        QCOMPARE(nav->depth(), 1);
        auto *email = field(current<LoginScreen>(), QStringLiteral("Email address"));
        QCOMPARE(email->text(), QStringLiteral(" ada@example.com "));
        QVERIFY(email->isEnabled());
        QVERIFY(!current<LoginScreen>()->isBusy());
    }
};

VELMORA_TEST_MAIN(TestSignIn)
#include "tst_signin.moc"
