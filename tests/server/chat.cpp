// Team chat on the server: who sees which room, history pages, edits and deletions, reactions, pins,
// read marks, search, slash commands, and what the realtime locations carry.

#include "ServerHarness.h"

#include <QtTest>


#include <map>
#include <set>

using namespace vt;

namespace {

// Query string for realtime message streams that asks for only the last child ordered by key, so
// each stream's opening snapshot stays small however long the room's history is.
const std::string kLast = "orderBy=%22%24key%22&limitToLast=1";

}  // namespace

// Fixture shared by every test slot: one server started in initTestCase, four accounts and two
// workspaces. QtTest runs the slots in declaration order, and later slots depend on earlier ones.
// mentionableUsersAreWorkspaceMembers expects exactly three members, so it must run before Nina
// and Ada join. historyPagesWithoutGapsOrRepeats reads a message in general that
// rolesDecideWhoWrites posted. Max is removed and invited back in the last slot.
class ChatTest : public QObject {
    Q_OBJECT

    ServerProcess server;
    // Held by pointer because the server's port is known only after start in initTestCase; it is
    // reset in cleanupTestCase before the server is terminated.
    std::unique_ptr<Api> api;
    // Owner creates and administers org, Max joins it as Developer and Vera as Viewer; outsider
    // belongs only to otherOrg, which lets tests tell "not in this workspace" apart from "in
    // another one".
    Account owner, max, vera, outsider;
    // general is the one room a workspace has right after creation; initTestCase checks there is
    // exactly one and keeps its id.
    std::string org, otherOrg, general;
    // Both are filled by the first row of whoMayReadChatLocations and kept as members, so later
    // rows reuse the same rooms instead of creating a new pair each time.
    std::string hush, direct;  // a private room of Olga and Max, and their direct room

    // Realtime path under the main workspace, for example rtPath("presence", "a=b") gives
    // "/rtdb/orgs/<org>/presence.json?a=b"; an empty query adds no "?".
    std::string rtPath(const std::string &location, const std::string &query = {}) {
        return "/rtdb/orgs/" + org + "/" + location + ".json" + (query.empty() ? "" : "?" + query);
    }

    // Header list in the shape taken by api->raw and SseClient::headers, for the calls that bypass
    // the Api helpers.
    static std::vector<std::pair<std::string, std::string>> bearer(const Account &who) {
        return {{"Authorization", "Bearer " + who.token}};
    }

    // Always created by owner in org. Returns an empty string instead of failing when the answer
    // is not 201, so callers can check several rooms in one QVERIFY.
    std::string newRoom(const std::string &name, const std::string &type = "public", Json members = Json::array()) {
        auto r = api->post("/chat/rooms/", {{"name", name}, {"room_type", type}, {"member_ids", members}}, owner.token, org);
        return r.status == 201 ? str(r.data(), "id") : "";
    }

    // The content argument overwrites any "content" already in extra, so extra only carries fields
    // such as reply_to. The parsed body is returned whatever the status, and callers usually take
    // its "id".
    Json send(const std::string &room, const std::string &content, const Account &who, Json extra = Json::object()) {
        extra["content"] = content;
        return api->post("/chat/rooms/" + room + "/messages/", extra, who.token, org).data();
    }

    // Reads one history page as owner unless another account is given; the answer is newest first,
    // so [0] is the latest message and back() the oldest on the page.
    Json page(const std::string &room, const std::string &query = {}, const Account *who = nullptr) {
        return api->get("/chat/rooms/" + room + "/messages/" + (query.empty() ? "" : "?" + query),
                        (who ? *who : owner).token, org)
            .data();
    }

    // Finds a room in the list that who can see, which is where per-reader fields such as
    // unread_count and the room's name come from. Returns an empty Json when who cannot see it.
    Json roomOf(const Account &who, const std::string &id) {
        for (const auto &r : api->get("/chat/rooms/", who.token, org).data())
            if (str(r, "id") == id) return r;
        return Json();
    }

private slots:
    // The OTP code lets makeAccount and signIn complete sign-in with a known value. A failed start
    // prints the server's output through QVERIFY2.
    void initTestCase() {
        QVERIFY2(server.start({"--otp-code", q(kCode), "--keepalive-seconds", "1"}), qPrintable(server.output()));
        api = std::make_unique<Api>(server.port());
        owner = makeAccount(*api, "olga@example.com", "Olga Owner");
        max = makeAccount(*api, "max@example.com", "Max Member");
        vera = makeAccount(*api, "vera@example.com", "Vera Viewer");
        outsider = makeAccount(*api, "otto@example.com", "Otto Outsider");
        // The outsider creates otherOrg, so otto is a real workspace member, just not of org.
        org = str(api->post("/organizations/", {{"name", "Acme"}}, owner.token).data(), "id");
        otherOrg = str(api->post("/organizations/", {{"name", "Elsewhere"}}, outsider.token).data(), "id");
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", max.email}, {"role", "Developer"}}, owner.token, org).status, 201);
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", vera.email}, {"role", "Viewer"}}, owner.token, org).status, 201);
        auto rooms = api->get("/chat/rooms/", owner.token, org).data();
        // Only the default room exists at this point; any other count would mean workspace
        // creation made extra rooms.
        QCOMPARE(rooms.size(), std::size_t(1));
        general = str(rooms[0], "id");
    }

    // Runs after every test function. Any error the server logged fails the test even when all
    // statuses matched.
    void cleanup() { QCOMPARE(api->serverErrors(), 0); }

    // The client goes first so no request is in flight, then the server must exit with status 0.
    void cleanupTestCase() {
        api.reset();
        QCOMPARE(server.terminate(), 0);
    }

