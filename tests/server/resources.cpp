// Every endpoint's answer as the client reads it: the "data" envelope, members and their types,
// statuses (201 for creations, 204 for removals), server order, and the side effects (activity,
// notifications) that the screens show.

#include "ServerHarness.h"

#include <QtTest>

#include <set>

using namespace vt;

namespace {

// Collects the "id" member of each element in the order the server returned them, so that
// comparing against an expected vector checks both which records came back and their order. An
// empty list gives an empty vector.
std::vector<std::string> ids(const Json &list) {
    std::vector<std::string> out;
    for (const auto &e : list) out.push_back(str(e, "id"));
    return out;
}

// Checks only that each key is present, not its type or value. On failure the message names the
// missing key and dumps the whole record. QVERIFY2 returns from this helper only, so the calling
// test goes on after a miss and the later checks still run.
void expectMembers(const Json &record, std::initializer_list<const char *> keys) {
    for (const char *k : keys) QVERIFY2(record.contains(k), (std::string("missing ") + k + " in " + record.dump()).c_str());
}

}  // namespace

// One server process and one pair of accounts serve every slot, and Qt Test runs the private slots
// in declaration order. State therefore carries over from one test to the next. For example,
// notificationEndpoints expects at least three notifications for max, most of which
// notificationRules leaves behind.
class ResourcesTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Created only after the server has started and reports its port. It is reset before the
    // server is terminated.
    std::unique_ptr<Api> api;
    // owner creates the shared organization and project. max joins that organization with the
    // Developer role, which gives the tests a second user whose actions notify owner.
    Account owner, max;
    // org goes as the last argument of nearly every call, to scope it to the organization. project
    // is the shared "Rocket" project that most issue tests post into.
    std::string org, project;

    std::string newIssue(const Json &body, const std::string &token = {}) {
        auto r = api->post("/projects/" + project + "/issues/", body, token.empty() ? owner.token : token, org);
        return r.status == 201 ? str(r.data(), "id") : std::string();
    }

    // Reads at most the first 100 notifications for that user and keeps them in server order.
    // Later checks treat front() as the newest one.
    std::vector<std::string> notificationTypes(const Account &who) {
        std::vector<std::string> out;
        for (const auto &n : api->get("/notifications/?page=1&page_size=100", who.token, org).data())
            out.push_back(str(n, "notification_type"));
        return out;
    }

    // Falls back to -1 when the response has no "count" member, so a missing member cannot equal
    // any expected non-negative count.
    std::int64_t unread(const Account &who) {
        return api->get("/notifications/unread-count/", who.token, org).data().value("count", std::int64_t(-1));
    }

