// Rights over roles and memberships, one rule on every route: a role is given, changed or deleted only
// by a member ranked at or above it who holds every permission the change touches; a member is removed
// only by someone ranked strictly above them (or by themselves). Also what a removal ends (private
// rooms), a reminder that fires after its author lost the right to write, and text with a NUL
// character, which both stores must refuse alike.

#include "ServerHarness.h"

#include <QElapsedTimer>
#include <QtTest>

#include <map>

using namespace vt;

// Test fixture that starts one server for the whole run; every test function shares this one
// organization, project, issue and set of accounts, so later rows see members and roles earlier
// rows created.
class RightsTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Created in initTestCase once the server's port is known, and reset in cleanupTestCase before
    // the server is terminated.
    std::unique_ptr<Api> api;
    std::string org, project, issue;
    // Holds "owner", set directly in initTestCase, and "admin", "manager", "remover" and "keeper",
    // added through newMember.
    std::map<std::string, Account> people;       // by name
    // Filled only by newMember from the invite response, so only invited members have an entry
    // here; operator[] on any other e-mail yields an empty string.
    std::map<std::string, std::string> memberIds;  // by account e-mail
    // Shared by every fresh e-mail, name and number, so within one run none repeats.
    int counter = 0;

    // Pre-increment, so the first value handed out is "1".
    std::string uniq() { return std::to_string(++counter); }

    // A new account, added by the owner with `role` ("" leaves it without one: its role is deleted).
    Account newMember(const std::string &role) {
        std::string n = uniq();
        Account a = makeAccount(*api, "person" + n + "@example.com", "Person " + n);
        // A member cannot be invited without a role, so the roleless case first invites with an
        // empty-permission role and then deletes it.
        std::string given = role.empty() ? makeRole("Passing " + n, Json::array()).second : role;
        auto r = api->post("/organizations/" + org + "/members/", {{"email", a.email}, {"role", given}},
                           people["owner"].token, org);
        // Kept so {member:...} and {self} can put the membership id into a path.
        memberIds[a.email] = str(r.data(), "id");
        // The role is found again by name through roleId, and deleting it leaves the member
        // without a role; this is the {member:none} case.
        if (role.empty()) api->del("/roles/" + roleId(given) + "/", people["owner"].token, org);
        return a;
    }

    // A role made by the owner; its id and name.
    std::pair<std::string, std::string> makeRole(const std::string &name, const Json &permissions) {
        auto r = api->post("/roles/", {{"name", name}, {"permissions", permissions}}, people["owner"].token, org);
        return {str(r.data(), "id"), name};
    }

    // Linear scan of the owner's role list; the first name match wins, and an unknown name gives
    // an empty id.
    std::string roleId(const std::string &name) {
        for (const auto &r : api->get("/roles/", people["owner"].token, org).data())
            if (str(r, "name") == name) return str(r, "id");
        return {};
    }

    // Same scan as roleId, but it returns the whole role object, or a null Json when nothing
    // matches.
    Json roleNamed(const std::string &name) {
        for (const auto &r : api->get("/roles/", people["owner"].token, org).data())
            if (str(r, "name") == name) return r;
        return Json();
    }

    // Matches on user_email in the owner's member list, so the result shows whether a membership
    // exists now, not whether one ever did.
    bool isMember(const std::string &email) {
        for (const auto &m : api->get("/organizations/" + org + "/members/", people["owner"].token, org).data())
            if (str(m, "user_email") == email) return true;
        return false;
    }

    // {A} the workspace; {email} a fresh address; {n} a fresh number; {member:ROLE} a fresh member with
    // ROLE ("none": a member whose role was deleted); {self} the actor's own membership; {role:p1,p2} a
    // fresh role with those permissions.
    std::string resolve(std::string text, const std::string &actorEmail) {
        // Replaces occurrences one at a time until none are left, and calls value for each one, so
        // two {email} placeholders get two different addresses; some values create accounts or
        // roles on the server as a side effect.
        auto replace = [&](const std::string &open, const std::function<std::string(const std::string &)> &value) {
            for (auto pos = text.find(open); pos != std::string::npos; pos = text.find(open)) {
                auto end = text.find('}', pos);
                // The argument is the text between the opening marker and the next '}': for
                // "{member:Manager}" it is "Manager", and for "{A}" it is empty.
                std::string arg = text.substr(pos + open.size(), end - pos - open.size());
                // Replaces the whole placeholder, closing brace included.
                text.replace(pos, end - pos + 1, value(arg));
            }
        };
        replace("{A", [&](const std::string &) { return org; });
        replace("{email", [&](const std::string &) { return "invitee" + uniq() + "@example.com"; });
        replace("{n", [&](const std::string &) { return uniq(); });
        // The actor's own membership id, looked up by the e-mail oneRuleOnEveryRoute passes in.
        replace("{self", [&](const std::string &) { return memberIds[actorEmail]; });
        replace("{member:", [&](const std::string &role) {
            // "none" becomes the empty role, which newMember turns into a member whose role was
            // deleted.
            return memberIds[newMember(role == "none" ? "" : role).email];
        });
        replace("{role:", [&](const std::string &list) {
            Json perms = Json::array();
            // Splits on commas: "payment.view,payment.approve" becomes
            // ["payment.view","payment.approve"]. Moving start past each comma ends the loop once
            // start reaches the end, and an empty list gives an empty array.
            for (std::size_t start = 0; start < list.size();) {
                auto comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                perms.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            // Returns the id rather than the name, so "/roles/{role:...}/" becomes a valid role
            // path.
            return makeRole("Scratch " + uniq(), perms).first;
        });
        return text;
    }

private slots:
    void initTestCase() {
        // Any failure to start prints the server's output.
        QVERIFY2(server.start({"--otp-code", q(kCode)}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        people["owner"] = makeAccount(*api, "owner@example.com", "Olga Owner");
        org = str(api->post("/organizations/", {{"name", "Acme"}}, people["owner"].token).data(), "id");
        QVERIFY(!org.empty());
        const std::string &owner = people["owner"].token;
        // Custom roles rank 10, below every built-in one.
        QCOMPARE(makeRole("Hooks", {"org.view", "webhook.view", "webhook.manage", "org.manage_roles"}).first.empty(), false);
        QCOMPARE(makeRole("Helpers", {"org.view", "issue.view"}).first.empty(), false);
        QCOMPARE(makeRole("Remover", {"org.view", "member.view", "member.remove"}).first.empty(), false);
        QCOMPARE(makeRole("Keeper", {"org.view", "org.manage_roles", "issue.view", "issue.create"}).first.empty(), false);
        QCOMPARE(makeRole("Talker", {"org.view", "chat.view", "chat.send"}).first.empty(), false);
        // The map iterates in key order: admin, keeper, manager, remover. These members therefore
        // get person1 to person4 as their addresses.
        for (auto [name, role] : std::map<std::string, std::string>{
                 {"admin", "Admin"}, {"manager", "Manager"}, {"remover", "Remover"}, {"keeper", "Keeper"}}) {
            people[name] = newMember(role);
            // A missing membership id would make every {self} and removal path wrong, so setup
            // stops here.
            QVERIFY2(!memberIds[people[name].email].empty(), name.c_str());
        }
        // The project and issue serve the access check after a refused removal and the NUL tests.
        project = str(api->post("/projects/", {{"name", "Rocket"}}, owner, org).data(), "id");
        issue = str(api->post("/projects/" + project + "/issues/", {{"title", "Launch"}}, owner, org).data(), "id");
        QVERIFY(!project.empty() && !issue.empty());
    }

    // Runs after each test function, so a row that passes on status but makes the server report an
    // error still fails.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    void cleanupTestCase() {
        // The client goes away first, then the server must exit with status 0.
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    void oneRuleOnEveryRoute_data() {
        QTest::addColumn<QString>("actor");  // a name of `people`, or "new:ROLE" for a fresh member
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("expected");
        // Wraps newRow so each row reads as one call.
        auto row = [](const char *name, const char *actor, const char *method, const char *path, const char *body,
                      int expected) { QTest::newRow(name) << actor << method << path << body << expected; };

        // Inviting grants the role's permissions: the inviter must hold each of them.
        row("manager invites as a role with permissions they lack", "manager", "POST", "/organizations/{A}/members/",
            R"({"email":"{email}","role":"Hooks"})", 403);
        row("manager invites as a role within their permissions", "manager", "POST", "/organizations/{A}/members/",
            R"({"email":"{email}","role":"Helpers"})", 201);
        row("admin invites as that role", "admin", "POST", "/organizations/{A}/members/",
            R"({"email":"{email}","role":"Hooks"})", 201);

        // Removing: only members ranked strictly below; oneself always.
        row("custom remover removes a Manager", "remover", "DELETE", "/organizations/{A}/members/{member:Manager}/", "", 403);
        row("custom remover removes a peer", "remover", "DELETE", "/organizations/{A}/members/{member:Remover}/", "", 403);
        row("custom remover removes a member without a role", "remover", "DELETE",
            "/organizations/{A}/members/{member:none}/", "", 204);
        // A fresh Remover leaves, so the shared "remover" stays a member for the rows that follow.
        row("custom remover leaves", "new:Remover", "DELETE", "/organizations/{A}/members/{self}/", "", 204);
        // An Admin is equal in rank to the admin acting, so the strict rule refuses it.
        row("admin removes another Admin", "admin", "DELETE", "/organizations/{A}/members/{member:Admin}/", "", 403);
        row("admin removes an Owner-role holder", "admin", "DELETE", "/organizations/{A}/members/{member:Owner}/", "", 403);
        row("admin removes a Manager", "admin", "DELETE", "/organizations/{A}/members/{member:Manager}/", "", 204);
        row("owner removes an Admin", "owner", "DELETE", "/organizations/{A}/members/{member:Admin}/", "", 204);

        // Changing a role of equal rank: only permissions one holds, taken away or added.
        row("keeper strips a permission they lack", "keeper", "PATCH", "/roles/{role:payment.view,payment.approve}/",
            R"({"permissions":["payment.view"]})", 403);
        row("keeper adds a permission they hold", "keeper", "PATCH", "/roles/{role:payment.approve}/",
            R"({"permissions":["payment.approve","issue.view"]})", 200);
        // Renaming touches no permission, so it is allowed even though the role holds
        // payment.approve, which Keeper lacks.
        row("keeper renames a role holding more", "keeper", "PATCH", "/roles/{role:payment.approve}/",
            R"({"name":"Renamed {n}"})", 200);
        row("keeper deletes a role holding a permission they lack", "keeper", "DELETE", "/roles/{role:payment.approve}/",
            "", 403);
        row("keeper deletes a role within their permissions", "keeper", "DELETE", "/roles/{role:issue.view}/", "", 204);
    }

    void oneRuleOnEveryRoute() {
        QFETCH(QString, actor);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, expected);
        // "new:Remover" gives mid(4) = "Remover". The fresh member exists before resolve runs, so
        // {self} can find it.
        Account who = actor.startsWith("new:") ? newMember(actor.mid(4).toStdString()) : people[actor.toStdString()];
        // Every row creates its own targets, so rows that remove members or delete roles do not
        // depend on one another.
        std::string p = resolve(path.toStdString(), who.email);
        std::string b = resolve(body.toStdString(), who.email);
        // Raw request, so the method comes from the row and the body is sent exactly as resolved.
        auto r = api->raw(method.toStdString(), "/api/v1" + p,
                          {{"Authorization", "Bearer " + who.token}, {"X-Organization-ID", org}}, b, "application/json");
        QVERIFY2(r.status == expected, qPrintable(QString("%1 %2 -> %3").arg(method, q(p), r.describe())));
        // A refusal must also carry an error message, not just the status code.
        if (expected >= 400) QVERIFY2(!r.error().empty(), qPrintable(r.describe()));
    }

    // The refusals above change nothing: no member is added or lost and the role keeps its permissions.
    void aRefusedChangeLeavesEverythingAsItWas() {
        // A fixed address rather than a fresh one, used only in this test.
        std::string email = "hooked@example.com";
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", email}, {"role", "Hooks"}},
                           people["manager"].token, org).status, 403);
        QVERIFY(!isMember(email));

        // A fresh Manager, so removing it cannot touch people the other tests use.
        Account target = newMember("Manager");
        QCOMPARE(api->del("/organizations/" + org + "/members/" + memberIds[target.email] + "/", people["remover"].token,
                          org).status, 403);
        QVERIFY(isMember(target.email));
        // The target keeps working access to the issue, so the refused removal took nothing away.
        QCOMPARE(api->get("/issues/" + issue + "/", target.token).status, 200);

        auto role = makeRole("Approvers", {"payment.view", "payment.approve"});
        QCOMPARE(api->patch("/roles/" + role.first + "/", {{"permissions", Json::array({"payment.view"})}},
                            people["keeper"].token, org).status, 403);
        // The role keeps both permissions, in the order it was created with.
        QCOMPARE(roleNamed("Approvers")["permissions"], Json({"payment.view", "payment.approve"}));
    }

    // Removal ends private-room memberships: an invitation later starts without them and without what
    // was said there meanwhile. The direct conversation stays the two people's.
    void aRemovedMemberDoesNotRegainPrivateRooms() {
        const std::string &owner = people["owner"].token;
        Account guest = newMember("Talker");
        // The guest is put in the private room when the room is created.
        auto room = api->post("/chat/rooms/", {{"name", "Board room"}, {"room_type", "private"}, {"member_ids", {guest.id}}},
                              owner, org);
        QCOMPARE(room.status, 201);
        std::string roomId = str(room.data(), "id");
        auto dm = api->post("/chat/rooms/", {{"room_type", "dm"}, {"member_ids", {guest.id}}}, owner, org);
        // A direct conversation may already exist, so both 201 and 200 are accepted.
        QVERIFY(dm.status == 201 || dm.status == 200);
        // Before removal the guest can read the room, so the 404 later comes from the removal.
        QCOMPARE(api->get("/chat/rooms/" + roomId + "/messages/", guest.token, org).status, 200);

        QCOMPARE(api->del("/organizations/" + org + "/members/" + memberIds[guest.email] + "/", owner, org).status, 204);
        // Posted while the guest is out; the re-invited guest must not gain access to it.
        QCOMPARE(api->post("/chat/rooms/" + roomId + "/messages/", {{"content", "after they left"}}, owner, org).status, 201);
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", guest.email}, {"role", "Talker"}}, owner, org)
                     .status, 201);

        // 404, not 403: after coming back, the guest is not in the room.
        QCOMPARE(api->get("/chat/rooms/" + roomId + "/messages/", guest.token, org).status, 404);
        bool seesRoom = false, seesDm = false;
        // One pass over the guest's room list checks that the private room is gone and the direct
        // conversation is still there.
        for (const auto &r : api->get("/chat/rooms/", guest.token, org).data()) {
            seesRoom = seesRoom || str(r, "id") == roomId;
            seesDm = seesDm || str(r, "id") == str(dm.data(), "id");
        }
        QVERIFY(!seesRoom);
        QVERIFY(seesDm);
    }

    // A reminder is judged when it fires: its author's role has lost "chat.send" by then, so nothing is
    // posted. The owner's reminder, due later, shows the worker has passed the first one.
    void aReminderFiresOnlyWhileItsAuthorMaySend() {
        const std::string &owner = people["owner"].token;
        // A role of its own, so stripping chat.send affects only this talker.
        auto role = makeRole("Briefly talking", {"org.view", "chat.view", "chat.send"});
        Account talker = newMember(role.second);
        auto room = api->post("/chat/rooms/", {{"name", "Stand-up " + uniq()}, {"room_type", "public"}}, owner, org);
        QCOMPARE(room.status, 201);
        std::string roomId = str(room.data(), "id");
        // Due in 2 s, while the talker can still send.
        QCOMPARE(api->post("/chat/commands/remind/execute/", {{"room_id", roomId}, {"args", "in 2s from the talker"}},
                           talker.token, org).status, 200);
        // chat.send is taken away before the talker's reminder is due.
        QCOMPARE(api->patch("/roles/" + role.first + "/", {{"permissions", {"org.view", "chat.view"}}}, owner, org).status, 200);
        // Due a second after the talker's. Its arrival marks the point by which the talker's
        // reminder would have been posted.
        QCOMPARE(api->post("/chat/commands/remind/execute/", {{"room_id", roomId}, {"args", "in 3s from the owner"}}, owner, org)
                     .status, 200);

        Json messages;
        QElapsedTimer t;
        t.start();
        bool ownerArrived = false;
        // Polls every 200 ms for up to 10 s until the owner's reminder appears, in the form
        // "Reminder from <display name>: <text>".
        while (!ownerArrived && t.elapsed() < 10000) {
            QTest::qSleep(200);
            messages = api->get("/chat/rooms/" + roomId + "/messages/", owner, org).data();
            for (const auto &m : messages) ownerArrived = ownerArrived || str(m, "content") == "Reminder from Olga Owner: from the owner";
        }
        QVERIFY(ownerArrived);
        // Checks the last fetched message list, which already includes the owner's later reminder.
        for (const auto &m : messages)
            QVERIFY2(str(m, "content").find("from the talker") == std::string::npos, qPrintable(q(messages.dump())));
    }

    // A NUL character is refused wherever text comes in, so SQLite (which would keep it) and PostgreSQL
    // (which would cut the text at it) never see one.
    void textWithNulIsRefusedAlike_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        auto row = [](const char *name, const char *method, const char *path, const QByteArray &body,
                      const char *type = "application/json") { QTest::newRow(name) << method << path << body << type; };
        row("JSON text", "POST", "/api/v1/projects/{P}/issues/", R"({"title":"a\u0000b"})");
        row("JSON text in a list", "POST", "/api/v1/projects/{P}/issues/", R"({"title":"ok","label_ids":["x\u0000"]})");
        row("JSON member name", "PATCH", "/api/v1/organizations/{A}/", R"({"name":"Acme","x\u0000":1})");
        // %00 is a percent-encoded NUL, here right after the issue id.
        row("id in the path", "GET", "/api/v1/issues/{I}%00/", "");
        row("id in the path, more after", "GET", "/api/v1/issues/{I}%00tail/", "");
        row("query value", "GET", "/api/v1/projects/{P}/issues/?search=a%00b", "");
        // The form route has no /api/v1 prefix; %40 encodes "@".
        row("form value", "POST", "/auth/register", "name=N%00ul&email=nul%40example.com", "application/x-www-form-urlencoded");
    }

    void textWithNulIsRefusedAlike() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        std::string p = path.toStdString();
        // Only the first occurrence of each placeholder is replaced, which covers these paths
        // since each has at most one.
        for (auto [key, value] : std::map<std::string, std::string>{{"{P}", project}, {"{I}", issue}, {"{A}", org}})
            if (auto at = p.find(key); at != std::string::npos) p.replace(at, key.size(), value);
        auto r = api->raw(method.toStdString(), p,
                          {{"Authorization", "Bearer " + people["owner"].token}, {"X-Organization-ID", org}},
                          body.toStdString(), contentType.toStdString());
        // The refusal is a 400 and its error names NUL, so it is not some other validation
        // failure.
        QVERIFY2(r.status == 400, qPrintable(r.describe()));
        QVERIFY2(r.error().find("NUL") != std::string::npos, qPrintable(r.describe()));
    }

    void uploadNamesWithNulAreRefused() {
        // The explicit length 9 keeps the embedded '\0'; built from the literal alone, the name
        // would end at "face".
        auto r = api->upload("/auth/me/avatar/", "avatar", std::string("face\0.png", 9), tinyPng(), people["owner"].token);
        QVERIFY2(r.status == 400, qPrintable(r.describe()));
        QVERIFY2(r.error().find("NUL") != std::string::npos, qPrintable(r.describe()));
    }
};

// Runs the tests without a GUI application; rights.moc is included because the Q_OBJECT class
// lives in this .cpp file.
QTEST_GUILESS_MAIN(RightsTest)
#include "rights.moc"
