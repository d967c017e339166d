// Project, issue and kanban services against a real loopback HTTP server.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AuthService.h"
#include "services/IssueService.h"
#include "services/KanbanService.h"
#include "services/ProjectService.h"

// Both types are registered so that they can be used as QTest data columns.
Q_DECLARE_METATYPE(Response)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {
const QString org = QStringLiteral("org-1");

// Gives "ok:" plus the description on success and "format" for a format error. Any other failure
// gives its error text, so rows compare a single string.
QString describeOutcome(bool ok, const QString &errorText, bool formatError, const QString &value)
{
    if (ok)
        return QStringLiteral("ok:") + value;
    return formatError ? QStringLiteral("format") : errorText;
}

// Runs the task to completion and describes the outcome. For void tasks the value is "done" and
// the describe argument is never called, so callers pass 0 there.
template<typename T, typename Describe>
QString run(QCoro::Task<T> task, Describe describe)
{
    auto out = runTask(std::move(task));
    QString value;
    if (out.ok()) {
        if constexpr (std::is_void_v<T>)
            value = QStringLiteral("done");
        else
            value = describe(*out.value);
    }
    return describeOutcome(out.ok(), out.errorText, out.formatError, value);
}

// Joins the id of each record in the order given, for example "i2,i1".
QString ids(const auto &records)
{
    QStringList out;
    for (const auto &r : records)
        out << r.id;
    return out.join(QLatin1Char(','));
}
} // namespace

