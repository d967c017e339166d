// Issue search reads a description's text, never the markup of a formatted one; a column's status
// comes from its name by one rule the client shares; a database written before the plain-text column
// existed gets it filled when the server opens it.

#include "ServerHarness.h"

#include <QtTest>

#include <sqlite3.h>

using namespace vt;

namespace {

std::vector<std::string> ids(const Json &list) {
    std::vector<std::string> out;
    for (const auto &e : list) out.push_back(str(e, "id"));
    return out;
}

// A rich-text document: "Deploy " bold, then a link to the staging host, then a bullet item.
const char *const kFormatted =
    "[{\"insert\":\"Deploy \",\"attributes\":{\"bold\":true}},"
    "{\"insert\":\"staging\",\"attributes\":{\"link\":\"https://staging.example.com\"}},"
    "{\"insert\":\"\\nrollback plan\"},{\"insert\":\"\\n\",\"attributes\":{\"list\":\"bullet\"}}]";

}  // namespace

class IssueSearchTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    Account owner;
    std::string org, project;

    std::string newIssue(const std::string &title, const std::string &description) {
        auto r = api->post("/projects/" + project + "/issues/", {{"title", title}, {"description", description}},
                           owner.token, org);
        return r.status == 201 ? str(r.data(), "id") : std::string();
    }

    std::vector<std::string> search(const std::string &encoded) {
        auto r = api->get("/projects/" + project + "/issues/?search=" + encoded + "&page=1&page_size=25", owner.token, org);
        [&] { QCOMPARE(r.status, 200); }();
        return ids(r.data());
    }

private slots:
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga Owner");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        project = str(api->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        QVERIFY(!org.empty() && !project.empty());
    }

    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    void searchReadsTheTextOfFormattedDescriptions() {
        std::string formatted = newIssue("Release", kFormatted);
        std::string plain = newIssue("Notes", "insert the bold attributes here");
        std::string brackets = newIssue("Odd", "[1, 2] is not a document");
        QVERIFY(!formatted.empty() && !plain.empty() && !brackets.empty());

        // Words of the text find it, also across two operations; the markup does not.
        QCOMPARE(search("staging"), std::vector<std::string>({formatted}));
        QCOMPARE(search("Deploy+staging"), std::vector<std::string>({formatted}));
        QCOMPARE(search("rollback"), std::vector<std::string>({formatted}));
        QCOMPARE(search("bold"), std::vector<std::string>({plain}));
        QCOMPARE(search("insert"), std::vector<std::string>({plain}));
        QCOMPARE(search("example.com"), std::vector<std::string>());
        QCOMPARE(search("%5B1"), std::vector<std::string>({brackets}));

        // An edit re-derives the text: the old words no longer match, the new ones do.
        auto r = api->patch("/issues/" + formatted + "/",
                            {{"description", "[{\"insert\":\"Canary first\\n\",\"attributes\":{\"italic\":true}}]"}},
                            owner.token, org);
        QCOMPARE(r.status, 200);
        QCOMPARE(search("staging"), std::vector<std::string>());
        QCOMPARE(search("canary"), std::vector<std::string>({formatted}));
        QCOMPARE(search("italic"), std::vector<std::string>());
    }

    // ASCII letters are lower-cased, other letters stay as they are, blanks become "_".
    void columnStatusFollowsItsName() {
        std::string p = str(api->post("/projects/", {{"name", "Board"}}, owner.token, org).data(), "id");
        auto col = api->post("/projects/" + p + "/kanban/columns/", {{"name", "Ärger Zone"}}, owner.token, org);
        QCOMPARE(col.status, 201);
        std::string issue = str(api->post("/projects/" + p + "/issues/", {{"title", "A"}}, owner.token, org).data(), "id");
        QCOMPARE(api->post("/issues/" + issue + "/move/", {{"to_column", "ärger_zone"}, {"position", 0}}, owner.token, org).status,
                 400);
        auto moved = api->post("/issues/" + issue + "/move/", {{"to_column", "Ärger_zone"}, {"position", 0}}, owner.token, org);
        QCOMPARE(moved.status, 200);
        for (const auto &c : api->get("/projects/" + p + "/kanban/", owner.token, org).data())
            if (str(c, "name") == "Ärger Zone") QCOMPARE(ids(c["issues"]), std::vector<std::string>({issue}));
    }

    // A database from before the plain-text column: the upgrade fills it from the stored descriptions.
    void upgradeFillsTheTextOfExistingIssues() {
        if (ServerProcess::usesPostgres()) QSKIP("data written by earlier versions exists only in SQLite files");
        api.reset();
        QCOMPARE(server.terminate(), 0);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(server.dbPath().toStdString().c_str(), &db), SQLITE_OK);
        // The plain-text column is the second newest schema step (the newest only cleans data up and
        // runs again harmlessly): step back to just before it.
        int version = 0;
        sqlite3_exec(db, "PRAGMA user_version", [](void *v, int, char **cols, char **) {
            *static_cast<int *>(v) = std::atoi(cols[0]);
            return 0;
        }, &version, nullptr);
        QVERIFY(version >= 2);
        const std::string downgrade =
            "DROP TRIGGER issues_description_text_insert; DROP TRIGGER issues_description_text_update;"
            "UPDATE issues SET description_text = ''; PRAGMA user_version = " + std::to_string(version - 2) + ";";
        char *err = nullptr;
        QCOMPARE(sqlite3_exec(db, downgrade.c_str(), nullptr, nullptr, &err), SQLITE_OK);
        // Dropping a column needs SQLite 3.35; the column staying with empty texts is the same test.
        sqlite3_exec(db, "ALTER TABLE issues DROP COLUMN description_text", nullptr, nullptr, nullptr);
        sqlite3_close(db);

        QVERIFY2(server.start({"--otp-code", q(kCode)}, server.dataDir()), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        QCOMPARE(search("canary").size(), std::size_t(1));
        QCOMPARE(search("italic"), std::vector<std::string>());
        QCOMPARE(search("bold").size(), std::size_t(1));
    }
};

QTEST_GUILESS_MAIN(IssueSearchTest)
#include "issuesearch.moc"
