// Who may do what: no token, unknown token, another workspace, and each role's allowed and refused
// actions.

#include "ServerHarness.h"

#include <QtTest>

#include <map>

using namespace vt;

// One server holds two workspaces: A, owned by the Owner account, with the Admin, Manager,
// Developer and Viewer accounts added under roles of the same names; and B, owned by the outsider.
// The access rows and the scenario slots run in order against this shared state, and some change
// it (a workspace rename, new roles, new members), so later slots see those changes.
class AuthorizationTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<Api> api;
    // Keys are the role names plus outsider; tokenOf reads them with at, so a row naming someone
    // unknown throws instead of adding an empty account.
    std::map<std::string, Account> people;  // by role name, plus "outsider"
    // Identifiers of workspace A, workspace B, and A's project, issue and comment, all set in
    // initTestCase.
    std::string orgA, orgB, project, issue, comment;
    // Role ids in workspace A by role name, read from A's role list.
    std::map<std::string, std::string> roleIds;
    // Shared by uniq and freshIssue, so every generated title, address and role name in one run is
    // distinct.
    int counter = 0;

    std::string tokenOf(const std::string &who) {
        // An empty token makes access send no Authorization header at all.
        if (who == "none") return {};
        // Long enough to look like a token but matching no session, so an unknown token is tested
        // apart from a missing one.
        if (who == "bogus") return "not-a-token-at-all-but-long-enough-to-look-like-one";
        return people.at(who).token;
    }

    // Made by the Owner, so a row acting on it tests rights over an issue someone else created,
    // and a row that changes or deletes it leaves the shared issue untouched.
    std::string freshIssue() {
        auto r = api->post("/projects/" + project + "/issues/", {{"title", "Scratch " + std::to_string(++counter)}},
                           people["Owner"].token);
        return str(r.data(), "id");
    }

    std::string uniq() { return std::to_string(++counter); }

    // Replaces {A} {B} {P} {I} {C} {uniq} {new-issue} {new-member} {new-role} {new-comment} {Owner-role}
    // {Admin-role} {Owner-member} with real identifiers, creating fresh records where asked.
    std::string resolve(std::string text) {
        // Each match is replaced by a new call to value, searching again from the start, so two
        // {uniq} in one text get two numbers and each {new-issue} makes its own issue.
        auto replace = [&](const std::string &key, const std::function<std::string()> &value) {
            for (auto pos = text.find(key); pos != std::string::npos; pos = text.find(key)) text.replace(pos, key.size(), value());
        };
        // The fixed identifiers go first; the keys below create records through the API as they
        // are met.
        replace("{A}", [&] { return orgA; });
        replace("{B}", [&] { return orgB; });
        replace("{P}", [&] { return project; });
        replace("{I}", [&] { return issue; });
        replace("{C}", [&] { return comment; });
        replace("{uniq}", [&] { return uniq(); });
        replace("{Owner-role}", [&] { return roleIds["Owner"]; });
        replace("{Admin-role}", [&] { return roleIds["Admin"]; });
        replace("{new-issue}", [&] { return freshIssue(); });
        replace("{new-comment}", [&] {
            auto r = api->post("/issues/" + issue + "/comments/", {{"body", "note " + uniq()}}, people["Owner"].token);
            return str(r.data(), "id");
        });
        // Registers a throwaway account, adds it to A as Viewer and returns the membership id,
        // which the member-removal paths expect, not the user id.
        replace("{new-member}", [&] {
            std::string email = "temp" + uniq() + "@example.com";
            api->registerUser(email, "Temp");
            auto r = api->post("/organizations/" + orgA + "/members/", {{"email", email}, {"role", "Viewer"}},
                               people["Owner"].token, orgA);
            return str(r.data(), "id");
        });
        // A new role with only a name, made by the Owner.
        replace("{new-role}", [&] {
            auto r = api->post("/roles/", {{"name", "Temp " + uniq()}}, people["Owner"].token, orgA);
            return str(r.data(), "id");
        });
        // Finds the Owner's own membership by matching each entry's user field to the Owner's
        // account id; an empty string if none matches.
        replace("{Owner-member}", [&] {
            auto r = api->get("/organizations/" + orgA + "/members/", people["Owner"].token, orgA);
            for (const auto &m : r.data())
                if (str(m, "user") == people["Owner"].id) return str(m, "id");
            return std::string();
        });
        return text;
    }

