// The shared REST rules and the session endpoints, against a real loopback HTTP server.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/ApiService.h"
#include "core/AuthService.h"
#include "platform/Platform.h"

Q_DECLARE_METATYPE(Response)

class TestApiService : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString base;

    // Builds a fresh AuthService on each call. The token lives in a store that every instance
    // shares: a token saved through one instance is the one sent by services built later.
    AuthService auth() const { return AuthService(base); }
    // The organization defaults to "org-1". The headers test shows that passing nullopt or an
    // empty string leaves the X-Organization-ID header out altogether.
    ApiService api(std::optional<QString> org = QStringLiteral("org-1")) const { return ApiService(base, auth(), org); }
    // QVERIFY inside a helper returns only from the helper. The failure is still recorded, but the
    // calling test function goes on running.
    void storeToken(const QString &t) { QVERIFY(runTask(auth().saveToken(t)).ok()); }
    // The outcome's value nests an optional token inside the optional result. A failed read and an
    // absent token both collapse to nullopt here.
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

private Q_SLOTS:
    // Runs once for the whole class, so one listening server serves every test function and every
    // data row.
    void initTestCase()
    {
        QVERIFY(server.listen());
        // Routes are registered with the full "/api/v1/..." path. Service calls pass only the part
        // after this base.
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    // Runs before every test function and every data row. It clears routes and request logs and
    // restores "tok-123", so a test that clears or replaces the token cannot affect the next one.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        storeToken(QStringLiteral("tok-123"));
    }

    // Unwrapping rules. An object with a non-null "data" member yields that member. An object with
    // a null or absent "data" yields the whole object. A body that is not an object is a format
    // error.
    void envelope_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("payload");   // empty: the call fails
        QTest::newRow("data member") << QByteArray(R"({"data":{"a":1},"meta":2})") << QByteArray(R"({"a":1})");
        QTest::newRow("null data") << QByteArray(R"({"data":null,"x":2})") << QByteArray(R"({"data":null,"x":2})");
        QTest::newRow("no data") << QByteArray(R"({"x":2,"b":[1]})") << QByteArray(R"({"x":2,"b":[1]})");
        // The member is returned whatever its type, so a list under "data" comes back as the list
        // itself.
        QTest::newRow("data is a list") << QByteArray(R"({"data":[1,2]})") << QByteArray("[1,2]");
        QTest::newRow("top-level list") << QByteArray("[1,2]") << QByteArray();
        QTest::newRow("top-level text") << QByteArray(R"("hello")") << QByteArray();
    }
    void envelope()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, payload);
        server.on("GET", "/api/v1/things/", Response::json(200, body));
        const auto out = runTask(api().get(QStringLiteral("/things/")));
        // An empty payload column marks the rows whose call must fail as a format error.
        if (payload.isEmpty()) {
            QVERIFY(out.failed());
            QVERIFY(out.formatError);
        } else {
            QVERIFY2(out.ok(), qPrintable(out.errorText));
            // dumpJson gives compact text, so the expected payloads are written without spaces.
            QCOMPARE(dumpJson(*out.value), payload);
        }
    }

    // Accepted statuses per verb. GET accepts only 200. POST accepts 200 and 201, and an empty 201
    // carries no value. PATCH needs a JSON body. DELETE accepts 200 or 204 and never returns a
    // value.
    void statusRules_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");   // "ok:<payload>", "ok:none", or the error text
        const QByteArray obj = R"({"data":{"id":"7"}})";
        QTest::newRow("GET 200") << QByteArray("GET") << Response::json(200, obj) << R"(ok:{"id":"7"})";
        // A success status other than 200 is still an error for GET, and its message comes from
        // the "error" member as for any other error.
        QTest::newRow("GET 201 is an error") << QByteArray("GET") << Response::json(201, R"({"error":"nope"})") << "Exception: nope";
        QTest::newRow("POST 200") << QByteArray("POST") << Response::json(200, obj) << R"(ok:{"id":"7"})";
        QTest::newRow("POST 201") << QByteArray("POST") << Response::json(201, obj) << R"(ok:{"id":"7"})";
        QTest::newRow("POST 201 empty") << QByteArray("POST") << Response::empty(201) << "ok:none";
        QTest::newRow("PATCH 200") << QByteArray("PATCH") << Response::json(200, obj) << R"(ok:{"id":"7"})";
        // An empty body under 204 cannot be parsed, so PATCH reports a format error rather than an
        // error status.
        QTest::newRow("PATCH 204 is an error") << QByteArray("PATCH") << Response::json(204, "") << "format";
        // DELETE ignores any body on 200, so "{}" still reads as ok:none.
        QTest::newRow("DELETE 200") << QByteArray("DELETE") << Response::json(200, "{}") << "ok:none";
        QTest::newRow("DELETE 204") << QByteArray("DELETE") << Response::empty(204) << "ok:none";
        // DELETE failures put the status and the raw body text into the message, here plain text
        // exactly as sent.
        QTest::newRow("DELETE 404") << QByteArray("DELETE") << Response::text(404, "gone away")
                                    << "Exception: Delete failed (404): gone away";
        QTest::newRow("DELETE 500 json") << QByteArray("DELETE") << Response::json(500, R"({"error":"x"})")
                                         << R"(Exception: Delete failed (500): {"error":"x"})";
    }
    void statusRules()
    {
        QFETCH(QByteArray, method);
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on(method, "/api/v1/items/7/", answer);
        const QString path = QStringLiteral("/items/7/");
        const ApiService s = api();
        QString got;
        // formatError is checked first because a format error also counts as failed(). Reversing
        // the checks would print the error text instead of "format".
        auto describe = [&](const auto &out, std::optional<Json> value) {
            if (out.formatError)
                return QStringLiteral("format");
            if (out.failed())
                return out.errorText;
            return value ? QStringLiteral("ok:") + QString::fromUtf8(dumpJson(*value)) : QStringLiteral("ok:none");
        };
        if (method == "GET") {
            const auto out = runTask(s.get(path));
            got = describe(out, out.value);
        } else if (method == "POST") {
            const auto out = runTask(s.post(path, Json{{"b", 1}}));
            // POST's value is an optional holding an optional Json. For example, an empty 201
            // gives an outer value holding nullopt, which prints as "ok:none".
            got = describe(out, out.value ? *out.value : std::nullopt);
        } else if (method == "PATCH") {
            const auto out = runTask(s.patch(path, Json{{"b", 1}}));
            got = describe(out, out.value);
        } else {
            const auto out = runTask(s.del(path));
            // del yields no value, so only its status outcome is described.
            got = describe(out, std::nullopt);
        }
        QCOMPARE(got, expected);
        // Exactly one request per call proves that nothing is retried.
        QCOMPARE(server.count(method, "/api/v1/items/7/"), 1);
        // No status in these rows is 401, so the token must survive every one of them.
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-123")));
    }

    // Message lookup order. "error" comes first, then "detail", and a null member counts as
    // absent. Non-string values are dumped as compact JSON. Without either member, or with a
    // non-object body, the whole body is used. A body that is not JSON is a format error.
    void errorMessages_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("message");
        QTest::newRow("error") << Response::json(400, R"({"error":"Bad input"})") << "Exception: Bad input";
        QTest::newRow("detail") << Response::json(404, R"({"detail":"Not found."})") << "Exception: Not found.";
        // Member order in the body does not matter: {"detail":"D","error":"E"} still gives
        // "Exception: E".
        QTest::newRow("error before detail") << Response::json(400, R"({"detail":"D","error":"E"})") << "Exception: E";
        QTest::newRow("null error falls to detail") << Response::json(400, R"({"error":null,"detail":"D"})") << "Exception: D";
        QTest::newRow("object error") << Response::json(422, R"({"error":{"code":3}})") << R"(Exception: {"code":3})";
        QTest::newRow("number detail") << Response::json(409, R"({"detail":12})") << "Exception: 12";
        QTest::newRow("neither: whole body") << Response::json(500, R"({"message":"x"})") << R"(Exception: {"message":"x"})";
        QTest::newRow("json list body") << Response::json(500, "[1]") << "Exception: [1]";
        QTest::newRow("not json") << Response::text(502, "<html>bad gateway</html>") << "format";
    }
    void errorMessages()
    {
        QFETCH(Response, answer);
        QFETCH(QString, message);
        server.on("POST", "/api/v1/x/", answer);
        const auto out = runTask(api().post(QStringLiteral("/x/"), Json::object()));
        QVERIFY(out.failed());
        // A format error carries no message worth comparing, so it is mapped to the marker
        // "format".
        QCOMPARE(out.formatError ? QStringLiteral("format") : out.errorText, message);
    }

    // One row per verb, so the 401 rule is checked for all four request methods.
    void unauthorizedClearsToken_data()
    {
        QTest::addColumn<QByteArray>("method");
        for (const char *m : {"GET", "POST", "PATCH", "DELETE"})
            QTest::newRow(m) << QByteArray(m);
    }
    void unauthorizedClearsToken()
    {
        QFETCH(QByteArray, method);
        server.on(method, "/api/v1/x/", Response::json(401, R"({"error":"expired"})"));
        const ApiService s = api();
        Outcome<void> probe;
        bool unauthorized = false;
        QString text;
        // Each verb returns a different outcome type. The two fields under test are therefore
        // copied into shared variables.
        if (method == "GET") { auto o = runTask(s.get("/x/")); unauthorized = o.unauthorized; text = o.errorText; }
        if (method == "POST") { auto o = runTask(s.post("/x/", Json::object())); unauthorized = o.unauthorized; text = o.errorText; }
        if (method == "PATCH") { auto o = runTask(s.patch("/x/", Json::object())); unauthorized = o.unauthorized; text = o.errorText; }
        if (method == "DELETE") { auto o = runTask(s.del("/x/")); unauthorized = o.unauthorized; text = o.errorText; }
        QVERIFY(unauthorized);
        // The fixed text contains an en dash (U+2013), not a hyphen.
        QCOMPARE(text, QStringLiteral("Unauthorized \u2013 please log in again"));
        // A 401 on any verb removes the stored token. init puts it back before the next row.
        QCOMPARE(storedToken(), std::nullopt);
    }

    void headers()
    {
        server.on("POST", "/api/v1/h/", Response::json(200, "{}"));
        // The non-ASCII "é" checks that the body is sent as UTF-8 bytes.
        QVERIFY(runTask(api().post("/h/", Json{{"z", 1}, {"a", "é"}})).ok());
        RecordedRequest r = server.lastRequest();
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        QCOMPARE(r.body, QByteArray(R"({"z":1,"a":"é"})"));   // UTF-8, member order kept

        // Both an unset organization and an empty one must leave the header out.
        for (const std::optional<QString> &org : {std::optional<QString>(), std::optional<QString>(QString())}) {
            server.clearRequests();
            QVERIFY(runTask(api(org).post("/h/", Json::object())).ok());
            QVERIFY(!server.lastRequest().hasHeader("X-Organization-ID"));
        }

        // getHeaders returns the header map without sending a request. With an organization set it
        // holds exactly three entries, Authorization among them.
        const auto map = runTask(api().getHeaders());
        QVERIFY(map.ok());
        QCOMPARE(map.value->value("Authorization"), QStringLiteral("Bearer tok-123"));
        QCOMPARE(map.value->size(), 3);
    }

    // Without a usable token, a call fails as unauthorized before any request leaves the client.
    void missingOrEmptyTokenSendsNothing()
    {
        server.on("GET", "/api/v1/x/", Response::json(200, "{}"));
        QVERIFY(runTask(auth().clearToken()).ok());
        auto out = runTask(api().get("/x/"));
        QVERIFY(out.unauthorized);
        // An empty stored token is treated the same as no token for ApiService calls.
        storeToken(QString());
        out = runTask(api().get("/x/"));
        QVERIFY(out.unauthorized);
        // Zero requests covers both calls, the missing-token one and the empty-token one.
        QCOMPARE(server.requests().size(), 0);
        QCOMPARE(storedToken(), std::optional<QString>(QString()));   // the store is not touched
        // isLoggedIn reports false for a stored empty token, even though a value is present in the
        // store.
        QCOMPARE(runTask(auth().isLoggedIn()).value, std::optional<bool>(false));
    }

    // Body decoding. JSON without a charset is read as UTF-8. An explicit charset is honoured,
    // quoted or not. Other types without a charset are read as Latin-1, so the UTF-8 bytes C3 A9
    // become the two characters "Ã©".
    void charsetDecoding_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString cafe = QStringLiteral("caf\u00e9");
        QTest::newRow("json without charset is utf-8") << QByteArray("application/json") << QByteArray("{\"error\":\"caf\xc3\xa9\"}") << cafe;
        QTest::newRow("explicit latin-1") << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("{\"error\":\"caf\xe9\"}") << cafe;
        QTest::newRow("quoted utf-8") << QByteArray("text/plain; charset=\"utf-8\"") << QByteArray("{\"error\":\"caf\xc3\xa9\"}") << cafe;
        QTest::newRow("other type without charset is latin-1") << QByteArray("text/plain") << QByteArray("{\"error\":\"caf\xc3\xa9\"}")
                                                               << QStringLiteral("caf\u00c3\u00a9");
    }
    void charsetDecoding()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The error body is still parsed as JSON even under text/plain. Only the character set
        // follows the Content-Type.
        Response r = Response::text(400, body, contentType);
        server.on("GET", "/api/v1/c/", r);
        const auto out = runTask(api().get("/c/"));
        QCOMPARE(out.errorText, QStringLiteral("Exception: ") + message);
    }

    // Listening and then stopping frees a port on loopback, so connections to it are refused.
    void networkFailureNamesCause()
    {
        TestHttpServer gone;
        QVERIFY(gone.listen());
        const quint16 port = gone.port();
        gone.stop();
        const QString dead = QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port);
        // No organization is passed, so this call needs no org header to reach the network error.
        const auto out = runTask(ApiService(dead, AuthService(dead), std::nullopt).get("/x/"));
        QVERIFY(out.failed());
        // Network failures name the socket error in the message, starting with "Connection
        // refused".
        QVERIFY2(out.errorText.startsWith(QStringLiteral("Exception: Connection refused")), qPrintable(out.errorText));
        // A transport failure is not treated as a 401, so the stored token must survive it.
        QVERIFY(!out.unauthorized);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-123")));

        // Signing out never depends on the server.
        QVERIFY(runTask(AuthService(dead).logout()).ok());
        QCOMPARE(storedToken(), std::nullopt);
    }

    // pathSegment percent-encodes '/', space, '?' and '#'. Unreserved characters such as '-' pass
    // through unchanged.
    void pathSegmentsAreEncoded()
    {
        QCOMPARE(pathSegment(QStringLiteral("3f2a-99")), QStringLiteral("3f2a-99"));
        QCOMPARE(pathSegment(QStringLiteral("a/b c?d#e")), QStringLiteral("a%2Fb%20c%3Fd%23e"));
        // Two routes tell the outcomes apart. A raw slash would hit the "wrong" route, while the
        // encoded one reaches "right".
        server.on("GET", "/api/v1/items/a/b/", Response::json(200, R"({"hit":"wrong"})"));
        server.on("GET", "/api/v1/items/a%2Fb/", Response::json(200, R"({"hit":"right"})"));
        const auto out = runTask(api().get(QStringLiteral("/items/%1/").arg(pathSegment("a/b"))));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        // rawPath shows the client sent %2F as is, without decoding it back into a slash.
        QCOMPARE(server.lastRequest().rawPath, QByteArray("/api/v1/items/a%2Fb/"));
    }

    // requestOtp takes only the "error" member. Every other refusal collapses to one fixed
    // message.
    void requestOtp_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("accepted") << Response::json(200, R"({"message":"sent"})") << "ok";
        QTest::newRow("refused with error") << Response::json(400, R"({"error":"Unknown address"})") << "Exception: Unknown address";
        // Unlike the generic error rules, a "detail" member is ignored here.
        QTest::newRow("refused without error") << Response::json(500, R"({"detail":"x"})") << "Exception: Failed to send OTP";
        QTest::newRow("refused, not json") << Response::text(503, "down") << "Exception: Failed to send OTP";
    }
    void requestOtp()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on("POST", "/api/v1/auth/request-otp/", answer);
        const auto out = runTask(auth().requestOtp(QStringLiteral("a@b.c")));
        QCOMPARE(out.ok() ? QStringLiteral("ok") : out.errorText, expected);
        const RecordedRequest r = server.lastRequest();
        // The body holds only the address.
        QCOMPARE(r.body, QByteArray(R"({"email":"a@b.c"})"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        // No bearer header is sent even though init stored "tok-123".
        QVERIFY(!r.hasHeader("Authorization"));
    }

    void verifyOtp_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("token");   // stored afterwards; "-" for none
        // The new token is read from data.access_token and saved to the store.
        QTest::newRow("token stored") << Response::json(200, R"({"data":{"access_token":"new-tok"}})") << "ok" << "new-tok";
        // Success without an access_token leaves the store empty, since the test cleared it
        // beforehand.
        QTest::newRow("no access_token") << Response::json(200, R"({"data":{"user":{}}})") << "ok" << "-";
        // verifyOtp requires a "data" member. A top-level access_token is a format error, not a
        // fallback.
        QTest::newRow("no data") << Response::json(200, R"({"access_token":"x"})") << "format" << "-";
        // A refusal message is "Invalid OTP: " followed by the raw body.
        QTest::newRow("refused") << Response::json(400, R"({"error":"bad code"})")
                                 << R"(Exception: Invalid OTP: {"error":"bad code"})" << "-";
    }
    void verifyOtp()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        QFETCH(QString, token);
        // Clearing first means an expected "-" proves verifyOtp itself stored nothing.
        QVERIFY(runTask(auth().clearToken()).ok());
        server.on("POST", "/api/v1/auth/verify-otp/", answer);
        const auto out = runTask(auth().verifyOtp(QStringLiteral("a@b.c"), QStringLiteral("123456")));
        // Format is checked before ok/failed, because a format error also counts as a failure.
        QCOMPARE(out.formatError ? QStringLiteral("format") : out.ok() ? QStringLiteral("ok") : out.errorText, expected);
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"email":"a@b.c","otp":"123456"})"));
        QCOMPARE(storedToken(), token == "-" ? std::nullopt : std::optional<QString>(token));
    }

    void getProfile()
    {
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1","name":"Ada"}})"));
        auto out = runTask(auth().getProfile());
        QVERIFY(out.ok());
        // The value is an optional wrapping an optional profile, hence the double dereference.
        QCOMPARE(QString::fromStdString((**out.value)["name"].get<std::string>()), QStringLiteral("Ada"));
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer tok-123"));
        // Profile requests are made without an organization, so no org header is sent.
        QVERIFY(!server.lastRequest().hasHeader("X-Organization-ID"));

        // Any other status: none, and the token stays.
        server.on("GET", "/api/v1/auth/me/", Response::json(500, R"({"error":"x"})"));
        out = runTask(auth().getProfile());
        // Error statuses are not failures here. They give ok() with no profile.
        QVERIFY(out.ok() && !*out.value);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-123")));

        // 401: none, and the token is gone.
        server.on("GET", "/api/v1/auth/me/", Response::json(401, R"({"error":"x"})"));
        out = runTask(auth().getProfile());
        QVERIFY(out.ok() && !*out.value);
        QCOMPARE(storedToken(), std::nullopt);

        // No token: none without a request.
        server.clearRequests();
        // The 401 above cleared the token, so this call sends nothing.
        out = runTask(auth().getProfile());
        QVERIFY(out.ok() && !*out.value);
        QCOMPARE(server.requests().size(), 0);

        // A stored empty token is still sent.
        storeToken(QString());
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1"}})"));
        out = runTask(auth().getProfile());
        QVERIFY(out.ok() && *out.value);
        // trimmed() lets the check accept "Bearer" with or without a trailing space.
        QCOMPARE(server.lastRequest().header("Authorization").trimmed(), QByteArray("Bearer"));
    }

    // getProfile reports a network error as a failure. getProfileSafe turns the same error into
    // ok() with no profile.
    void getProfileSafeSwallowsNetworkErrors()
    {
        const QString dead = QStringLiteral("http://127.0.0.1:1/api/v1");
        QVERIFY(runTask(AuthService(dead).getProfile()).failed());
        const auto out = runTask(AuthService(dead).getProfileSafe());
        QVERIFY(out.ok() && !*out.value);
    }

    void uploadAvatarMultipart()
    {
        QTemporaryDir dir;
        // The space in the file name checks that the multipart fileName arrives unchanged.
        const QString path = dir.filePath(QStringLiteral("me photo.png"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The explicit length keeps the bytes after the embedded NUL, which a plain char*
        // constructor would stop at.
        f.write(QByteArray("\x89PNG\r\n\x1a\nbinary\0data", 20));
        f.close();

        server.on("POST", "/api/v1/auth/me/avatar/", Response::json(200, R"({"data":{"avatar_url":"/a.png"}})"));
        const auto out = runTask(auth().uploadAvatar(path));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        // uploadAvatar returns a single optional, unwrapped once here.
        QCOMPARE(QString::fromStdString((*out.value)["avatar_url"].get<std::string>()), QStringLiteral("/a.png"));
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        // AuthService requests carry no organization header, even for uploads.
        QVERIFY(!r.hasHeader("X-Organization-ID"));
        QCOMPARE(r.parts.size(), 1);
        QCOMPARE(r.parts[0].name, QByteArray("avatar"));
        QCOMPARE(r.parts[0].fileName, QByteArray("me photo.png"));
        // The part is labelled application/octet-stream whatever the file extension.
        QCOMPARE(r.parts[0].contentType, QByteArray("application/octet-stream"));
        QCOMPARE(r.parts[0].data, QByteArray("\x89PNG\r\n\x1a\nbinary\0data", 20));

        server.on("POST", "/api/v1/auth/me/avatar/", Response::json(201, R"({"data":{}})"));
        // Only 200 is accepted, so a 201 fails with the fixed upload message.
        QCOMPARE(runTask(auth().uploadAvatar(path)).errorText, QStringLiteral("Exception: Failed to upload avatar"));

        QVERIFY(runTask(auth().clearToken()).ok());
        server.clearRequests();
        // Without a token, both avatar calls fail locally with "Not authenticated".
        QCOMPARE(runTask(auth().uploadAvatar(path)).errorText, QStringLiteral("Exception: Not authenticated"));
        QCOMPARE(runTask(auth().removeAvatar()).errorText, QStringLiteral("Exception: Not authenticated"));
        // No request reached the server from either avatar call.
        QCOMPARE(server.requests().size(), 0);
    }

    void removeAvatarAndUpdateProfile()
    {
        server.on("DELETE", "/api/v1/auth/me/avatar/", Response::empty(204));
        QVERIFY(runTask(auth().removeAvatar()).ok());
        QCOMPARE(server.lastRequest().headers.size() > 0, true);
        // The DELETE has no body, so no Content-Type header is sent.
        QVERIFY(!server.lastRequest().hasHeader("Content-Type"));
        server.on("DELETE", "/api/v1/auth/me/avatar/", Response::json(200, "{}"));
        // removeAvatar accepts only 204. A 200 fails with its fixed message.
        QCOMPARE(runTask(auth().removeAvatar()).errorText, QStringLiteral("Exception: Failed to remove avatar"));

        server.on("PATCH", "/api/v1/auth/me/", Response::json(200, R"({"data":{"name":"New"}})"));
        const auto out = runTask(auth().updateProfile(QStringLiteral("New")));
        QVERIFY(out.ok());
        // updateProfile sends just the name member.
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"name":"New"})"));
        server.on("PATCH", "/api/v1/auth/me/", Response::json(400, R"({"error":"x"})"));
        // The server's "error" text is dropped in favour of the fixed message.
        QCOMPARE(runTask(auth().updateProfile(QStringLiteral("New"))).errorText, QStringLiteral("Exception: Failed to update profile"));
    }

    void logoutTellsServerThenClears()
    {
        // The server refuses with 500, yet logout still reports success and clears the token.
        server.on("POST", "/api/v1/auth/logout/", Response::json(500, R"({"error":"x"})"));
        QVERIFY(runTask(auth().logout()).ok());
        // The bearer token is sent before it is cleared.
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(storedToken(), std::nullopt);
    }
};

VELMORA_TEST_MAIN(TestApiService)
#include "tst_apiservice.moc"
