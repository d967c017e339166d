// The chat screens against a scripted loopback server: the message bubble's rules, the room list,
// the room view (paging, live merging, sending, typing) and the composer's suggestions.
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QtTest/QTest>

#include "../services/RealtimeTestSupport.h"
#include "SectionTestSupport.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/chat/MessageBubble.h"
#include "screens/chat/MessageComposer.h"
#include "screens/chat/MessageList.h"
#include "screens/chat/RoomListPanel.h"
#include "services/ChatRealtimeService.h"

using namespace section_test;

namespace {
// Each test slot runs against the loopback `server`. `init` gives it a fresh server and registers
// the routes every room screen calls: read marks, typing posts, the command list and an event-free
// typing stream. A test then adds its own routes with `on`, `enqueue` or `onHandler`, opens a
// screen through `openRoom` (or `host.openLoaded`), pushes server-sent `put` events with
// `pushToStreams` and polls state with `waitUntil`. `message` and `pageOf` build a numbered
// history whose ids and times both grow with n. `cleanup` closes the screen before the realtime
// service it points at is destroyed.
const QString kRoom = QStringLiteral("/api/v1/chat/rooms/r1/");
// Message stream of room r1 for org-1 under the `/rtdb` root that `openRoom` gives the realtime
// service; tests push `put` events here, with a "path" key and a "data" node.
const QString kLive = QStringLiteral("/rtdb/orgs/org-1/rooms/r1/messages.json");
// Typing stream of the same room; `init` serves it with no events so every opened room can
// subscribe, and `typing` re-registers it the same way.
const QString kTypingLive = QStringLiteral("/rtdb/orgs/org-1/rooms/r1/typing.json");

// Message n of a room's history, one minute apart, all today.
Json message(int n, const QString &author = QStringLiteral("u2"))
{
    // Local midnight today; message n sits n minutes later, so every n below 1440 stays on today's
    // date. It is sent as UTC ISO text and reads back as local time, e.g. message(3) shows at
    // 00:03.
    const QDateTime start = QDateTime(QDate::currentDate(), QTime(0, 0));
    // Ids are "m" plus n, so a higher id number is also a later time. Author "u1" is named Ada and
    // any other author Bob.
    return Json{{"id", "m" + std::to_string(n)},
                {"author", toStd(author)},
                {"author_name", author == "u1" ? "Ada" : "Bob"},
                {"content", "message " + std::to_string(n)},
                {"created_at", toStd(start.addSecs(n * 60).toUTC().toString(Qt::ISODate))}};
}

// Serves a history of `count` messages in pages of 50 by "before", newest first.
Response pageOf(const RecordedRequest &r, int count)
{
    // With no "before" item the page starts at the newest message, number `count`.
    int newest = count;
    const QString before = r.query.queryItemValue("before");
    if (!before.isEmpty())
        newest = before.mid(1).toInt() - 1;
    Json list = Json::array();
    // Stops after 50 messages or at message 1, whichever comes first; the second page of 99 holds
    // only 49, which is what ends paging.
    for (int n = newest; n >= 1 && n > newest - 50; --n)
        list.push_back(message(n));
    // Wrapped in a "data" array like every other list route the tests serve.
    return Response::json(200, dumpJson(Json{{"data", list}}));
}

// Keeps list order, so comparing against a literal list checks both which messages are held and
// their newest-first order.
QStringList ids(const QList<ChatMessage> &list)
{
    QStringList out;
    for (const ChatMessage &m : list)
        out << m.id;
    return out;
}

ChatRoom room()
{
    // Room fixture whose id r1 matches the `kRoom`, `kLive` and `kTypingLive` paths.
    return ChatRoom::fromJson(parseJson(R"({"id":"r1","name":"general","topic":"Daily talk","member_count":3})"));
}
} // namespace