    // Owner creates one public and two private rooms, and Max opens a direct room with owner.
    // Listing expectations: owner sees Secret as its creator, Max sees Team because he was named
    // as a member, Vera sees only public rooms. Each side sees the direct room under the other
    // person's name.
    void roomsListPublicAndOwnRoomsDefaultFirst() {
        std::string alpha = newRoom("Alpha");
        std::string secret = newRoom("Secret", "private");
        std::string team = newRoom("Team", "private", Json::array({max.id}));
        QVERIFY(!alpha.empty() && !secret.empty() && !team.empty());
        // Max asks for the direct room naming owner as the partner; the first request creates it
        // (201).
        auto dm = api->post("/chat/rooms/", {{"room_type", "dm"}, {"member_ids", {owner.id}}}, max.token, org);
        QCOMPARE(dm.status, 201);
        // Asking again opens the same direct room.
        auto again = api->post("/chat/rooms/", {{"room_type", "dm"}, {"member_ids", {max.id}}}, owner.token, org);
        // Owner asks the other way round and gets 200 with the same id, so a pair of people has
        // one direct room whoever asks.
        QCOMPARE(again.status, 200);
        QCOMPARE(str(again.data(), "id"), str(dm.data(), "id"));

        auto names = [&](const Account &who) {
            std::vector<std::string> out;
            for (const auto &r : api->get("/chat/rooms/", who.token, org).data()) out.push_back(str(r, "name"));
            return out;
        };
        // The default room first, channels by name, then direct rooms named after the other person.
        QCOMPARE(names(owner), std::vector<std::string>({"general", "Alpha", "Secret", "Team", "Max Member"}));
        QCOMPARE(names(max), std::vector<std::string>({"general", "Alpha", "Team", "Olga Owner"}));
        QCOMPARE(names(vera), std::vector<std::string>({"general", "Alpha"}));

        Json g = roomOf(owner, general);
        QCOMPARE(g["is_default"], Json(true));
        QCOMPARE(g["room_type"], Json("public"));
        // Three members at this point: owner, Max and Vera. Later slots add Nina and Ada, so this
        // count only holds this early.
        QCOMPARE(g["member_count"], Json(3));
        QCOMPARE(roomOf(owner, team)["member_count"], Json(2));
        QCOMPARE(q(str(roomOf(owner, team), "created_by_name")), QString("Olga Owner"));
    }

