// Chat records, the chat REST client and the chat realtime streams, against a real loopback server.
#include <QtTest/QTest>

#include "RealtimeTestSupport.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AuthService.h"
#include "services/ChatRealtimeService.h"
#include "services/ChatService.h"

namespace {
// The three stream paths the realtime service opens for organization org-1 and room r1, under
// rtBase; the realtime tests route each one on the loopback server.
const QString kMessages = QStringLiteral("/rtdb/orgs/org-1/rooms/r1/messages.json");
const QString kTyping = QStringLiteral("/rtdb/orgs/org-1/rooms/r1/typing.json");
const QString kPresence = QStringLiteral("/rtdb/orgs/org-1/presence.json");
// A put event at key "-zz" that each event case appends after its own events; since events are
// handled in order, seeing "msg sentinel" means every earlier event has been handled, so the test
// needs no fixed wait.
const QByteArray kSentinel = R"({"path":"/-zz","data":{"id":"sentinel","content":"end"}})";

QString describe(const ChatMessage &m)
{
    QStringList reactions;
    for (const ChatReaction &r : m.reactions)
        reactions << r.emoji + QLatin1Char(':') + r.user;
    return QStringList{m.id, m.authorId.value_or(QStringLiteral("<none>")), m.authorName, m.content, m.messageType,
                       m.isFile() ? "file" : "-", m.isEdited ? "edited" : "-", m.isDeleted ? "deleted" : "-",
                       m.replyToPreview ? m.replyAuthorName() + QLatin1Char('>') + m.replyContent() : "-",
                       reactions.join(QLatin1Char(','))}
        .join(QLatin1Char('|'));
}

// Everything the realtime service publishes, as text, in order.
struct Events
{
    // One line of text per signal, kept in the order the signals fire.
    QStringList got;
    // Every connection uses the service as its context object, so the lambdas are disconnected
    // when the service is destroyed.
    explicit Events(ChatRealtimeService &s)
    {
        QObject::connect(&s, &ChatRealtimeService::onMessage, &s, [this](const ChatMessage &m) { got << "msg " + m.id; });
        QObject::connect(&s, &ChatRealtimeService::onMessageDeleted, &s, [this](const QString &id) { got << "del " + id; });
        QObject::connect(&s, &ChatRealtimeService::onTyping, &s,
                         [this](const QString &u, bool t, const std::optional<QString> &n) {
                             got << QStringLiteral("typing %1 %2 %3").arg(u, t ? "true" : "false", n.value_or("<none>"));
                         });
        // The presence payload is written out with dumpJson, so tests compare it with its exact
        // key order.
        QObject::connect(&s, &ChatRealtimeService::presence, &s,
                         [this](const Json &e) { got << "presence " + QString::fromUtf8(dumpJson(e)); });
        QObject::connect(&s, &ChatRealtimeService::messagesReconnected, &s, [this] { got << "reconnected"; });
    }
    // True once the sentinel message has been published, which means everything queued before it
    // has been handled.
    bool sawSentinel() const { return got.contains("msg sentinel"); }
};
} // namespace

