// Team chat end to end: this client, signed in through the real screens as the owner, and a second
// client (the member: REST with a token of its own and a realtime stream reader) talk through one
// velmora-server. The steps share the server and the running client, in order.
#include <QListWidget>
#include <QScrollBar>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "platform/Platform.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/ChatScreen.h"
#include "screens/chat/MessageComposer.h"
#include "screens/chat/MessageList.h"
#include "screens/chat/RoomListPanel.h"
#include "services/ChatRealtimeService.h"
#include "widgets/AppSidebar.h"
#include "widgets/SidebarNavItem.h"

using namespace e2e;

namespace {
// The server's fixed one-time code, used both for the owner's sign-in through the screens and for
// the member's REST sign-ins.
const QString kOtp = QString::fromLatin1(ServerProcess::otpCode);

// Registered before the client is created in openChat, so the client starts with no initial link
// to follow.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

QString idOf(const Json &j)
{
    // Returns an empty string for anything that is not an object with a string "id", such as an
    // error answer, so the callers' QVERIFY(!isEmpty()) checks catch a failed request.
    return j.is_object() && j.contains("id") && j["id"].is_string() ? toQString(j["id"].get<std::string>()) : QString();
}
} // namespace

// The slots share one server, one member and one running client, and each step builds on the state
// the earlier ones leave behind. Each step after openChat first checks for the open room, so a
// failure earlier shows up as that named precondition rather than as a crash.
class TestChatE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    // Stays null until openChat creates the client, and the accessors below return nullptr while
    // it is null.
    std::unique_ptr<VelmoraAppState> app;
    // Holds the member's token from initTestCase and, once set, the first organization the member
    // belongs to.
    Rest member;                       // the second client
    // Reset in cleanupTestCase before the client is closed and the server stopped.
    std::unique_ptr<ChatRealtimeService> memberLive;
    // Entries take the form "msg <id>", "del <id>" or "typing <user> true|false", and the steps
    // search it with contains() rather than by position.
    QStringList memberSaw;             // what the member's stream published, in order
    // Set in openChat and used to match the member's typing entries for the owner.
    QString ownerId;
    // Kept so that messagesFlowAfterServerRestart can start the server again on the same port.
    QString port;

    // Each accessor returns nullptr at the first missing link, so waitUntil predicates can poll
    // before the shell, chat screen or room exists.
    DesktopShell *shell() const { return app ? qobject_cast<DesktopShell *>(app->navigator()->currentPage()) : nullptr; }
    ChatScreen *chat() const { return shell() ? qobject_cast<ChatScreen *>(shell()->content()) : nullptr; }
    ChatRoomScreen *room() const { return chat() ? chat()->roomScreen() : nullptr; }
    // True only once a room screen exists and its first load has finished.
    bool roomReady() const { return room() && !room()->isLoading(); }

    QString roomIdNamed(const QString &name) const
    {
        // This dereferences chat() without a check, so callers must make sure the chat screen
        // exists. It returns the id of the first room with that exact name.
        for (const ChatRoom &r : chat()->rooms())
            if (r.name == name)
                return r.id;
        // Empty when no room has that name, and callers check for that.
        return {};
    }

    bool listed(const QString &id) const
    {
        // Lets predicates poll safely while the room screen is being replaced.
        if (!room())
            return false;
        for (const ChatMessage &m : room()->messages())
            if (m.id == id)
                return true;
        return false;
    }

    // What assistive technology reads for the message row with that id.
    QString rowText(const QString &id) const
    {
        MessageListView *list = room()->messageList();
        // Searches the list model from row 0 for at most one exact match on the message id. The
        // steps look in that row's accessible text for markers such as "(edited)", ", pinned, "
        // and the reaction chips.
        const QModelIndexList hits =
            list->model()->match(list->model()->index(0, 0), MessageListModel::MessageIdRole, id, 1, Qt::MatchExactly);
        // Empty when the row is not shown, so a contains() check on it simply stays false.
        return hits.isEmpty() ? QString() : hits.first().data(Qt::AccessibleTextRole).toString();
    }

    int rowOf(const QString &id) const
    {
        MessageListView *list = room()->messageList();
        const QModelIndexList hits =
            list->model()->match(list->model()->index(0, 0), MessageListModel::MessageIdRole, id, 1, Qt::MatchExactly);
        // -1 when no row carries that id.
        return hits.isEmpty() ? -1 : hits.first().row();
    }

    void memberListensTo(const QString &roomId)
    {
        memberLive->listenToRoom(roomId);
        // Waits until the subscription is live, so a message sent straight after this is not
        // missed by the member's stream.
        QVERIFY(waitUntil([&] { return memberLive->isStreamingMessages(); }, kWait));
    }

    Json memberPost(const QString &roomId, const QString &content)
    {
        // Returns the answer's data, from which idOf takes the new message's id.
        return member.data("POST", "/chat/rooms/" + roomId + "/messages/", Json{{"content", toStd(content)}});
    }

    // Returns whether the field cleared within kWait, and every caller wraps the result in
    // QVERIFY.
    [[nodiscard]] bool typeAndSend(const QString &text)
    {
        MessageComposer *c = room()->composer();
        // Focus goes to the field first, as it would for a user, before Return is pressed there.
        c->field()->setFocus();
        c->setText(text);
        QTest::keyClick(c->field(), Qt::Key_Return);
        // The field clears on the send's own answer; until then the composer takes no other submit
        // (an edit started meanwhile would be ignored), and the live copy may already be listed.
        return waitUntil([&] { return c->text().isEmpty(); }, kWait);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // Takes the text after the last colon of the origin; for an origin ending in ":8123" this
        // gives "8123".
        port = server.origin().section(QLatin1Char(':'), -1);
        // Done here, before any client exists, since the client is only created in openChat.
        QVERIFY(useServer(server));

        const QString token = Rest::signIn(server.apiBaseUrl(), QStringLiteral("member@example.com"), kOtp);
        // An empty token means the sign-in failed.
        QVERIFY(!token.isEmpty());
        member = Rest{server.apiBaseUrl(), token, {}};
        const Json orgs = member.data("GET", "/organizations/");
        QVERIFY(orgs.is_array() && !orgs.empty());
        // The owner's REST client in memberPinShowsLive reuses this id, so both act in the same
        // workspace.
        member.organizationId = idOf(orgs[0]);
        memberLive = std::make_unique<ChatRealtimeService>(member.organizationId, server.realtimeUrl());
        // These three connections record the member's stream in arrival order; later steps search
        // this list for the ids they expect.
        connect(memberLive.get(), &ChatRealtimeService::onMessage, this, [this](const ChatMessage &m) { memberSaw << "msg " + m.id; });
        connect(memberLive.get(), &ChatRealtimeService::onMessageDeleted, this, [this](const QString &id) { memberSaw << "del " + id; });
        connect(memberLive.get(), &ChatRealtimeService::onTyping, this,
                [this](const QString &u, bool t, const std::optional<QString> &) { memberSaw << QStringLiteral("typing %1 %2").arg(u, t ? "true" : "false"); });
    }

    void cleanupTestCase()
    {
        // The member's stream goes first, then the client, and the server stops last.
        memberLive.reset();
        closeClient(app);
        server.stop();
    }

    // The owner signs in and opens Chat: the default room opens with its newest page.
    void openChat()
    {
        // Registered before VelmoraApp::create() so the new client finds no initial link.
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        // The window must be exposed before the screens are driven with mouse and keyboard events.
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(app->navigator(), QStringLiteral("owner@example.com"), kOtp));
        // The sidebar item is found by its accessible name, as assistive technology would find it.
        auto *item = findByAccessibleName<SidebarNavItem>(shell()->sidebar(), QStringLiteral("Chat"));
        QVERIFY(item);
        QTest::mouseClick(item, Qt::LeftButton);
        // Polls until the chat screen has loaded and the default room's first page is in.
        QVERIFY(waitUntil([&] { return chat() && !chat()->isLoading() && roomReady(); }, kWait));
        QCOMPARE(chat()->selectedRoom()->name, QString("general"));
        // The room opens with its newest page of 50 messages, and hasMore shows that older pages
        // remain; pagingWithoutDuplicates later loads all of them.
        QCOMPARE(room()->messages().size(), 50);
        QVERIFY(room()->hasMore());
        ownerId = chat()->currentUserId();
        QVERIFY(!ownerId.isEmpty());
        // From here on the member hears the owner's default room.
        memberListensTo(chat()->selectedRoom()->id);
    }

    void messagesAppearLiveForBoth()
    {
        QVERIFY2(roomReady(), "needs the open room");
        QVERIFY(typeAndSend(QStringLiteral("Hello from the owner")));
        // messages() is ordered newest first, so first() is the latest message.
        QVERIFY(waitUntil([&] { return !room()->messages().isEmpty() && room()->messages().first().content == "Hello from the owner"; }, kWait));
        const QString mine = room()->messages().first().id;
        QVERIFY(room()->composer()->text().isEmpty());
        // The owner's message reaches the member through the realtime stream.
        QVERIFY(waitUntil([&] { return memberSaw.contains("msg " + mine); }, kWait));

        const QString theirs = idOf(memberPost(chat()->selectedRoom()->id, QStringLiteral("Hello from the member")));
        QVERIFY(!theirs.isEmpty());
        QVERIFY(waitUntil([&] { return listed(theirs); }, kWait));
        // A message posted over REST by the member arrives live and becomes the newest row.
        QCOMPARE(room()->messages().first().id, theirs);
        const QStringList shown = [&] { QStringList l; for (const auto &m : room()->messages()) l << m.id; return l; }();
        // The owner's message appears exactly once, even though both the send's own answer and its
        // realtime copy report it.
        QCOMPARE(shown.count(mine), 1);
    }

    void typingShowsAndClears()
    {
        QVERIFY2(roomReady(), "needs the open room");
        const QString roomId = chat()->selectedRoom()->id;
        member.call("POST", "/chat/rooms/" + roomId + "/typing/", Json{{"is_typing", true}});
        // While the member reports typing, the owner's room shows a text ending in " is
        // typing...".
        QVERIFY(waitUntil([&] { return room()->typingText().endsWith(" is typing..."); }, kWait));
        member.call("POST", "/chat/rooms/" + roomId + "/typing/", Json{{"is_typing", false}});
        QVERIFY(waitUntil([&] { return room()->typingText().isEmpty(); }, kWait));

        // The owner's own typing reaches the member, and stops when the text goes.
        QTest::keyClicks(room()->composer()->field(), "wor");
        // Keys typed into the field make the client report the owner as typing, and the member's
        // stream shows it.
        QVERIFY(waitUntil([&] { return memberSaw.contains("typing " + ownerId + " true"); }, kWait));
        // Emptying the field sends the matching "false".
        room()->composer()->setText(QString());
        QVERIFY(waitUntil([&] { return memberSaw.contains("typing " + ownerId + " false"); }, kWait));
    }

    void editAndDelete()
    {
        QVERIFY2(roomReady(), "needs the open room");
        QVERIFY(typeAndSend(QStringLiteral("Typo here")));
        QVERIFY(waitUntil([&] { return room()->messages().first().content == "Typo here"; }, kWait));
        const QString id = room()->messages().first().id;
        MessageListView *list = room()->messageList();
        // Opens the row's action bar directly, without a hover.
        list->showActionsFor(rowOf(id));
        QVERIFY(shownButton(list->actionsBar(), "Edit"));
        QTest::mouseClick(shownButton(list->actionsBar(), "Edit"), Qt::LeftButton);
        // Edit loads the message's text into the composer.
        QCOMPARE(room()->composer()->text(), QString("Typo here"));
        room()->composer()->setText(QStringLiteral("Fixed here"));
        // Return now submits an edit of the same message, not a new one.
        QTest::keyClick(room()->composer()->field(), Qt::Key_Return);
        // The row keeps its id and gains the new text and the "(edited)" mark.
        QVERIFY(waitUntil([&] { return rowText(id).contains("(edited)") && rowText(id).contains("Fixed here"); }, kWait));
        // The server's own record is checked as well, through the member's REST view of the newest
        // 50 messages.
        const Json page = member.data("GET", "/chat/rooms/" + chat()->selectedRoom()->id + "/messages/?limit=50");
        QVERIFY(page.is_array() && !page.empty());
        bool edited = false;
        for (const Json &m : page)
            if (idOf(m) == id)
                edited = m.value("is_edited", false);
        QVERIFY(edited);

        list->showActionsFor(rowOf(id));
        QTest::mouseClick(shownButton(list->actionsBar(), "Delete"), Qt::LeftButton);
        // Deleting removes the row for the owner and publishes a deletion to the member.
        QVERIFY(waitUntil([&] { return !listed(id); }, kWait));
        QVERIFY(waitUntil([&] { return memberSaw.contains("del " + id); }, kWait));
    }

    // The member fixes a message: the owner's open room shows the new text with "(edited)", in place.
    void memberEditShowsLive()
    {
        QVERIFY2(roomReady(), "needs the open room");
        const QString roomId = chat()->selectedRoom()->id;
        // The misspelled text is posted on purpose so that the edit below has something to change.
        const QString id = idOf(memberPost(roomId, QStringLiteral("Meeting at noen")));
        QVERIFY(waitUntil([&] { return listed(id); }, kWait));
        // The row count is kept to show that the edit adds no row.
        const int rows = room()->messages().size();
        const Json edited = member.data("PATCH", "/chat/rooms/" + roomId + "/messages/" + id + "/",
                                        Json{{"content", "Meeting at noon"}});
        QCOMPARE(idOf(edited), id);
        QVERIFY(waitUntil([&] { return rowText(id).contains("Meeting at noon"); }, kWait));
        QVERIFY(rowText(id).contains("(edited)"));
        QCOMPARE(room()->messages().size(), rows);
        // The edited message stays in its place as the newest.
        QCOMPARE(room()->messages().first().id, id);
    }

    // The member pins an older message and unpins it: the owner's open room shows the pinned mark
    // and takes it away, live and in place. The owner first lets developers pin (the member is one).
    void memberPinShowsLive()
    {
        QVERIFY2(roomReady(), "needs the open room");
        // A second client for the owner, signed in over REST in the member's workspace, used here
        // only to change a role.
        const Rest owner{server.apiBaseUrl(), Rest::signIn(server.apiBaseUrl(), QStringLiteral("owner@example.com"), kOtp),
                         member.organizationId};
        QVERIFY(!owner.token.isEmpty());
        Json developer;
        for (const Json &role : owner.data("GET", "/roles/"))
            if (role.value("name", std::string()) == "Developer")
                developer = role;
        // A "Developer" role must exist, and the member holds it according to the comment above
        // this step.
        QVERIFY(developer.is_object());
        Json permissions = developer["permissions"];
        permissions.push_back("chat.manage");
        // Adds "chat.manage" to the role's current permissions so the member is allowed to pin.
        QCOMPARE(owner.call("PATCH", "/roles/" + idOf(developer) + "/", Json{{"permissions", permissions}}).status, 200);

        const QString roomId = chat()->selectedRoom()->id;
        // Starts at the fourth newest message and skips any already pinned; if rows 3 and 4 are
        // pinned, at becomes 5.
        int at = 3;   // an older message, not pinned yet
        while (at < room()->messages().size() && room()->messages().at(at).isPinned)
            ++at;
        // Fails if every row from index 3 onward is already pinned.
        QVERIFY(at < room()->messages().size());
        const QString id = room()->messages().at(at).id;
        const QString newest = room()->messages().first().id;
        // The count and the newest id are kept so the step can show that nothing was added or
        // moved.
        const int held = int(room()->messages().size());
        QVERIFY(!rowText(id).contains(", pinned, "));
        const QString pin = "/chat/rooms/" + roomId + "/messages/" + id + "/pin/";
        // The first POST to the pin route pins the message, and the same POST a second time is
        // expected to take the pin away.
        QCOMPARE(member.call("POST", pin, Json::object()).status, 200);
        QVERIFY(waitUntil([&] { return rowText(id).contains(", pinned, "); }, kWait));
        QCOMPARE(member.call("POST", pin, Json::object()).status, 200);
        QVERIFY(waitUntil([&] { return !rowText(id).contains(", pinned, "); }, kWait));
        // A change of an old message is no new one: nothing was added or moved.
        QCOMPARE(int(room()->messages().size()), held);
        QCOMPARE(room()->messages().first().id, newest);
        QCOMPARE(room()->messages().at(at).id, id);
    }

    void reactionsCount()
    {
        QVERIFY2(roomReady(), "needs the open room");
        const QString roomId = chat()->selectedRoom()->id;
        const QString id = idOf(memberPost(roomId, QStringLiteral("React to this")));
        QVERIFY(waitUntil([&] { return listed(id); }, kWait));
        // The member reacts first with the same emoji bytes that the picker and the chip checks
        // below use.
        member.call("POST", "/chat/rooms/" + roomId + "/messages/" + id + "/reactions/", Json{{"emoji", "\xF0\x9F\x91\x8D"}});
        MessageListView *list = room()->messageList();
        list->showActionsFor(rowOf(id));
        QTest::mouseClick(shownButton(list->actionsBar(), "React"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return shownDialog("EmojiPicker"); }, kWait));
        // The picker's button for that emoji is found by its accessible name, "React with "
        // followed by the emoji.
        QAbstractButton *thumbs = shownButton(shownDialog("EmojiPicker"), QString::fromUtf8("React with \xF0\x9F\x91\x8D"));
        QVERIFY(thumbs);
        QTest::mouseClick(thumbs, Qt::LeftButton);
        // The count of 2 covers the member's reaction and the owner's, and "(yours)" marks the
        // owner's own part in it.
        QVERIFY(waitUntil([&] { return rowText(id).contains(QString::fromUtf8("\xF0\x9F\x91\x8D 2 (yours)")); }, kWait));
        // A click on the own chip takes the reaction back.
        const QRect chip = list->chipRect(rowOf(id), QString::fromUtf8("\xF0\x9F\x91\x8D"));
        QVERIFY(!chip.isNull());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, chip.center());
        // The count drops back to the member's single reaction, and "(yours)" goes.
        QVERIFY(waitUntil([&] { return rowText(id).contains(QString::fromUtf8("\xF0\x9F\x91\x8D 1")) && !rowText(id).contains("(yours)"); }, kWait));
    }

    void pagingWithoutDuplicates()
    {
        QVERIFY2(roomReady(), "needs the open room");
        MessageListView *list = room()->messageList();
        // Each round scrolls to the top to load an older page, for at most 30 rounds, and stops as
        // soon as no older page remains.
        for (int i = 0; i < 30 && room()->hasMore(); ++i) {
            list->verticalScrollBar()->setValue(0);
            QVERIFY(waitUntil([&] { return !room()->isLoadingMore(); }, kWait));
            // A short pause before the next scroll to the top.
            QTest::qWait(20);
        }
        QVERIFY(!room()->hasMore());
        QStringList ids;
        for (const ChatMessage &m : room()->messages())
            ids << m.id;
        // The set is smaller than the list if any id appears twice.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
        // On failure the message shows the number of ids actually loaded.
        QVERIFY2(ids.size() >= 320, qPrintable(QString::number(ids.size())));
    }

    void slashCommandsAndMentions()
    {
        QVERIFY2(roomReady(), "needs the open room");
        MessageComposer *c = room()->composer();
        // Commands load after the room opens, so the step waits for them before typing.
        QVERIFY(waitUntil([&] { return !c->allCommands().isEmpty(); }, kWait));
        c->field()->setFocus();
        c->setText(QString());
        // A lone "/" opens the suggestions in command mode, listing every command.
        QTest::keyClick(c->field(), '/');
        QVERIFY(c->suggestionsVisible() && c->commandMode());
        QCOMPARE(c->suggestionList()->count(), c->allCommands().size());
        c->setText(QStringLiteral("/shrug deploys on Friday"));
        QTest::keyClick(c->field(), Qt::Key_Return);
        QVERIFY(waitUntil([&] {
            // Polls the newest message for the text the /shrug command expands to.
            return !room()->messages().isEmpty() && room()->messages().first().content.contains(QString::fromUtf8("\xC2\xAF\\_("));
        }, kWait));
        // The realtime copy can arrive before the command's own answer, which is what clears the field.
        QVERIFY(waitUntil([&] { return c->text().isEmpty(); }, kWait));

        c->setText(QStringLiteral("thanks @Ma"));
        // An "@" followed by letters switches the suggestions from commands to mentions.
        QVERIFY(waitUntil([&] { return c->suggestionsVisible() && !c->commandMode(); }, kWait));
        bool memberSuggested = false;
        // The member must be among the mention suggestions, matched by email.
        for (const MentionableUser &u : c->mentionSuggestions())
            memberSuggested = memberSuggested || u.email == "member@example.com";
        QVERIFY(memberSuggested);
        // Left empty so that later steps start with a clear composer.
        c->setText(QString());
    }

    void createdRoomIsListedAndSelected()
    {
        QVERIFY2(chat(), "needs the chat screen");
        QVERIFY(findByAccessibleName<QAbstractButton>(chat(), "Create room"));
        QTest::mouseClick(findByAccessibleName<QAbstractButton>(chat(), "Create room"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return shownDialog("CreateRoomDialog"); }, kWait));
        QDialog *dialog = shownDialog("CreateRoomDialog");
        QTest::keyClicks(findByAccessibleName<QLineEdit>(dialog, "Room name"), "e2e-room");
        QTest::mouseClick(shownButton(dialog, "Create"), Qt::LeftButton);
        // The new room must be listed, selected and loaded before the step goes on.
        QVERIFY(waitUntil([&] { return chat() && !chat()->isLoading() && chat()->selectedRoom() && chat()->selectedRoom()->name == "e2e-room" && roomReady(); }, kWait));
        RoomTile *tile = chat()->panel()->tile(chat()->selectedRoom()->id);
        QVERIFY(tile && tile->isSelected());
        // A new room shows its empty-room text.
        QVERIFY(findByText(room(), "No messages yet"));
    }

    void unreadPillsClearOnOpening()
    {
        QVERIFY2(chat(), "needs the chat screen");
        const QString random = roomIdNamed("random");
        QVERIFY(!random.isEmpty());
        // The member posts into "random" while the owner has a different room open.
        QVERIFY(!idOf(memberPost(random, QStringLiteral("Anyone up for lunch?"))).isEmpty());
        // Refreshing the list brings in the unread counts.
        QTest::mouseClick(findByAccessibleName<QAbstractButton>(chat(), "Refresh rooms"), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !chat()->isLoading() && chat()->panel() && chat()->panel()->tile(random); }, kWait));
        RoomTile *tile = chat()->panel()->tile(random);
        // On failure the message shows the tile's actual description.
        QVERIFY2(tile->accessibleDescription().contains(" unread"), qPrintable(tile->accessibleDescription()));
        QTest::mouseClick(tile, Qt::LeftButton);
        QVERIFY(waitUntil([&] { return roomReady() && room()->room().id == random; }, kWait));
        // Opening the room clears its unread mark, and its tile stays selected.
        QVERIFY(waitUntil([&] { return !chat()->panel()->tile(random)->accessibleDescription().contains("unread"); }, kWait));
        QVERIFY(chat()->panel()->tile(random)->isSelected());
    }

    // A room whose newest message is dated in the future (a writer whose clock runs ahead): what
    // another member posts now still shows, in its place by time, below that message.
    void liveMessageShowsBelowAFutureNewest()
    {
        QVERIFY2(roomReady(), "needs the open room");
        const QString roomId = room()->room().id;
        // A time 13 hours ahead of now, written as ISO text with milliseconds.
        const QString ahead = QDateTime::currentDateTimeUtc().addSecs(13 * 3600).toString(Qt::ISODateWithMs);
        // Finds the room's newest message by created_at, with id breaking ties.
        const QString newest = server.sql(QStringLiteral("SELECT id FROM chat_messages WHERE room_id = '%1' "
                                                         "ORDER BY created_at DESC, id DESC LIMIT 1").arg(roomId));
        // server.sql answers text, and an empty answer or one starting with "ERROR" means the
        // query failed.
        QVERIFY2(!newest.isEmpty() && !newest.startsWith("ERROR"), qPrintable(newest));
        // The UPDATE is expected to answer with empty text.
        QCOMPARE(server.sql(QStringLiteral("UPDATE chat_messages SET created_at = '%1' WHERE id = '%2'").arg(ahead, newest)), QString());
        // Open the room again, so that its history holds the message from the future.
        QTest::mouseClick(chat()->panel()->tile(roomIdNamed("general")), Qt::LeftButton);
        // The step leaves for another room and comes back so the room's history is loaded again
        // from the server.
        QVERIFY(waitUntil([&] { return roomReady() && room()->room().id != roomId; }, kWait));
        QTest::mouseClick(chat()->panel()->tile(roomId), Qt::LeftButton);
        // The step also waits for the client's realtime stream, so the member's post below arrives
        // live.
        QVERIFY(waitUntil([&] { return roomReady() && room()->room().id == roomId && chat()->realtime()->isStreamingMessages(); }, kWait));
        // The message dated in the future is now the newest.
        QCOMPARE(room()->messages().first().id, newest);

        const QString now = idOf(memberPost(roomId, QStringLiteral("Posted just now")));
        QVERIFY(!now.isEmpty());
        QVERIFY(waitUntil([&] { return listed(now); }, kWait));
        // The live message is placed by its time, just below the message from the future, rather
        // than at the top.
        QCOMPARE(room()->messages().at(1).id, now);
        QVERIFY(rowText(now).contains(QStringLiteral("Posted just now")));
    }

    // The server goes away and comes back on the same address: the open room hears again without
    // being reopened, and what was written while it was down shows too.
    void messagesFlowAfterServerRestart()
    {
        QVERIFY2(roomReady(), "needs the open room");
        const QString roomId = room()->room().id;
        // The member had been listening to the default room, so it now subscribes to this one.
        memberListensTo(roomId);
        server.stop();
        // The server is restarted on the saved port so the client's address stays valid.
        QVERIFY2(server.start({QStringLiteral("--port"), port}), qPrintable(server.errorString()));
        // Polls until REST answers again after the restart.
        QVERIFY(waitUntil([&] { return member.call("GET", "/chat/rooms/").status == 200; }, kWait));
        const QString theirs = idOf(memberPost(roomId, QStringLiteral("Back online")));
        QVERIFY(!theirs.isEmpty());
        // The owner's room lists the message without being reopened.
        QVERIFY(waitUntil([&] { return listed(theirs); }, kWait));
        // The member's stream must be back before the owner sends, or its "msg" entry could be
        // missed.
        QVERIFY(waitUntil([&] { return memberLive->isStreamingMessages(); }, kWait));
        QVERIFY(typeAndSend(QStringLiteral("Me too")));
        QVERIFY(waitUntil([&] { return room()->messages().first().content == "Me too"; }, kWait));
        const QString mine = room()->messages().first().id;
        QVERIFY(waitUntil([&] { return memberSaw.contains("msg " + mine); }, kWait));
    }
};

VELMORA_TEST_MAIN(TestChatE2e)
#include "tst_chat_e2e.moc"
