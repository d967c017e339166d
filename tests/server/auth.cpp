// Sign-in by one-time code, sessions, profile and avatar, the registration page.

#include "ServerHarness.h"

#include <QtTest>


using namespace vt;

class AuthTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Created only once the server has a port, and reset before the server is terminated.
    std::unique_ptr<Api> api;

private slots:
    void initTestCase() {
        // A fixed code lets tests sign in without reading the console; the two-second lifetime is
        // what anExpiredCodeIsRefused waits out; the 64 KB upload limit is what the oversized
        // avatar in profileNameAndAvatar exceeds to get 413.
        QVERIFY2(server.start({"--otp-code", q(kCode), "--otp-ttl-seconds", "2", "--max-upload-kb", "64"}),
                 qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        // Every later slot signs in as this account, and a failed check in initTestCase stops the
        // run before any test slot.
        QVERIFY(!api->registerUser("ann@example.com", "Ann Able").empty());
    }

    // Runs after every slot: a slot whose own checks pass still fails if the shared client counted
    // any server errors during it.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        // The client is dropped before the server stops, and the server must exit with status 0.
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // Each row sends its body as raw JSON; error is only a prefix, because the reply is checked
    // with startsWith.
    void requestOtpRefusesUnknownAndMalformedAddresses_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown address") << R"({"email":"nobody@example.com"})" << "No account found for nobody@example.com";
        QTest::newRow("not an address") << R"({"email":"nobody"})" << "Enter a valid email address";
        QTest::newRow("missing email") << R"({})" << "\"email\" is required";
        QTest::newRow("email not text") << R"({"email":42})" << "\"email\" must be a string";
    }
    void requestOtpRefusesUnknownAndMalformedAddresses() {
        QFETCH(QString, body);
        QFETCH(QString, error);
        // The body is parsed from the row text rather than built, so a missing key or a number for
        // email reaches the server as written.
        auto r = api->post("/auth/request-otp/", Json::parse(body.toStdString()));
        QCOMPARE(r.status, 400);
        QVERIFY2(q(r.error()).startsWith(error), qPrintable(r.describe()));
    }

    void fixedCodeSignsInAndTheCodeIsPrintedOnTheConsole() {
        // The address is sent padded and mixed-case, yet the console line and the verification
        // both use the trimmed lowercase form, so the server normalises the address before issuing
        // the code.
        auto r = api->post("/auth/request-otp/", {{"email", " Ann@Example.com "}});
        QCOMPARE(r.status, 200);
        // The dot is escaped so only the literal address matches; the slot fails if the line never
        // appears.
        QVERIFY(server.waitForOutput(QRegularExpression("OTP for ann@example\\.com: " + q(kCode))));
        r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", kCode}});
        QCOMPARE(r.status, 200);
        std::string token = str(r.data(), "access_token");
        // 32 bytes in unpadded base64url take ceil(256 / 6) = 43 characters.
        QCOMPARE(token.size(), std::size_t(43));  // 256 bits, base64url
        QCOMPARE(q(str(r.data(), "token_type")), QString("Bearer"));

        auto me = api->get("/auth/me/", token);
        QCOMPARE(me.status, 200);
        QCOMPARE(q(str(me.data(), "email")), QString("ann@example.com"));
        QCOMPARE(q(str(me.data(), "name")), QString("Ann Able"));
        // 36 characters is the length of a UUID in its hyphenated text form.
        QCOMPARE(str(me.data(), "id").size(), std::size_t(36));
        QVERIFY(!str(me.data(), "created_at").empty());
        // The key must be present and null, not missing, while no avatar has been uploaded.
        QVERIFY(me.data().contains("avatar_url") && me.data()["avatar_url"].is_null());

        // A code is good once.
        r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", kCode}});
        QCOMPARE(r.status, 400);
    }

    void fiveWrongAttemptsEndTheCode() {
        QCOMPARE(api->post("/auth/request-otp/", {{"email", "ann@example.com"}}).status, 200);
        // Wrong guesses count down from five: i = 1 leaves 4, i = 4 leaves 1, and the fifth guess,
        // after the loop, ends the code.
        for (int i = 1; i <= 4; ++i) {
            auto r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", "000000"}});
            QCOMPARE(r.status, 400);
            QCOMPARE(q(r.error()), QString("Invalid code; %1 attempt(s) left").arg(5 - i));
        }
        auto r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", "000000"}});
        QCOMPARE(q(r.error()), QString("Invalid code; too many attempts, request a new code"));
        // Even the right code fails now, until a new one is requested.
        r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", kCode}});
        QCOMPARE(r.status, 400);
        // The block holds only for that code: signIn must still yield a token afterwards.
        QVERIFY(!api->signIn("ann@example.com", kCode).empty());
    }

    void aNewRequestKeepsTheFailedAttemptsOfACodeInForce() {
        QCOMPARE(api->post("/auth/request-otp/", {{"email", "ann@example.com"}}).status, 200);
        // Four misses, then a new request: if that request reset the count, the fifth miss would
        // report 4 attempt(s) left, but it must report too many attempts.
        for (int i = 0; i < 4; ++i) api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", "999999"}});
        QCOMPARE(api->post("/auth/request-otp/", {{"email", "ann@example.com"}}).status, 200);
        auto r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", "999999"}});
        QCOMPARE(q(r.error()), QString("Invalid code; too many attempts, request a new code"));
        // Once that code is gone, a new one starts afresh.
        QCOMPARE(api->post("/auth/request-otp/", {{"email", "ann@example.com"}}).status, 200);
        r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", "999999"}});
        // After the used-up code, a new request starts again at five, so one miss leaves 4.
        QCOMPARE(q(r.error()), QString("Invalid code; 4 attempt(s) left"));
    }

    void anExpiredCodeIsRefused() {
        QCOMPARE(api->post("/auth/request-otp/", {{"email", "ann@example.com"}}).status, 200);
        // 2300 ms is the two-second lifetime set in initTestCase plus 300 ms of margin.
        QTest::qSleep(2300);
        auto r = api->post("/auth/verify-otp/", {{"email", "ann@example.com"}, {"otp", kCode}});
        QCOMPARE(r.status, 400);
        QCOMPARE(q(r.error()), QString("The code has expired; request a new one"));
    }

    void withoutAFixedCodeEachRequestPrintsARandomCode() {
        ServerProcess other;
        // No --otp-code here, so the server picks its own six-digit code, which is read back from
        // its console.
        QVERIFY2(other.start(), qPrintable(other.output()));
        Api otherApi(other.port());
        QVERIFY(!otherApi.registerUser("bo@example.com", "Bo").empty());
        QCOMPARE(otherApi.post("/auth/request-otp/", {{"email", "bo@example.com"}}).status, 200);
        auto m = other.waitForOutput(QRegularExpression("OTP for bo@example\\.com: (\\d{6})\\n"));
        QVERIFY2(m, qPrintable(other.output()));
        std::string code = m->captured(1).toStdString();
        // The wrong guess only has to differ from the printed code: 000000, or 000001 when the
        // code is 000000.
        std::string wrong = code == "000000" ? "000001" : "000000";
        QCOMPARE(otherApi.post("/auth/verify-otp/", {{"email", "bo@example.com"}, {"otp", wrong}}).status, 400);
        auto r = otherApi.post("/auth/verify-otp/", {{"email", "bo@example.com"}, {"otp", code}});
        QCOMPARE(r.status, 200);
        QVERIFY(!str(r.data(), "access_token").empty());
        // cleanup only checks the shared client, so this server's client and exit status are
        // checked here.
        QCOMPARE(otherApi.serverErrors(), 0);
        QCOMPARE(other.terminate(), 0);
    }

    // Codes asked for one address, and failed attempts from one client, are limited: beyond that the
    // answer is 429 with an error, even for the right code.
    void signInIsThrottledPerAddressAndPerClient() {
        ServerProcess other;
        // A server of its own keeps these limits from refusing requests in the other slots.
        QVERIFY2(other.start({"--otp-code", q(kCode)}), qPrintable(other.output()));
        Api otherApi(other.port());
        for (const char *email : {"dee@example.com", "eve@example.com"}) QVERIFY(!otherApi.registerUser(email, "Someone").empty());

        int granted = 0;
        Reply refused;
        // The loop stops at the first non-200 reply, which is stored in refused and gives it a
        // non-zero status; 15 tries bound the loop if no limit is hit.
        for (int i = 0; i < 15 && refused.status == 0; ++i) {
            auto r = otherApi.post("/auth/request-otp/", {{"email", "dee@example.com"}});
            if (r.status == 200) ++granted;
            else refused = r;
        }
        // Exactly ten codes per address are granted, and the eleventh request is refused.
        QCOMPARE(granted, 10);
        QCOMPARE(refused.status, 429);
        QVERIFY2(q(refused.error()).startsWith("Too many sign-in codes requested for dee@example.com; try again in "),
                 qPrintable(refused.describe()));
        // Another address is still served.
        QCOMPARE(otherApi.post("/auth/request-otp/", {{"email", "eve@example.com"}}).status, 200);

        int failures = 0;
        refused = Reply();
        // Wrong guesses alternate eve (even i) and dee (odd i), and every 400 counts as a failure,
        // whichever address it came from; when a reply says a code is used up, eve is given a new
        // code.
        for (int i = 0; i < 30 && refused.status != 429; ++i) {
            const char *email = i % 2 ? "dee@example.com" : "eve@example.com";
            auto r = otherApi.post("/auth/verify-otp/", {{"email", email}, {"otp", "000000"}});
            if (r.status == 400) ++failures;
            refused = r;
            if (r.status == 400 && q(r.error()).startsWith("Invalid code; too many attempts"))
                QCOMPARE(otherApi.post("/auth/request-otp/", {{"email", "eve@example.com"}}).status, 200);
        }
        QVERIFY2(refused.status == 429, qPrintable(refused.describe()));
        // Twenty failed guesses are allowed from one client; the twenty-first, at i = 20 and for
        // eve, is the 429.
        QCOMPARE(failures, 20);
        QVERIFY(q(refused.error()).startsWith("Too many failed sign-in attempts from this client; try again in "));
        // The per-client block refuses even eve's right code.
        QCOMPARE(otherApi.post("/auth/verify-otp/", {{"email", "eve@example.com"}, {"otp", kCode}}).status, 429);
        QCOMPARE(otherApi.serverErrors(), 0);
        QCOMPARE(other.terminate(), 0);
    }

    void tokensAreStoredOnlyAsHashesAndLogoutRevokes() {
        std::string token = api->signIn("ann@example.com", kCode);
        QVERIFY(!token.empty());
        // sql returns one row per line; every session created so far, in this slot and earlier
        // ones, is checked.
        const QStringList stored = server.sql("SELECT token_hash FROM sessions").split('\n', Qt::SkipEmptyParts);
        for (const QString &hash : stored) {
            QVERIFY(!hash.contains(q(token)));
            // 64 characters is the length of a 256-bit digest written in hex.
            QCOMPARE(hash.size(), 64);
        }
        QVERIFY(stored.size() >= 1);

        QCOMPARE(api->get("/auth/me/", token).status, 200);
        // Logout is a POST with an empty JSON body; afterwards the same token must be refused with
        // 401.
        QCOMPARE(api->post("/auth/logout/", Json(), token).status, 200);
        auto r = api->get("/auth/me/", token);
        QCOMPARE(r.status, 401);
        QCOMPARE(q(r.error()), QString("Invalid or expired token"));
    }

    void profileNameAndAvatar() {
        std::string token = api->signIn("ann@example.com", kCode);
        // Surrounding spaces are trimmed from the name; a name of spaces only is refused below.
        auto r = api->patch("/auth/me/", {{"name", "  Ann B. Able "}}, token);
        QCOMPARE(r.status, 200);
        QCOMPARE(q(str(r.data(), "name")), QString("Ann B. Able"));
        QCOMPARE(api->patch("/auth/me/", {{"name", "   "}}, token).status, 400);

        // The file goes in the multipart field named avatar; a different field name is refused
        // further down.
        r = api->upload("/auth/me/avatar/", "avatar", "me.png", tinyPng(), token);
        QCOMPARE(r.status, 200);
        std::string url = str(r.data(), "avatar_url");
        std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/files/";
        QVERIFY2(url.rfind(prefix, 0) == 0, url.c_str());
        std::string path = url.substr(url.find("/files/"));
        // Fetched with no headers: the stored file is served without a token, with the PNG type
        // and the same bytes.
        auto pic = api->raw("GET", path, {});
        QCOMPARE(pic.status, 200);
        QCOMPARE(q(pic.contentType), QString("image/png"));
        QVERIFY(pic.body == tinyPng());
        QCOMPARE(q(str(api->get("/auth/me/", token).data(), "avatar_url")), q(url));

        // A .png name is not enough: HTML content is refused, so the content itself is checked.
        auto notImage = api->upload("/auth/me/avatar/", "avatar", "me.png", "<html>hi</html>", token);
        QCOMPARE(notImage.status, 400);
        // The tiny PNG plus 100 KiB of padding exceeds the 64 KB limit, and the 413 must still
        // carry an error.
        auto tooBig = api->upload("/auth/me/avatar/", "avatar", "big.png", tinyPng() + std::string(100 * 1024, 'x'), token);
        QCOMPARE(tooBig.status, 413);
        QVERIFY(!tooBig.error().empty());
        QCOMPARE(api->upload("/auth/me/avatar/", "picture", "me.png", tinyPng(), token).status, 400);

        // Deleting answers 204, clears the profile field and removes the file, whose old path then
        // gives 404.
        QCOMPARE(api->del("/auth/me/avatar/", token).status, 204);
        QVERIFY(api->get("/auth/me/", token).data()["avatar_url"].is_null());
        QCOMPARE(api->raw("GET", path, {}).status, 404);
    }

    void registrationPageCreatesAnAccount() {
        // The page is HTML served outside the API routes, with a form that posts back to the same
        // path.
        auto page = api->raw("GET", "/auth/register", {});
        QCOMPARE(page.status, 200);
        QVERIFY(page.contentType.rfind("text/html", 0) == 0);
        QVERIFY(page.body.find("<form method=\"post\" action=\"/auth/register\">") != std::string::npos);

        auto made = api->raw("POST", "/auth/register", {}, "name=Cy%20%3Cb%3E&email=cy%40example.com",
                             "application/x-www-form-urlencoded");
        QCOMPARE(made.status, 201);
        QVERIFY(made.body.find("Account created") != std::string::npos);
        QVERIFY(made.body.find("Cy &lt;b&gt;") != std::string::npos);  // the name comes back escaped
        // An account made through the page signs in with the fixed code like any other.
        QVERIFY(!api->signIn("cy@example.com", kCode).empty());

        auto again = api->raw("POST", "/auth/register", {}, "name=Cy&email=cy%40example.com",
                              "application/x-www-form-urlencoded");
        QCOMPARE(again.status, 400);
        QVERIFY(again.body.find("already exists") != std::string::npos);
        // An empty name and an address without @ are both refused.
        auto bad = api->raw("POST", "/auth/register", {}, "name=&email=cy", "application/x-www-form-urlencoded");
        QCOMPARE(bad.status, 400);
        // Addresses are text: bytes that are not UTF-8, or control characters, are refused.
        for (const char *email : {"%FFa%40example.com", "a%C2%85b%40example.com", "%C0%AFa%40example.com"}) {
            // Each value is percent-encoded bytes that must fail the address check: an invalid
            // lead byte, a two-byte control character and an overlong encoding.
            auto r = api->raw("POST", "/auth/register", {}, std::string("name=Z&email=") + email,
                              "application/x-www-form-urlencoded");
            QVERIFY2(r.status == 400 && r.body.find("Enter a valid email address") != std::string::npos, email);
        }
        // Accented letters in valid UTF-8 pass, so the check refuses bad bytes and control
        // characters, not non-ASCII text.
        QCOMPARE(api->raw("POST", "/auth/register", {}, "name=Z&email=%C3%A9l%C3%A8ve%40example.com",
                          "application/x-www-form-urlencoded").status, 201);
    }
};

QTEST_GUILESS_MAIN(AuthTest)
#include "auth.moc"