    // Rows: who sends (max or owner), the raw body, and the expected status. {OUT} stands for the
    // outsider's id. GENERAL clashes with general, so room names compare without case. The last
    // body is cut off and is not valid JSON.
    void roomCreationRefusals_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("developer lacks chat.manage") << "max" << R"({"name":"Mine"})" << 403;
        QTest::newRow("empty name") << "owner" << R"({"name":"   "})" << 400;
        QTest::newRow("name not text") << "owner" << R"({"name":5})" << 400;
        QTest::newRow("unknown type") << "owner" << R"({"name":"x","room_type":"secret"})" << 400;
        QTest::newRow("same name") << "owner" << R"({"name":"GENERAL"})" << 409;
        QTest::newRow("member of another workspace") << "owner" << R"({"name":"y","room_type":"private","member_ids":["{OUT}"]})" << 400;
        QTest::newRow("direct room without partner") << "max" << R"({"room_type":"dm"})" << 400;
        QTest::newRow("malformed") << "owner" << R"({"name":)" << 400;
    }

    // Sent through raw so bodies with wrong types or broken JSON reach the server unchanged. Every
    // refusal must also carry an error message, not only a status.
    void roomCreationRefusals() {
        QFETCH(QString, who);
        QFETCH(QString, body);
        QFETCH(int, status);
        std::string b = body.replace("{OUT}", q(outsider.id)).toStdString();
        const Account &a = who == "max" ? max : owner;
        auto r = api->raw("POST", "/api/v1/chat/rooms/",
                          {{"Authorization", "Bearer " + a.token}, {"X-Organization-ID", org}}, b, "application/json");
        QCOMPARE(r.status, status);
        QVERIFY(!r.error().empty());
    }

    // One row per room sub-resource, so each route is checked for hiding a private room; {M} is
    // replaced by the id of a message inside the hidden room.
    void privateRoomsAreInvisibleToOthers_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::newRow("messages") << "GET" << "messages/" << "";
        QTest::newRow("send") << "POST" << "messages/" << R"({"content":"hi"})";
        QTest::newRow("edit") << "PATCH" << "messages/{M}/" << R"({"content":"hi"})";
        QTest::newRow("delete") << "DELETE" << "messages/{M}/" << "";
        QTest::newRow("react") << "POST" << "messages/{M}/reactions/" << R"({"emoji":"x"})";
        QTest::newRow("pins") << "GET" << "pins/" << "";
        QTest::newRow("read") << "POST" << "read/" << R"({"message_id":"{M}"})";
        QTest::newRow("typing") << "POST" << "typing/" << R"({"is_typing":true})";
        QTest::newRow("search") << "GET" << "search/?q=a" << "";
    }

    // Four callers per row, each expecting a different status. A workspace member outside the room
    // gets 404, as if the room did not exist. The outsider naming their own workspace gets 404
    // too. The outsider naming org gets 403, and no session gets 401. Every call is refused, so
    // the delete row leaves the message for later rows.
    void privateRoomsAreInvisibleToOthers() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        // Function-local statics keep their values across data rows, so the room and its message
        // are created on the first row only.
        static std::string room, message;
        if (room.empty()) {
            room = newRoom("Hidden", "private");
            message = str(send(room, "secret plan", owner), "id");
        }
        auto call = [&](const Account &who, const std::string &orgId) {
            std::string p = path.toStdString(), b = body.toStdString();
            auto put = [&](std::string &s) {
                // Replaces every "{M}" in the path or body with the message id.
                for (auto pos = s.find("{M}"); pos != std::string::npos; pos = s.find("{M}")) s.replace(pos, 3, message);
            };
            put(p);
            put(b);
            // A Content-Type is sent only when there is a body, so GET and DELETE go out without
            // one.
            return api->raw(method.toStdString(), "/api/v1/chat/rooms/" + room + "/" + p,
                            {{"Authorization", "Bearer " + who.token}, {"X-Organization-ID", orgId}}, b,
                            b.empty() ? "" : "application/json");
        };
        QCOMPARE(call(max, org).status, 404);              // a member of the workspace, not of the room
        QCOMPARE(call(outsider, otherOrg).status, 404);    // another workspace's room
        QCOMPARE(call(outsider, org).status, 403);         // not a member of the workspace at all
        // A default Account has an empty token, so this is a request without a valid session.
        Account anonymous;
        QCOMPARE(call(anonymous, org).status, 401);
    }

    // Max posts a message first so the pin request has a real target; refusing that pin then
    // depends on his role alone.
    void rolesDecideWhoWrites() {
        // A viewer reads but does not write; only the chat managers pin.
        std::string m = str(send(general, "Roles check", max), "id");
        QCOMPARE(api->get("/chat/rooms/" + general + "/messages/", vera.token, org).status, 200);
        QCOMPARE(api->post("/chat/rooms/" + general + "/messages/", {{"content", "hi"}}, vera.token, org).status, 403);
        QCOMPARE(api->post("/chat/rooms/" + general + "/typing/", {{"is_typing", true}}, vera.token, org).status, 403);
        QCOMPARE(api->post("/chat/rooms/" + general + "/messages/" + m + "/pin/", Json::object(), max.token, org).status, 403);
        // This call names no workspace, and the request is rejected with 400 before any room
        // lookup.
        QCOMPARE(api->get("/chat/rooms/" + general + "/messages/", owner.token).status, 400);  // no workspace named
    }

    // Sixty messages alternate between owner (even i) and Max (odd i), then are read back in pages
    // of four. With 60 messages there are 15 full pages plus one empty page that ends the loop, 16
    // requests in all.
    void historyPagesWithoutGapsOrRepeats() {
        std::string room = newRoom("Busy");
        std::vector<std::string> posted;
        for (int i = 0; i < 60; ++i) posted.push_back(str(send(room, "m" + std::to_string(i), i % 2 ? max : owner), "id"));
        // Several messages sharing one instant: the id breaks the tie, so paging still neither
        // repeats nor skips any of them.
        std::string sql = "UPDATE chat_messages SET created_at = (SELECT created_at FROM chat_messages WHERE id = '" +
                          posted[20] + "') WHERE room_id = '" + room +
                          "' AND content IN ('m21','m22','m23','m24','m25','m26')";
        // Gives m21 to m26 the creation time of m20, so seven messages share one instant. A result
        // starting with ERROR fails the test with the database's text.
        QString result = server.sql(q(sql));
        QVERIFY2(!result.startsWith("ERROR"), qPrintable(result));

        std::vector<std::string> seen;
        std::set<std::string> unique;
        std::string before;
        int pages = 0;
        for (;;) {
            // Each next page is anchored on the oldest message of the previous page, passed as
            // before.
            Json p = page(room, "limit=4" + (before.empty() ? "" : "&before=" + before));
            ++pages;
            for (const auto &m : p) {
                seen.push_back(str(m, "id"));
                unique.insert(str(m, "id"));
            }
            // A page shorter than the limit means the history is used up; here that is the empty
            // 16th page.
            if (p.size() < 4) break;
            before = str(p.back(), "id");
        }
        // Equal sizes of seen and unique show no message came twice, and equality with posted
        // shows none was skipped.
        QCOMPARE(seen.size(), posted.size());
        QCOMPARE(unique.size(), posted.size());
        QCOMPARE(pages, 16);
        // Newest first: the messages outside the shared instant come in reverse posting order.
        QCOMPARE(seen.front(), posted.back());
        QCOMPARE(seen.back(), posted.front());

        // Without limit a page holds 50 of the room's 60 messages.
        QCOMPARE(page(room).size(), std::size_t(50));  // the default page
        // General already has messages from earlier slots; one of its ids used as an anchor here
        // must be refused.
        auto bad = api->get("/chat/rooms/" + room + "/messages/?before=" + str(page(general)[0], "id"), owner.token, org);
        QCOMPARE(bad.status, 400);  // an anchor from another room
        QCOMPARE(api->get("/chat/rooms/" + room + "/messages/?limit=0", owner.token, org).status, 400);
    }

    // In this room page(room)[0] is Max's reply and [1] the original message, which is why later
    // checks index them that way.
    void messagesEditDeleteReplyReactPin() {
        std::string room = newRoom("Work");
        Json first = send(room, "Ship it on Friday?", owner);
        QCOMPARE(first["author"], Json(owner.id));
        QCOMPARE(first["author_name"], Json("Olga Owner"));
        QCOMPARE(first["message_type"], Json("text"));
        QCOMPARE(first["is_deleted"], Json(false));
        std::string id = str(first, "id");
        // The reply carries a preview of the message it answers, taken from the original's author
        // and text.
        Json reply = send(room, "Yes", max, {{"reply_to", id}});
        QCOMPARE(reply["reply_to"], Json(id));
        QCOMPARE(reply["reply_to_preview"]["author_name"], Json("Olga Owner"));
        QCOMPARE(reply["reply_to_preview"]["content"], Json("Ship it on Friday?"));
        // A reply may only point at a message in the same room, and whitespace-only content is
        // refused.
        QCOMPARE(api->post("/chat/rooms/" + room + "/messages/", {{"content", "x"}, {"reply_to", str(page(general)[0], "id")}},
                           owner.token, org).status, 400);
        QCOMPARE(api->post("/chat/rooms/" + room + "/messages/", {{"content", "   "}}, owner.token, org).status, 400);

        // A mention names the member and tells them; "@Maxi" names nobody.
        auto unread = [&] { return api->get("/notifications/unread-count/", max.token, org).data()["count"].get<int>(); };
        int before = unread();
        Json mention = send(general, "@max member and @Maxi, please check", owner);
        QCOMPARE(mention["mentions"].size(), std::size_t(1));
        QCOMPARE(mention["mentions"][0]["mentioned_user"], Json(max.id));
        QCOMPARE(unread(), before + 1);
        // The newest notification comes first, so [0] is the one this mention produced.
        QCOMPARE(q(str(api->get("/notifications/", max.token, org).data()[0], "title")), QString("Olga Owner mentioned you in #general"));

        // Only the author edits or deletes.
        std::string msgPath = "/chat/rooms/" + room + "/messages/" + id + "/";
        // Max is refused on owner's message for both edit and delete. Owner's edit then shows in
        // the reply's preview, so previews are read from the current message, not copied at reply
        // time.
        QCOMPARE(api->patch(msgPath, {{"content", "hijacked"}}, max.token, org).status, 403);
        QCOMPARE(api->del(msgPath, max.token, org).status, 403);
        auto edited = api->patch(msgPath, {{"content", "Ship it on Monday?"}}, owner.token, org);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.data()["is_edited"], Json(true));
        QCOMPARE(page(room)[0]["reply_to_preview"]["content"], Json("Ship it on Monday?"));

        // Reactions: one per person and emoji, in the order given.
        std::string reactions = msgPath + "reactions/";
        QCOMPARE(api->post(reactions, {{"emoji", "👍"}}, owner.token, org).status, 201);
        QCOMPARE(api->post(reactions, {{"emoji", "👍"}}, owner.token, org).status, 201);
        QCOMPARE(api->post(reactions, {{"emoji", "🎉"}}, max.token, org).status, 201);
        QCOMPARE(api->post(reactions, {{"emoji", "👍"}}, max.token, org).status, 201);
        Json list = page(room)[1]["reactions"];
        QCOMPARE(list.size(), std::size_t(3));
        QCOMPARE(list[0]["user"], Json(owner.id));
        QCOMPARE(list[1]["emoji"], Json("🎉"));
        // Deleting with the emoji parameter removes only Max's reaction of that emoji, leaving
        // two; without the parameter the request is refused with 400.
        QCOMPARE(api->del(reactions + "?emoji=%F0%9F%91%8D", max.token, org).status, 204);
        QCOMPARE(page(room)[1]["reactions"].size(), std::size_t(2));
        QCOMPARE(api->del(reactions, max.token, org).status, 400);

        // Pin toggles; the pins list holds pinned messages only.
        QCOMPARE(api->post(msgPath + "pin/", Json::object(), owner.token, org).data()["is_pinned"], Json(true));
        QCOMPARE(api->get("/chat/rooms/" + room + "/pins/", max.token, org).data().size(), std::size_t(1));
        QCOMPARE(api->post(msgPath + "pin/", Json::object(), owner.token, org).data()["is_pinned"], Json(false));
        QCOMPARE(api->get("/chat/rooms/" + room + "/pins/", max.token, org).data().size(), std::size_t(0));
        api->post(msgPath + "pin/", Json::object(), owner.token, org);

        // A deleted message stays in place as a placeholder, without text, reactions or pin.
        QCOMPARE(api->del(msgPath, owner.token, org).status, 204);
        Json msgs = page(room);
        QCOMPARE(msgs.size(), std::size_t(2));
        QCOMPARE(msgs[1]["id"], Json(id));
        QCOMPARE(msgs[1]["is_deleted"], Json(true));
        QCOMPARE(msgs[1]["content"], Json(""));
        QCOMPARE(msgs[1]["reactions"], Json::array());
        QCOMPARE(msgs[0]["reply_to_preview"]["content"], Json(""));
        QCOMPARE(msgs[0]["reply_to_preview"]["is_deleted"], Json(true));
        QCOMPARE(api->get("/chat/rooms/" + room + "/pins/", max.token, org).data().size(), std::size_t(0));
        // Editing, reacting to or replying to a deleted message is refused. A second delete still
        // answers 204, and an unknown id gives 404.
        QCOMPARE(api->patch(msgPath, {{"content", "back"}}, owner.token, org).status, 400);
        QCOMPARE(api->post(reactions, {{"emoji", "👍"}}, owner.token, org).status, 400);
        QCOMPARE(api->post("/chat/rooms/" + room + "/messages/", {{"content", "re"}, {"reply_to", id}}, max.token, org).status, 400);
        QCOMPARE(api->del(msgPath, owner.token, org).status, 204);
        QCOMPARE(api->del("/chat/rooms/" + room + "/messages/nope/", owner.token, org).status, 404);
    }

    // Max posts three messages and owner one in a new room. Owner's unread count is 3 because his
    // own message is never counted, and Max's is 1 for owner's message.
    void readMarkCountsUnreadAndNeverMovesBack() {
        std::string room = newRoom("Reading");
        std::vector<std::string> ids;
        for (int i = 0; i < 3; ++i) ids.push_back(str(send(room, "news " + std::to_string(i), max), "id"));
        send(room, "my own", owner);
        QCOMPARE(roomOf(owner, room)["unread_count"], Json(3));  // one's own messages are never unread
        QCOMPARE(roomOf(max, room)["unread_count"], Json(1));

        std::string read = "/chat/rooms/" + room + "/read/";
        QCOMPARE(api->post(read, {{"message_id", ids[2]}}, owner.token, org).status, 200);
        QCOMPARE(roomOf(owner, room)["unread_count"], Json(0));
        // Marking an older message after a newer one changes nothing; the count stays 0 because
        // the mark never moves back.
        QCOMPARE(api->post(read, {{"message_id", ids[0]}}, owner.token, org).status, 200);
        QCOMPARE(roomOf(owner, room)["unread_count"], Json(0));
        send(room, "later", max);
        QCOMPARE(roomOf(owner, room)["unread_count"], Json(1));
        // An unknown message id gives 404 and a missing message_id gives 400.
        QCOMPARE(api->post(read, {{"message_id", "unknown"}}, owner.token, org).status, 404);
        QCOMPARE(api->post(read, Json::object(), owner.token, org).status, 400);
    }

    // Marks are written in batches in the background. A count read while such a batch waits to be
    // written must wait for it, not count the mark as unwritten. The batch is held up by locking its
    // table from outside; SQLite readers queue behind the writer anyway, so this needs PostgreSQL.
    void readMarkIsCountedWhileMarksAreBeingWritten() {
        // psql runs with -X (no startup file), -A and -t (bare values) and -q, and holds an
        // exclusive lock on chat_reads for three seconds in one transaction.
        if (!ServerProcess::usesPostgres()) QSKIP("readers wait for the writer on SQLite");
        std::string room = newRoom("Held reading");
        std::string id = str(send(room, "hold on", max), "id");
        QProcess holder;
        holder.start("psql", {"-XAtq", "-d", server.dbName(), "-c",
                              "BEGIN; LOCK TABLE chat_reads IN EXCLUSIVE MODE; SELECT pg_sleep(3); COMMIT;"});
        // Waits up to 10 s until the lock is granted, so the read mark below is posted while the
        // table is locked.
        QTRY_COMPARE_WITH_TIMEOUT(server.sql("SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                             "WHERE c.relname = 'chat_reads' AND l.mode = 'ExclusiveLock' AND l.granted"),
                                  QString("1"), 10000);
        // The request still answers 200 while the lock is held.
        QCOMPARE(api->post("/chat/rooms/" + room + "/read/", {{"message_id", id}}, owner.token, org).status, 200);
        QTest::qWait(1500);  // the background writer has taken the mark and waits for the lock
        // This count is taken while the lock is still held and must come back 0, not 1.
        QCOMPARE(roomOf(owner, room)["unread_count"], Json(0));
        // Waiting for psql keeps the process from outliving the test and its lock from reaching
        // later slots.
        QVERIFY(holder.waitForFinished(30000));  // generous: a loaded machine starts psql slowly
    }

    // The texts hold the characters SQL LIKE treats specially (%, _ and backslash), and searching
    // for one must match only the message that contains it literally. Sixty bulk messages from Max
    // test the result cap.
    void searchIsLiteralCaseInsensitiveAndBounded() {
        std::string room = newRoom("Searchable");
        for (const char *t : {"100% done", "snake_case name", "Hello World", "plain text", "back\\slash"}) send(room, t, owner);
        std::string gone = str(send(room, "hello from the past", owner), "id");
        api->del("/chat/rooms/" + room + "/messages/" + gone + "/", owner.token, org);
        for (int i = 0; i < 60; ++i) send(room, "bulk " + std::to_string(i), max);

        auto contents = [&](const std::string &query) {
            std::vector<std::string> out;
            for (const auto &m : api->get("/chat/rooms/" + room + "/search/?q=" + query, max.token, org).data())
                out.push_back(str(m, "content"));
            return out;
        };
        // Each query is URL-encoded: %25 carries a percent sign and %5C a backslash, as the
        // expected results show.
        QCOMPARE(contents("%25"), std::vector<std::string>({"100% done"}));
        QCOMPARE(contents("_"), std::vector<std::string>({"snake_case name"}));
        QCOMPARE(contents("%5C"), std::vector<std::string>({"back\\slash"}));
        // "hello from the past" would match too, but it was deleted above, so only Hello World is
        // found.
        QCOMPARE(contents("hELLO"), std::vector<std::string>({"Hello World"}));  // the deleted one is not found
        // Sixty messages match "bulk"; 50 come back, newest first, so bulk 59 leads.
        QCOMPARE(contents("bulk").size(), std::size_t(50));
        QCOMPARE(contents("bulk").front(), std::string("bulk 59"));
        // A blank query and one of 201 characters are both refused.
        QCOMPARE(api->get("/chat/rooms/" + room + "/search/?q=%20", max.token, org).status, 400);
        QCOMPARE(api->get("/chat/rooms/" + room + "/search/?q=" + std::string(201, 'a'), max.token, org).status, 400);
    }

    // Lists workspace members for mentions, sorted by name and including the asker. "OL" matches
    // without case, "vera%40" (vera@) matches an email, and otto, not in org, is never listed.
    void mentionableUsersAreWorkspaceMembers() {
        auto names = [&](const std::string &query) {
            std::vector<std::string> out;
            for (const auto &u : api->get("/chat/mentions/users/" + query, max.token, org).data()) out.push_back(str(u, "name"));
            return out;
        };
        QCOMPARE(names(""), std::vector<std::string>({"Max Member", "Olga Owner", "Vera Viewer"}));
        QCOMPARE(names("?q=OL"), std::vector<std::string>({"Olga Owner"}));
        QCOMPARE(names("?q=vera%40"), std::vector<std::string>({"Vera Viewer"}));
        QCOMPARE(names("?q=otto"), std::vector<std::string>());
    }

    // Max runs each command in a fresh public room, and the newest message, page(room)[0], shows
    // what the command posted.
    void slashCommandsDoWhatTheySay() {
        auto commands = api->get("/chat/commands/", max.token, org).data();
        std::set<std::string> ids;
        for (const auto &c : commands) ids.insert(str(c, "id"));
        QCOMPARE(ids, std::set<std::string>({"shrug", "me", "topic", "remind"}));

        std::string room = newRoom("Commands");
        // A default Account has an empty token, so run acts as Max unless another account is
        // given.
        auto run = [&](const std::string &command, const std::string &args, const Account &who = {}) {
            return api->post("/chat/commands/" + command + "/execute/", {{"room_id", room}, {"args", args}},
                             (who.token.empty() ? max : who).token, org);
        };
        QCOMPARE(run("shrug", "no idea").status, 200);
        QCOMPARE(page(room)[0]["content"], Json("no idea ¯\\_(ツ)_/¯"));
        QCOMPARE(page(room)[0]["author"], Json(max.id));
        QCOMPARE(run("me", "waves").status, 200);
        QCOMPARE(page(room)[0]["content"], Json("Max Member waves"));
        QCOMPARE(page(room)[0]["message_type"], Json("system"));
        // topic answers with a response text, stores the room's topic and also posts a notice
        // naming who set it.
        auto topic = run("topic", "Launch week");
        QCOMPARE(topic.status, 200);
        QCOMPARE(topic.data()["response"], Json("Topic set to: Launch week"));
        QCOMPARE(roomOf(owner, room)["topic"], Json("Launch week"));
        QCOMPARE(page(room)[0]["content"], Json("Max Member set the topic to: Launch week"));

        // The reminder is due after one second, and the response names the delay. The loop then
        // polls every 200 ms for up to 6 s until the reminder message is the newest.
        auto remind = run("remind", "in 1s stand-up");
        QCOMPARE(remind.status, 200);
        QVERIFY(str(remind.data(), "response").find("1 second") != std::string::npos);
        QElapsedTimer t;
        t.start();
        bool arrived = false;
        while (!arrived && t.elapsed() < 6000) {
            QTest::qSleep(200);
            arrived = page(room)[0]["content"] == Json("Reminder from Max Member: stand-up");
        }
        QVERIFY(arrived);

        // Refusals: a time without the "in" form, a delay of 40 days, empty arguments for me and
        // topic, an unknown command (404), and a Viewer running any command (403).
        QCOMPARE(run("remind", "whenever stand-up").status, 400);
        QCOMPARE(run("remind", "in 40d later").status, 400);
        QCOMPARE(run("me", "").status, 400);
        QCOMPARE(run("topic", "").status, 400);
        QCOMPARE(run("dance", "now").status, 404);
        QCOMPARE(run("shrug", "", vera).status, 403);
    }

    // Three streams are opened before anything is sent. Messages and typing of the public room are
    // opened without a session, and presence with Vera's session. The first event on each is its
    // snapshot and is discarded, so the next events belong to the actions below.
    void realtimeCarriesMessagesDeletionsTypingAndPresence() {
        std::string room = newRoom("Live");
        SseClient messages, typing, presence;
        QVERIFY(messages.open(server.port(), rtPath("rooms/" + room + "/messages", kLast)));
        QCOMPARE(messages.status(), 200);
        QVERIFY(typing.open(server.port(), rtPath("rooms/" + room + "/typing")));
        presence.headers = bearer(vera);
        QVERIFY(presence.open(server.port(), rtPath("presence", "orderBy=%22%24key%22")));
        QCOMPARE(presence.status(), 200);
        QVERIFY(messages.nextData() && typing.nextData() && presence.nextData());  // snapshots

        // A new message: one node whose "id" is the REST id, with every member the client reads.
        Json sent = send(room, "Hello live", max);
        // The event's path is the node's key under messages, kept to check that edit and deletion
        // land on the same key.
        auto ev = messages.nextData();
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("put"));
        std::string key = str(ev->json, "path");
        Json node = ev->json["data"];
        QCOMPARE(node["id"], sent["id"]);
        QCOMPARE(node["author_id"], Json(max.id));
        QCOMPARE(node["author_name"], Json("Max Member"));
        QCOMPARE(node["content"], Json("Hello live"));
        // Every field listed must be present even when empty, so a client can read the node
        // without checking for missing keys.
        for (const char *k : {"author_email", "message_type", "reply_to", "is_edited", "is_pinned", "is_deleted", "file_url",
                              "file_name", "file_type", "file_size", "created_at"})
            QVERIFY2(node.contains(k), k);

        // Its edit: the whole node again at the same key, with the new text and the edited mark.
        QCOMPARE(api->patch("/chat/rooms/" + room + "/messages/" + str(sent, "id") + "/", {{"content", "Hello, edited"}},
                            max.token, org).status, 200);
        ev = messages.nextData();
        QVERIFY(ev);
        QCOMPARE(str(ev->json, "path"), key);
        Json edited = node;
        edited["content"] = "Hello, edited";
        edited["is_edited"] = true;
        QCOMPARE(ev->json["data"], edited);
        // A refused edit writes nothing.
        QCOMPARE(api->patch("/chat/rooms/" + room + "/messages/" + str(sent, "id") + "/", {{"content", "Not mine"}},
                            owner.token, org).status, 403);

        // Its deletion: {"id", "is_deleted": true} at the same key.
        QCOMPARE(api->del("/chat/rooms/" + room + "/messages/" + str(sent, "id") + "/", max.token, org).status, 204);
        ev = messages.nextData();
        QVERIFY(ev);
        QCOMPARE(str(ev->json, "path"), key);
        QCOMPARE(ev->json["data"], Json({{"id", sent["id"]}, {"is_deleted", true}}));

        // Typing: the whole object at typing/{userId}, only when it changes, back to false ~5 s after.
        std::string typingUrl = "/chat/rooms/" + room + "/typing/";
        // The first true is sent under typing/<Max's id> with his name.
        QCOMPARE(api->post(typingUrl, {{"is_typing", true}}, max.token, org).status, 200);
        ev = typing.nextData();
        QVERIFY(ev);
        QCOMPARE(str(ev->json, "path"), "/" + max.id);
        QCOMPARE(ev->json["data"], Json({{"is_typing", true}, {"name", "Max Member"}}));
        api->post(typingUrl, {{"is_typing", true}}, max.token, org);
        api->post(typingUrl, {{"is_typing", true}}, max.token, org);
        // Two more identical posts produce no event within 1.5 s.
        QVERIFY(!typing.nextData(1500));  // repeats change nothing
        QElapsedTimer t;
        t.start();
        // The timer starts after the 1.5 s quiet wait, so the accepted window of 2.5 to 7 s is
        // measured from there, not from the first post.
        ev = typing.nextData(8000);
        QVERIFY(ev);
        QVERIFY2(t.elapsed() >= 2500 && t.elapsed() <= 7000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(ev->json["data"], Json({{"is_typing", false}, {"name", "Max Member"}}));
        api->post(typingUrl, {{"is_typing", true}}, max.token, org);
        QCOMPARE(typing.nextData()->json["data"]["is_typing"], Json(true));
        // Sending a message ends typing, and false must arrive within 2 s instead of after the
        // usual delay.
        send(room, "done typing", max);  // sending ends typing at once
        QCOMPARE(typing.nextData(2000)->json["data"]["is_typing"], Json(false));
        // is_typing must be a JSON boolean; a string is refused.
        QCOMPARE(api->post(typingUrl, {{"is_typing", "yes"}}, max.token, org).status, 400);
        // A late reader's snapshot holds the current state.
        auto snap = api->raw("GET", rtPath("rooms/" + room + "/typing"), {});
        QCOMPARE(snap.json[max.id]["is_typing"], Json(false));

        // Presence: whoever uses chat in the workspace is online under presence/{userId}.
        Account nina = makeAccount(*api, "nina@example.com", "Nina New");
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", nina.email}, {"role", "Viewer"}}, owner.token, org).status, 201);
        api->get("/chat/rooms/", nina.token, org);
        bool online = false;
        while (auto p = presence.nextData(2000)) {
            if (str(p->json, "path") == "/" + nina.id) {
                online = p->json["data"]["status"] == Json("online") && p->json["data"]["name"] == Json("Nina New");
                break;
            }
        }
        QVERIFY(online);
        // Max used chat earlier in the run, so a presence snapshot read with Vera's session lists
        // him as online.
        QCOMPARE(api->raw("GET", rtPath("presence"), bearer(vera)).json[max.id]["status"], Json("online"));
    }

    // A second server seeded with demo data. Its member sees three channels and a direct room
    // named after the seeded owner, and five unread messages in the first room.
    void demoSeedHasRoomsWithHistory() {
        ServerProcess demo;
        QVERIFY2(demo.start({"--seed-demo", "--otp-code", q(kCode)}), qPrintable(demo.output()));
        Api d(demo.port());
        std::string ownerToken = d.signIn("owner@example.com", kCode), memberToken = d.signIn("member@example.com", kCode);
        std::string demoOrg = str(d.get("/organizations/", ownerToken).data()[0], "id");
        Json rooms = d.get("/chat/rooms/", memberToken, demoOrg).data();
        std::vector<std::string> names;
        for (const auto &r : rooms) names.push_back(str(r, "name"));
        QCOMPARE(names, std::vector<std::string>({"general", "random", "release-planning", "Olivia Owner"}));
        QCOMPARE(rooms[0]["unread_count"], Json(5));  // the others' messages after the member's read mark

        // Enough history in the default room for several pages, with replies, reactions and a pin.
        std::string general = str(rooms[0], "id"), before;
        std::size_t total = 0;
        bool replies = false, reactions = false;
        // Pages of the default size are read until an empty page comes back. For 320 messages that
        // is six pages of 50, one of 20, and an empty eighth.
        for (Json p; (p = d.get("/chat/rooms/" + general + "/messages/" + (before.empty() ? "" : "?before=" + before),
                                memberToken, demoOrg).data()).size() > 0;) {
            total += p.size();
            for (const auto &m : p) {
                replies = replies || m["reply_to_preview"].is_object();
                reactions = reactions || !m["reactions"].empty();
            }
            before = str(p.back(), "id");
        }
        QCOMPARE(total, std::size_t(320));
        QVERIFY(replies && reactions);
        QCOMPARE(d.get("/chat/rooms/" + general + "/pins/", memberToken, demoOrg).data().size(), std::size_t(1));
        // This server has its own Api, which cleanup does not check, so its errors are checked
        // here.
        QCOMPARE(d.serverErrors(), 0);
        QCOMPARE(demo.terminate(), 0);
    }

    // Both server runs use the same temporary directory, so the second starts on the first one's
    // data. Owner marks Ben's last message read and sets a two-second reminder just before the
    // first server stops.
    void readMarksAndRemindersSurviveARestart() {
        // Read marks are written in batches and reminders wait in the database: a stop loses neither.
        QTemporaryDir dir;
        std::string token, orgId, room, last;
        {
            ServerProcess first;
            QVERIFY2(first.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(first.output()));
            Api a(first.port());
            Account olga = makeAccount(a, "olga@example.com", "Olga Owner"), ben = makeAccount(a, "ben@example.com", "Ben");
            token = olga.token;
            orgId = str(a.post("/organizations/", {{"name", "Keep"}}, token).data(), "id");
            a.post("/organizations/" + orgId + "/members/", {{"email", ben.email}, {"role", "Developer"}}, token, orgId);
            room = str(a.get("/chat/rooms/", token, orgId).data()[0], "id");
            for (int i = 0; i < 3; ++i)
                last = str(a.post("/chat/rooms/" + room + "/messages/", {{"content", "n" + std::to_string(i)}}, ben.token, orgId).data(), "id");
            QCOMPARE(a.post("/chat/rooms/" + room + "/read/", {{"message_id", last}}, token, orgId).status, 200);
            QCOMPARE(a.post("/chat/commands/remind/execute/", {{"room_id", room}, {"args", "2s after the restart"}}, token, orgId).status, 200);
            QCOMPARE(first.terminate(), 0);
        }
        ServerProcess second;
        QVERIFY2(second.start({"--otp-code", q(kCode)}, dir.path()), qPrintable(second.output()));
        Api a(second.port());
        // The first run's token still works, and the default room (first in the list) shows no
        // unread messages, so the mark was written before the stop.
        QCOMPARE(a.get("/chat/rooms/", token, orgId).data()[0]["unread_count"], Json(0));
        QElapsedTimer t;
        t.start();
        bool reminded = false;
        // Polls every 200 ms for up to 6 s after the second start until the reminder is the newest
        // message.
        while (!reminded && t.elapsed() < 6000) {
            QTest::qSleep(200);
            reminded = str(a.get("/chat/rooms/" + room + "/messages/", token, orgId).data()[0], "content") ==
                       "Reminder from Olga Owner: after the restart";
        }
        QVERIFY(reminded);
        QCOMPARE(second.terminate(), 0);
    }

    // A public room's live data is anyone's who knows its location; a private or direct room's only
    // its members', with their session ("Authorization: Bearer" or the "auth" parameter); presence
    // every member's of the workspace. Whole workspaces, room lists and other places are not served.
    void whoMayReadChatLocations_data() {
        // Placeholders are replaced with real ids in whoMayReadChatLocations before the request is
        // made.
        QTest::addColumn<QString>("location");  // {O} the workspace, {G} #general, {S} a private room with
                                                // Olga and Max, {D} their direct room, {X} another workspace
        QTest::addColumn<QString>("who");       // the session sent, or "" for none; "max?" as "auth"
        QTest::addColumn<int>("status");
        QTest::newRow("public room") << "orgs/{O}/rooms/{G}/messages" << "" << 200;
        QTest::newRow("public room's typing") << "orgs/{O}/rooms/{G}/typing" << "" << 200;
        QTest::newRow("private room, no session") << "orgs/{O}/rooms/{S}/messages" << "" << 401;
        QTest::newRow("private room's typing, no session") << "orgs/{O}/rooms/{S}/typing" << "" << 401;
        QTest::newRow("private message, no session") << "orgs/{O}/rooms/{S}/messages/k1/content" << "" << 401;
        QTest::newRow("private room, unknown token") << "orgs/{O}/rooms/{S}/messages" << "bad" << 401;
        // Vera is in the workspace but not the room and gets 404, the same answer the REST routes
        // give.
        QTest::newRow("private room, member not in it") << "orgs/{O}/rooms/{S}/messages" << "vera" << 404;
        QTest::newRow("private room, outsider") << "orgs/{O}/rooms/{S}/messages" << "otto" << 403;
        QTest::newRow("private room, under another workspace") << "orgs/{X}/rooms/{S}/messages" << "otto" << 404;
        QTest::newRow("private room, its member") << "orgs/{O}/rooms/{S}/messages" << "max" << 200;
        QTest::newRow("private room, auth parameter") << "orgs/{O}/rooms/{S}/typing" << "max?" << 200;
        QTest::newRow("direct room, no session") << "orgs/{O}/rooms/{D}/messages" << "" << 401;
        QTest::newRow("direct room, a third member") << "orgs/{O}/rooms/{D}/typing" << "vera" << 404;
        QTest::newRow("direct room, its member") << "orgs/{O}/rooms/{D}/messages" << "max" << 200;
        // An unknown room gives 401 without a session, just like a real private room, so the
        // answer does not show whether the room exists.
        QTest::newRow("no such room, no session") << "orgs/{O}/rooms/made-up/messages" << "" << 401;
        QTest::newRow("no such room, member") << "orgs/{O}/rooms/made-up/messages" << "vera" << 404;
        QTest::newRow("presence, no session") << "orgs/{O}/presence" << "" << 401;
        QTest::newRow("presence, outsider") << "orgs/{O}/presence" << "otto" << 403;
        QTest::newRow("presence, member") << "orgs/{O}/presence" << "vera" << 200;
        // Locations other than a room's messages or typing and the workspace's presence are
        // refused with 401 even when a session is sent.
        QTest::newRow("workspace") << "orgs/{O}" << "max" << 401;
        QTest::newRow("rooms") << "orgs/{O}/rooms" << "max" << 401;
        QTest::newRow("room") << "orgs/{O}/rooms/{G}" << "" << 401;
        QTest::newRow("other child of a room") << "orgs/{O}/rooms/{G}/pins" << "" << 401;
        QTest::newRow("other child") << "orgs/{O}/secrets" << "max" << 401;
    }

    // Each row is checked twice, by a plain GET and by opening a stream, and both must give the
    // expected status.
    void whoMayReadChatLocations() {
        QFETCH(QString, location);
        QFETCH(QString, who);
        QFETCH(int, status);
        if (hush.empty()) {
            hush = newRoom("Hush", "private", Json::array({max.id}));
            // A direct room between owner and Max already exists from
            // roomsListPublicAndOwnRoomsDefaultFirst, so this request returns that room with 200
            // and its id is still read from the body.
            direct = str(api->post("/chat/rooms/", {{"room_type", "dm"}, {"member_ids", {max.id}}}, owner.token, org).data(), "id");
            QVERIFY(!hush.empty() && !direct.empty());
            // Max posts a known text so refused bodies can be searched for it.
            send(hush, "not for everyone", max);
        }
        std::string path = "/rtdb/" + location.replace("{O}", q(org)).replace("{X}", q(otherOrg)).replace("{G}", q(general))
                                          .replace("{S}", q(hush)).replace("{D}", q(direct)).toStdString() + ".json";
        std::vector<std::pair<std::string, std::string>> headers;
        const std::map<QString, const Account *> accounts = {{"max", &max}, {"vera", &vera}, {"otto", &outsider}};
        // Named accounts send their own session, "bad" an unknown token, and "max?" puts Max's
        // token percent-encoded in the auth parameter with no header.
        if (accounts.count(who)) headers = bearer(*accounts.at(who));
        else if (who == "bad") headers = {{"Authorization", "Bearer not-a-session"}};
        else if (who == "max?") path += "?auth=" + QUrl::toPercentEncoding(q(max.token)).toStdString();
        auto plain = api->raw("GET", path, headers);
        QCOMPARE(plain.status, status);
        // A refused answer must not contain the private room's text.
        if (status != 200) QVERIFY(plain.body.find("not for everyone") == std::string::npos);
        SseClient sse;
        sse.headers = headers;
        QVERIFY(sse.open(server.port(), path));
        QCOMPARE(sse.status(), status);
    }

    // The workspace's activity names a private room only to its members, whatever the reader's role;
    // a public room's creation is everyone's news.
    void activityAboutAPrivateRoomIsForItsMembers() {
        Account ada = makeAccount(*api, "ada@example.com", "Ada Admin");
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", ada.email}, {"role", "Admin"}}, owner.token, org).status, 201);
        auto created = api->post("/chat/rooms/", {{"name", "Reorg plans"}, {"room_type", "private"}, {"member_ids", {max.id}}},
                                 ada.token, org);
        QCOMPARE(created.status, 201);
        const std::string secret = str(created.data(), "id");
        QCOMPARE(api->post("/chat/rooms/", {{"name", "Open plans"}}, ada.token, org).status, 201);
        auto mentions = [&](const Account &who, const std::string &what) {
            auto r = api->get("/organizations/" + org + "/activity/", who.token, org);
            return r.status == 200 && r.body.find(what) != std::string::npos;
        };
        for (const Account *member : {&ada, &max}) {
            QVERIFY2(mentions(*member, "Reorg plans"), member->email.c_str());
            QVERIFY(mentions(*member, secret));
        }
        for (const Account *other : {&owner, &vera}) {
            QVERIFY2(!mentions(*other, "Reorg plans"), other->email.c_str());
            QVERIFY2(!mentions(*other, secret), other->email.c_str());
            QVERIFY2(mentions(*other, "Open plans"), other->email.c_str());
        }
    }

    // A member removed from the workspace loses the streams of its private rooms at once ("cancel"),
    // and cannot open them again. (Last: Max is invited back at the end.)
    void removingAMemberEndsTheirPrivateStreams() {
        std::string room = newRoom("Leaving soon", "private", Json::array({max.id}));
        SseClient secret, open;
        secret.headers = open.headers = bearer(max);
        QVERIFY(secret.open(server.port(), rtPath("rooms/" + room + "/messages", kLast)));
        QVERIFY(open.open(server.port(), rtPath("rooms/" + general + "/messages", kLast)));
        QCOMPARE(secret.status(), 200);
        // Discards both snapshots so the next events are the ones caused below.
        QVERIFY(secret.nextData() && open.nextData());
        std::string memberId;
        // Deleting a member needs the membership id, found by matching the membership's user to
        // Max.
        for (const auto &m : api->get("/organizations/" + org + "/members/", owner.token, org).data())
            if (str(m, "user") == max.id) memberId = str(m, "id");
        QCOMPARE(api->del("/organizations/" + org + "/members/" + memberId + "/", owner.token, org).status, 204);
        // The first event after the removal must be cancel, and the stream must then end within 3
        // s.
        auto ev = secret.nextData();
        QVERIFY(ev);
        QCOMPARE(q(ev->name), QString("cancel"));
        QVERIFY(secret.waitForEnd(3000));
        send(room, "after Max left", owner);
        SseClient again;
        again.headers = bearer(max);
        // Reopening is refused with 403 because Max is no longer in the workspace.
        QVERIFY(again.open(server.port(), rtPath("rooms/" + room + "/messages", kLast)));
        QCOMPARE(again.status(), 403);
        // A public room's stream needs no membership and goes on.
        send(general, "still public", owner);
        auto still = open.nextData();
        QVERIFY(still);
        QCOMPARE(still->json["data"]["content"], Json("still public"));
        // Max is invited back as Developer.
        QCOMPARE(api->post("/organizations/" + org + "/members/", {{"email", max.email}, {"role", "Developer"}}, owner.token, org).status,
                 201);
    }
};

// Runs the slots in declaration order under a QCoreApplication. The moc include below is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ChatTest)
#include "chat.moc"
