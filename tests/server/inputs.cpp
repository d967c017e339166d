// Bad input of every kind gets a 4xx with a clear "error"; nothing the client sends makes a 500.

#include "ServerHarness.h"

#include <QtTest>

using namespace vt;

// One server and one set of records serve every test here: initTestCase builds them in order, each
// data row of badInput reuses them, and cleanup after every test function and every data row fails
// the run if the server logged an error.
class InputsTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Held by pointer because the port is known only after the server starts, and it is released
    // before the server is terminated.
    std::unique_ptr<Api> api;
    Account owner;
    // Ids created in initTestCase; resolve puts them into the "{O}", "{P}", "{I}" and "{S}"
    // placeholders of the table's paths.
    std::string org, project, issue, subtask;

    // Replaces every occurrence of each placeholder, searching again from the start after each
    // replacement, e.g. "/projects/{P}/issues/" with project "p1" becomes "/projects/p1/issues/".
    std::string resolve(std::string text) {
        for (auto [key, value] : {std::pair<std::string, std::string>{"{O}", org}, {"{P}", project}, {"{I}", issue},
                                  {"{S}", subtask}})
            for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) text.replace(pos, key.size(), value);
        return text;
    }

private slots:
    void initTestCase() {
        // The 4 KB body limit and the 16 KB upload limit are what the 413 rows expect, as 4096 and
        // 16384 bytes.
        QVERIFY2(server.start({"--otp-code", q(kCode), "--max-body-kb", "4", "--max-upload-kb", "16"}),
                 qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "owner@example.com", "Owner");
        // Each record is created under the one before it, so a failure early on leaves every later
        // id empty; only the last id is checked.
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        project = str(api->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        issue = str(api->post("/projects/" + project + "/issues/", {{"title", "Boom"}}, owner.token, org).data(), "id");
        subtask = str(api->post("/issues/" + issue + "/subtasks/", {{"title", "Step"}}, owner.token, org).data(), "id");
        QVERIFY(!subtask.empty());
    }

    // The server-error count is what catches a 500; the status checks alone would only see a wrong
    // code.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        // The client goes first so that no connection is open while the server shuts down;
        // terminate must then report exit code 0.
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    void badInput_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("error");
        // The lambda passes the string literals as const char*, which QTest stores as QString to
        // match the columns.
        auto row = [](const char *name, const char *method, const char *path, const QByteArray &body, int expected,
                      const char *error) { QTest::newRow(name) << method << path << body << expected << error; };

        row("malformed JSON", "POST", "/projects/", "{\"name\": ", 400, "Malformed JSON in request body");
        // The bytes 0xFF and 0xFE can never occur in UTF-8, so the body must fail the same way as
        // truncated JSON.
        row("invalid UTF-8", "POST", "/projects/", "{\"name\": \"\xff\xfe\"}", 400, "Malformed JSON in request body");
        row("array body", "POST", "/projects/", "[1,2]", 400, "Request body must be a JSON object");
        // An empty body counts as "not an object" rather than as malformed JSON.
        row("empty body", "POST", "/projects/", "", 400, "Request body must be a JSON object");
        // 2000 nested arrays must yield the ordinary 400, not a crash or a 500 from deep
        // recursion.
        row("deep nesting", "POST", "/projects/", QByteArray(2000, '[') + QByteArray(2000, ']'), 400, "Request body must be a JSON object");
        row("name not text", "POST", "/projects/", R"({"name": 5})", 400, "\"name\" must be a string");
        row("name missing", "POST", "/projects/", R"({"description": "x"})", 400, "\"name\" is required");
        row("name blank", "POST", "/projects/", R"({"name": "   "})", 400, "\"name\" must not be empty");
        row("description not text", "POST", "/projects/", R"({"name": "a", "description": []})", 400, "\"description\" must be a string");
        row("project status unknown", "PATCH", "/projects/{P}/", R"({"status": "deleted"})", 400, "\"status\" must be \"active\" or \"archived\"");
        row("project nothing to update", "PATCH", "/projects/{P}/", "{}", 400, "Nothing to update");
        row("issue title missing", "POST", "/projects/{P}/issues/", R"({"description": "x"})", 400, "\"title\" is required");
        // 600 bytes of title against the 500-byte limit in the message.
        row("issue title too long", "POST", "/projects/{P}/issues/", QByteArray(R"({"title": ")") + QByteArray(600, 'a') + "\"}", 400, "\"title\" is too long (at most 500 bytes)");
        row("issue priority unknown", "POST", "/projects/{P}/issues/", R"({"title": "a", "priority": "urgent"})", 400, "\"priority\" must be one of low, medium, high, critical");
        row("issue status without column", "POST", "/projects/{P}/issues/", R"({"title": "a", "status": "archived"})", 400, "No column of this project's board stands for the status \"archived\"");
        row("label ids not array", "POST", "/projects/{P}/issues/", R"({"title": "a", "label_ids": "x"})", 400, "\"label_ids\" must be an array of strings");
        row("label id not text", "POST", "/projects/{P}/issues/", R"({"title": "a", "label_ids": [1]})", 400, "\"label_ids\" must be an array of strings");
        row("label unknown", "POST", "/projects/{P}/issues/", R"({"title": "a", "label_ids": ["nope"]})", 400, "Unknown label \"nope\"");
        row("assignee not a member", "POST", "/projects/{P}/issues/", R"({"title": "a", "assigned_to": "someone"})", 400, "The assignee must be an active member of this workspace");
        row("issue nothing to update", "PATCH", "/issues/{I}/", "{}", 400, "Nothing to update");
        row("issue title null", "PATCH", "/issues/{I}/", R"({"title": null})", 400, "\"title\" must be a string");
        row("move without column", "POST", "/issues/{I}/move/", R"({"position": 0})", 400, "\"to_column\" is required");
        row("move column not text", "POST", "/issues/{I}/move/", R"({"to_column": 3})", 400, "\"to_column\" must be a string");
        row("move to unknown column", "POST", "/issues/{I}/move/", R"({"to_column": "qa"})", 400, "No column of this project's board stands for the status \"qa\"");
        row("move negative position", "POST", "/issues/{I}/move/", R"({"to_column": "done", "position": -1})", 400, "\"position\" is out of range");
        row("move fractional position", "POST", "/issues/{I}/move/", R"({"to_column": "done", "position": 1.5})", 400, "\"position\" must be an integer");
        row("comment body blank", "POST", "/issues/{I}/comments/", R"({"body": " "})", 400, "\"body\" must not be empty");
        row("subtask completion not boolean", "PATCH", "/subtasks/{S}/", R"({"is_completed": "yes"})", 400, "\"is_completed\" must be a boolean");
        row("column name missing", "POST", "/projects/{P}/kanban/columns/", R"({"position": 1})", 400, "\"name\" is required");
        row("column duplicates a status", "POST", "/projects/{P}/kanban/columns/", R"({"name": "done"})", 400, "This board already has a column for the status \"done\"");
        row("role permission unknown", "POST", "/roles/", R"({"name": "X", "permissions": ["root.all"]})", 400, "Unknown permission \"root.all\"");
        row("role duplicate name", "POST", "/roles/", R"({"name": "admin"})", 400, "A role named \"admin\" already exists");
        row("invite bad address", "POST", "/organizations/{O}/members/", R"({"email": "nobody", "role": "Viewer"})", 400, "Enter a valid email address");
        row("invite unknown role", "POST", "/organizations/{O}/members/", R"({"email": "a@b.co", "role": "King"})", 400, "Unknown role \"King\"");
        row("invite existing member", "POST", "/organizations/{O}/members/", R"({"email": "owner@example.com", "role": "Viewer"})", 400, "owner@example.com is already a member of this workspace");
        row("push token missing", "POST", "/notifications/push-token/", R"({"platform": "macos"})", 400, "\"token\" is required");
        row("verify without code", "POST", "/auth/verify-otp/", R"({"email": "owner@example.com"})", 400, "\"otp\" is required");
        // Page 0 is just below the allowed range of 1 to 1000000.
        row("page zero", "GET", "/projects/{P}/issues/?page=0&page_size=25", "", 400, "\"page\" must be between 1 and 1000000");
        row("page not a number", "GET", "/projects/{P}/issues/?page=abc&page_size=25", "", 400, "\"page\" must be an integer");
        row("page size too big", "GET", "/projects/{P}/issues/?page=1&page_size=1000", "", 400, "\"page_size\" must be between 1 and 100");
        row("priority filter unknown", "GET", "/projects/{P}/issues/?priority=urgent&page=1&page_size=25", "", 400, "\"priority\" must be one of low, medium, high, critical");
        row("read filter unknown", "GET", "/notifications/?read=maybe&page=1&page_size=25", "", 400, "\"read\" must be true or false");
        row("days zero", "GET", "/analytics/team-activity/?days=0", "", 400, "\"days\" must be between 1 and 365");
        // The description alone is 5000 bytes, above the 4096 bytes that "--max-body-kb 4" allows,
        // so the status is 413, not 400.
        row("body over the limit", "POST", "/projects/", QByteArray(R"({"name": "a", "description": ")") + QByteArray(5000, 'x') + "\"}", 413, "Request body too large (limit 4096 bytes)");
        // A quote-and-comment id must simply not be found; badInput percent-encodes its space and
        // apostrophe so the path is a valid URL.
        row("unknown issue", "GET", "/issues/' OR 1=1 --/", "", 404, "Issue not found");
        row("unknown path", "GET", "/nothing/here/", "", 404, "Not found");
        // PUT on the project collection is a known path with the wrong method, hence 405 and not
        // 404.
        row("wrong method", "PUT", "/projects/", "{}", 405, "Method not allowed");
    }

    void badInput() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);
        QFETCH(QString, error);
        // Placeholders are filled before encoding, so ids pass through unchanged.
        std::string p = resolve(path.toStdString());
        std::string encoded;
        // Only spaces and apostrophes are encoded: "' OR 1=1 --" becomes "%27%20OR%201=1%20--",
        // and every other character is copied as is.
        for (char c : p) encoded += c == ' ' ? std::string("%20") : c == '\'' ? std::string("%27") : std::string(1, c);
        // raw sends the body and headers exactly as given, JSON content type even on GET, so the
        // server sees the bad input itself and not a cleaned-up form of it.
        auto r = api->raw(method.toStdString(), "/api/v1" + encoded,
                          {{"Authorization", "Bearer " + owner.token}, {"X-Organization-ID", org}}, body.toStdString(),
                          "application/json");
        // The reply description is printed when the status differs, since a wrong code alone
        // rarely explains the failure.
        QVERIFY2(r.status == expected, qPrintable(r.describe()));
        QCOMPARE(q(r.error()), error);
        // rfind at position 0 is a prefix test, so a content type such as "application/json;
        // charset=utf-8" also passes.
        QVERIFY(r.contentType.rfind("application/json", 0) == 0);
    }

    void uploadsAreCheckedForFieldAndSize() {
        std::string path = "/issues/" + issue + "/attachments/";
        // The file is sent under the field "attachment", which is not the field the server reads.
        auto r = api->upload(path, "attachment", "a.txt", "hello", owner.token, org);
        QCOMPARE(r.status, 400);
        QCOMPARE(q(r.error()), QString("Upload the file as the multipart form field \"file\""));
        // 20 × 1024 = 20480 bytes, above the 16384 allowed by "--max-upload-kb 16".
        r = api->upload(path, "file", "big.bin", std::string(20 * 1024, 'x'), owner.token, org);
        QCOMPARE(r.status, 413);
        QCOMPARE(q(r.error()), QString("File too large (limit 16384 bytes)"));
        // Far above every limit: refused before the body is read.
        r = api->upload(path, "file", "huge.bin", std::string(2 * 1024 * 1024, 'x'), owner.token, org);
        // Status 0 is also accepted: the server may close the connection before the client can
        // read a reply.
        QVERIFY2(r.status == 413 || r.status == 0, qPrintable(r.describe()));
        // A JSON body on an upload endpoint is not a file.
        r = api->post(path, {{"file", "x"}}, owner.token, org);
        QCOMPARE(r.status, 400);
        // The server is still fine afterwards.
        QCOMPARE(api->upload(path, "file", "ok.txt", "fine", owner.token, org).status, 201);
    }

    // A file name that climbs out of the folder is stored and echoed back as text, while the bytes
    // land under a generated name.
    void clientFileNamesNeverReachTheFileSystem() {
        std::string path = "/issues/" + issue + "/attachments/";
        auto r = api->upload(path, "file", "../../../../etc/passwd", "not really", owner.token, org);
        QCOMPARE(r.status, 201);
        // The name comes back unchanged; only its use on disk is in question.
        QCOMPARE(q(str(r.data(), "filename")), QString("../../../../etc/passwd"));
        std::string url = str(r.data(), "file_url");
        // The absolute file_url is cut to its "/files/" path, and the file is fetched with no
        // headers at all, so no token is sent.
        auto file = api->raw("GET", url.substr(url.find("/files/")), {});
        QCOMPARE(file.status, 200);
        QCOMPARE(q(file.body), QString("not really"));
        // Every file in the uploads folder, including those left by earlier tests, must have a
        // 36-character name of lowercase hex digits and dashes.
        QDir uploads(server.dataDir() + "/uploads");
        for (const auto &name : uploads.entryList(QDir::Files))
            QVERIFY2(QRegularExpression("^[0-9a-f-]{36}$").match(name).hasMatch(), qPrintable(name));
        // The path the name points to must not exist under the data directory.
        QVERIFY(!QFile::exists(server.dataDir() + "/etc/passwd"));
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(InputsTest)
#include "inputs.moc"