private slots:
    // The order matters. Accounts must exist before the organization, and max must be a member
    // before "Rocket" is created, because projects() expects max to have received a
    // project_created notification. The server's output is printed if startup fails.
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga Owner");
        max = makeAccount(*api, "max@example.com", "Max Member");
        QVERIFY(!owner.token.empty() && !max.token.empty());
        // This call has no organization argument, because no organization exists yet to scope it
        // to.
        auto r = api->post("/organizations/", {{"name", "Acme Corp"}}, owner.token);
        org = str(r.data(), "id");
        // Adding an already registered account by email answers 201. It also gives max the single
        // member_invited notification that membersAndInvitations counts.
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", max.email}, {"role", "Developer"}},
                           owner.token, org).status, 201);
        project = str(api->post("/projects/", {{"name", "Rocket"}}, owner.token, org).data(), "id");
        QVERIFY(!project.empty());
    }

    // Runs after every test slot. Any server error counted during a slot fails that slot, even
    // when all of its own checks passed.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    // The client is released first, then the server must exit with status 0.
    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    void organizationsRolesAndLabels() {
        auto list = api->get("/organizations/", owner.token);
        QCOMPARE(list.status, 200);
        QVERIFY(list.json.contains("data") && list.data().is_array());
        // The first listed organization is the one made in initTestCase. Its slug comes from the
        // name: "Acme Corp" becomes "acme-corp".
        const Json &o = list.data()[0];
        expectMembers(o, {"id", "name", "slug", "owner", "created_at"});
        QCOMPARE(q(str(o, "slug")), QString("acme-corp"));
        QCOMPARE(q(str(o, "owner")), q(owner.id));

        // A second organization with the same name receives a numbered slug, "acme-corp-2", rather
        // than being rejected.
        auto second = api->post("/organizations/", {{"name", "Acme Corp"}}, owner.token);
        QCOMPARE(second.status, 201);
        QCOMPARE(q(str(second.data(), "slug")), QString("acme-corp-2"));
        auto renamed = api->patch("/organizations/" + str(second.data(), "id") + "/", {{"name", "Acme Labs"}}, owner.token);
        QCOMPARE(renamed.status, 200);
        QCOMPARE(q(str(renamed.data(), "name")), QString("Acme Labs"));
        // Renaming changes only the name. The slug stays "acme-corp-2".
        QCOMPARE(q(str(renamed.data(), "slug")), QString("acme-corp-2"));
        // The avatar upload answers 200, not 201, because it updates an existing organization.
        auto pic = api->upload("/organizations/" + str(second.data(), "id") + "/avatar/", "avatar", "logo.png", tinyPng(), owner.token);
        QCOMPARE(pic.status, 200);
        QVERIFY(!str(pic.data(), "avatar_url").empty());

        auto roles = api->get("/roles/", owner.token, org);
        QCOMPARE(roles.status, 200);
        QStringList names;
        for (const auto &r : roles.data()) {
            expectMembers(r, {"id", "name", "priority", "permissions", "created_at"});
            QVERIFY(r["priority"].is_number_integer());
            names << q(str(r, "name"));
        }
        // Five default roles are listed in priority order, from Owner down to Viewer.
        QCOMPARE(names, QStringList({"Owner", "Admin", "Manager", "Developer", "Viewer"}));

        auto perms = api->get("/roles/permissions/", owner.token, org);
        QCOMPARE(perms.status, 200);
        std::set<std::string> categories;
        // A key is one of nine category prefixes, a dot, then lowercase letters or underscores.
        // The category is the text before the dot, so "issue.view" counts under "issue". The set
        // must end up holding all nine categories.
        QRegularExpression keyForm("^(org|member|project|issue|kanban|attendance|payment|webhook|chat)\\.[a-z_]+$");
        for (const auto &p : perms.data()) {
            QVERIFY2(keyForm.match(q(str(p, "permission_key"))).hasMatch(), p.dump().c_str());
            QVERIFY(!str(p, "permission_description").empty());
            categories.insert(str(p, "permission_key").substr(0, str(p, "permission_key").find('.')));
        }
        QCOMPARE(categories.size(), std::size_t(9));

        auto labels = api->get("/labels/", owner.token, org);
        QCOMPARE(labels.status, 200);
        // Each new organization gets five default labels. Their colors are uppercase #RRGGBB.
        QCOMPARE(labels.data().size(), std::size_t(5));
        for (const auto &l : labels.data()) {
            expectMembers(l, {"id", "name", "color", "description", "created_at"});
            QVERIFY(QRegularExpression("^#[0-9A-F]{6}$").match(q(str(l, "color"))).hasMatch());
        }
    }

    void membersAndInvitations() {
        auto members = api->get("/organizations/" + org + "/members/", owner.token, org);
        QCOMPARE(members.status, 200);
        // Members are listed in join order, so owner comes first and max second.
        const Json &first = members.data()[0];
        expectMembers(first, {"id", "user", "user_email", "user_name", "role", "role_name", "status", "joined_at"});
        QCOMPARE(q(str(first, "user")), q(owner.id));
        QCOMPARE(q(str(first, "role_name")), QString("Owner"));
        QCOMPARE(q(str(first, "status")), QString("active"));
        QCOMPARE(q(str(members.data()[1], "user_name")), QString("Max Member"));
        QCOMPARE(q(str(members.data()[1], "role_name")), QString("Developer"));
        auto maxTypes = notificationTypes(max);
        // This counts over max's whole list, so a duplicate invitation notification would fail it.
        QCOMPARE(std::count(maxTypes.begin(), maxTypes.end(), "member_invited"), std::ptrdiff_t(1));

        auto invite = api->post("/organizations/" + org + "/members/", {{"email", "Newbie@Example.com"}, {"role", "Viewer"}},
                                owner.token, org);
        QCOMPARE(invite.status, 201);
        QCOMPARE(q(str(invite.data(), "status")), QString("invited"));
        QCOMPARE(q(str(invite.data(), "user_name")), QString(""));
        QCOMPARE(q(str(invite.data(), "user_email")), QString("newbie@example.com"));
        QVERIFY(!str(invite.data(), "message").empty());
        // Re-inviting the lowercase form answers 400, which shows that duplicates are compared
        // after lowercasing.
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", "newbie@example.com"}, {"role", "Viewer"}},
                           owner.token, org).status, 400);

        // Registering turns the invitation into a membership.
        Account newbie = makeAccount(*api, "newbie@example.com", "New Bie");
        // Right after signing up, the new account can list the organization's projects, so it is
        // already an active member.
        QCOMPARE(api->get("/projects/", newbie.token, org).status, 200);
        members = api->get("/organizations/" + org + "/members/", owner.token, org);
        const Json *found = nullptr;
        for (const auto &m : members.data())
            if (str(m, "user_email") == "newbie@example.com") found = &m;
        QVERIFY(found);
        QCOMPARE(q(str(*found, "status")), QString("active"));
        QCOMPARE(q(str(*found, "user_name")), QString("New Bie"));

        // Removal answers 204 and brings the list back to owner and max. Afterwards the
        // invitation's own id does not resolve either.
        QCOMPARE(api->del("/organizations/" + org + "/members/" + str(*found, "id") + "/", owner.token, org).status, 204);
        QCOMPARE(api->get("/organizations/" + org + "/members/", owner.token, org).data().size(), std::size_t(2));
        QCOMPARE(api->del("/organizations/" + org + "/members/" + str(invite.data(), "id") + "/", owner.token, org).status, 404);
    }

    void roleLifecycle() {
        // A role may start with no permissions.
        auto made = api->post("/roles/", {{"name", "Designer"}, {"permissions", Json::array()}}, owner.token, org);
        QCOMPARE(made.status, 201);
        expectMembers(made.data(), {"id", "name", "priority", "permissions"});
        QCOMPARE(made.data()["permissions"], Json::array());
        std::string id = str(made.data(), "id");
        auto changed = api->patch("/roles/" + id + "/", {{"permissions", {"issue.view", "org.view", "issue.view", "chat.send"}}},
                                  owner.token, org);
        QCOMPARE(changed.status, 200);
        // Duplicates are dropped and first-seen order is kept: [issue.view, org.view, issue.view,
        // chat.send] becomes [issue.view, org.view, chat.send].
        QCOMPARE(changed.data()["permissions"], Json({"issue.view", "org.view", "chat.send"}));
        // The first delete answers 204, a repeat answers 404, and the role is gone from the list.
        QCOMPARE(api->del("/roles/" + id + "/", owner.token, org).status, 204);
        QCOMPARE(api->del("/roles/" + id + "/", owner.token, org).status, 404);
        for (const auto &r : api->get("/roles/", owner.token, org).data()) QVERIFY(str(r, "id") != id);
    }

    void projects() {
        auto made = api->post("/projects/", {{"name", "Launch"}, {"description", "Go to space"}}, owner.token, org);
        QCOMPARE(made.status, 201);
        expectMembers(made.data(), {"id", "name", "description", "status", "created_by", "created_by_name", "created_at", "updated_at"});
        QCOMPARE(q(str(made.data(), "status")), QString("active"));
        // created_by_name comes from the creator's display name.
        QCOMPARE(q(str(made.data(), "created_by_name")), QString("Olga Owner"));
        std::string id = str(made.data(), "id");

        auto list = api->get("/projects/", owner.token, org);
        QCOMPARE(q(str(list.data()[0], "id")), q(id));  // newest first

        // An empty description is accepted and returned as an empty string, not dropped.
        auto edited = api->patch("/projects/" + id + "/", {{"name", "Launch 2"}, {"description", ""}}, owner.token, org);
        QCOMPARE(edited.status, 200);
        QCOMPARE(q(str(edited.data(), "name")), QString("Launch 2"));
        QCOMPARE(q(str(edited.data(), "description")), QString(""));
        auto archived = api->patch("/projects/" + id + "/", {{"status", "archived"}}, owner.token, org);
        QCOMPARE(q(str(archived.data(), "status")), QString("archived"));
        // Archiving does not hide a project. The list still holds both "Rocket" and "Launch".
        QCOMPARE(api->get("/projects/", owner.token, org).data().size(), std::size_t(2));

        // Every member hears about a new project.
        auto maxTypes = notificationTypes(max);
        // The creator is notified of the new project as well as the other members.
        QVERIFY(std::count(maxTypes.begin(), maxTypes.end(), "project_created") >= 1);
        auto ownerTypes = notificationTypes(owner);
        QVERIFY(std::count(ownerTypes.begin(), ownerTypes.end(), "project_created") >= 1);
    }

    void issuesAndTheirQuery() {
        auto labels = api->get("/labels/", owner.token, org).data();
        // The label ids are sent in reverse order of the listing, as {l2, l1}. The issue keeps the
        // order it was given rather than the listing's order.
        std::string l1 = str(labels[0], "id"), l2 = str(labels[1], "id");
        auto made = api->post("/projects/" + project + "/issues/",
                              {{"title", "Login page fails"}, {"description", "Steps"}, {"priority", "high"}, {"label_ids", {l2, l1}}},
                              owner.token, org);
        QCOMPARE(made.status, 201);
        const Json &i = made.data();
        expectMembers(i, {"id", "title", "description", "status", "priority", "position", "assigned_to", "assigned_to_name",
                          "created_by", "created_by_name", "labels", "created_at", "updated_at"});
        QCOMPARE(q(str(i, "status")), QString("todo"));
        QCOMPARE(q(str(i, "priority")), QString("high"));
        QVERIFY(i["assigned_to_name"].is_null());
        QVERIFY(i["position"].is_number_integer());
        QCOMPARE(i["labels"].size(), std::size_t(2));
        QCOMPARE(q(str(i["labels"][0], "id")), q(l2));
        QCOMPARE(q(str(i["labels"][1], "id")), q(l1));
        // An issue's labels are the labels themselves, member for member.
        QCOMPARE(i["labels"][0], labels[1]);
        // Each embedded label must equal the full label object from /labels/, so no member may be
        // dropped or added.
        QCOMPARE(i["labels"][1], labels[0]);
        std::string login = str(i, "id");

        // The two titles differ only in "100%" versus "1000". The search below uses this to show
        // that "%" is matched literally and not as a wildcard.
        std::string other = newIssue({{"title", "Make it 100% faster"}, {"priority", "low"}});
        std::string third = newIssue({{"title", "Make it 1000 faster"}, {"priority", "low"}, {"status", "review"}});
        QVERIFY(!other.empty() && !third.empty());

        // QCOMPARE returns void from its enclosing function, so it sits in an inner lambda while
        // this lambda returns the ids. A failed status check ends only the inner lambda.
        auto page = [&](const std::string &query) {
            auto r = api->get("/projects/" + project + "/issues/?" + query, owner.token, org);
            [&] { QCOMPARE(r.status, 200); }();
            return ids(r.data());
        };
        // The expected orders show issues listed newest first: third, other, login.
        QCOMPARE(page("status=review&page=1&page_size=25"), std::vector<std::string>({third}));
        QCOMPARE(page("priority=low&page=1&page_size=25"), std::vector<std::string>({third, other}));
        // "100%25" decodes to "100%", which matches only "Make it 100% faster".
        QCOMPARE(page("search=100%25&page=1&page_size=25"), std::vector<std::string>({other}));
        // "+" decodes to a space. The search is also case-insensitive, as the "LOGIN" query below
        // shows.
        QCOMPARE(page("search=login+page&page=1&page_size=25"), std::vector<std::string>({login}));
        QCOMPARE(page("status=todo&priority=high&search=LOGIN&page=1&page_size=25"), std::vector<std::string>({login}));
        // With a page size of 2, page 1 holds third and other, page 2 holds login, and page 3 is
        // empty but still answers 200.
        QCOMPARE(page("page=1&page_size=2"), std::vector<std::string>({third, other}));
        QCOMPARE(page("page=2&page_size=2"), std::vector<std::string>({login}));
        QCOMPARE(page("page=3&page_size=2"), std::vector<std::string>());
        // A page carries each issue's own labels, in the issue's order, on later pages and filtered too.
        for (const char *query : {"page=2&page_size=2", "search=login&page=1&page_size=25"}) {
            // login is the only labelled issue. Both queries return only it, and its labels must
            // arrive in the order given at creation.
            auto listed = api->get("/projects/" + project + "/issues/?" + query, owner.token, org).data();
            QCOMPARE(listed.size(), std::size_t(1));
            QCOMPARE(listed[0]["labels"], i["labels"]);
        }
        // The first page of two holds third and other, which were created without labels and must
        // carry empty arrays.
        for (const auto &unlabelled : api->get("/projects/" + project + "/issues/?page=1&page_size=2", owner.token, org).data())
            QCOMPARE(unlabelled["labels"], Json::array());

        auto fetched = api->get("/issues/" + login + "/", owner.token, org);
        QCOMPARE(fetched.status, 200);
        QCOMPARE(fetched.data()["labels"], i["labels"]);

        // A rich-text delta is sent as a JSON string in description. It must come back unchanged,
        // as the same string.
        std::string delta = R"([{"insert":"Bold\n","attributes":{"bold":true}}])";
        // Each patch sends a single field, and the response must echo that field's new value.
        // begin() picks out that one key.
        for (const Json &change : {Json{{"status", "in_progress"}}, Json{{"priority", "critical"}}, Json{{"description", delta}}}) {
            auto r = api->patch("/issues/" + login + "/", change, owner.token, org);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.data()[change.begin().key()], change.begin().value());
        }
        // Assigning by user id fills assigned_to_name from that user's display name. A JSON null
        // clears both.
        auto assigned = api->patch("/issues/" + login + "/", {{"assigned_to", max.id}}, owner.token, org);
        QCOMPARE(q(str(assigned.data(), "assigned_to_name")), QString("Max Member"));
        auto unassigned = api->patch("/issues/" + login + "/", {{"assigned_to", nullptr}}, owner.token, org);
        QVERIFY(unassigned.data()["assigned_to_name"].is_null());

        // Delete answers 204. Afterwards both fetch and delete answer 404.
        QCOMPARE(api->del("/issues/" + third + "/", owner.token, org).status, 204);
        QCOMPARE(api->get("/issues/" + third + "/", owner.token, org).status, 404);
        QCOMPARE(api->del("/issues/" + third + "/", owner.token, org).status, 404);
    }

    void kanbanBoardColumnsAndMoves() {
        // A fresh project gets the five default columns, in the order checked below.
        std::string p = str(api->post("/projects/", {{"name", "Board"}}, owner.token, org).data(), "id");
        auto board = [&] { return api->get("/projects/" + p + "/kanban/", owner.token, org).data(); };
        auto column = [&](const std::string &name) {
            for (const auto &c : board())
                if (str(c, "name") == name) return ids(c["issues"]);
            // When no column has the name, a sentinel id is returned, so a missing column cannot
            // pass as an empty one.
            return std::vector<std::string>{std::string("<no column>")};
        };
        Json columns = board();
        QStringList names;
        for (const auto &c : columns) {
            expectMembers(c, {"id", "name", "position", "created_at", "issues"});
            names << q(str(c, "name"));
        }
        QCOMPARE(names, QStringList({"Todo", "In Progress", "Review", "Done", "Blocked"}));

        auto create = [&](const char *title) {
            return str(api->post("/projects/" + p + "/issues/", {{"title", title}}, owner.token, org).data(), "id");
        };
        std::string a = create("A"), b = create("B");
        // Within a column, issues are in creation order (a, b), unlike the newest-first issue
        // list.
        QCOMPARE(column("Todo"), std::vector<std::string>({a, b}));

        // to_column takes the column's key, "in_progress" for "In Progress", and the move sets the
        // issue's status to that key.
        auto moved = api->post("/issues/" + b + "/move/", {{"to_column", "in_progress"}, {"position", 0}}, owner.token, org);
        QCOMPARE(moved.status, 200);
        QCOMPARE(q(str(moved.data(), "status")), QString("in_progress"));
        // Moving a to position 0 puts it ahead of b, which is already there, so the column reads
        // [a, b].
        QCOMPARE(api->post("/issues/" + a + "/move/", {{"to_column", "in_progress"}, {"position", 0}}, owner.token, org).status, 200);
        QCOMPARE(column("In Progress"), std::vector<std::string>({a, b}));
        QCOMPARE(column("Todo"), std::vector<std::string>());

        // The new column "QA Check" is given position 5, after the five defaults. Its key,
        // "qa_check", is then accepted as a move target.
        auto qa = api->post("/projects/" + p + "/kanban/columns/", {{"name", "QA Check"}, {"position", 5}}, owner.token, org);
        QCOMPARE(qa.status, 201);
        QCOMPARE(q(str(qa.data(), "name")), QString("QA Check"));
        QCOMPARE(qa.data()["position"], Json(5));
        QCOMPARE(qa.data()["issues"], Json::array());
        QCOMPARE(api->post("/issues/" + a + "/move/", {{"to_column", "qa_check"}, {"position", 0}}, owner.token, org).status, 200);
        QCOMPARE(column("QA Check"), std::vector<std::string>({a}));

        // Renaming a column keeps its issues in it.
        std::string qaId = str(qa.data(), "id");
        // The rename answers with the column and its issues. The issue's status then follows the
        // new name, becoming "testing".
        auto renamed = api->patch("/projects/" + p + "/kanban/columns/" + qaId + "/", {{"name", "Testing"}}, owner.token, org);
        QCOMPARE(renamed.status, 200);
        QCOMPARE(ids(renamed.data()["issues"]), std::vector<std::string>({a}));
        QCOMPARE(q(str(api->get("/issues/" + a + "/", owner.token, org).data(), "status")), QString("testing"));

        // Deleting a column deletes its issues.
        QCOMPARE(api->del("/projects/" + p + "/kanban/columns/" + qaId + "/", owner.token, org).status, 204);
        // Only the issues inside the deleted column are removed, so b survives. The board is back
        // to five columns, and a second delete answers 404.
        QCOMPARE(api->get("/issues/" + a + "/", owner.token, org).status, 404);
        QCOMPARE(api->get("/issues/" + b + "/", owner.token, org).status, 200);
        QCOMPARE(board().size(), std::size_t(5));
        QCOMPARE(api->del("/projects/" + p + "/kanban/columns/" + qaId + "/", owner.token, org).status, 404);
    }

    void commentsSubtasksAndAttachments() {
        std::string issue = newIssue({{"title", "Discuss"}});
        auto c1 = api->post("/issues/" + issue + "/comments/", {{"body", "First"}}, owner.token, org);
        QCOMPARE(c1.status, 201);
        // updated_at is null until the comment is edited.
        expectMembers(c1.data(), {"id", "body", "author", "author_name", "author_email", "author_avatar_url", "created_at", "updated_at"});
        QCOMPARE(q(str(c1.data(), "author")), q(owner.id));
        QCOMPARE(q(str(c1.data(), "author_email")), q(owner.email));
        QVERIFY(c1.data()["updated_at"].is_null());
        auto c2 = api->post("/issues/" + issue + "/comments/", {{"body", "Second"}}, max.token, org);
        QCOMPARE(c2.status, 201);
        auto list = api->get("/issues/" + issue + "/comments/", owner.token, org);
        // Comments are listed newest first, c2 before c1.
        QCOMPARE(ids(list.data()), std::vector<std::string>({str(c2.data(), "id"), str(c1.data(), "id")}));

        auto edited = api->patch("/comments/" + str(c1.data(), "id") + "/", {{"body", "First, edited"}}, owner.token, org);
        QCOMPARE(edited.status, 200);
        QCOMPARE(q(str(edited.data(), "body")), QString("First, edited"));
        // After an edit, updated_at is set and differs from created_at.
        QVERIFY(!str(edited.data(), "updated_at").empty());
        QVERIFY(str(edited.data(), "updated_at") != str(edited.data(), "created_at"));
        // max can delete the comment max wrote.
        QCOMPARE(api->del("/comments/" + str(c2.data(), "id") + "/", max.token, org).status, 204);
        QCOMPARE(api->get("/issues/" + issue + "/comments/", owner.token, org).data().size(), std::size_t(1));

        auto s1 = api->post("/issues/" + issue + "/subtasks/", {{"title", "One"}}, owner.token, org);
        auto s2 = api->post("/issues/" + issue + "/subtasks/", {{"title", "Two"}}, owner.token, org);
        QCOMPARE(s1.status, 201);
        expectMembers(s1.data(), {"id", "title", "is_completed", "position", "created_at"});
        QCOMPARE(s1.data()["is_completed"], Json(false));
        // Positions count from 0, so the second subtask gets position 1.
        QCOMPARE(s2.data()["position"], Json(1));
        auto done = api->patch("/subtasks/" + str(s1.data(), "id") + "/", {{"is_completed", true}}, owner.token, org);
        QCOMPARE(done.status, 200);
        QCOMPARE(done.data()["is_completed"], Json(true));
        auto subtasks = api->get("/issues/" + issue + "/subtasks/", owner.token, org);
        // Subtasks are listed in position order, s1 then s2, not newest first.
        QCOMPARE(ids(subtasks.data()), std::vector<std::string>({str(s1.data(), "id"), str(s2.data(), "id")}));
        QCOMPARE(api->del("/subtasks/" + str(s2.data(), "id") + "/", owner.token, org).status, 204);
        QCOMPARE(api->get("/issues/" + issue + "/subtasks/", owner.token, org).data().size(), std::size_t(1));

        std::string pdf = "%PDF-1.4\nfake but fine\n";
        auto up = api->upload("/issues/" + issue + "/attachments/", "file", "plan.pdf", pdf, owner.token, org);
        QCOMPARE(up.status, 201);
        expectMembers(up.data(), {"id", "filename", "file_size", "content_type", "uploaded_by", "uploaded_by_name", "created_at", "file_url"});
        QCOMPARE(q(str(up.data(), "filename")), QString("plan.pdf"));
        // file_size is the byte count of the upload, which is 24 for this text.
        QCOMPARE(up.data()["file_size"], Json(pdf.size()));
        // The content type is application/pdf, matching the ".pdf" filename.
        QCOMPARE(q(str(up.data(), "content_type")), QString("application/pdf"));
        auto files = api->get("/issues/" + issue + "/attachments/", owner.token, org);
        QCOMPARE(files.data().size(), std::size_t(1));
        std::string url = str(up.data(), "file_url");
        // Only the part of file_url from "/files/" onward is requested. The body must equal the
        // uploaded bytes exactly.
        auto bytes = api->raw("GET", url.substr(url.find("/files/")), {});
        QCOMPARE(bytes.status, 200);
        QVERIFY(bytes.body == pdf);
    }

    void notificationRules() {
        // Counts before the test started are kept, because earlier slots left notifications
        // behind. Checks compare against these baselines.
        std::int64_t ownerBefore = unread(owner), maxBefore = unread(max);
        // Assignment tells the assignee.
        std::string assigned = newIssue({{"title", "Assigned to Max"}, {"assigned_to", max.id}});
        // Creating an issue already assigned to max notifies max once, as issue_assigned.
        QCOMPARE(notificationTypes(max).front(), std::string("issue_assigned"));
        QCOMPARE(unread(max), maxBefore + 1);

        // A comment by someone else tells the creator; the author hears nothing.
        QCOMPARE(api->post("/issues/" + assigned + "/comments/", {{"body", "Looking"}}, max.token, org).status, 201);
        // max is the assignee but also the comment's author, so only owner, the creator, gains an
        // unread notification.
        QCOMPARE(notificationTypes(owner).front(), std::string("issue_commented"));
        QCOMPARE(unread(owner), ownerBefore + 1);
        QCOMPARE(unread(max), maxBefore + 1);

        // A mention is told once, as a mention.
        QCOMPARE(api->post("/issues/" + assigned + "/comments/", {{"body", "Thanks @max member, see above"}}, owner.token, org).status, 201);
        // "@max member" matches max's display name regardless of case, with its space. max gains
        // exactly one notification, typed mention, not also issue_commented: 2 over baseline in
        // total.
        QCOMPARE(notificationTypes(max).front(), std::string("mention"));
        QCOMPARE(unread(max), maxBefore + 2);
        // Without a mention the assignee is told of the comment.
        QCOMPARE(api->post("/issues/" + assigned + "/comments/", {{"body", "Another note"}}, owner.token, org).status, 201);
        // Without a mention, max as assignee receives an issue_commented notification.
        QCOMPARE(notificationTypes(max).front(), std::string("issue_commented"));

        // Status and priority changes by someone else tell creator and assignee.
        QCOMPARE(api->patch("/issues/" + assigned + "/", {{"status", "review"}}, max.token, org).status, 200);
        // A status change by max, who is not the creator, notifies owner as issue_updated.
        QCOMPARE(notificationTypes(owner).front(), std::string("issue_updated"));
        QCOMPARE(api->post("/issues/" + assigned + "/move/", {{"to_column", "done"}, {"position", 0}}, max.token, org).status, 200);
        // Moving to done counts as a status change. Its message names the column "Done", and its
        // data carries the issue id.
        auto latest = api->get("/notifications/?page=1&page_size=1", owner.token, org).data()[0];
        QCOMPARE(q(str(latest, "notification_type")), QString("issue_updated"));
        QVERIFY(str(latest, "message").find("Done") != std::string::npos);
        QCOMPARE(q(str(latest["data"], "issue_id")), q(assigned));
        std::int64_t ownerNow = unread(owner);
        QCOMPARE(api->patch("/issues/" + assigned + "/", {{"description", "only text"}}, max.token, org).status, 200);
        // A description-only edit raises owner's unread count by nothing.
        QCOMPARE(unread(owner), ownerNow);  // other fields tell nobody

        // Acting on your own unassigned issue tells nobody.
        std::string own = newIssue({{"title", "Mine"}});
        // owner's own comment and priority change on an unassigned issue leave owner's count
        // unchanged.
        QCOMPARE(api->post("/issues/" + own + "/comments/", {{"body", "note to self"}}, owner.token, org).status, 201);
        QCOMPARE(api->patch("/issues/" + own + "/", {{"priority", "high"}}, owner.token, org).status, 200);
        QCOMPARE(unread(owner), ownerNow);

        // A long comment is cut in the message at a character, never inside one.
        std::string accents;
        for (int i = 0; i < 100; ++i) accents += "\u00e9";  // two bytes each: 117 bytes would split one
        // The 100 characters take 200 bytes, so the comment is long enough to be cut.
        QCOMPARE(api->post("/issues/" + assigned + "/comments/", {{"body", accents}}, max.token, org).status, 201);
        latest = api->get("/notifications/?page=1&page_size=1", owner.token, org).data()[0];
        // The expected cut keeps 116 bytes, which is 58 whole "é", then "...". That is the largest
        // whole-character prefix within 117 bytes.
        QCOMPARE(q(str(latest, "message")), q("Max Member: " + accents.substr(0, 116) + "..."));
    }

    void notificationEndpoints() {
        auto list = api->get("/notifications/?page=1&page_size=25", max.token, org);
        QCOMPARE(list.status, 200);
        // This relies on the notifications that earlier slots gave max, with the newest unread one
        // first.
        QVERIFY(list.data().size() >= 3);
        const Json &n = list.data()[0];
        expectMembers(n, {"id", "notification_type", "title", "message", "read", "data", "created_at"});
        QCOMPARE(n["read"], Json(false));
        QVERIFY(n["data"].is_object());

        auto first = api->get("/notifications/?page=1&page_size=1", max.token, org);
        auto second = api->get("/notifications/?page=2&page_size=1", max.token, org);
        QCOMPARE(first.data().size(), std::size_t(1));
        // Pages of size 1 must give different records.
        QVERIFY(str(first.data()[0], "id") != str(second.data()[0], "id"));

        std::int64_t count = unread(max);
        std::string id = str(n, "id");
        auto read = api->post("/notifications/" + id + "/read/", Json::object(), max.token, org);
        QCOMPARE(read.status, 200);
        QCOMPARE(read.data()["read"], Json(true));
        // Marking one notification read lowers the unread count by exactly one, and the read=false
        // filter then excludes it.
        QCOMPARE(unread(max), count - 1);
        for (const auto &u : api->get("/notifications/?read=false&page=1&page_size=100", max.token, org).data())
            QVERIFY(str(u, "id") != id);
        // Exactly one is read at this point, so nothing earlier had marked any of max's
        // notifications read.
        QCOMPARE(api->get("/notifications/?read=true&page=1&page_size=100", max.token, org).data().size(), std::size_t(1));

        // Another user's notification answers 404, not a permission error, for both read and
        // delete.
        QCOMPARE(api->post("/notifications/" + id + "/read/", Json::object(), owner.token, org).status, 404);
        QCOMPARE(api->del("/notifications/" + id + "/", owner.token, org).status, 404);

        // read-all brings max's unread count to 0. Deleting then answers 204 once and 404 after
        // that.
        QCOMPARE(api->post("/notifications/read-all/", Json::object(), max.token, org).status, 200);
        QCOMPARE(unread(max), std::int64_t(0));
        QCOMPARE(api->del("/notifications/" + id + "/", max.token, org).status, 204);
        QCOMPARE(api->del("/notifications/" + id + "/", max.token, org).status, 404);
    }

    void pushTokens() {
        auto r = api->post("/notifications/push-token/", {{"token", "device-token-1"}, {"platform", "macos"}}, owner.token, org);
        QCOMPARE(r.status, 201);
        QCOMPARE(q(str(r.data(), "platform")), QString("macos"));
        // Registering the same token again is accepted with 201 again.
        QCOMPARE(api->post("/notifications/push-token/", {{"token", "device-token-1"}, {"platform", "macos"}}, owner.token, org).status, 201);
        // A token can only be removed by the account that registered it. Others get 404, and a
        // second removal by the owner does too.
        QCOMPARE(api->del("/notifications/push-token/device-token-1/", max.token, org).status, 404);
        QCOMPARE(api->del("/notifications/push-token/device-token-1/", owner.token, org).status, 204);
        QCOMPARE(api->del("/notifications/push-token/device-token-1/", owner.token, org).status, 404);
    }

    void activityFeeds() {
        std::string issue = newIssue({{"title", "Traced"}});
        // The results of these two calls are not checked here. The feed below must show them.
        api->post("/issues/" + issue + "/comments/", {{"body", "hi"}}, owner.token, org);
        api->post("/issues/" + issue + "/move/", {{"to_column", "done"}, {"position", 0}}, max.token, org);
        auto feed = api->get("/organizations/" + org + "/activity/", owner.token, org);
        QCOMPARE(feed.status, 200);
        // The feed is newest first: max's move, then the comment, then the issue's creation.
        const Json &latest = feed.data()[0];
        expectMembers(latest, {"id", "actor", "actor_name", "actor_email", "action", "entity_type", "entity_id", "metadata", "created_at"});
        QCOMPARE(q(str(latest, "action")), QString("moved"));
        QCOMPARE(q(str(latest, "entity_type")), QString("issue"));
        QCOMPARE(q(str(latest, "actor_name")), QString("Max Member"));
        QCOMPARE(q(str(feed.data()[1], "action")), QString("commented on"));
        QCOMPARE(q(str(feed.data()[1], "entity_type")), QString("issue"));
        QCOMPARE(q(str(feed.data()[2], "action")), QString("created"));
        // The dates are compared as strings, so this order check relies on every timestamp sharing
        // one format that sorts as text.
        for (std::size_t i = 1; i < feed.data().size(); ++i)
            QVERIFY(str(feed.data()[i - 1], "created_at") >= str(feed.data()[i], "created_at"));

        std::string other = str(api->post("/projects/", {{"name", "Elsewhere"}}, owner.token, org).data(), "id");
        auto projectFeed = api->get("/projects/" + project + "/activity/", owner.token, org);
        QCOMPARE(projectFeed.status, 200);
        QVERIFY(!projectFeed.data().empty());
        // Each entry in a project feed carries that project's id.
        for (const auto &a : projectFeed.data()) QCOMPARE(q(str(a, "project_id")), q(project));
        auto otherFeed = api->get("/projects/" + other + "/activity/", owner.token, org);
        // A brand-new project's feed holds exactly one entry, its own creation, typed as a
        // project.
        QCOMPARE(otherFeed.data().size(), std::size_t(1));
        QCOMPARE(q(str(otherFeed.data()[0], "entity_type")), QString("project"));
    }

    void analyticsFigures() {
        // A separate organization keeps the counts free of other tests' data. It has owner plus
        // max, projects P1 and P2, three issues in P1, and one comment.
        std::string o = str(api->post("/organizations/", {{"name", "Counted"}}, owner.token).data(), "id");
        api->post("/organizations/" + o + "/members/", {{"email", max.email}, {"role", "Developer"}}, owner.token, o);
        std::string p1 = str(api->post("/projects/", {{"name", "P1"}}, owner.token, o).data(), "id");
        api->post("/projects/", {{"name", "P2"}}, owner.token, o);
        auto issue = [&](const Json &body) {
            return str(api->post("/projects/" + p1 + "/issues/", body, owner.token, o).data(), "id");
        };
        // The data is: a is done and assigned to max; b is in progress and assigned to max; c is
        // unassigned with the default status. So open is 2 (b, c) and resolved is 1 (a).
        issue({{"title", "a"}, {"assigned_to", max.id}, {"status", "done"}});
        std::string b = issue({{"title", "b"}, {"assigned_to", max.id}, {"status", "in_progress"}});
        issue({{"title", "c"}});
        api->post("/issues/" + b + "/comments/", {{"body", "x"}}, max.token, o);

        auto d = api->get("/analytics/dashboard/", owner.token, o);
        QCOMPARE(d.status, 200);
        // Both name variants, total_projects and project_count, must hold the same figure. A
        // failure message shows the key and the whole body.
        for (auto [key, value] : {std::pair<const char *, int>{"total_projects", 2}, {"project_count", 2}, {"total_issues", 3},
                                  {"issue_count", 3}, {"open_issues", 2}, {"resolved_issues", 1}, {"member_count", 2}})
            QVERIFY2(d.data()[key] == Json(value), (std::string(key) + " in " + d.body).c_str());

        auto me = api->get("/analytics/me/", max.token, o);
        QCOMPARE(me.status, 200);
        // For max: 2 assigned issues, 1 completed (a), 1 in progress (b), and 1 comment.
        for (auto [key, value] : {std::pair<const char *, int>{"total_issues", 2}, {"completed_issues", 1},
                                  {"in_progress_issues", 1}, {"total_comments", 1}})
            QVERIFY2(me.data()[key] == Json(value), (std::string(key) + " in " + me.body).c_str());

        // The window covers the last 30 days, which includes everything just created.
        auto team = api->get("/analytics/team-activity/?days=30", owner.token, o);
        QCOMPARE(team.status, 200);
        const Json &members = team.data()["members"];
        QCOMPARE(members.size(), std::size_t(2));
        // Members are listed owner first, so max is at index 1.
        const Json &m = members[1];
        QCOMPARE(q(str(m, "name")), QString("Max Member"));
        QCOMPARE(m["total_issues"], Json(2));
        QCOMPARE(m["completed"], Json(1));
        QCOMPARE(m["comments"], Json(1));
    }
};

// This runs the test class without a GUI application. The moc include is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ResourcesTest)
#include "resources.moc"
