// Organization records, OrganizationService's own rules and RolesService, against a loopback server.
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "models/Organization.h"
#include "services/OrganizationService.h"
#include "services/RolesService.h"

// Registering Response as a metatype lets it serve as a QTest data column and be read back with
// QFETCH in failures_data and failures.
Q_DECLARE_METATYPE(Response)

class TestOrganizationService : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Set once in initTestCase to the loopback server's address plus "/api/v1", so every route
    // below is registered with its full "/api/v1/..." path.
    QString base;

    // A fresh OrganizationService is built for each call, so no service state carries from one
    // operation or test function to the next; only the stored session token is shared.
    OrganizationService orgs() const { return OrganizationService(base); }
    // The roles service is tied to the fixed organization "org-1", which roles() expects to see as
    // the X-Organization-ID header.
    RolesService rolesService() const { return RolesService(base, AuthService(base), QStringLiteral("org-1")); }

private Q_SLOTS:
    void initTestCase()
    {
        // The server listens once for the whole run; routes and recorded requests are reset per
        // test in init instead.
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    void init()
    {
        // Each test starts with no routes, no recorded requests and the session token "tok", which
        // headersPerOperation expects back as "Bearer tok".
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(AuthService(base).saveToken(QStringLiteral("tok"))).ok());
    }

    void records()
    {
        // Neither status nor a role is given here: status falls back to "active" and a JSON null
        // role_name reads as an empty optional, while an empty user_name is still accepted.
        const OrganizationMember m = OrganizationMember::fromJson(
            Json::parse(R"({"id":"m1","user_email":"a@b.c","user_name":"","role_name":null})"));
        QCOMPARE(m.status, QStringLiteral("active"));
        QCOMPARE(m.roleName, std::nullopt);
        QCOMPARE(OrganizationMember::fromJson(Json::parse(R"({"role_name":"Admin","status":"invited"})")).roleName,
                 std::optional<QString>(QStringLiteral("Admin")));

        // Permissions accept two spellings of each field; when both appear, the "permission_"
        // spelling wins ("a.b", "A"), and a null permission_key falls back to "key".
        const RolePermission shortKeys = RolePermission::fromJson(Json::parse(R"({"key":"issue.create","description":"Create"})"));
        const RolePermission longKeys = RolePermission::fromJson(
            Json::parse(R"({"permission_key":"issue.create","permission_description":"Create"})"));
        const RolePermission both = RolePermission::fromJson(
            Json::parse(R"({"permission_key":"a.b","key":"x.y","permission_description":"A","description":"X"})"));
        const RolePermission nullFirst = RolePermission::fromJson(Json::parse(R"({"permission_key":null,"key":"x.y"})"));
        QCOMPARE(shortKeys.key, longKeys.key);
        QCOMPARE(shortKeys.description, longKeys.description);
        QCOMPARE(both.key, QStringLiteral("a.b"));
        QCOMPARE(both.description, QStringLiteral("A"));
        QCOMPARE(nullFirst.key, QStringLiteral("x.y"));
        // The category is the part before the dot, so "issue.create" gives "issue"; a key with no
        // dot, such as "plain", gives "other".
        QCOMPARE(shortKeys.category(), QStringLiteral("issue"));
        const RolePermission plain{QStringLiteral("plain"), QString()};
        QCOMPARE(plain.category(), QStringLiteral("other"));

        // A role without "permissions" reads as an empty list rather than failing.
        QCOMPARE(Role::fromJson(Json::parse(R"({"id":"r","name":"Dev"})")).permissions, QStringList());
        QCOMPARE(Role::fromJson(Json::parse(R"({"permissions":["a.b","c.d"],"priority":3})")).permissions,
                 QStringList({"a.b", "c.d"}));

        // Returns true only when reading throws FormatError; a successful read returns false, and
        // any other exception is left to propagate out of the test.
        auto fails = [](const char *text, auto reader) {
            try {
                reader(Json::parse(text));
            } catch (const FormatError &) {
                return true;
            }
            return false;
        };
        // A list with a number among strings, a fractional priority (1.5), a numeric id, a numeric
        // owner and a boolean status each make the reader throw FormatError.
        QVERIFY(fails(R"({"permissions":["a",1]})", Role::fromJson));
        QVERIFY(fails(R"({"priority":1.5})", Role::fromJson));
        QVERIFY(fails(R"({"id":42,"name":"x"})", Organization::fromJson));
        QVERIFY(fails(R"({"owner":7})", Organization::fromJson));   // read, not stored, still checked
        QVERIFY(fails(R"({"status":true})", OrganizationMember::fromJson));
    }

    void headersPerOperation()
    {
        // The second organization has no name and is still read, so the list holds both entries.
        server.on("GET", "/api/v1/organizations/", Response::json(200, R"({"data":[{"id":"o1","name":"One"},{"id":"o2"}]})"));
        server.on("GET", "/api/v1/organizations/o1/members/", Response::json(200, R"({"data":[{"id":"m1","user_name":"Ada"}]})"));
        const auto list = runTask(orgs().getOrganizations());
        QVERIFY2(list.ok(), qPrintable(list.errorText));
        QCOMPARE(list.value->size(), 2);
        QCOMPARE(list.value->at(0).name, QStringLiteral("One"));
        // Listing organizations is not scoped to one organization, so no X-Organization-ID is
        // sent, but the bearer token is.
        QVERIFY(!server.lastRequest().hasHeader("X-Organization-ID"));
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer tok"));

        const auto members = runTask(orgs().getMembers(QStringLiteral("o1")));
        QVERIFY(members.ok());
        QCOMPARE(members.value->at(0).userName, QStringLiteral("Ada"));
        // Member requests carry the organization they concern as X-Organization-ID.
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("o1"));
    }

    void failures_data()
    {
        // Each row names an operation, the canned answer every route returns, and the expected
        // result as produced by describe in failures: "ok", "format" or the error text.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("error");
        // Creating succeeds only on 201 with a "data" member: a 200, or a 201 without "data",
        // fails with the raw response body appended to the message.
        QTest::newRow("create answered 200") << "create" << Response::json(200, R"({"data":{"id":"o9"}})")
                                             << R"(Exception: Failed to create organization: {"data":{"id":"o9"}})";
        QTest::newRow("create without data") << "create" << Response::json(201, R"({"id":"o9"})")
                                             << R"(Exception: Failed to create organization: {"id":"o9"})";
        QTest::newRow("list data not a list") << "list" << Response::json(200, R"({"data":{}})")
                                              << R"(Exception: Failed to load organizations: {"data":{}})";
        // A 401 is handled like any other failure; the check at the end of failures confirms the
        // stored token survives it.
        QTest::newRow("list 401 is ordinary") << "list" << Response::json(401, R"({"error":"x"})")
                                              << R"(Exception: Failed to load organizations: {"error":"x"})";
        // Removing a member succeeds only on 204; a 200, even with an empty object, is an error.
        QTest::newRow("remove answered 200") << "remove" << Response::json(200, "{}") << "Exception: Failed to remove member: {}";
        QTest::newRow("remove 204") << "remove" << Response::empty(204) << "ok";
        QTest::newRow("update") << "update" << Response::json(403, R"({"error":"no"})")
                                << R"(Exception: Failed to update organization: {"error":"no"})";
        // For a 400, the body's "error" is preferred over "detail", an object with neither gives
        // "Bad request", and a body that is not JSON is reported as a format error rather than
        // error text.
        QTest::newRow("invite 400 detail") << "invite" << Response::json(400, R"({"detail":"Already a member"})")
                                           << "Exception: Already a member";
        QTest::newRow("invite 400 error first") << "invite" << Response::json(400, R"({"detail":"d","error":"e"})") << "Exception: e";
        QTest::newRow("invite 400 empty object") << "invite" << Response::json(400, "{}") << "Exception: Bad request";
        QTest::newRow("invite 400 not json") << "invite" << Response::text(400, "oops") << "format";
        // Other failure statuses produce "Failed to invite member: " followed by the raw body; a
        // 201 is accepted even without "data".
        QTest::newRow("invite 500") << "invite" << Response::text(500, "boom") << "Exception: Failed to invite member: boom";
        QTest::newRow("invite 201 without data") << "invite" << Response::json(201, R"({"message":"x"})") << "ok";
    }
    void failures()
    {
        QFETCH(QString, operation);
        QFETCH(Response, answer);
        QFETCH(QString, error);
        // All five routes return the same answer, so whichever operation the row names meets it.
        server.on("POST", "/api/v1/organizations/", answer);
        server.on("GET", "/api/v1/organizations/", answer);
        server.on("PATCH", "/api/v1/organizations/o1/", answer);
        server.on("POST", "/api/v1/organizations/o1/members/", answer);
        server.on("DELETE", "/api/v1/organizations/o1/members/m1/", answer);
        auto describe = [](const auto &o) {
            // The format error flag is checked before ok(), so a result marked as a format error
            // is reported as "format" whatever its error text.
            return o.formatError ? QStringLiteral("format") : o.ok() ? QStringLiteral("ok") : o.errorText;
        };
        QString got;
        if (operation == "create") got = describe(runTask(orgs().createOrganization("New")));
        if (operation == "list") got = describe(runTask(orgs().getOrganizations()));
        if (operation == "update") got = describe(runTask(orgs().updateOrganization("o1", "N")));
        if (operation == "invite") got = describe(runTask(orgs().inviteMember("o1", "x@y.z", "Admin")));
        if (operation == "remove") got = describe(runTask(orgs().removeMember("o1", "m1")));
        QCOMPARE(got, error);
        // OrganizationService never clears the session.
        QCOMPARE(runTask(AuthService(base).getToken()).value, std::optional<std::optional<QString>>(QStringLiteral("tok")));
    }

    void inviteSendsRoleName()
    {
        // The 201 answer carries a data object, which inviteMember returns as JSON for the caller
        // to read.
        server.on("POST", "/api/v1/organizations/o1/members/", Response::json(201, R"({"data":{"message":"Invitation sent"}})"));
        const auto out = runTask(orgs().inviteMember("o1", "x@y.z", "Admin"));
        QVERIFY(out.ok());
        QCOMPARE(QString::fromStdString((*out.value)["message"].get<std::string>()), QStringLiteral("Invitation sent"));
        // The role travels by name under the key "role", next to the email.
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"email":"x@y.z","role":"Admin"})"));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("o1"));
    }

    void notAuthenticatedSendsNothing()
    {
        // With the token cleared, each call fails with "Not authenticated" and sends nothing; the
        // avatar upload reports this even for a file that does not exist, so authentication is
        // checked before the file is read.
        QVERIFY(runTask(AuthService(base).clearToken()).ok());
        QCOMPARE(runTask(orgs().getOrganizations()).errorText, QStringLiteral("Exception: Not authenticated"));
        QCOMPARE(runTask(orgs().createOrganization("x")).errorText, QStringLiteral("Exception: Not authenticated"));
        QCOMPARE(runTask(orgs().uploadOrgAvatar("o1", "/nonexistent")).errorText, QStringLiteral("Exception: Not authenticated"));
        QCOMPARE(server.requests().size(), 0);
    }

    void uploadOrgAvatar()
    {
        // The temporary directory and its file are removed when the test returns.
        QTemporaryDir dir;
        QFile f(dir.filePath("logo.png"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PNGDATA");
        f.close();
        server.on("POST", "/api/v1/organizations/o1/avatar/", Response::json(200, R"({"data":{"id":"o1","name":"One"}})"));
        const auto out = runTask(orgs().uploadOrgAvatar("o1", f.fileName()));
        QVERIFY2(out.ok(), qPrintable(out.errorText));
        QCOMPARE(out.value->name, QStringLiteral("One"));
        const RecordedRequest r = server.lastRequest();
        // The avatar upload, like listing, sends no organization header, even though the
        // organization id is in the path.
        QVERIFY(!r.hasHeader("X-Organization-ID"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));
        // The multipart body has exactly one part, named "avatar", carrying the file's base name
        // and its bytes unchanged.
        QCOMPARE(r.parts.size(), 1);
        QCOMPARE(r.parts[0].name, QByteArray("avatar"));
        QCOMPARE(r.parts[0].fileName, QByteArray("logo.png"));
        QCOMPARE(r.parts[0].data, QByteArray("PNGDATA"));
    }

    void roles()
    {
        server.on("GET", "/api/v1/roles/", Response::json(200, R"({"data":[{"id":"r1","name":"Admin","permissions":["org.read"]}]})"));
        // This route answers a bare JSON array instead of an object, so getAllPermissions reports
        // a format error.
        server.on("GET", "/api/v1/roles/permissions/", Response::json(200, R"([{"key":"a.b"}])"));   // not an object
        server.on("POST", "/api/v1/roles/", Response::json(201, R"({"data":{"id":"r2","name":"QA"}})"));
        server.on("PATCH", "/api/v1/roles/r2/", Response::json(200, R"({"data":{"id":"r2","permissions":["b.c","a.b"]}})"));
        server.on("DELETE", "/api/v1/roles/r2/", Response::empty(204));

        const auto list = runTask(rolesService().getRoles());
        QVERIFY(list.ok());
        QCOMPARE(list.value->at(0).permissions, QStringList({"org.read"}));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        QVERIFY(runTask(rolesService().getAllPermissions()).formatError);

        // Registering the same method and path again replaces the earlier answer; a "data" member
        // that is an object instead of a list is a format error for getRoles.
        server.on("GET", "/api/v1/roles/", Response::json(200, R"({"data":{"id":"r1"}})"));
        QVERIFY(runTask(rolesService().getRoles()).formatError);   // the result must be a list

        const auto created = runTask(rolesService().createRole("QA"));
        QVERIFY(created.ok());
        // A new role is created with an empty permission list.
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"name":"QA","permissions":[]})"));
        const auto updated = runTask(rolesService().updateRolePermissions("r2", {"b.c", "a.b"}));
        QVERIFY(updated.ok());
        // Permissions are sent in the order given, not sorted.
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"permissions":["b.c","a.b"]})"));
        QVERIFY(runTask(rolesService().deleteRole("r2")).ok());
    }
};

VELMORA_TEST_MAIN(TestOrganizationService)
#include "tst_organizationservice.moc"