// Holds the loopback server, the screen host and the current realtime service, all shared across
// slots and reset between tests by `init` and `cleanup`.
class TestChatScreens : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Owns whichever screen is open; `host.close()` is how a test leaves the room, which also
    // triggers the typing-false post.
    Host host;
    // The screen receives only a raw pointer to this service, so the screen has to be closed
    // before the service is reset.
    std::unique_ptr<ChatRealtimeService> realtime;

    // Built on every call from the server's current base URL, with an `AuthService` on the same
    // API root and org "org-1".
    ChatService service() const
    {
        const QString api = server.baseUrl() + QStringLiteral("/api/v1");
        return ChatService(api, AuthService(api), QStringLiteral("org-1"));
    }

    ChatRoomScreen *openRoom()
    {
        // A new service on each open replaces the previous one, so a test that opens twice closes
        // the host first.
        realtime = std::make_unique<ChatRealtimeService>(QStringLiteral("org-1"), server.baseUrl() + "/rtdb");
        // 100 ms reconnect delay, short enough for `reconnectFillsGap` to see the stream return
        // within `waitUntil`.
        realtime->setReconnectDelay(100);
        // "u1" is the signed-in user: u1's messages get Edit, and u1's own typing entry is left
        // out of the typing text.
        return host.open(new ChatRoomScreen(room(), "org-1", service(), realtime.get(), "u1"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        AppConfig c = AppConfig::current();
        // Points the app-wide realtime URL at the loopback server, so code that reads it from
        // `AppConfig` rather than from `openRoom` also reaches this server.
        c.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(c);
    }

    void init()
    {
        // Each test starts from a fresh server state, and the default routes are registered after
        // it.
        QVERIFY(useFreshServer(server));
        // Read marks and typing posts succeed with an empty object; tests inspect and count these
        // requests.
        server.on("POST", kRoom + "read/", Response::json(200, "{}"));
        server.on("POST", kRoom + "typing/", Response::json(200, "{}"));
        // Three commands; c2 has usage text and no description. `commandsAndMentions` waits for
        // all three to load.
        server.on("GET", "/api/v1/chat/commands/",
                  Response::json(200, R"({"data":[{"id":"c1","command":"shrug","description":"Appends a shrug"},)"
                                      R"({"id":"c2","command":"remind","usage":"[minutes] [text]"},)"
                                      R"({"id":"c3","command":"topic","description":"Sets the topic"}]})"));
        server.on("GET", kTypingLive, Response::stream({}, true));
    }

    void cleanup()
    {
        // Screen first, then the service it uses, then the open streams, so nothing touches a
        // freed service or a closed connection.
        host.close();
        realtime.reset();
        server.closeStreams();
    }

    // --- the bubble's rules ---

    void bubbleRules()
    {
        // Below 1024 the size is in bytes; from 1024 it is KB with one decimal.
        QCOMPARE(MessageBubble::_formatFileSize(512), QString("512 B"));
        QCOMPARE(MessageBubble::_formatFileSize(1023), QString("1023 B"));
        QCOMPARE(MessageBubble::_formatFileSize(1024), QString("1.0 KB"));
        QCOMPARE(MessageBubble::_formatFileSize(1536), QString("1.5 KB"));
        // 1048575 / 1024 is 1023.999, which rounds to "1024.0 KB", because the MB unit starts only
        // at exactly 1048576.
        QCOMPARE(MessageBubble::_formatFileSize(1048575), QString("1024.0 KB"));
        QCOMPARE(MessageBubble::_formatFileSize(1048576), QString("1.0 MB"));

        const QList<ChatReaction> reactions = {{"👍", "u1"}, {"❤️", "u2"}, {"👍", "u3"}};
        // Grouped by emoji in order of first appearance: 👍 from u1 and u3 gives count 2, and it is
        // own because the viewer is u3. ❤️ from u2 gives count 1, not own.
        const auto groups = MessageBubble::_buildReactions(reactions, "u3");
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].emoji + QString::number(groups[0].count) + (groups[0].own ? "own" : ""), QString("👍2own"));
        QCOMPARE(groups[1].emoji + QString::number(groups[1].count) + (groups[1].own ? "own" : ""), QString("❤️1"));

        const QString text = "hi @ada and @bob_2! mail a@b";
        QStringList found;
        for (const auto &[start, length] : MessageBubble::mentionSpans(text))
            found << text.mid(start, length);
        // The "@b" inside "a@b" is still found here; the composer's rule about no search after a
        // letter lies elsewhere.
        QCOMPARE(found, (QStringList{"@ada", "@bob_2", "@b"}));

        const QDateTime local(QDate(2025, 3, 5), QTime(9, 5));
        // Built in local time and passed as UTC, so the formatter must convert back to local time
        // to get 09:05. Text that does not parse gives an empty string.
        QCOMPARE(MessageBubble::_formatTime(local.toUTC().toString(Qt::ISODate)), QString("09:05"));
        QCOMPARE(MessageBubble::_formatTime("yesterday"), QString());
        // An older date gets month, day and year; today's date gets the word "Today".
        QCOMPARE(MessageBubble::_formatDateSeparator(QDate(2025, 3, 5)), QString("March 5, 2025"));
        QCOMPARE(MessageBubble::_formatDateSeparator(QDate::currentDate()), QString("Today"));

        ChatMessage m;
        m.authorEmail = "bob@example.com";
        m.content = "x";
        // With no author name, the label falls back to the email and the avatar letter is "?".
        QCOMPARE(MessageBubble::authorLabel(m), QString("bob@example.com"));
        QCOMPARE(MessageBubble::avatarLetter(m.authorName), QString("?"));
        m.messageType = "system";
        m.isDeleted = true;
        // A system message takes the system form even when it is also marked deleted.
        QVERIFY(MessageBubble::layout(m, "u1", {}, 600, QFont()).form == MessageBubble::Layout::Form::system);
    }

    void emojiOnlyWhereEmoji()
    {
        const struct {
            QString text;
            QList<std::pair<int, int>> spans;
        } cases[] = {
            {"plain 1.4 text # * 5", {}},
            {"ok 👍 done", {{3, 2}}},
            {"❤️!", {{0, 2}}},
            {"hi 👋🏽", {{3, 4}}},
            {"👩‍💻 x", {{0, 5}}},
            {"🇩🇪", {{0, 4}}},
            {"1️⃣ and 2", {{0, 3}}},
            {"a🎉🎉b", {{1, 4}}},
        };
        for (const auto &c : cases)
            QVERIFY2(MessageBubble::emojiSpans(c.text) == c.spans, qPrintable(c.text));

        // Words and digits keep the text font: the colour font also has spaces and digits, and text
        // set in it spread out ("1 . 4"). The painted line is as wide as the text font makes it.
        ChatMessage m;
        m.authorName = "Ann";
        m.content = "1.4 and 2024 10 20 ok";
        QFont base;
        base.setPixelSize(14);
        const auto l = MessageBubble::layout(m, "u1", {}, 640, base);
        // Canvas sized to the computed layout, transparent so that only painted ink has alpha.
        QImage image(l.width, l.height, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            MessageBubble::paint(&p, {0, 0}, m, l, base, false);
        }
        // Rightmost inked column over the content rows. Only the row range is bounded by
        // `contentRect`, so ink running past its right edge still counts.
        int right = -1;
        for (int y = l.contentRect.top(); y <= l.contentRect.bottom(); ++y)
            for (int x = l.contentRect.left(); x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 0)
                    right = qMax(right, x);
        // Where the line would end in the plain text font; a 4 px tolerance allows for glyph side
        // bearings.
        const int expected = l.contentRect.left() + QFontMetrics(base).horizontalAdvance(m.content);
        QVERIFY2(qAbs(right - expected) <= 4, qPrintable(QString("ink ends at %1, text font ends at %2").arg(right).arg(expected)));
    }

    void separators()
    {
        MessageListModel model;
        const QDateTime now = QDateTime::currentDateTime();
        QList<ChatMessage> list;
        // Three messages newest first, m3 today and m2 and m1 yesterday, then m0 with an
        // unparsable time as the oldest.
        for (const auto &[id, when] : {std::pair{"m3", now}, std::pair{"m2", now.addDays(-1)}, std::pair{"m1", now.addDays(-1)}}) {
            ChatMessage m;
            m.id = id;
            m.createdAt = when.toUTC().toString(Qt::ISODate);
            list << m;
        }
        ChatMessage broken;
        broken.id = "m0";
        broken.createdAt = "not a time";
        list << broken;
        model.setMessages(list);
        // A row gets a separator when its older neighbour falls on another day. m3 is today and m2
        // yesterday, so row 0 reads "Today".
        QCOMPARE(model.separatorAt(0), QString("Today"));
        QCOMPARE(model.separatorAt(1), QString());        // same day as the older one
        QCOMPARE(model.separatorAt(2), QString());        // its older neighbour does not parse
        QCOMPARE(model.separatorAt(3), QString());        // the oldest, but no time
        // Once m0 is removed, m1 is the oldest loaded message and takes its own day's separator.
        model.removeId("m0");
        QCOMPARE(model.separatorAt(2), QString("Yesterday"));   // now the oldest loaded
    }

    // The message at the top of the view stays at the same pixel while rows above it come, go or
    // change height, the oldest message's date separator passing to an older one included.
    void readerKeepsPlace_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("scroll");
        // Scrolled 10 px, the top row is m31, the oldest loaded. Its separator goes when an older
        // page of the same day arrives and stays when the page is from an earlier day.
        QTest::newRow("older page, same day") << "same day" << 10;     // the top row loses its separator
        QTest::newRow("older page, older day") << "older day" << 10;
        QTest::newRow("edit above grows") << "edit" << 400;
        QTest::newRow("removal above") << "removal" << 400;
        QTest::newRow("newer below") << "newer" << 400;
    }

    void readerKeepsPlace()
    {
        QFETCH(QString, change);
        QFETCH(int, scroll);
        // Noon three days ago keeps every fixture clear of "Today" and "Yesterday" and of
        // midnight, even with 60 minutes added; a dayShift of -1 moves a page to the day before.
        const QDateTime noon(QDate::currentDate().addDays(-3), QTime(12, 0));
        const auto make = [&](int n, int dayShift) {
            ChatMessage m;
            m.id = QStringLiteral("m%1").arg(n);
            m.authorId = QStringLiteral("u2");
            m.authorName = QStringLiteral("Bob");
            m.content = QStringLiteral("message %1").arg(n);
            m.createdAt = noon.addDays(dayShift).addSecs(n * 60).toUTC().toString(Qt::ISODate);
            return m;
        };
        QList<ChatMessage> page;
        // m60..m31, newest first, like a first page.
        for (int n = 60; n > 30; --n)
            page << make(n, 0);
        MessageListModel model;
        MessageListView view(&model);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.setMessages(page);
        view.verticalScrollBar()->setValue(scroll);
        // Row under the top edge of the viewport, before the change.
        const QModelIndex top = view.indexAt(QPoint(10, 0));
        QVERIFY(top.isValid());
        const QString topId = top.data(MessageListModel::MessageIdRole).toString();
        const int topY = view.visualRect(top).top();
        // The top row must be partly scrolled out, so the check also covers a negative offset, not
        // just a row edge.
        QVERIFY(topY < 0);   // the row is cut by the top edge

        QList<ChatMessage> more;
        if (change == "same day" || change == "older day") {
            // The older page m30..m1 is dated the same day or one day earlier, depending on the
            // case.
            for (int n = 30; n > 0; --n)
                more << make(n, change == "same day" ? 0 : -1);
            model.appendOlder(more);
        } else if (change == "edit") {
            ChatMessage edited = make(31, 0);
            // m31 is the oldest row and sits above the top row when scrolled 400 px, so its growth
            // pushes everything below it down unless the view compensates.
            edited.content = QString("a much longer text ").repeated(30);
            edited.isEdited = true;
            QVERIFY(model.applyLive(edited));
        } else if (change == "removal") {
            // `removeId` returns the number of rows removed; m31 is held once.
            QCOMPARE(model.removeId("m31"), 1);
        } else {
            // Newer messages join at the newest end, which is the bottom of the view.
            model.prependNewer({make(61, 0), make(62, 0)});
        }
        // Lets queued layout and scroll adjustments run before measuring.
        QCoreApplication::processEvents();
        // The model reports a message index, which `rowOfIndex` maps to a view row; the same
        // message must be at the top and at the same pixel offset.
        const int row = model.rowOfIndex(model.indexOf(topId));
        QCOMPARE(view.indexAt(QPoint(10, 0)).row(), row);
        QCOMPARE(view.visualRect(model.index(row)).top(), topY);
    }

    // --- room list ---

    void roomList()
    {
        // 100 unread shows as "99+" and exactly 99 shows as 99; c has no unread count and gets no
        // pill.
        const QList<ChatRoom> rooms = {
            ChatRoom::fromJson(parseJson(R"({"id":"a","name":"devops","unread_count":100})")),
            ChatRoom::fromJson(parseJson(R"({"id":"b","name":"design","description":"DEVELOPMENT notes","room_type":"private","unread_count":99})")),
            ChatRoom::fromJson(parseJson(R"({"id":"c","name":"random"})")),
            ChatRoom::fromJson(parseJson(R"({"id":"d","name":"Ada","room_type":"dm","unread_count":2})")),
        };
        QString selected;
        // Only the selection callback is used here; it records the id of the activated room.
        RoomListPanel panel([&](const ChatRoom &r) { selected = r.id; }, {}, {});
        // The second argument names the selected room, c.
        panel.setRooms(rooms, QString("c"));
        QCOMPARE(panel.tiles().size(), 4);
        QCOMPARE(panel.tile("a")->accessibleDescription(), QString("99+ unread"));
        QCOMPARE(panel.tile("b")->accessibleDescription(), QString("private, 99 unread"));
        QVERIFY(panel.tile("b")->findChild<QWidget *>("PrivateLock"));
        QCOMPARE(panel.tile("c")->accessibleDescription(), QString("selected"));
        QVERIFY(!panel.tile("c")->findChild<QWidget *>("UnreadPill"));
        QVERIFY(!panel.tile("d")->findChild<QWidget *>("PrivateLock"));
        QCOMPARE(panel.tile("d")->accessibleDescription(), QString("direct message, 2 unread"));
        // Space on a focused tile activates it like a click.
        QTest::keyClick(panel.tile("d"), Qt::Key_Space);
        QCOMPARE(selected, QString("d"));

        // "Dev" matches devops by name and design by its description "DEVELOPMENT", so the match
        // ignores case and looks at descriptions too.
        panel.setSearchText("Dev");
        QStringList matched;
        for (const ChatRoom &r : panel._filteredRooms())
            matched << r.id;
        QCOMPARE(matched, (QStringList{"a", "b"}));
        panel.setSearchText("zzz");
        QVERIFY(panel.tiles().isEmpty());
        // Removed tiles and headers are deleted later; flushing deferred deletes keeps the stale
        // "CHANNELS" header from being found.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(findByText(&panel, "No rooms match \"zzz\""));
        QVERIFY(!findByText(&panel, "CHANNELS"));
    }

    // --- room view ---

    // Scrolling up pages through the history without repeats and keeps the reader's place; a page
    // of fewer than 50 ends the paging.
    void paging()
    {
        // 99 messages: the first page is m99..m50 and the second, before=m50, is m49..m1.
        server.onHandler("GET", kRoom + "messages/", [](const RecordedRequest &r) { return pageOf(r, 99); });
        server.on("GET", kLive, Response::stream({}, true));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QCOMPARE(screen->messages().size(), 50);
        QVERIFY(screen->hasMore());
        MessageListView *list = screen->messageList();
        // The first page opens scrolled to the newest message at the bottom.
        QVERIFY(waitUntil([&] { return list->isAtBottom(); }));

        // The message at the top of the view stays where it is while the older page comes in.
        list->verticalScrollBar()->setValue(150);
        const QModelIndex topBefore = list->indexAt(QPoint(10, 5));
        const QString topId = topBefore.data(MessageListModel::MessageIdRole).toString();
        const int topY = list->visualRect(topBefore).top();
        QVERIFY(waitUntil([&] { return !screen->hasMore() && !screen->isLoadingMore(); }));
        QCOMPARE(screen->messages().size(), 99);
        const QStringList held = ids(screen->messages());
        // A set of the 99 ids is still 99 in size, so no message came twice.
        QCOMPARE(QSet<QString>(held.begin(), held.end()).size(), 99);
        QCOMPARE(screen->messages().constLast().id, QString("m1"));
        // Looked up by id, because the rows shifted when the older page was inserted.
        const QModelIndex topAfter = list->model()->match(list->model()->index(0, 0), MessageListModel::MessageIdRole, topId).value(0);
        QCOMPARE(list->visualRect(topAfter).top(), topY);
        const int requests = server.count("GET", kRoom + "messages/");
        // At the very top, with no more history, no further page request may be made.
        list->verticalScrollBar()->setValue(0);
        QTest::qWait(100);
        QCOMPARE(server.count("GET", kRoom + "messages/"), requests);   // nothing more to load
    }

    // Live messages, edits and deletions that arrive while the first page is on its way are kept; a
    // message without an id never shows; a repeat changes nothing.
    void liveDuringLoad()
    {
        // The page is held back 600 ms, while the stream's events come after 100 ms, so every
        // event lands while the first page is still loading.
        server.on("GET", kRoom + "messages/",
                  Response::json(200, dumpJson(Json{{"data", Json::array({message(3), message(2), message(1)})}})).withDelay(600));
        // Events: new m4; a node without an id; deletion of m2; an edit of m1; an edit of m0,
        // which the page never holds.
        server.on("GET", kLive,
                  Response::stream({{sse("put", R"({"path":"/-a","data":{"id":"m4","content":"live"}})")
                                         + sse("put", R"({"path":"/-b","data":{"content":"no id"}})")
                                         + sse("put", R"({"path":"/-c","data":{"id":"m2","is_deleted":true}})")
                                         + sse("put", R"({"path":"/-1","data":{"id":"m1","content":"edited live","is_edited":true}})")
                                         + sse("put", R"({"path":"/-0","data":{"id":"m0","content":"old, edited","is_edited":true}})"),
                                     100}},
                                   true));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // Trace: page m3, m2, m1; m4 joins at the top; m2 leaves; m1 takes the edit; m0 and the
        // node without an id are dropped.
        QCOMPARE(ids(screen->messages()), (QStringList{"m4", "m3", "m1"}));   // an edit of one not held is no new message
        QCOMPARE(screen->messages().at(2).content, QString("edited live"));
        server.pushToStreams(kLive, sse("put", R"({"path":"/-d","data":{"id":"m3","content":"again"}})"));
        server.pushToStreams(kLive, sse("put", R"({"path":"/-e","data":{"id":"m5","content":"new"}})"));
        QVERIFY(waitUntil([&] { return screen->messages().size() == 4; }));
        QCOMPARE(ids(screen->messages()), (QStringList{"m5", "m4", "m3", "m1"}));
        QCOMPARE(screen->messages().at(2).content, QString("message 3"));
        QVERIFY(waitUntil([&] {
            // Marks go out concurrently and the server keeps the furthest, so any order will do.
            const auto reads = server.requests("POST", kRoom + "read/");
            // A read mark for m5, the newest, must be among the posts.
            return std::any_of(reads.begin(), reads.end(), [](const auto &r) { return r.body == R"({"message_id":"m5"})"; });
        }));
    }

    // A message the room does not hold is new whatever the clocks say: one posted now shows below a
    // newest message dated in the future (its place by time), and one from a writer whose clock runs
    // far behind shows at the newest end, while a rewrite of an old node on a page not loaded stays out.
    void liveMessageIsNewByIdNotByClock()
    {
        Json future = message(3);
        // Dated 13 hours ahead, so the newest held message lies in the future.
        future["created_at"] = toStd(QDateTime::currentDateTimeUtc().addSecs(13 * 3600).toString(Qt::ISODate));
        server.on("GET", kRoom + "messages/", Response::json(200, dumpJson(Json{{"data", Json::array({future, message(2), message(1)})}})));
        // The opening snapshot under path "/" repeats the future message already on the page, and
        // it must not be added twice.
        server.on("GET", kLive, Response::stream({{sse("put", "{\"path\":\"/\",\"data\":{\"-c\":" + dumpJson(future) + "}}"), 0}}, true));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && realtime->isStreamingMessages(); }));
        Json now = message(4);
        now["created_at"] = toStd(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
        server.pushToStreams(kLive, sse("put", "{\"path\":\"/-d\",\"data\":" + dumpJson(now) + "}"));
        QVERIFY(waitUntil([&] { return screen->messages().size() == 4; }));
        // m4 dated now sorts below the future-dated m3 by time, yet it joins the list because its
        // id is new.
        QCOMPARE(ids(screen->messages()), (QStringList{"m3", "m4", "m2", "m1"}));
        // Model rows run oldest first, the reverse of `messages()`, so row 2 of m1, m2, m4, m3 is
        // m4.
        QVERIFY(screen->messageList()->model()->index(2, 0).data(Qt::AccessibleTextRole).toString().contains("message 4"));
        // Same teardown as `cleanup`, so the second scenario opens on clean streams.
        host.close();
        realtime.reset();
        server.closeStreams();

        // Sixty messages: the first page holds m60..m11 and more remain.
        server.onHandler("GET", kRoom + "messages/", [](const RecordedRequest &r) { return pageOf(r, 60); });
        // The snapshot holds m60, already on the first page m60..m11.
        server.on("GET", kLive, Response::stream({{sse("put", "{\"path\":\"/\",\"data\":{\"-m\":" + dumpJson(message(60)) + "}}"), 0}}, true));
        screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && realtime->isStreamingMessages(); }));
        QVERIFY(screen->hasMore());
        // m5 lies on a page not loaded; this pinned rewrite must not make it a held message.
        Json rewritten = message(5);
        rewritten["is_pinned"] = true;
        server.pushToStreams(kLive, sse("put", "{\"path\":\"/-e\",\"data\":" + dumpJson(rewritten) + "}"));
        Json behind = message(61);
        // m61 is dated two days back but has a new id, so it goes first, at the newest end.
        behind["created_at"] = toStd(QDateTime::currentDateTimeUtc().addDays(-2).toString(Qt::ISODate));
        server.pushToStreams(kLive, sse("put", "{\"path\":\"/-n\",\"data\":" + dumpJson(behind) + "}"));
        // 50 loaded plus m61 makes 51; the oldest is still m11 and nothing pinned has joined.
        QVERIFY(waitUntil([&] { return screen->messages().size() == 51; }));
        QCOMPARE(screen->messages().constFirst().id, QString("m61"));
        QVERIFY(!screen->messages().constLast().isPinned);
        QCOMPARE(screen->messages().constLast().id, QString("m11"));
    }

    // The stream comes back after the server dropped it, and the newest page fills what was missed.
    void reconnectFillsGap()
    {
        int count = 3;
        // `count` is captured by reference, so each request is served with the value current at
        // that moment.
        server.onHandler("GET", kRoom + "messages/", [&](const RecordedRequest &r) { return pageOf(r, count); });
        server.on("GET", kLive, Response::stream({}, true));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && realtime->isStreamingMessages(); }));
        // Dropping the stream leads to a reconnect after 100 ms, and the test expects a
        // newest-page refetch to bring in m6..m4.
        server.abortStreams();
        count = 6;   // written while the stream was down
        QVERIFY(waitUntil([&] { return screen->messages().size() == 6; }));
        QCOMPARE(ids(screen->messages()), (QStringList{"m6", "m5", "m4", "m3", "m2", "m1"}));
    }

    // A failed send keeps the text and says why; a sent one shows at once (once), with its reply.
    void sending()
    {
        server.on("GET", kRoom + "messages/", Response::json(200, dumpJson(Json{{"data", Json::array({message(1)})}})));
        server.on("GET", kLive, Response::stream({}, true));
        // The queued 500 answers the first send and the standing 201 answers later ones.
        server.enqueue("POST", kRoom + "messages/", Response::json(500, R"({"error":"Database is busy"})"));
        Json sent = message(2, "u1");
        sent["content"] = "hello";
        server.on("POST", kRoom + "messages/", Response::json(201, dumpJson(Json{{"data", sent}})));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // Replying to m1, the only message.
        screen->setReplyTarget(screen->messages().first());
        MessageComposer *composer = screen->composer();
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), "  hello ");
        QTest::keyClick(composer->field(), Qt::Key_Return);
        // The snack prefixes the server's "error" text with "Failed to send: Exception: ".
        QVERIFY(waitUntil([&] { return snackText(screen) == "Failed to send: Exception: Database is busy"; }));
        // On failure the text stays exactly as typed, surrounding spaces included, and the reply
        // target stays set.
        QCOMPARE(composer->text(), QString("  hello "));
        QVERIFY(screen->replyTarget());
        // Waits for the first send to finish, so the second Return is not dropped while a send is
        // in progress.
        QVERIFY(waitUntil([&] { return !composer->isSending(); }));

        QTest::keyClick(composer->field(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return composer->text().isEmpty(); }));
        // The body holds the trimmed text and the reply target's id.
        QCOMPARE(server.requests("POST", kRoom + "messages/").last().body, QByteArray(R"({"content":"hello","reply_to":"m1"})"));
        QVERIFY(!screen->replyTarget());
        // The reply from the POST already shows m2, before any live event.
        QCOMPARE(ids(screen->messages()), (QStringList{"m2", "m1"}));
        // The live echo of m2 adds nothing, because m2 is already held.
        server.pushToStreams(kLive, sse("put", R"({"path":"/-x","data":{"id":"m2","content":"hello"}})"));
        QTest::qWait(100);
        QCOMPARE(screen->messages().size(), 2);

        // Whitespace only sends nothing and stays.
        QTest::keyClicks(composer->field(), "   ");
        // Whitespace alone must not post and must not clear the field.
        const int posts = server.count("POST", kRoom + "messages/");
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTest::qWait(50);
        QCOMPARE(server.count("POST", kRoom + "messages/"), posts);
        QCOMPARE(composer->text(), QString("   "));
    }

    // Another user's live edit replaces the text in place. Own messages offer Edit and Delete; an
    // edit keeps the text on failure and replaces the message in place on success; a deleted
    // message leaves the list.
    void editAndDelete()
    {
        Json bobs = message(1);
        // Bob's m1 carries a reaction and a reply preview, which the live edit below does not
        // include.
        bobs["reactions"] = Json::array({Json{{"emoji", "x"}, {"user", "u1"}}});
        bobs["reply_to_preview"] = Json{{"author_name", "Ada"}, {"content", "earlier"}};
        server.on("GET", kRoom + "messages/", Response::json(200, dumpJson(Json{{"data", Json::array({message(2, "u1"), bobs})}})));
        server.on("GET", kLive, Response::stream({}, true));
        // The first PATCH is refused with 403 and the next one succeeds.
        server.enqueue("PATCH", kRoom + "messages/m2/", Response::json(403, R"({"error":"Not yours"})"));
        Json edited = message(2, "u1");
        edited["content"] = "/fixed";
        edited["is_edited"] = true;
        server.on("PATCH", kRoom + "messages/m2/", Response::json(200, dumpJson(Json{{"data", edited}})));
        server.on("DELETE", kRoom + "messages/m2/", Response::empty(204));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        MessageListView *list = screen->messageList();

        // Bob edits his message elsewhere: the text and the mark change in place, nothing else.
        QVERIFY(waitUntil([&] { return realtime->isStreamingMessages(); }));
        server.pushToStreams(kLive, sse("put", R"({"path":"/-b","data":{"id":"m1","author_id":"u2","content":"bob, fixed","is_edited":true}})"));
        QVERIFY(waitUntil([&] { return screen->messages().at(1).content == "bob, fixed"; }));
        QCOMPARE(ids(screen->messages()), (QStringList{"m2", "m1"}));
        QVERIFY(screen->messages().at(1).isEdited);
        QCOMPARE(screen->messages().at(1).reactions.size(), 1);
        QCOMPARE(screen->messages().at(1).replyContent(), QString("earlier"));
        // Row 0 is the oldest message, m1, because rows run oldest first.
        QVERIFY(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().contains("(edited)"));

        // Another member pins Bob's message, then unpins it: the mark follows in place. A pin change
        // of a message older than the newest held (on a page not loaded) is no new message.
        auto livePut = [&](const QByteArray &key, const Json &node) {
            server.pushToStreams(kLive, sse("put", "{\"path\":\"/" + key + "\",\"data\":" + dumpJson(node) + "}"));
        };
        // Pinning and then unpinning the same node must flip only the mark.
        for (const bool pinned : {true, false}) {
            Json node = message(1);
            node["content"] = "bob, fixed";
            node["is_edited"] = true;
            node["is_pinned"] = pinned;
            livePut("-b", node);
            QVERIFY(waitUntil([&] { return screen->messages().at(1).isPinned == pinned; }));
            QCOMPARE(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString().contains("pinned"), pinned);
        }
        // m0 is dated before m1 and comes under key "-a", ahead of m1's "-b"; m3 comes under "-c".
        // Only m3 is expected to join.
        livePut("-a", message(0));
        livePut("-c", message(3));
        QVERIFY(waitUntil([&] { return screen->messages().size() == 3; }));
        QCOMPARE(ids(screen->messages()), (QStringList{"m3", "m2", "m1"}));

        list->showActionsFor(0);   // Bob's message (the oldest row)
        // Row 0 is Bob's message, and its Edit button is hidden.
        QVERIFY(!findByAccessibleName<QAbstractButton>(list->actionsBar(), "Edit")->isVisibleTo(list->actionsBar()));
        // Row 1 is m2, Ada's own message.
        list->showActionsFor(1);
        QVERIFY(clickNamed(list->actionsBar(), "Edit"));
        QCOMPARE(screen->composer()->text(), QString("message 2"));
        // While editing, text starting with a slash is sent as content and is not run as a
        // command.
        screen->composer()->setText("/fixed");   // a slash while editing is content, not a command
        QTest::keyClick(screen->composer()->field(), Qt::Key_Return);
        // A failed edit keeps the text and the edit target.
        QVERIFY(waitUntil([&] { return snackText(screen) == "Failed to edit: Exception: Not yours"; }));
        QCOMPARE(screen->composer()->text(), QString("/fixed"));
        QVERIFY(screen->editTarget());
        QVERIFY(waitUntil([&] { return !screen->composer()->isSending(); }));
        QTest::keyClick(screen->composer()->field(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !screen->editTarget(); }));
        QVERIFY(screen->composer()->text().isEmpty());
        // On success m2 is replaced in place, at index 1 of newest-first m3, m2, m1.
        QCOMPARE(screen->messages().at(1).content, QString("/fixed"));
        QVERIFY(screen->messages().at(1).isEdited);
        QVERIFY(list->model()->index(1, 0).data(Qt::AccessibleTextRole).toString().contains("(edited)"));

        list->showActionsFor(1);
        // Delete here sends the DELETE, and the list drops m2 with no further step in the test.
        QVERIFY(clickNamed(list->actionsBar(), "Delete"));
        QVERIFY(waitUntil([&] { return screen->messages().size() == 2; }));
        QCOMPARE(ids(screen->messages()), (QStringList{"m3", "m1"}));
    }

    // Typing from others shows and clears; the user's own typing sends true once per stretch and
    // false when the room is left.
    void typing()
    {
        server.on("GET", kRoom + "messages/", Response::json(200, R"({"data":[]})"));
        server.on("GET", kLive, Response::stream({}, true));
        server.on("GET", kTypingLive, Response::stream({}, true));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && realtime->isStreamingTyping(); }));
        // An empty history shows the placeholder.
        QVERIFY(findByText(screen, "No messages yet"));
        // u1 is the current user, so only Bob appears in the typing text.
        server.pushToStreams(kTypingLive, sse("put", R"({"path":"/u2","data":{"is_typing":true,"name":"Bob"}})")
                                              + sse("put", R"({"path":"/u1","data":{"is_typing":true,"name":"Me"}})"));
        QVERIFY(waitUntil([&] { return screen->typingText() == "Bob is typing..."; }));
        server.pushToStreams(kTypingLive, sse("put", R"({"path":"/u3","data":{"is_typing":true}})"));
        // A typer with no name is "Someone"; two names are joined with "and".
        QVERIFY(waitUntil([&] { return screen->typingText() == "Bob and Someone are typing..."; }));
        server.pushToStreams(kTypingLive, sse("put", R"({"path":"/u4","data":{"is_typing":true,"name":"Cy"}})"));
        // Three or more typers collapse to one phrase.
        QVERIFY(waitUntil([&] { return screen->typingText() == "Several people are typing..."; }));
        server.pushToStreams(kTypingLive, sse("put", R"({"path":"/u2","data":{"is_typing":false}})")
                                              + sse("put", R"({"path":"/u3","data":{"is_typing":false}})"));
        QVERIFY(waitUntil([&] { return screen->typingText() == "Cy is typing..."; }));

        QTest::keyClicks(screen->composer()->field(), "abc");
        // Three keystrokes send one true; waiting 100 ms more confirms no second post within the
        // stretch.
        QVERIFY(waitUntil([&] { return server.count("POST", kRoom + "typing/") == 1; }));
        QTest::qWait(100);
        QCOMPARE(server.requests("POST", kRoom + "typing/").size(), 1);
        QCOMPARE(server.lastRequest().body, QByteArray(R"({"is_typing":true})"));
        // Leaving the room posts false.
        host.close();   // leaving the room
        QVERIFY(waitUntil([&] { return server.count("POST", kRoom + "typing/") == 2; }));
        QCOMPARE(server.requests("POST", kRoom + "typing/").last().body, QByteArray(R"({"is_typing":false})"));
    }

    // --- composer ---

    void commandsAndMentions()
    {
        server.on("GET", kRoom + "messages/", Response::json(200, R"({"data":[]})"));
        server.on("GET", kLive, Response::stream({}, true));
        server.on("GET", "/api/v1/chat/mentions/users/",
                  Response::json(200, R"({"data":[{"id":"u2","name":"Bob Stone","email":"bob@example.com"}]})"));
        server.on("POST", "/api/v1/chat/commands/c2/execute/", Response::json(200, R"({"data":{"response":"Reminder set"}})"));
        ChatRoomScreen *screen = openRoom();
        QVERIFY(screen);
        MessageComposer *c = screen->composer();
        // Commands load asynchronously after the room opens.
        QVERIFY(waitUntil([&] { return c->allCommands().size() == 3; }));
        c->field()->setFocus();

        QTest::keyClick(c->field(), '/');
        QVERIFY(c->suggestionsVisible() && c->commandMode());
        // A lone '/' lists all three commands.
        QCOMPARE(c->suggestionList()->count(), 3);
        QTest::keyClicks(c->field(), "RE");
        // Uppercase "RE" still matches remind, so the command match ignores case.
        QCOMPARE(c->commandSuggestions().size(), 1);
        QCOMPARE(c->commandSuggestions().first().command, QString("remind"));
        QTest::keyClick(c->field(), ' ');
        // A space after the command closes the list, and a slash word that matches no command
        // shows none.
        QVERIFY(!c->suggestionsVisible());
        c->setText("/nothing");
        QVERIFY(!c->suggestionsVisible());

        // The command name ignores case; everything after it becomes "args", sent with the room
        // id.
        c->setText("/Remind 5 stand up");
        QTest::keyClick(c->field(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return snackText(screen) == "Reminder set"; }));
        QCOMPARE(server.requests("POST", "/api/v1/chat/commands/c2/execute/").value(0).body,
                 QByteArray(R"({"room_id":"r1","args":"5 stand up"})"));
        QVERIFY(waitUntil([&] { return c->text().isEmpty(); }));

        // Mentions: not after a letter; after a space, searched once the typing pauses.
        c->setText("mail a@b");
        // An '@' right after a letter, as in an email, starts no search.
        QVERIFY(!c->isMentionSearchPending());
        c->setText("hi @b");
        // After a space a search is pending, and it runs once typing pauses.
        QVERIFY(c->isMentionSearchPending());
        QVERIFY(waitUntil([&] { return c->suggestionsVisible(); }));
        // The text after '@' goes out as the q parameter.
        QCOMPARE(server.requests("GET", "/api/v1/chat/mentions/users/").last().target,
                 QByteArray("/api/v1/chat/mentions/users/?q=b"));
        QTest::mouseClick(c->suggestionList()->viewport(), Qt::LeftButton, {},
                          c->suggestionList()->visualItemRect(c->suggestionList()->item(0)).center());
        // Choosing a user puts in the full name and a trailing space, and the cursor moves to the
        // end.
        QCOMPARE(c->text(), QString("hi @Bob Stone "));
        QCOMPARE(c->field()->textCursor().position(), int(QString("hi @Bob Stone ").size()));
        QVERIFY(!c->suggestionsVisible());

        // 31 characters after '@' start no search, while 30 do.
        c->setText("@" + QString(31, 'x'));
        QVERIFY(!c->isMentionSearchPending());
        c->setText("@" + QString(30, 'x'));
        QVERIFY(c->isMentionSearchPending());
    }

    // --- the chat screen ---

    void createRoom()
    {
        QVERIFY(useServer(server));
        server.on("GET", "/api/v1/auth/me/", Response::json(200, R"({"data":{"id":"u1","name":"Ada"}})"));
        server.on("GET", kRoom + "messages/", Response::json(200, R"({"data":[]})"));
        server.on("GET", "/api/v1/chat/rooms/x9/messages/", Response::json(200, R"({"data":[]})"));
        server.on("GET", kLive, Response::stream({}, true));
        // The first room list marks r1 with 4 unread; later lists also include the created room
        // x9.
        server.enqueue("GET", "/api/v1/chat/rooms/", Response::json(200, R"({"data":[{"id":"r1","name":"general","unread_count":4}]})"));
        server.on("GET", "/api/v1/chat/rooms/",
                  Response::json(200, R"({"data":[{"id":"r1","name":"general"},{"id":"x9","name":"launch","room_type":"private"}]})"));
        server.on("POST", "/api/v1/chat/rooms/", Response::json(201, R"({"data":{"id":"x9","name":"launch","room_type":"private"}})"));
        auto *screen = host.openLoaded(new ChatScreen("org-1"));
        QVERIFY(screen);
        QVERIFY(screen->roomScreen());
        QCOMPARE(screen->selectedRoom()->id, QString("r1"));
        // r1 is opened first, and its tile reads as selected with its 4 unread.
        QCOMPARE(screen->panel()->tile("r1")->accessibleDescription(), QString("selected, 4 unread"));

        QVERIFY(clickNamed(screen, "Create room"));
        QDialog *dialog = dialogNamed("CreateRoomDialog");
        QVERIFY(dialog);
        auto *name = findByAccessibleName<QLineEdit>(dialog, "Room name");
        // A name of only spaces must leave the dialog open.
        QTest::keyClicks(name, "   ");
        QTest::mouseClick(findByText<QPushButton>(dialog, "Create"), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(dialog->isVisible());
        name->clear();
        // Sent trimmed as "launch", with an empty description and the private type.
        QTest::keyClicks(name, " launch ");
        QVERIFY(clickButton(dialog, "Private"));
        QVERIFY(clickButton(dialog, "Create"));
        QVERIFY(waitUntil([&] { return screen->selectedRoom() && screen->selectedRoom()->id == "x9" && !screen->isLoading(); }));
        QCOMPARE(server.requests("POST", "/api/v1/chat/rooms/").value(0).body,
                 QByteArray(R"({"name":"launch","description":"","room_type":"private"})"));
        // After creation the list is reloaded, and the new room is selected and open.
        QVERIFY(screen->panel()->tile("x9"));
        QVERIFY(screen->panel()->tile("x9")->isSelected());
        QCOMPARE(screen->roomScreen()->room().id, QString("x9"));
    }
};

VELMORA_TEST_MAIN(TestChatScreens)
#include "tst_chatscreens.moc"