private slots:
    void initTestCase() {
        // Every row names one of the six accounts made below, so each must come back with a token.
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        for (std::string role : {"Owner", "Admin", "Manager", "Developer", "Viewer", "outsider"}) {
            people[role] = makeAccount(*api, role + "@example.com", role + " Person");
            QVERIFY2(!people[role].token.empty(), role.c_str());
        }
        // The Owner account creates A and the outsider creates B, so the outsider belongs to B
        // alone.
        auto r = api->post("/organizations/", {{"name", "Acme"}}, people["Owner"].token);
        QCOMPARE(r.status, 201);
        orgA = str(r.data(), "id");
        r = api->post("/organizations/", {{"name", "Other"}}, people["outsider"].token);
        orgB = str(r.data(), "id");
        // The four remaining accounts join A under the built-in role that shares their name.
        for (std::string role : {"Admin", "Manager", "Developer", "Viewer"}) {
            r = api->post("/organizations/" + orgA + "/members/", {{"email", people[role].email}, {"role", role}},
                          people["Owner"].token, orgA);
            QVERIFY2(r.status == 201, qPrintable(r.describe()));
        }
        // Role ids are read as the Owner sees them; rows reach the Owner and Admin roles through
        // these ids.
        for (const auto &role : api->get("/roles/", people["Owner"].token, orgA).data())
            roleIds[str(role, "name")] = str(role, "id");
        // The project, issue and comment all belong to A and are made by the Owner, so they are
        // another person's records for every other account.
        r = api->post("/projects/", {{"name", "Rocket"}}, people["Owner"].token, orgA);
        project = str(r.data(), "id");
        issue = freshIssue();
        r = api->post("/issues/" + issue + "/comments/", {{"body", "Owner's words"}}, people["Owner"].token);
        comment = str(r.data(), "id");
        QVERIFY(!project.empty() && !issue.empty() && !comment.empty());
    }

    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // Rows keep placeholders such as {P} or {new-issue}; access resolves them when the row runs,
    // so a row that needs a fresh record gets one. expected is the exact status.
    void access_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("org");
        QTest::addColumn<int>("expected");

        auto row = [](const char *name, const char *who, const char *method, const char *path, const char *body,
                      const char *org, int expected) {
            QTest::newRow(name) << who << method << path << body << org << expected;
        };
        // Without a valid session nothing is served.
        row("no token: organizations", "none", "GET", "/organizations/", "", "", 401);
        row("no token: projects", "none", "GET", "/projects/", "", "{A}", 401);
        row("no token: create issue", "none", "POST", "/projects/{P}/issues/", R"({"title":"x"})", "", 401);
        row("no token: notifications", "none", "GET", "/notifications/unread-count/", "", "", 401);
        row("unknown token: profile", "bogus", "GET", "/auth/me/", "", "", 401);
        row("unknown token: issue", "bogus", "GET", "/issues/{I}/", "", "", 401);
        row("no token: issue list", "none", "GET", "/projects/{P}/issues/", "", "{A}", 401);
        row("unknown token: issue list", "bogus", "GET", "/projects/{P}/issues/", "", "{A}", 401);
        // Even with an invalid filter the answer is 401: the session is checked before the query.
        row("no token: issue list, bad filter", "none", "GET", "/projects/{P}/issues/?priority=urgent", "", "{A}", 401);

        // Another workspace's data.
        row("outsider: projects of A", "outsider", "GET", "/projects/", "", "{A}", 403);
        row("outsider: issue of A", "outsider", "GET", "/issues/{I}/", "", "", 403);
        // Naming B while asking for A's issue must give 404, not 403: within B the issue is
        // treated as absent.
        row("outsider: issue of A named in B", "outsider", "GET", "/issues/{I}/", "", "{B}", 404);
        row("outsider: members of A", "outsider", "GET", "/organizations/{A}/members/", "", "{A}", 403);
        row("outsider: rename A", "outsider", "PATCH", "/organizations/{A}/", R"({"name":"Mine"})", "", 403);
        row("outsider: board of A", "outsider", "GET", "/projects/{P}/kanban/", "", "", 403);
        row("outsider: issue list of A", "outsider", "GET", "/projects/{P}/issues/", "", "", 403);
        row("outsider: issue list of A, naming A", "outsider", "GET", "/projects/{P}/issues/", "", "{A}", 403);
        // An outsider with a bad filter still gets 403, where the Viewer below gets 400 for the
        // same filter: membership is checked before the filter.
        row("outsider: issue list of A, bad filter", "outsider", "GET", "/projects/{P}/issues/?priority=urgent", "", "{A}", 403);
        row("outsider: issue list of A named in B", "outsider", "GET", "/projects/{P}/issues/", "", "{B}", 404);
        row("outsider: figures of A", "outsider", "GET", "/analytics/dashboard/", "", "{A}", 403);
        row("outsider: roles of A", "outsider", "GET", "/roles/", "", "{A}", 403);
        row("outsider: activity of A", "outsider", "GET", "/organizations/{A}/activity/", "", "", 403);
        row("outsider: edit comment in A", "outsider", "PATCH", "/comments/{C}/", R"({"body":"x"})", "", 403);
        // The outsider is served normally in its own workspace B.
        row("outsider: own projects", "outsider", "GET", "/projects/", "", "{B}", 200);

        // Viewer: reads only.
        row("viewer reads projects", "Viewer", "GET", "/projects/", "", "{A}", 200);
        row("viewer reads issue", "Viewer", "GET", "/issues/{I}/", "", "{A}", 200);
        row("viewer reads board", "Viewer", "GET", "/projects/{P}/kanban/", "", "{A}", 200);
        row("viewer reads issue list", "Viewer", "GET", "/projects/{P}/issues/?search=x&page=1", "", "{A}", 200);
        // A member with read rights reaches filter validation, which refuses an unknown priority
        // with 400; an unknown project gives 404.
        row("viewer, issue list, bad filter", "Viewer", "GET", "/projects/{P}/issues/?priority=urgent", "", "{A}", 400);
        row("viewer, issue list of no project", "Viewer", "GET", "/projects/no-such-project/issues/", "", "{A}", 404);
        row("viewer reads members", "Viewer", "GET", "/organizations/{A}/members/", "", "{A}", 200);
        row("viewer reads figures", "Viewer", "GET", "/analytics/dashboard/", "", "{A}", 200);
        row("viewer creates project", "Viewer", "POST", "/projects/", R"({"name":"No"})", "{A}", 403);
        row("viewer creates issue", "Viewer", "POST", "/projects/{P}/issues/", R"({"title":"No"})", "{A}", 403);
        row("viewer edits issue", "Viewer", "PATCH", "/issues/{I}/", R"({"priority":"low"})", "{A}", 403);
        row("viewer comments", "Viewer", "POST", "/issues/{I}/comments/", R"({"body":"No"})", "{A}", 403);
        row("viewer moves", "Viewer", "POST", "/issues/{I}/move/", R"({"to_column":"done","position":0})", "{A}", 403);
        row("viewer adds subtask", "Viewer", "POST", "/issues/{I}/subtasks/", R"({"title":"No"})", "{A}", 403);
        row("viewer invites", "Viewer", "POST", "/organizations/{A}/members/", R"({"email":"v{uniq}@example.com","role":"Viewer"})", "{A}", 403);

        // Developer: works on issues, does not administer.
        row("developer creates issue", "Developer", "POST", "/projects/{P}/issues/", R"({"title":"Dev"})", "{A}", 201);
        // Each {new-issue} is a fresh Owner issue, so status changes and moves leave the shared
        // issue as it was.
        row("developer changes status", "Developer", "PATCH", "/issues/{new-issue}/", R"({"status":"review"})", "{A}", 200);
        row("developer moves", "Developer", "POST", "/issues/{new-issue}/move/", R"({"to_column":"done","position":0})", "{A}", 200);
        row("developer comments", "Developer", "POST", "/issues/{I}/comments/", R"({"body":"Dev note"})", "{A}", 201);
        // A Developer may change and move issues but not delete them.
        row("developer deletes issue", "Developer", "DELETE", "/issues/{new-issue}/", "", "{A}", 403);
        // Refused whatever the position; the Manager row below adds a column without one.
        row("developer adds column", "Developer", "POST", "/projects/{P}/kanban/columns/", R"({"name":"QA {uniq}","position":5})", "{A}", 403);
        row("developer creates project", "Developer", "POST", "/projects/", R"({"name":"No"})", "{A}", 403);
        row("developer edits project", "Developer", "PATCH", "/projects/{P}/", R"({"status":"archived"})", "{A}", 403);
        row("developer invites", "Developer", "POST", "/organizations/{A}/members/", R"({"email":"d{uniq}@example.com","role":"Viewer"})", "{A}", 403);
        row("developer creates role", "Developer", "POST", "/roles/", R"({"name":"Dev role"})", "{A}", 403);
        row("developer renames workspace", "Developer", "PATCH", "/organizations/{A}/", R"({"name":"Dev"})", "{A}", 403);
        // The Owner wrote {C}; the Developer may neither edit nor delete it, while the Owner row
        // at the end edits it.
        row("developer edits another's comment", "Developer", "PATCH", "/comments/{C}/", R"({"body":"x"})", "{A}", 403);
        row("developer deletes another's comment", "Developer", "DELETE", "/comments/{C}/", "", "{A}", 403);

        // Manager: projects, boards and invitations; no roles or removals.
        row("manager creates project", "Manager", "POST", "/projects/", R"({"name":"Managed"})", "{A}", 201);
        row("manager adds column", "Manager", "POST", "/projects/{P}/kanban/columns/", R"({"name":"QA {uniq}"})", "{A}", 201);
        row("manager deletes issue", "Manager", "DELETE", "/issues/{new-issue}/", "", "{A}", 204);
        // {new-comment} is a new Owner comment on the shared issue, so deleting it leaves {C} for
        // the other rows.
        row("manager deletes another's comment", "Manager", "DELETE", "/comments/{new-comment}/", "", "{A}", 204);
        // Invitations are allowed up to the inviter's own rank: Developer and Manager pass, Admin
        // is refused.
        row("manager invites", "Manager", "POST", "/organizations/{A}/members/", R"({"email":"m{uniq}@example.com","role":"Developer"})", "{A}", 201);
        row("manager invites as Manager", "Manager", "POST", "/organizations/{A}/members/", R"({"email":"m{uniq}@example.com","role":"Manager"})", "{A}", 201);
        row("manager invites as Admin", "Manager", "POST", "/organizations/{A}/members/", R"({"email":"m{uniq}@example.com","role":"Admin"})", "{A}", 403);
        // {new-member} is made just for this row, so the refusal cannot be about the Owner or a
        // shared member.
        row("manager removes member", "Manager", "DELETE", "/organizations/{A}/members/{new-member}/", "", "{A}", 403);
        row("manager creates role", "Manager", "POST", "/roles/", R"({"name":"Mgr role"})", "{A}", 403);
        row("manager renames workspace", "Manager", "PATCH", "/organizations/{A}/", R"({"name":"Mgr"})", "{A}", 403);

        // Admin: administers, but the Owner role and the owner stay untouchable.
        row("admin creates role", "Admin", "POST", "/roles/", R"({"name":"Designer {uniq}"})", "{A}", 201);
        row("admin deletes role", "Admin", "DELETE", "/roles/{new-role}/", "", "{A}", 204);
        row("admin removes member", "Admin", "DELETE", "/organizations/{A}/members/{new-member}/", "", "{A}", 204);
        row("admin renames workspace", "Admin", "PATCH", "/organizations/{A}/", R"({"name":"Acme Inc"})", "{A}", 200);
        // Protected records answer 400 rather than 403: the Owner role cannot be edited, the Admin
        // role cannot be deleted and the owner's membership cannot be removed, even by someone
        // allowed to manage roles and members.
        row("admin edits Owner role", "Admin", "PATCH", "/roles/{Owner-role}/", R"({"permissions":[]})", "{A}", 400);
        row("admin deletes Admin role", "Admin", "DELETE", "/roles/{Admin-role}/", "", "{A}", 400);
        // Granting the Owner role is a matter of rank: 403 for an Admin, allowed for the Owner
        // below.
        row("admin grants Owner role", "Admin", "POST", "/organizations/{A}/members/", R"({"email":"o{uniq}@example.com","role":"Owner"})", "{A}", 403);
        row("admin removes the owner", "Admin", "DELETE", "/organizations/{A}/members/{Owner-member}/", "", "{A}", 400);

        // Owner.
        row("owner grants Owner role", "Owner", "POST", "/organizations/{A}/members/", R"({"email":"o{uniq}@example.com","role":"Owner"})", "{A}", 201);
        // Even the Owner cannot delete the Owner role.
        row("owner deletes Owner role", "Owner", "DELETE", "/roles/{Owner-role}/", "", "{A}", 400);
        // Editing one's own comment is allowed, and changes {C}'s body from here on.
        row("owner edits own comment", "Owner", "PATCH", "/comments/{C}/", R"({"body":"Edited"})", "{A}", 200);
    }

    void access() {
        QFETCH(QString, who);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(QString, org);
        QFETCH(int, expected);
        // Path, body and workspace are resolved in that order, each creating its records just
        // before this request.
        std::string p = resolve(path.toStdString());
        std::string b = resolve(body.toStdString());
        std::string o = resolve(org.toStdString());
        std::string token = tokenOf(who.toStdString());
        std::vector<std::pair<std::string, std::string>> headers;
        // Headers are added only when present, so the none rows send no Authorization and rows
        // with an empty org send no X-Organization-ID.
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        if (!o.empty()) headers.emplace_back("X-Organization-ID", o);
        // Sent raw with the /api/v1 prefix and a JSON content type, even when the body is empty,
        // so the row alone decides every header.
        auto r = api->raw(method.toStdString(), "/api/v1" + p, headers, b, "application/json");
        QVERIFY2(r.status == expected, qPrintable(QString("%1 %2 -> %3").arg(method, q(p), r.describe())));
        // Every refusal must also carry an error message, not just a status.
        if (expected >= 400) QVERIFY2(!r.error().empty(), qPrintable(r.describe()));
    }

    // A member who may invite invites an account as Admin, that Admin gives the member "org.manage_roles"
    // and the member then makes roles at will: the path is closed at its first step, and each later step
    // is closed on its own (a role above one's rank, a permission one lacks).
    void roleEscalationIsRefusedAtEachStep() {
        const std::string &managerToken = people["Manager"].token;
        Account accomplice = makeAccount(*api, "accomplice@example.com", "Accomplice");
        // First step: a Manager inviting someone as Admin is refused with the rank message, and
        // the invitee, never added, gets 403 in A.
        auto r = api->post("/organizations/" + orgA + "/members/", {{"email", accomplice.email}, {"role", "Admin"}},
                           managerToken, orgA);
        QVERIFY2(r.status == 403, qPrintable(r.describe()));
        QCOMPARE(q(r.error()), QString("You can only grant, assign or change roles ranked at or below your own"));
        QCOMPARE(api->get("/projects/", accomplice.token, orgA).status, 403);

        // Even a Manager who legitimately manages roles stays within their rank and their permissions.
        auto managerRole = roleIds["Manager"];
        // The Manager role's current permissions are read as the Owner sees them, so they can be
        // restored at the end.
        auto original = api->get("/roles/", people["Owner"].token, orgA).data();
        Json managerPerms;
        for (const auto &role : original)
            if (str(role, "id") == managerRole) managerPerms = role["permissions"];
        // A default Json stays null, so this also proves the Manager role was found.
        QVERIFY(managerPerms.is_array());
        Json withRoles = managerPerms;
        withRoles.push_back("org.manage_roles");
        // The Admin grants the Manager role org.manage_roles; every step below is then taken with
        // the Manager's token.
        QCOMPARE(api->patch("/roles/" + managerRole + "/", {{"permissions", withRoles}}, people["Admin"].token, orgA).status, 200);

        struct Step {
            const char *what;
            std::string method, path;
            Json body;
            int expected;
        };
        // withUpdate is the Manager's list plus org.update, a permission the Manager role does not
        // hold.
        Json withUpdate = withRoles;
        withUpdate.push_back("org.update");
        // The Admin role ranks above Manager, so editing or deleting it is 403; adding org.update,
        // to its own role or a new one, is 403; a role with only issue.view is allowed, as is
        // renaming the lower Developer role to its own name.
        const Step steps[] = {
            {"edit the Admin role", "PATCH", "/roles/" + roleIds["Admin"] + "/", {{"permissions", Json::array()}}, 403},
            {"delete the Admin role", "DELETE", "/roles/" + roleIds["Admin"] + "/", nullptr, 403},
            {"add a permission to own role", "PATCH", "/roles/" + managerRole + "/", {{"permissions", withUpdate}}, 403},
            {"make a role with a lacking permission", "POST", "/roles/", {{"name", "Renamers"}, {"permissions", {"org.update"}}}, 403},
            {"make a role with held permissions", "POST", "/roles/", {{"name", "Helpers"}, {"permissions", {"issue.view"}}}, 201},
            {"edit a lower role", "PATCH", "/roles/" + roleIds["Developer"] + "/", {{"name", "Developer"}}, 200},
        };
        for (const auto &step : steps) {
            std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + managerToken},
                                                                     {"X-Organization-ID", orgA}};
            // A null body, used for the DELETE step, sends an empty body.
            auto reply = api->raw(step.method, "/api/v1" + step.path, headers, step.body.is_null() ? "" : step.body.dump(),
                                  "application/json");
            QVERIFY2(reply.status == step.expected, qPrintable(QString("%1: %2").arg(step.what, reply.describe())));
        }
        // The Admin restores the Manager's original permissions so later slots see the built-in
        // Manager role; the Helpers role made above stays.
        QCOMPARE(api->patch("/roles/" + managerRole + "/", {{"permissions", managerPerms}}, people["Admin"].token, orgA).status, 200);
    }

    void refusalsNameTheMissingPermission() {
        // The three refusal kinds carry distinct messages: a missing permission names the caller's
        // role and the permission key, a non-member is told so, and a request with no session is
        // told credentials are missing.
        auto r = api->post("/projects/", {{"name", "No"}}, people["Viewer"].token, orgA);
        QCOMPARE(r.status, 403);
        QCOMPARE(q(r.error()), QString("Your role (Viewer) does not have the permission \"project.create\""));
        r = api->get("/projects/", people["outsider"].token, orgA);
        QCOMPARE(q(r.error()), QString("You are not a member of this workspace"));
        r = api->get("/organizations/");
        QCOMPARE(q(r.error()), QString("Authentication credentials were not provided"));
    }

    void organizationListsShowOnlyOwnWorkspaces() {
        // Each account sees only the workspaces it belongs to: one each, B for the outsider and A
        // for the Viewer.
        auto r = api->get("/organizations/", people["outsider"].token);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.data().size(), std::size_t(1));
        QCOMPARE(q(str(r.data()[0], "id")), q(orgB));
        r = api->get("/organizations/", people["Viewer"].token);
        QCOMPARE(r.data().size(), std::size_t(1));
        QCOMPARE(q(str(r.data()[0], "id")), q(orgA));
    }

    void aRemovedMemberLosesAccess() {
        std::string email = "leaver@example.com";
        Account leaver = makeAccount(*api, email, "Leaver");
        auto r = api->post("/organizations/" + orgA + "/members/", {{"email", email}, {"role", "Developer"}},
                           people["Owner"].token, orgA);
        QCOMPARE(r.status, 201);
        // The issue path names no workspace, yet a Developer member reads it; after removal the
        // same token gets 403.
        QCOMPARE(api->get("/issues/" + issue + "/", leaver.token).status, 200);
        // Removal uses the membership id from the invite reply, not the account id.
        QCOMPARE(api->del("/organizations/" + orgA + "/members/" + str(r.data(), "id") + "/", people["Owner"].token, orgA).status, 204);
        QCOMPARE(api->get("/issues/" + issue + "/", leaver.token).status, 403);
    }

    void aDeletedRoleLeavesItsMembersWithoutPermissions() {
        // A custom role with three permissions, enough to update issues.
        auto role = api->post("/roles/", {{"name", "Editors"}, {"permissions", {"org.view", "issue.view", "issue.update"}}},
                              people["Owner"].token, orgA);
        QCOMPARE(role.status, 201);
        Account editor = makeAccount(*api, "editor@example.com", "Editor");
        // The member is added by role name, not id.
        QCOMPARE(api->post("/organizations/" + orgA + "/members/", {{"email", editor.email}, {"role", "Editors"}},
                           people["Owner"].token, orgA).status, 201);
        QCOMPARE(api->patch("/issues/" + issue + "/", {{"priority", "high"}}, editor.token).status, 200);
        // Deleting a role that still has members succeeds; the member keeps the membership but
        // loses the permissions, so the same edit is now 403.
        QCOMPARE(api->del("/roles/" + str(role.data(), "id") + "/", people["Owner"].token, orgA).status, 204);
        QCOMPARE(api->patch("/issues/" + issue + "/", {{"priority", "low"}}, editor.token).status, 403);
        auto members = api->get("/organizations/" + orgA + "/members/", people["Owner"].token, orgA);
        // The member stays listed, with role_name null.
        for (const auto &m : members.data())
            if (str(m, "user_email") == editor.email) QVERIFY(m["role_name"].is_null());
    }
};

QTEST_GUILESS_MAIN(AuthorizationTest)
#include "authorization.moc"