class TestIssueServices : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // REST base URL ending in /api/v1, derived from the server address in initTestCase.
    QString base;
    // Temporary directory for the upload files; writeFile puts its files here.
    QTemporaryDir dir;

    AuthService auth() const { return AuthService(base); }
    // The organization can be overridden per call; uploadRequest passes an empty string to build a
    // service with an empty organization id.
    IssueService issues(std::optional<QString> organization = org) const { return IssueService(base, auth(), organization); }
    ProjectService projects() const { return ProjectService(base, auth(), org); }
    KanbanService kanban() const { return KanbanService(base, auth(), org); }
    // Flattens the optional-of-optional result: it gives nullopt when the read fails or when no
    // token is stored.
    std::optional<QString> storedToken() { return runTask(auth().getToken()).value.value_or(std::nullopt); }

    // Returns an empty path if the file cannot be opened, and callers check for that. The content
    // is written as given, including NUL bytes.
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        QVERIFY(dir.isValid());
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    // Before each test, drops routes and recorded requests and stores "tok-123", so that tests
    // which clear the token do not affect later ones.
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok-123"))).ok());
    }

    // target is the full path and query the request must hit, compared byte for byte.
    void getIssuesQuery_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<std::optional<QString>>("priority");
        QTest::addColumn<std::optional<QString>>("search");
        QTest::addColumn<std::optional<QString>>("status");
        QTest::addColumn<QByteArray>("target");
        const std::optional<QString> none;
        auto s = [](const char *v) { return std::optional<QString>(QString::fromUtf8(v)); };
        QTest::newRow("no filters") << 1 << none << none << none << QByteArray("/api/v1/projects/p1/issues/?page=1&page_size=25");
        // Filters always appear in the order status, priority, search, then page and page_size,
        // whatever the order of the arguments. The space in the search becomes '+'.
        QTest::newRow("every filter, in fixed order")
            << 1 << s("high") << s("login page") << s("in_progress")
            << QByteArray("/api/v1/projects/p1/issues/?status=in_progress&priority=high&search=login+page&page=1&page_size=25");
        QTest::newRow("later page, status only")
            << 3 << none << none << s("done") << QByteArray("/api/v1/projects/p1/issues/?status=done&page=3&page_size=25");
        // Reserved characters are percent-encoded, é is sent as its UTF-8 bytes %C3%A9, and the
        // unreserved ~-_. are left as they are.
        QTest::newRow("reserved and non-ASCII characters")
            << 2 << none << s("a&b=c+d/e?f%#g é~x-y_z.") << none
            << QByteArray("/api/v1/projects/p1/issues/?search=a%26b%3Dc%2Bd%2Fe%3Ff%25%23g+%C3%A9~x-y_z.&page=2&page_size=25");
        // A search that is given but empty is still sent as "search=", unlike one that is absent.
        QTest::newRow("a given empty search is sent")
            << 1 << none << s("") << none << QByteArray("/api/v1/projects/p1/issues/?search=&page=1&page_size=25");
    }
    void getIssuesQuery()
    {
        QFETCH(int, page);
        QFETCH(std::optional<QString>, priority);
        QFETCH(std::optional<QString>, search);
        QFETCH(std::optional<QString>, status);
        QFETCH(QByteArray, target);
        server.on("GET", "/api/v1/projects/p1/issues/",
                  Response::json(200, R"({"data":[{"id":"i2","title":"B"},{"id":"i1","title":"A","labels":[{"id":"l1"}]}]})"));
        // The issues keep the server's order (i2 before i1), and nested labels are parsed too.
        const auto out = runTask(issues().getIssues(QStringLiteral("p1"), page, priority, search, status));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        QCOMPARE(ids(*out.value), QStringLiteral("i2,i1"));
        QCOMPARE(out.value->at(1).labels.size(), 1);
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.target, target);
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
    }

    // Any malformed element fails the whole call, and no partial list is returned. Positions must
    // be whole numbers, data must be a list, and a body without the data envelope fails.
    void getIssuesFailsWhole_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a label that is a string") << QByteArray(R"({"data":[{"id":"i1"},{"id":"i2","labels":["bug"]}]})") << "format";
        QTest::newRow("a fractional position") << QByteArray(R"({"data":[{"id":"i1","position":2.5}]})") << "format";
        QTest::newRow("an object instead of a list") << QByteArray(R"({"data":{"id":"i1"}})") << "format";
        QTest::newRow("a bare list") << QByteArray(R"([{"id":"i1"}])") << "format";
        // An empty body in this table stands for a 404 answer; its error text comes from the
        // "detail" field.
        QTest::newRow("an error status") << QByteArray() << "Exception: Project not found";
    }
    void getIssuesFailsWhole()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server.on("GET", "/api/v1/projects/p1/issues/",
                  body.isEmpty() ? Response::json(404, R"({"detail":"Project not found"})") : Response::json(200, body));
        QCOMPARE(run(issues().getIssues(QStringLiteral("p1"), 1), [](const auto &l) { return ids(l); }), expected);
    }

    // label_ids is left out of the body when absent; when given, it keeps the caller's order.
    void createIssue_data()
    {
        QTest::addColumn<std::optional<QStringList>>("labelIds");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("without labels") << std::optional<QStringList>()
                                        << QByteArray(R"({"title":"Crash","description":"On start","priority":"high"})");
        QTest::newRow("two labels in the given order")
            << std::optional<QStringList>(QStringList{"l2", "l1"})
            << QByteArray(R"({"title":"Crash","description":"On start","priority":"high","label_ids":["l2","l1"]})");
    }
    void createIssue()
    {
        QFETCH(std::optional<QStringList>, labelIds);
        QFETCH(QByteArray, body);
        server.on("POST", "/api/v1/projects/p1/issues/",
                  Response::json(201, R"({"data":{"id":"i7","title":"Crash","priority":"high","created_by_name":"Ada"}})"));
        const auto out = runTask(issues().createIssue(QStringLiteral("p1"), QStringLiteral("Crash"),
                                                      QStringLiteral("On start"), QStringLiteral("high"), labelIds));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        QCOMPARE(out.value->id, QStringLiteral("i7"));
        QCOMPARE(out.value->createdByName, QStringLiteral("Ada"));
        QCOMPARE(server.lastRequest().body, body);
        QCOMPARE(server.lastRequest().header("Content-Type"), QByteArray("application/json"));
    }

    void createAnsweredWithoutBodyFails()
    {
        // A created record must come back; an empty 201 has none to read.
        server.on("POST", "/api/v1/projects/p1/issues/", Response::empty(201));
        // Creation needs a record back, so an empty 201 is reported as a format error, not as
        // success. The same holds for projects.
        QCOMPARE(run(issues().createIssue("p1", "T", "", "low"), [](const Issue &i) { return i.id; }), QStringLiteral("format"));
        server.on("POST", "/api/v1/projects/", Response::empty(201));
        QCOMPARE(run(projects().createProject("P", ""), [](const Project &p) { return p.id; }), QStringLiteral("format"));
    }

    // The board accepts three shapes: data as the column list, data.columns, or a top-level
    // columns key. All three give the same result, and a null issues list counts as an empty
    // column.
    void boardShapes_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray columns =
            R"([{"id":"c1","name":"To Do","position":0,"issues":[{"id":"i1"},{"id":"i2"}]},{"id":"c2","name":"Done","issues":null}])";
        const QString same = QStringLiteral("ok:c1(i1,i2) c2()");
        QTest::newRow("data is the list") << QByteArray(R"({"data":)" + columns + "}") << same;
        QTest::newRow("data holds columns") << QByteArray(R"({"data":{"columns":)" + columns + "}}") << same;
        QTest::newRow("columns without data") << QByteArray(R"({"columns":)" + columns + "}") << same;
        QTest::newRow("empty board") << QByteArray(R"({"data":[]})") << "ok:";
        // An empty data object, null or object columns, text data and an un-enveloped list are all
        // rejected as format errors.
        QTest::newRow("data is an empty object") << QByteArray(R"({"data":{}})") << "format";
        QTest::newRow("columns is null") << QByteArray(R"({"data":{"columns":null}})") << "format";
        QTest::newRow("columns is an object") << QByteArray(R"({"columns":{"id":"c1"}})") << "format";
        QTest::newRow("data is text") << QByteArray(R"({"data":"board"})") << "format";
        QTest::newRow("a bare list") << columns << "format";
        QTest::newRow("a bad issue in a column")
            << QByteArray(R"({"data":[{"id":"c1","issues":[{"id":"i1","labels":[3]}]}]})") << "format";
    }
    void boardShapes()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        server.on("GET", "/api/v1/projects/p1/kanban/", Response::json(200, body));
        // Each column is described as id(issue ids), and the columns are joined by spaces.
        const QString got = run(kanban().getBoard(QStringLiteral("p1")), [](const QList<KanbanColumn> &cols) {
            QStringList out;
            for (const KanbanColumn &c : cols)
                out << c.id + QLatin1Char('(') + ids(c.issues) + QLatin1Char(')');
            return out.join(QLatin1Char(' '));
        });
        QCOMPARE(got, expected);
    }

    // Only a 201 counts as success. Failure text prefers "error" over "message" and falls back to
    // "Upload failed". A failure body that is not JSON is a format error.
    void uploadOutcomes_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("201 with data")
            << Response::json(201, R"({"data":{"id":"a1","filename":"notes.txt","file_size":11,"content_type":"text/plain","file_url":"/f/a1"}})")
            << "ok:notes.txt|11|/f/a1";
        // A 201 with null data is read from the top-level object instead. A missing file_url shows
        // as "-".
        QTest::newRow("201 without data")
            << Response::json(201, R"({"id":"a1","filename":"notes.txt","file_size":11,"data":null})") << "ok:notes.txt|11|-";
        QTest::newRow("200 is not success")
            << Response::json(200, R"({"data":{"id":"a1","filename":"notes.txt"}})") << "Exception: Upload failed";
        QTest::newRow("400 with error") << Response::json(400, R"({"error":"File type not allowed","message":"m"})")
                                        << "Exception: File type not allowed";
        QTest::newRow("500 with message") << Response::json(500, R"({"message":"Disk full"})") << "Exception: Disk full";
        QTest::newRow("413 with an empty object") << Response::json(413, "{}") << "Exception: Upload failed";
        QTest::newRow("422 with a list") << Response::json(422, R"(["bad"])") << "Exception: Upload failed";
        QTest::newRow("failure that is not JSON") << Response::text(502, "<html>Bad gateway</html>") << "format";
        QTest::newRow("201 that is not JSON") << Response::text(201, "created") << "format";
        QTest::newRow("201 with a list") << Response::json(201, R"([{"id":"a1"}])") << "format";
        QTest::newRow("201 whose data is a list") << Response::json(201, R"({"data":[{"id":"a1"}]})") << "format";
        QTest::newRow("201 with a bad size") << Response::json(201, R"({"data":{"file_size":"11"}})") << "format";
        // Unlike the 401 in sharedFailureRules, a 401 on upload leaves the stored token in place;
        // the token check below confirms it for every row.
        QTest::newRow("401 keeps the token") << Response::json(401, R"({"error":"Token expired"})") << "Exception: Token expired";
    }
    void uploadOutcomes()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        // The explicit length of 11 keeps the bytes after the embedded NUL.
        const QString path = writeFile(QStringLiteral("notes.txt"), QByteArray("hello\0world", 11));
        QVERIFY(!path.isEmpty());
        server.on("POST", "/api/v1/issues/i1/attachments/", answer);
        const QString got = run(issues().uploadAttachment(QStringLiteral("i1"), path), [](const Attachment &a) {
            return a.filename + QLatin1Char('|') + QString::number(a.fileSize) + QLatin1Char('|') + a.fileUrl.value_or("-");
        });
        QCOMPARE(got, expected);
        QCOMPARE(storedToken(), std::optional<QString>(QStringLiteral("tok-123")));
        // Exactly one request is made for every outcome, so a failure is not retried.
        QCOMPARE(server.count("POST", "/api/v1/issues/i1/attachments/"), 1);
    }

    void uploadRequest()
    {
        // The file name has a space, and the content is binary with a NUL, to check that both pass
        // unchanged.
        const QString path = writeFile(QStringLiteral("screen shot.png"), QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11));
        // An id containing '/' is sent as a single path segment with %2F, so the route is
        // registered in its encoded form.
        server.on("POST", "/api/v1/issues/i%2F1/attachments/", Response::json(201, R"({"data":{"filename":"screen shot.png"}})"));
        auto out = runTask(issues().uploadAttachment(QStringLiteral("i/1"), path));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        RecordedRequest r = server.lastRequest();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.rawPath, QByteArray("/api/v1/issues/i%2F1/attachments/"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        // The request has exactly one Content-Type header, and it names the multipart boundary.
        QCOMPARE(r.headerCount("Content-Type"), 1);
        QVERIFY2(r.header("Content-Type").startsWith("multipart/form-data; boundary="), r.header("Content-Type").constData());
        QCOMPARE(r.parts.size(), 1);
        QCOMPARE(r.parts[0].name, QByteArray("file"));
        QCOMPARE(r.parts[0].fileName, QByteArray("screen shot.png"));
        // The part is sent as application/octet-stream regardless of the .png extension, and the
        // bytes arrive unchanged.
        QCOMPARE(r.parts[0].contentType, QByteArray("application/octet-stream"));
        QCOMPARE(r.parts[0].data, QByteArray("\x89PNG\r\n\x1a\n\0\1\2", 11));

        // Without an organization the header is left out.
        out = runTask(issues(QString()).uploadAttachment(QStringLiteral("i/1"), path));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        QVERIFY(!server.lastRequest().hasHeader("X-Organization-ID"));
    }

    // Both a cleared token and an empty saved token count as logged out: each call reports
    // unauthorized with this message, which uses an en dash.
    void uploadWithoutTokenSendsNothing()
    {
        const QString path = writeFile(QStringLiteral("a.txt"), "a");
        server.on("POST", "/api/v1/issues/i1/attachments/", Response::json(201, R"({"data":{}})"));
        for (const std::optional<QString> &token : {std::optional<QString>(), std::optional<QString>(QString())}) {
            if (token)
                QVERIFY(runTask(auth().saveToken(*token)).ok());
            else
                QVERIFY(runTask(auth().clearToken()).ok());
            const auto out = runTask(issues().uploadAttachment(QStringLiteral("i1"), path));
            QVERIFY(out.unauthorized);
            QCOMPARE(out.errorText, QStringLiteral("Unauthorized \u2013 please log in again"));
        }
        // No request reaches the server in either case.
        QCOMPARE(server.requests().size(), 0);
    }

    void uploadMissingFileFails()
    {
        server.on("POST", "/api/v1/issues/i1/attachments/", Response::json(201, R"({"data":{}})"));
        // A file that cannot be read fails with an "Exception: " message before anything is sent.
        const auto out = runTask(issues().uploadAttachment(QStringLiteral("i1"), dir.filePath("missing.bin")));
        QVERIFY(out.failed());
        QVERIFY2(out.errorText.startsWith(QStringLiteral("Exception: ")), qPrintable(out.errorText));
        QCOMPARE(server.requests().size(), 0);
    }

    // A move succeeds on 200 with no body and on 201 with a record; whatever the body holds is
    // ignored.
    void moveIssue_data()
    {
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("200 with an empty body") << Response::empty(200) << "ok:done";
        QTest::newRow("201 with a record") << Response::json(201, R"({"data":{"id":"i1"}})") << "ok:done";
        QTest::newRow("400") << Response::json(400, R"({"error":"Unknown column"})") << "Exception: Unknown column";
    }
    void moveIssue()
    {
        QFETCH(Response, answer);
        QFETCH(QString, expected);
        server.on("POST", "/api/v1/issues/i1/move/", answer);
        QCOMPARE(run(issues().moveIssue(QStringLiteral("i1"), QStringLiteral("in_progress")), 0), expected);
        // The body always includes position, here 0 as the default.
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"to_column":"in_progress","position":0})"));
    }

    // Every other operation: its method, path and body, and the record it reads from the answer.
    void endpoints_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("answer");
        // Empty for GET and DELETE, which send no body.
        QTest::addColumn<QByteArray>("sent");   // request body
        QTest::addColumn<QString>("result");
        const QByteArray issue = R"({"data":{"id":"i1","title":"T","status":"done"}})";
        QTest::newRow("getIssue") << "getIssue" << QByteArray("GET") << "/api/v1/issues/i1/" << issue << QByteArray() << "i1|T|done";
        QTest::newRow("updateIssue") << "updateIssue" << QByteArray("PATCH") << "/api/v1/issues/i1/" << issue
                                     << QByteArray(R"({"status":"done"})") << "i1|T|done";
        QTest::newRow("deleteIssue") << "deleteIssue" << QByteArray("DELETE") << "/api/v1/issues/i1/" << QByteArray() << QByteArray() << "done";
        QTest::newRow("getComments") << "getComments" << QByteArray("GET") << "/api/v1/issues/i1/comments/"
                                     << QByteArray(R"({"data":[{"id":"c2"},{"id":"c1"}]})") << QByteArray() << "c2,c1";
        QTest::newRow("addComment") << "addComment" << QByteArray("POST") << "/api/v1/issues/i1/comments/"
                                    << QByteArray(R"({"data":{"id":"c3","body":"Hi @Ada"}})") << QByteArray(R"({"body":"Hi @Ada"})")
                                    << "c3|Hi @Ada";
        QTest::newRow("updateComment") << "updateComment" << QByteArray("PATCH") << "/api/v1/comments/c3/"
                                       << QByteArray(R"({"data":{"id":"c3","body":"Edited"}})") << QByteArray(R"({"body":"Edited"})")
                                       << "c3|Edited";
        QTest::newRow("deleteComment") << "deleteComment" << QByteArray("DELETE") << "/api/v1/comments/c3/" << QByteArray()
                                       << QByteArray() << "done";
        QTest::newRow("getSubtasks") << "getSubtasks" << QByteArray("GET") << "/api/v1/issues/i1/subtasks/"
                                     << QByteArray(R"({"data":[{"id":"s1","is_completed":true}]})") << QByteArray() << "s1";
        QTest::newRow("createSubtask") << "createSubtask" << QByteArray("POST") << "/api/v1/issues/i1/subtasks/"
                                       << QByteArray(R"({"data":{"id":"s2","title":"Write"}})") << QByteArray(R"({"title":"Write"})")
                                       << "s2|Write|false";
        QTest::newRow("updateSubtask") << "updateSubtask" << QByteArray("PATCH") << "/api/v1/subtasks/s2/"
                                       << QByteArray(R"({"data":{"id":"s2","title":"Write","is_completed":true}})")
                                       << QByteArray(R"({"is_completed":true})") << "s2|Write|true";
        QTest::newRow("deleteSubtask") << "deleteSubtask" << QByteArray("DELETE") << "/api/v1/subtasks/s2/" << QByteArray()
                                       << QByteArray() << "done";
        QTest::newRow("getAttachments") << "getAttachments" << QByteArray("GET") << "/api/v1/issues/i1/attachments/"
                                        << QByteArray(R"({"data":[{"id":"a1","filename":"f.pdf"}]})") << QByteArray() << "f.pdf";
        // "#10B981" is read as the colour 0xff10b981; a label without a colour gets 0xff666666.
        // The value is printed in hex.
        QTest::newRow("getLabels") << "getLabels" << QByteArray("GET") << "/api/v1/labels/"
                                   << QByteArray("{\"data\":[{\"id\":\"l1\",\"color\":\"#10B981\"},{\"id\":\"l2\"}]}") << QByteArray()
                                   << "l1:ff10b981,l2:ff666666";
        // A project without a status reads as "active".
        QTest::newRow("getProjects") << "getProjects" << QByteArray("GET") << "/api/v1/projects/"
                                     << QByteArray(R"({"data":[{"id":"p2"},{"id":"p1","status":"archived"}]})") << QByteArray()
                                     << "p2:active,p1:archived";
        QTest::newRow("createProject") << "createProject" << QByteArray("POST") << "/api/v1/projects/"
                                       << QByteArray(R"({"data":{"id":"p3","name":"Apollo"}})")
                                       << QByteArray(R"({"name":"Apollo","description":"Moon"})") << "p3:Apollo";
        QTest::newRow("updateProject") << "updateProject" << QByteArray("PATCH") << "/api/v1/projects/p3/"
                                       << QByteArray(R"({"data":{"id":"p3","name":"Apollo","status":"archived"}})")
                                       << QByteArray(R"({"status":"archived"})") << "p3:Apollo:archived";
        QTest::newRow("createColumn") << "createColumn" << QByteArray("POST") << "/api/v1/projects/p1/kanban/columns/"
                                      << QByteArray(R"({"data":{"id":"c9","name":"QA"}})") << QByteArray(R"({"name":"QA","position":4})")
                                      << "c9:QA";
        QTest::newRow("updateColumn") << "updateColumn" << QByteArray("PATCH") << "/api/v1/projects/p1/kanban/columns/c9/"
                                      << QByteArray(R"({"data":{"id":"c9","name":"Testing"}})") << QByteArray(R"({"name":"Testing"})")
                                      << "c9:Testing";
        QTest::newRow("deleteColumn") << "deleteColumn" << QByteArray("DELETE") << "/api/v1/projects/p1/kanban/columns/c9/"
                                      << QByteArray() << QByteArray() << "done";
    }
    void endpoints()
    {
        QFETCH(QString, op);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, sent);
        QFETCH(QString, result);
        // An empty answer is served as 204 with no content, and any other answer as 200. Every
        // operation listed here accepts 200, unlike uploads.
        server.on(method, path, answer.isEmpty() ? Response::empty(204) : Response::json(200, answer));

        const IssueService is = issues();
        const ProjectService ps = projects();
        const KanbanService ks = kanban();
        auto issueText = [](const Issue &i) { return i.id + '|' + i.title + '|' + i.status; };
        auto commentText = [](const IssueComment &c) { return c.id + '|' + c.body; };
        auto subtaskText = [](const Subtask &s) { return s.id + '|' + s.title + '|' + (s.isCompleted ? "true" : "false"); };
        auto listIds = [](const auto &l) { return ids(l); };
        QString got;
        if (op == "getIssue") got = run(is.getIssue("i1"), issueText);
        else if (op == "updateIssue") got = run(is.updateIssue("i1", Json{{"status", "done"}}), issueText);
        else if (op == "deleteIssue") got = run(is.deleteIssue("i1"), 0);
        else if (op == "getComments") got = run(is.getComments("i1"), listIds);
        else if (op == "addComment") got = run(is.addComment("i1", "Hi @Ada"), commentText);
        else if (op == "updateComment") got = run(is.updateComment("c3", "Edited"), commentText);
        else if (op == "deleteComment") got = run(is.deleteComment("c3"), 0);
        else if (op == "getSubtasks") got = run(is.getSubtasks("i1"), listIds);
        else if (op == "createSubtask") got = run(is.createSubtask("i1", "Write"), subtaskText);
        else if (op == "updateSubtask") got = run(is.updateSubtask("s2", Json{{"is_completed", true}}), subtaskText);
        else if (op == "deleteSubtask") got = run(is.deleteSubtask("s2"), 0);
        else if (op == "getAttachments") got = run(is.getAttachments("i1"), [](const QList<Attachment> &l) {
            QStringList names;
            for (const Attachment &a : l) names << a.filename;
            return names.join(',');
        });
        else if (op == "getLabels") got = run(is.getLabels(), [](const QList<Label> &l) {
            QStringList out;
            for (const Label &x : l) out << x.id + ':' + QString::number(x.colorValue(), 16);
            return out.join(',');
        });
        else if (op == "getProjects") got = run(ps.getProjects(), [](const QList<Project> &l) {
            QStringList out;
            for (const Project &p : l) out << p.id + ':' + p.status;
            return out.join(',');
        });
        else if (op == "createProject") got = run(ps.createProject("Apollo", "Moon"), [](const Project &p) { return p.id + ':' + p.name; });
        else if (op == "updateProject") got = run(ps.updateProject("p3", Json{{"status", "archived"}}),
                                                  [](const Project &p) { return p.id + ':' + p.name + ':' + p.status; });
        else if (op == "createColumn") got = run(ks.createColumn("p1", "QA", 4), [](const KanbanColumn &c) { return c.id + ':' + c.name; });
        else if (op == "updateColumn") got = run(ks.updateColumn("p1", "c9", "Testing"), [](const KanbanColumn &c) { return c.id + ':' + c.name; });
        else if (op == "deleteColumn") got = run(ks.deleteColumn("p1", "c9"), 0);
        else QFAIL("unknown operation");

        // Each operation sends exactly one request, with the expected method, decoded path, body
        // and organization header.
        QCOMPARE(got, QStringLiteral("ok:") + result);
        QCOMPARE(server.requests().size(), 1);
        const RecordedRequest r = server.lastRequest();
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, sent);
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
    }

    void sharedFailureRules()
    {
        // 401 through a service clears the session.
        server.on("GET", "/api/v1/labels/", Response::json(401, R"({"error":"expired"})"));
        auto labels = runTask(issues().getLabels());
        QVERIFY(labels.unauthorized);
        QCOMPARE(storedToken(), std::nullopt);

        // No token: nothing is sent.
        server.clearRequests();
        // With the token gone, the call reports unauthorized locally and nothing reaches the
        // server.
        QVERIFY(runTask(projects().getProjects()).unauthorized);
        QCOMPARE(server.requests().size(), 0);

        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok-123"))).ok());
        server.on("DELETE", "/api/v1/issues/i1/", Response::json(404, R"({"detail":"Not found."})"));
        // A failed delete reports its status and the raw body, while a failed update below uses
        // only the "detail" text.
        QCOMPARE(runTask(issues().deleteIssue("i1")).errorText,
                 QStringLiteral(R"(Exception: Delete failed (404): {"detail":"Not found."})"));
        server.on("PATCH", "/api/v1/projects/p1/", Response::json(400, R"({"detail":"Name taken"})"));
        QCOMPARE(runTask(projects().updateProject("p1", Json{{"name", "X"}})).errorText, QStringLiteral("Exception: Name taken"));
        // A record of the wrong shape fails the operation.
        server.on("GET", "/api/v1/issues/i1/", Response::json(200, R"({"data":[{"id":"i1"}]})"));
        // A list where a single record is expected is a format error.
        QVERIFY(runTask(issues().getIssue("i1")).formatError);
    }

    void identifiersAreOnePathSegment()
    {
        // In the path, '/' becomes %2F and a space becomes %20 (not '+', as in the query), so each
        // id stays one segment.
        server.on("GET", "/api/v1/projects/a%2Fb%20c/kanban/", Response::json(200, R"({"data":[]})"));
        QVERIFY(runTask(kanban().getBoard(QStringLiteral("a/b c"))).ok());
        QCOMPARE(server.lastRequest().rawPath, QByteArray("/api/v1/projects/a%2Fb%20c/kanban/"));
        server.on("GET", "/api/v1/projects/a%3Fx/issues/", Response::json(200, R"({"data":[]})"));
        // '?' in an id is encoded as %3F, so it does not start the query, and page_size still
        // follows.
        QVERIFY(runTask(issues().getIssues(QStringLiteral("a?x"), 1)).ok());
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/projects/a%3Fx/issues/?page=1&page_size=25"));
    }

    void organizationCanChangeOnAnInstance()
    {
        server.on("GET", "/api/v1/projects/", Response::json(200, R"({"data":[]})"));
        ProjectService s = projects();
        // organizationId is a public field that is read when each request is built, so changing it
        // affects the next call on the same instance.
        s.organizationId = QStringLiteral("org-2");
        QVERIFY(runTask(s.getProjects()).ok());
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-2"));
    }
};

VELMORA_TEST_MAIN(TestIssueServices)
#include "tst_issueservices.moc"