class TestChatService : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // REST base URL ending in /api/v1; set once in initTestCase from the server's address.
    QString apiBase;
    // Realtime base URL ending in /rtdb; the stream paths above sit under it.
    QString rtBase;

    // Builds a new client on each call, with an AuthService on the same base and organization
    // org-1; the token it sends is the one init saved.
    ChatService api() const { return ChatService(apiBase, AuthService(apiBase), QStringLiteral("org-1")); }
    // The delay defaults to the service's own constant; the reconnect test passes 100 ms so that
    // retries happen within the test's waits.
    std::unique_ptr<ChatRealtimeService> realtime(int reconnectMs = ChatRealtimeService::kReconnectDelayMs)
    {
        auto s = std::make_unique<ChatRealtimeService>(QStringLiteral("org-1"), rtBase);
        s->setReconnectDelay(reconnectMs);
        return s;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server listens once for the whole test case; routes and recorded requests are reset
        // per test in init.
        QVERIFY(server.listen());
        apiBase = server.baseUrl() + QStringLiteral("/api/v1");
        rtBase = server.baseUrl() + QStringLiteral("/rtdb");
    }

    // Runs before every test. It closes streams left open by the previous test, drops its routes
    // and recorded requests, and saves "tok-1" so that REST calls carry a token.
    void init()
    {
        server.closeStreams();
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(AuthService(apiBase).saveToken("tok-1")).ok());
    }

    // --- records ---

    void room()
    {
        const ChatRoom plain = ChatRoom::fromJson(parseJson(R"({"id":"r1","name":"general","unread_count":3})"));
        // With no room_type in the JSON, the room defaults to "public".
        QCOMPARE(plain.roomType, QString("public"));
        QVERIFY(!plain.isDM() && !plain.isPrivate());
        QCOMPARE(plain.unreadCount, 3);
        QVERIFY(ChatRoom::fromJson(parseJson(R"({"room_type":"dm"})")).isDM());
        QVERIFY(ChatRoom::fromJson(parseJson(R"({"room_type":"private","created_by":null})")).isPrivate());
        // toJson writes a fixed set of keys: absent strings come out as "", member_count and
        // unread_count are not written, and is_archived defaults to false.
        QCOMPARE(dumpJson(ChatRoom::fromJson(parseJson(R"({"id":"r1","name":"n","member_count":4,"is_default":true})")).toJson()),
                 QByteArray(R"({"id":"r1","name":"n","slug":"","description":"","topic":"","room_type":"public",)"
                            R"("is_archived":false,"is_default":true})"));
        // A number sent as a string is not converted: it raises FormatError.
        QVERIFY_THROWS_EXCEPTION(FormatError, ChatRoom::fromJson(parseJson(R"({"member_count":"4"})")));
    }

    // The rtdb column picks fromRtdb over fromJson. An empty expected string means the row must
    // raise FormatError.
    void message_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("rtdb");
        QTest::addColumn<QString>("expected");   // empty: a format error
        // In the REST shape, a null "author" falls back to author_id. When both are strings,
        // "author" is used (see the next row).
        QTest::newRow("author null falls back") << QByteArray(R"({"id":"m1","author":null,"author_id":"u1"})") << false
                                                << "m1|u1|||text|-|-|-|-|";
        QTest::newRow("author wins") << QByteArray(R"({"id":"m1","author":"u2","author_id":"u1"})") << false
                                     << "m1|u2|||text|-|-|-|-|";
        // message_type stays "text", but isFile still reports true because a file_url is present.
        QTest::newRow("text with a file url is a file")
            << QByteArray(R"({"id":"m1","message_type":"text","file_url":"/f/x"})") << false << "m1|<none>|||text|file|-|-|-|";
        QTest::newRow("full REST message")
            << QByteArray(R"({"id":"m2","author":"u1","author_name":"Ada","content":"hi","is_edited":true,)"
                          R"("reply_to":"m1","reply_to_preview":{"author_name":"Bob","content":"yo"},"thread_count":0,)"
                          R"("reactions":[{"id":"x","emoji":"👍","user":"u3","user_name":"C"}],)"
                          R"("mentions":[{"id":"mm","mentioned_user":"u3"}],"edited_at":null})")
            << false << "m2|u1|Ada|hi|text|-|edited|-|Bob>yo|👍:u3";
        // fromRtdb takes author_id over author (u1, not u9), and skips reply_to_preview and
        // reactions even when they are present.
        QTest::newRow("realtime node ignores preview and reactions")
            << QByteArray(R"({"id":"m3","author":"u9","author_id":"u1","reply_to_preview":{"author_name":"B"},)"
                          R"("reactions":[{"emoji":"👍"}],"is_deleted":true})")
            << true << "m3|u1|||text|-|-|deleted|-|";
        QTest::newRow("wrong type fails") << QByteArray(R"({"id":"m1","thread_count":"2"})") << false << "";
        QTest::newRow("bad mention fails") << QByteArray(R"({"mentions":[{"mentioned_room":1}]})") << false << "";
        QTest::newRow("bad reaction fails") << QByteArray(R"({"reactions":[{"emoji":5}]})") << false << "";
        // Even though the realtime shape ignores previews, it still type-checks reply_to, so a
        // number there is a FormatError.
        QTest::newRow("realtime checks reply_to") << QByteArray(R"({"reply_to":3})") << true << "";
    }
    // If parsing succeeds on an error row, the failure message shows what was parsed. If it throws
    // on a success row, the failure message shows the error text.
    void message()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, rtdb);
        QFETCH(QString, expected);
        try {
            const Json j = parseJson(json);
            const ChatMessage m = rtdb ? ChatMessage::fromRtdb(j) : ChatMessage::fromJson(j);
            QVERIFY2(!expected.isEmpty(), qPrintable(describe(m)));
            QCOMPARE(describe(m), expected);
        } catch (const FormatError &e) {
            QVERIFY2(expected.isEmpty(), qPrintable(e.toString()));
        }
    }

    // --- REST ---

    void requests()
    {
        const QString room = "/api/v1/chat/rooms/r1/";
        // Route answers wrap their payloads in "data". The list comes back in the server's order.
        server.on("GET", room + "messages/", Response::json(200, R"({"data":[{"id":"m2"},{"id":"m1"}]})"));
        server.on("GET", "/api/v1/chat/mentions/users/", Response::json(200, R"({"data":{"results":[{"id":"u1","name":"Ada"}]}})"));
        server.on("GET", "/api/v1/chat/rooms/", Response::json(200, R"({"data":{"count":0}})"));
        server.on("POST", room + "messages/", Response::json(201, R"({"data":{"id":"m9","content":"hello"}})"));
        server.on("DELETE", room + "messages/m1/reactions/", Response::empty(204));
        server.on("POST", "/api/v1/chat/commands/c1/execute/", Response::json(200, R"({"data":[1]})"));

        auto page = runTask(api().getMessages("r1"));
        QVERIFY2(page.ok(), qPrintable(page.errorText));
        QCOMPARE(page.value->size(), 2);
        // Without a cursor, the request carries only the default page size, limit=50.
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/chat/rooms/r1/messages/?limit=50"));
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        QVERIFY(runTask(api().getMessages("r1", QString("m1"))).ok());
        // The optional cursor is added after limit as "before".
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/chat/rooms/r1/messages/?limit=50&before=m1"));

        // An empty search sends no q parameter at all. A non-empty one is percent-encoded, with
        // the space as %20.
        auto users = runTask(api().getMentionableUsers(""));
        QVERIFY(users.ok());
        QCOMPARE(users.value->value(0).name, QString("Ada"));
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/chat/mentions/users/"));
        QVERIFY(runTask(api().getMentionableUsers("a b")).ok());
        QCOMPARE(server.lastRequest().target, QByteArray("/api/v1/chat/mentions/users/?q=a%20b"));

        auto rooms = runTask(api().getRooms());   // an object without "results": no rooms, no failure
        QVERIFY2(rooms.ok() && rooms.value->isEmpty(), qPrintable(rooms.errorText));

        // reply_to goes into the body only when given; the next call omits it entirely.
        auto sent = runTask(api().sendMessage("r1", "hello", QString("m1")));
        QVERIFY(sent.ok());
        QCOMPARE(sent.value->id, QString("m9"));
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"content":"hello","reply_to":"m1"})"));
        QVERIFY(runTask(api().sendMessage("r1", "plain")).ok());
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"content":"plain"})"));

        QVERIFY(runTask(api().removeReaction("r1", "m1", "👍")).ok());
        // The emoji travels as a query parameter on the DELETE and is compared after full
        // decoding.
        QCOMPARE(server.lastRequest().query.queryItemValue("emoji", QUrl::FullyDecoded), QString("👍"));

        auto answer = runTask(api().executeSlashCommand("c1", "r1", "a b"));
        QVERIFY(answer.ok());
        // The server answered with data [1], a list, and the result is an empty object, not an
        // error.
        QCOMPARE(dumpJson(*answer.value), QByteArray("{}"));
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"room_id":"r1","args":"a b"})"));

        // Registering the same method and path again replaces the earlier answer. The error text
        // is "Exception: " followed by the server's "error" field.
        server.on("POST", room + "messages/", Response::json(403, R"({"error":"No permission"})"));
        auto refused = runTask(api().sendMessage("r1", "x"));
        QVERIFY(refused.failed());
        QCOMPARE(refused.errorText, QString("Exception: No permission"));
    }

    // --- realtime ---

    void locations()
    {
        // Each stream sends no events and stays open, so the service counts as streaming without
        // receiving any data.
        server.on("GET", kMessages, Response::stream({}, true));
        server.on("GET", kTyping, Response::stream({}, true));
        server.on("GET", kPresence, Response::stream({}, true));
        auto s = realtime();
        s->listenToPresence();
        s->listenToRoom("r1");
        QVERIFY(waitUntil([&] { return s->isStreamingMessages() && s->isStreamingTyping() && s->isStreamingPresence(); }));
        // The messages stream asks only for the last entry by key; typing has no query; presence
        // is ordered by key with no limit. The quotes around $key are percent-encoded.
        QCOMPARE(server.requests("GET", kMessages).value(0).rawQuery, QString("orderBy=%22$key%22&limitToLast=1"));
        QCOMPARE(server.requests("GET", kTyping).value(0).rawQuery, QString());
        QCOMPARE(server.requests("GET", kPresence).value(0).rawQuery, QString("orderBy=%22$key%22"));
        s->stopListeningToRoom();
        // Leaving the room closes the messages and typing streams, while the organization-wide
        // presence stream stays open.
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 1; }));   // presence stays
        // dispose closes the stream that stopListeningToRoom left open.
        s->dispose();
        QVERIFY(waitUntil([&] { return server.openStreamCount() == 0; }));
    }

    // Each row is a raw event-stream body. expected lists what the service publishes for it, with
    // the sentinel left out.
    void messageEvents_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // A root snapshot publishes each child that parses as a message; "-b" is a bare string and
        // is skipped without an event.
        QTest::newRow("snapshot publishes its children")
            << sse("put", R"({"path":"/","data":{"-a":{"id":"m1","content":"x"},"-b":"junk"}})") << QStringList{"msg m1"};
        QTest::newRow("new node") << sse("put", R"({"path":"/-a","data":{"id":"m2","content":"x"}})") << QStringList{"msg m2"};
        // A patch that carries no id cannot be matched to a message, so nothing is published.
        QTest::newRow("partial patch without id is dropped")
            << sse("patch", R"({"path":"/-a","data":{"content":"edited"}})") << QStringList{};
        // A node marked is_deleted is published as a deletion of its own id, not as a message.
        QTest::newRow("deletion by id") << sse("put", R"({"path":"/-a","data":{"id":"m3","is_deleted":true}})")
                                        << QStringList{"del m3"};
        QTest::newRow("deletion without id is dropped") << sse("put", R"({"path":"/-a","data":{"is_deleted":true}})")
                                                        << QStringList{};
        // A null node, a put below a message's field, and a wrongly typed is_edited all publish
        // nothing. The test checks that exactly one parse error is logged for this row.
        QTest::newRow("removal, value and wrong types")
            << sse("put", R"({"path":"/-a","data":null})") + sse("put", R"({"path":"/-a/content","data":"x"})")
                   + sse("put", R"({"path":"/-a","data":{"id":"m4","is_edited":"yes"}})")
            << QStringList{};
    }
    void messageEvents()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);
        // The case's events and the sentinel are sent together as one chunk on a stream that stays
        // open.
        server.on("GET", kMessages, Response::stream({{stream + sse("put", kSentinel), 0}}, true));
        server.on("GET", kTyping, Response::stream({}, true));
        // Captures log output for the duration of the test, so the parse-error count can be
        // checked below.
        LogCapture log;
        auto s = realtime();
        Events events(*s);
        s->listenToRoom("r1");
        QVERIFY(waitUntil([&] { return events.sawSentinel(); }));
        // The sentinel is removed so that the comparison covers only the row's own events.
        events.got.removeAll("msg sentinel");
        QCOMPARE(events.got, expected);
        if (QTest::currentDataTag() == QByteArray("removal, value and wrong types"))
            QCOMPARE(log.startingWith("Firebase message parse error: ").size(), 1);
    }

    void typingAndPresence()
    {
        server.on("GET", kMessages, Response::stream({}, true));
        // Five typing puts, including a repeat of u1's state, a null for u2 and a u3 without a
        // name, yield the three typing events checked below.
        server.on("GET", kTyping,
                  Response::stream({{sse("put", R"({"path":"/","data":{"u1":{"is_typing":true,"name":"Ada"}}})")
                                         + sse("put", R"({"path":"/u1","data":{"is_typing":true,"name":"Ada"}})")
                                         + sse("put", R"({"path":"/u2","data":null})")
                                         + sse("put", R"({"path":"/u2","data":{"is_typing":false}})")
                                         + sse("put", R"({"path":"/u3","data":{"is_typing":true}})"),
                                     0}},
                                   true));
        // Presence gets a root snapshot followed by a child update. Only the update appears in the
        // result, with the key added as userId.
        server.on("GET", kPresence,
                  Response::stream({{sse("put", R"({"path":"/","data":{"u1":{"online":true}}})")
                                         + sse("put", R"({"path":"/u1","data":{"online":false,"name":"Ada"}})"),
                                     0}},
                                   true));
        auto s = realtime();
        Events events(*s);
        s->listenToPresence();
        s->listenToRoom("r1");
        // Three typing events and one presence event are expected. The extra 50 ms lets any
        // surplus event arrive before the lists are compared.
        QVERIFY(waitUntil([&] { return events.got.size() >= 4; }));
        QTest::qWait(50);
        QCOMPARE(events.got.filter("typing"),
                 (QStringList{"typing u1 true Ada", "typing u2 false <none>", "typing u3 true <none>"}));
        QCOMPARE(events.got.filter("presence"), QStringList{R"(presence {"userId":"u1","online":false,"name":"Ada"})"});
    }

    // An ended or refused room stream comes back after the delay, says so, and stops once the room is left.
    void reconnects()
    {
        // The queued 503 answers only the first request; the route behind it answers the retry
        // that follows after 100 ms, which makes the count 2.
        server.enqueue("GET", kMessages, Response::json(503, "{}"));
        server.on("GET", kMessages, Response::stream({}, true));
        server.on("GET", kTyping, Response::stream({}, true));
        auto s = realtime(100);
        Events events(*s);
        s->listenToRoom("r1");
        QVERIFY(waitUntil([&] { return s->isStreamingMessages(); }));
        QCOMPARE(server.count("GET", kMessages), 2);
        QVERIFY(events.got.isEmpty());   // the first stream of a room is no reconnection

        server.closeStreams();   // the server goes away and comes back
        QVERIFY(waitUntil([&] { return events.got.contains("reconnected") && s->isStreamingTyping(); }));
        // The reconnection is a third request to the messages path.
        QCOMPARE(server.count("GET", kMessages), 3);

        // After the room is left, closing the streams triggers no retry: 300 ms covers three
        // reconnect delays, and the count stays at 3.
        s->stopListeningToRoom();
        server.closeStreams();
        QTest::qWait(300);
        QCOMPARE(server.count("GET", kMessages), 3);
        QCOMPARE(server.openStreamCount(), 0);
    }
};

VELMORA_TEST_MAIN(TestChatService)
#include "tst_chatservice.moc"
