// The issue detail: what it loads and shows, its results on every way of closing, status and
// description changes, live updates from the project stream (an edit in progress survives), and the
// comment, subtask and attachment lists.
#include <QBuffer>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/Async.h"
#include "core/Json.h"
#include "platform/Platform.h"
#include "screens/issues/IssueDetailModal.h"
#include "screens/issues/RoundAvatar.h"
#include "services/RealtimeProjectService.h"
#include "widgets/ClickableCard.h"
#include "widgets/ErrorBlock.h"
#include "widgets/RichTextDelta.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/RichTextRenderer.h"

using namespace section_test;

namespace {

const QString kIssue = QStringLiteral("/api/v1/issues/i1/");
const QString kComments = QStringLiteral("/api/v1/issues/i1/comments/");
const QString kAttachments = QStringLiteral("/api/v1/issues/i1/attachments/");
const QString kSubtasks = QStringLiteral("/api/v1/issues/i1/subtasks/");
// The realtime URL set in initTestCase points at the loopback server, so the project stream for p1
// is served at this path. Tests push events into it.
const QString kStream = QStringLiteral("/rtdb/project_events/p1.json");

// Same {"data": ...} envelope for every successful response; error bodies are written raw.
QByteArray data(const Json &value)
{
    return dumpJson(Json::object({{"data", value}}));
}

Json issueJson(const std::string &title, const std::string &description, const std::string &status = "todo")
{
    return Json::object({{"id", "i1"}, {"title", title}, {"description", description}, {"status", status},
                         {"priority", "high"}, {"created_by_name", "Ada"}, {"created_at", "2025-03-05T10:20:00Z"},
                         {"labels", Json::array({Json::object({{"id", "l1"}, {"name", "bug"}, {"color", "#F44336"}})})}});
}

// u1 is the current user according to the /auth/me route, so comments by u1 get the author name
// "Me" and are the only ones offering edit and delete.
Json comment(const std::string &id, const std::string &author, const std::string &body)
{
    return Json::object({{"id", id}, {"body", body}, {"author", author}, {"author_name", author == "u1" ? "Me" : "Other"},
                         {"created_at", "2025-03-05T10:20:00Z"}, {"updated_at", "2025-03-05T10:20:00Z"}});
}

Json subtask(const std::string &id, const std::string &title, bool done)
{
    return Json::object({{"id", id}, {"title", title}, {"is_completed", done}});
}

// Builds one event in the stream's put format: an "event: put" line, a data line holding {"path":
// "/<key>", "data": event}, then a blank line that ends the event. Each push uses its own key.
QByteArray projectEvent(const std::string &key, const Json &event)
{
    return "event: put\ndata: " + dumpJson(Json::object({{"path", "/" + key}, {"data", event}})) + "\n\n";
}

// Records each URL the view asks to open instead of launching it, always reporting success. The
// attachments test checks which URLs got through.
struct FakeUrlOpener : UrlOpener
{
    QList<QUrl> *opened;
    explicit FakeUrlOpener(QList<QUrl> *log) : opened(log) {}
    QCoro::Task<bool> launchUrl(QUrl url) override
    {
        opened->append(url);
        co_return true;
    }
};

// Returns the fixed path, or no selection when the path is empty.
struct FakeFilePicker : FilePicker
{
    QString path;
    explicit FakeFilePicker(QString p) : path(std::move(p)) {}
    QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString, QStringList) override
    {
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    }
};

// The outer optional is filled only when showIssueDetailModal returns; the inner one is its result
// and may itself be empty. The state is shared so the test can poll it while the coroutine runs.
QCoro::Task<void> runModal(QWidget *context, std::shared_ptr<std::optional<std::optional<bool>>> out)
{
    *out = co_await showIssueDetailModal(context, QStringLiteral("i1"), QStringLiteral("o1"), QStringLiteral("p1"));
}

} // namespace

class TestIssueDetail : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    // Parent of the modal. Resetting it deletes the modal with it, which is how cleanup and
    // commentAvatarPictures dispose of the view.
    std::unique_ptr<QWidget> opener;

    void routes()
    {
        server.on("GET", kIssue, Response::json(200, data(issueJson("Login broken", "Steps to reproduce"))));
        server.on("GET", kComments, Response::json(200, data(Json::array({comment("c1", "u1", "mine"), comment("c2", "u2", "theirs")}))));
        server.on("GET", kAttachments,
                  Response::json(200, data(Json::array({Json::object({{"filename", "shot.png"}, {"file_size", 1536},
                                                                      {"content_type", "image/png"},
                                                                      {"file_url", "https://files.example/shot.png"}})}))));
        server.on("GET", kSubtasks, Response::json(200, data(Json::array({subtask("s1", "Write test", true), subtask("s2", "Fix", false)}))));
        server.on("GET", QStringLiteral("/api/v1/auth/me/"), Response::json(200, data(Json::object({{"id", "u1"}, {"name", "Me"}}))));
        // Three members, one of them pending; the pending one must not become a mention candidate.
        server.on("GET", QStringLiteral("/api/v1/organizations/o1/members/"),
                  Response::json(200, data(Json::array({
                      Json::object({{"id", "m1"}, {"user_name", "Alpine"}, {"user_email", "alp@example.com"}, {"status", "active"}}),
                      Json::object({{"id", "m2"}, {"user_name", "Zephyr"}, {"user_email", "zed.al@example.com"}, {"status", "active"}}),
                      Json::object({{"id", "m3"}, {"user_name", "Alfred"}, {"user_email", "alf@example.com"}, {"status", "pending"}})}))));
        // The stream route starts with no events; tests add them later with pushToStreams.
        server.on("GET", kStream, Response::stream({}, true));
    }

    // Ready means the load has finished, the current user is known and the member list has
    // arrived. Checks on edit buttons and mentions depend on all three, so open returns nullptr if
    // they never settle.
    IssueDetailModal *open()
    {
        opener = std::make_unique<QWidget>();
        opener->resize(1200, 800);
        opener->show();
        if (!QTest::qWaitForWindowExposed(opener.get()))
            return nullptr;
        auto *modal = new IssueDetailModal(QStringLiteral("i1"), QStringLiteral("o1"), QStringLiteral("p1"), opener.get());
        modal->setAttribute(Qt::WA_DeleteOnClose);
        modal->open();
        if (!waitUntil([&] { return !modal->isLoading() && modal->currentUserId() && !modal->members().isEmpty(); }))
            return nullptr;
        return modal;
    }

    static QStringList commentIds(IssueDetailModal *m)
    {
        QStringList ids;
        for (const IssueComment &c : m->comments())
            ids << c.id;
        return ids;
    }

    // True once the view holds exactly one connection to the stream. Tests wait for this before
    // pushing events.
    bool streamOpen() { return waitUntil([&] { return server.openStreamCount() == 1; }); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        AppConfig c = AppConfig::current();
        // The realtime base is rewritten once for the whole test case, before any view subscribes.
        c.realtimeUrl = server.baseUrl() + QStringLiteral("/rtdb");
        AppConfig::setCurrent(c);
    }

    void init()
    {
        // Streams left from the previous slot are closed first, so openStreamCount sees only the
        // new view's connection.
        server.closeStreams();
        QVERIFY(useFreshServer(server));
        routes();
    }

    void cleanup()
    {
        opener.reset();
        // Flushes the deferred deletions of the modal and its dialogs before the next slot starts.
        // Platform::reset then drops any fake opener or picker a slot registered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.closeStreams();
        Platform::reset();
    }

    void loadsAndShows()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        QCOMPARE(m->findChild<QLabel *>(QStringLiteral("IssueTitle"))->text(), QStringLiteral("Login broken"));
        QCOMPARE(m->tabs()->tabText(0), QStringLiteral("Details"));
        // Tab titles carry the sizes of the loaded lists.
        QCOMPARE(m->tabs()->tabText(1), QStringLiteral("Subtasks (2)"));
        QCOMPARE(m->tabs()->tabText(2), QStringLiteral("Comments (2)"));
        QCOMPARE(m->descriptionRenderer()->display()->textArea()->toPlainText(), QStringLiteral("Steps to reproduce"));
        // The status button carries its display label in accessibleDescription rather than in its
        // text.
        QCOMPARE(findByAccessibleName<QPushButton>(m, QStringLiteral("Status"))->accessibleDescription(), QStringLiteral("To Do"));
        QCOMPARE(findByAccessibleName<QPushButton>(m, QStringLiteral("Priority"))->text(), QStringLiteral("High"));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("Mar 5, 2025")));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("Unassigned")));
        // Subtask progress on the details tab: s1 is done and s2 is not.
        QVERIFY(findByText<QLabel>(m, QStringLiteral("1 / 2")));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("Attachments (1)")));
        // A file_size of 1536 bytes is shown as 1536 / 1024 = "1.5 KB".
        QCOMPARE(findByAccessibleName<ClickableCard>(m, QStringLiteral("shot.png"))->accessibleDescription(), QStringLiteral("1.5 KB"));
        m->tabs()->setCurrentIndex(1);
        QVERIFY(findByText<QLabel>(m, QStringLiteral("1 of 2 completed")));
        // One of two subtasks done gives 50%.
        QVERIFY(findByText<QLabel>(m, QStringLiteral("50%")));
        // Only the author may edit and delete; the pending member is no mention candidate.
        int editButtons = 0;
        for (QAbstractButton *b : m->findChildren<QAbstractButton *>())
            editButtons += b->accessibleName() == QLatin1String("Edit comment") ? 1 : 0;
        // Only c1, written by u1, shows an edit button.
        QCOMPARE(editButtons, 1);
        // The pending member is dropped from the members list, so three fetched become two.
        QCOMPARE(m->members().size(), 2);
    }

    // The issue loads but its comments do not: the issue is shown and the comments say so.
    void commentsFailureShowsTheIssue()
    {
        server.on("GET", kComments, Response::json(500, R"({"error":"db down"})"));
        IssueDetailModal *m = open();
        QVERIFY(m);
        QVERIFY(m->issue());
        QVERIFY(findByText<QLabel>(m, QStringLiteral("Login broken")));
        // The not-found label may exist as a hidden widget; it only must not be showing.
        QVERIFY(!findByText<QLabel>(m, QStringLiteral("Issue not found")) ||
                !findByText<QLabel>(m, QStringLiteral("Issue not found"))->isVisible());
        // A comment-list failure is reported with its own prefix and the server's error text.
        QCOMPARE(snackText(m), QStringLiteral("Failed to load comments: Exception: db down"));
        m->tabs()->setCurrentIndex(2);
        QVERIFY(m->findChild<ErrorBlock *>()->isVisible());
        // Retry brings them.
        server.on("GET", kComments, Response::json(200, data(Json::array({comment("c1", "u1", "mine")}))));
        QVERIFY(clickButton(m, QStringLiteral("Retry")));
        QVERIFY(waitUntil([&] { return m->comments().size() == 1; }));
    }

    void issueFailureShowsNotFound()
    {
        server.on("GET", kIssue, Response::json(404, R"({"error":"gone"})"));
        IssueDetailModal *m = open();
        QVERIFY(m);
        // A 404 on the issue leaves issue() null; the view shows the not-found state with a
        // visible Close button.
        QVERIFY(!m->issue());
        auto *label = findByText<QLabel>(m, QStringLiteral("Issue not found"));
        QVERIFY(label && label->isVisible());
        QVERIFY(findByAccessibleName<QAbstractButton>(m, QStringLiteral("Close"))->isVisible());
    }

    void closingReportsChanges_data()
    {
        QTest::addColumn<bool>("change");
        QTest::addColumn<bool>("byButton");
        QTest::addColumn<int>("expected");   // -1: no result, 0: false, 1: true
        QTest::newRow("read, close button") << false << true << 0;
        QTest::newRow("changed, close button") << true << true << 1;
        QTest::newRow("read, click outside") << false << false << -1;
        QTest::newRow("changed, click outside") << true << false << 1;
    }
    void closingReportsChanges()
    {
        QFETCH(bool, change);
        QFETCH(bool, byButton);
        QFETCH(int, expected);
        // The PATCH route is used only by rows that change the priority.
        server.on("PATCH", kIssue, Response::json(200, data(issueJson("Login broken", "", "todo"))));
        opener = std::make_unique<QWidget>();
        opener->resize(1200, 800);
        opener->show();
        QVERIFY(QTest::qWaitForWindowExposed(opener.get()));
        auto result = std::make_shared<std::optional<std::optional<bool>>>();
        // The returned task is kept so the coroutine stays alive until the modal closes. The modal
        // is found as a top-level window by class because showIssueDetailModal creates it.
        auto task = runModal(opener.get(), result);
        IssueDetailModal *m = nullptr;
        QVERIFY(waitUntil([&] {
            m = qobject_cast<IssueDetailModal *>(topLevelByClass("IssueDetailModal"));
            return m && m->isVisible() && m->issue();
        }));
        QSignalSpy closed(m, &IssueDetailModal::closed);
        if (change) {
            // Changing the priority sends only that field and marks the view as changed.
            QVERIFY(runTask(m->_updatePriority(QStringLiteral("low"))).ok());
            QCOMPARE(parseJson(server.lastRequest().body), Json::object({{"priority", "low"}}));
        }
        if (byButton)
            QVERIFY(clickNamed(m, QStringLiteral("Close")));
        else
            QTest::mouseClick(m, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        const std::optional<bool> got = **result;
        // Close without changes yields false, an outside click without changes yields no result,
        // and any change yields true by either route.
        QCOMPARE(got.has_value() ? int(*got) : -1, expected);
        QCOMPARE(closed.size(), 1);
        // The closed signal fires exactly once and carries whether anything changed, however the
        // view was closed.
        QCOMPARE(closed.first().first().toBool(), change);
    }

    void statusUpdates()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        // The current status again is still sent.
        server.on("PATCH", kIssue, Response::json(200, data(issueJson("Login broken", "", "todo"))));
        // Setting the status it already has still sends a PATCH and marks the view as changed.
        QVERIFY(runTask(m->_updateStatus(QStringLiteral("todo"))).ok());
        QCOMPARE(parseJson(server.lastRequest().body), Json::object({{"status", "todo"}}));
        QVERIFY(m->hasChanged());
        server.on("PATCH", kIssue, Response::json(400, R"({"error":"nope"})"));
        QVERIFY(runTask(m->_updateStatus(QStringLiteral("done"))).ok());
        QCOMPARE(snackText(m), QStringLiteral("Failed to update status: Exception: nope"));
        QCOMPARE(m->issue()->status, QStringLiteral("todo"));
        server.on("PATCH", kIssue, Response::json(200, data(issueJson("Login broken", "", "done"))));
        QVERIFY(runTask(m->_updateStatus(QStringLiteral("done"))).ok());
        QCOMPARE(findByAccessibleName<QPushButton>(m, QStringLiteral("Status"))->accessibleDescription(), QStringLiteral("Done"));
    }

    // Editing the description: Cancel keeps the typed text for the next Edit; Save sends the Delta;
    // an update from the stream while editing refreshes the rest and keeps the user's text.
    void descriptionEditing()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        // Needed before pushing the issue_updated events below.
        QVERIFY(streamOpen());
        QVERIFY(clickButton(m, QStringLiteral("Edit")));
        QVERIFY(m->descriptionEditor());
        QTextEdit *area = m->descriptionEditor()->textArea();
        area->moveCursor(QTextCursor::End);
        QTest::keyClicks(area, QStringLiteral(" now"));
        // Cancel leaves the renderer showing the saved text but keeps the typed draft for the next
        // Edit.
        QVERIFY(clickButton(m, QStringLiteral("Cancel")));
        QVERIFY(!m->descriptionEditor());
        QCOMPARE(m->descriptionRenderer()->display()->textArea()->toPlainText(), QStringLiteral("Steps to reproduce"));
        QVERIFY(clickButton(m, QStringLiteral("Edit")));
        area = m->descriptionEditor()->textArea();
        QCOMPARE(area->toPlainText(), QStringLiteral("Steps to reproduce now"));

        server.on("GET", kIssue, Response::json(200, data(issueJson("Renamed elsewhere", "Server text"))));
        const int loads = server.count("GET", kIssue);
        // The first event is for i2 and is ignored; the second, for i1, triggers exactly one
        // reload.
        server.pushToStreams(kStream, projectEvent("-a", Json::object({{"event", "issue_updated"}, {"data", {{"issue_id", "i2"}}}})));
        server.pushToStreams(kStream, projectEvent("-b", Json::object({{"event", "issue_updated"}, {"data", {{"issue_id", "i1"}}}})));
        QVERIFY(waitUntil([&] { return m->issue()->title == QLatin1String("Renamed elsewhere"); }));
        QCOMPARE(server.count("GET", kIssue), loads + 1);   // the other issue's event loaded nothing
        QVERIFY(m->isEditingDescription());
        // The refresh keeps the very same editor widget, so the text being edited is not rebuilt
        // from the server's new description.
        QCOMPARE(m->descriptionEditor()->textArea(), area);
        QCOMPARE(area->toPlainText(), QStringLiteral("Steps to reproduce now"));
        QCOMPARE(deltaToPlainText(m->editedDescription()), QStringLiteral("Steps to reproduce now"));

        // The PATCH answer carries "[]" as description; the checks below read the request body,
        // not this answer.
        server.on("PATCH", kIssue, Response::json(200, data(issueJson("Renamed elsewhere", "[]"))));
        QVERIFY(clickButton(m, QStringLiteral("Save")));
        QVERIFY(waitUntil([&] { return !m->isEditingDescription(); }));
        const Json sent = parseJson(server.lastRequest().body);
        QCOMPARE(deltaToPlainText(QString::fromStdString(sent["description"].get<std::string>())),
                 QStringLiteral("Steps to reproduce now"));
        // The description is sent as Delta JSON that parseDelta accepts, not as plain text.
        QVERIFY(rich_text::parseDelta(QString::fromStdString(sent["description"].get<std::string>())));
    }

    void commentEventsFromTheStream()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        QVERIFY(streamOpen());
        Json added = comment("c3", "u2", "new one");
        added["issue_id"] = "i1";
        Json again = comment("c1", "u1", "mine");
        // The issue is named under "issue" here instead of "issue_id"; both keys are recognised.
        // c1 already exists, so this event is a duplicate.
        again["issue"] = "i1";
        Json elsewhere = comment("c4", "u2", "other issue");
        // This comment belongs to another issue and must be ignored.
        elsewhere["issue_id"] = "i9";
        server.pushToStreams(kStream, projectEvent("-1", Json::object({{"event", "comment_added"}, {"data", added}})));
        server.pushToStreams(kStream, projectEvent("-2", Json::object({{"event", "comment_added"}, {"data", again}})));
        server.pushToStreams(kStream, projectEvent("-3", Json::object({{"event", "comment_added"}, {"data", elsewhere}})));
        // A new comment goes to the front of the list, the duplicate c1 is not added twice, and
        // the i9 comment never appears.
        QVERIFY(waitUntil([&] { return commentIds(m) == QStringList({"c3", "c1", "c2"}); }));
        // comment_updated carries the whole comment under "comment", while comment_deleted carries
        // only comment_id.
        server.pushToStreams(kStream, projectEvent("-4", Json::object({{"event", "comment_updated"},
                                                                        {"data", {{"issue_id", "i1"}, {"comment", comment("c2", "u2", "edited")}}}})));
        server.pushToStreams(kStream, projectEvent("-5", Json::object({{"event", "comment_deleted"}, {"data", {{"comment_id", "c3"}}}})));
        QVERIFY(waitUntil([&] { return commentIds(m) == QStringList({"c1", "c2"}) && m->comments()[1].body == QLatin1String("edited"); }));
        // The tab count follows live changes: three comments minus one deleted.
        QCOMPARE(m->tabs()->tabText(2), QStringLiteral("Comments (2)"));
    }

    // A posted comment shows at once, even when the refresh after it fails, and only once when the
    // stream brings it too.
    void postedCommentIsInserted()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        QVERIFY(streamOpen());
        Json posted = comment("c9", "u1", "Hello @Alpine");
        server.on("POST", kComments, Response::json(201, data(posted)));
        // The comment refresh after posting fails, yet the posted comment must still appear.
        server.on("GET", kComments, Response::json(500, R"({"error":"later"})"));
        m->tabs()->setCurrentIndex(2);
        QTest::keyClicks(m->commentField(), QStringLiteral("  Hello @Alpine  "));
        QVERIFY(clickNamed(m, QStringLiteral("Send")));
        QVERIFY(waitUntil([&] { return commentIds(m).value(0) == QLatin1String("c9"); }));
        // The body is sent trimmed, and the field is cleared after sending.
        QCOMPARE(parseJson(server.requests("POST", kComments).last().body), Json::object({{"body", "Hello @Alpine"}}));
        QVERIFY(m->commentField()->toPlainText().isEmpty());
        posted["issue_id"] = "i1";
        server.pushToStreams(kStream, projectEvent("-9", Json::object({{"event", "comment_added"}, {"data", posted}})));
        // Gives the stream event time to arrive; c9 must still appear only once.
        QTest::qWait(300);
        QCOMPARE(commentIds(m), QStringList({"c9", "c1", "c2"}));
        // Posting a comment counts as a change.
        QVERIFY(m->hasChanged());
    }

    void mentionsInTheCommentField()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        m->tabs()->setCurrentIndex(2);
        QTest::keyClicks(m->commentField(), QStringLiteral("Hi @al"));
        QVERIFY(m->isMentionListShown());
        QCOMPARE(m->mentionCandidates().size(), 2);   // Alpine by name, Zephyr by e-mail; not the pending member
        // Typing a space after the partial name closes the list.
        QTest::keyClicks(m->commentField(), QStringLiteral(" b"));
        QVERIFY(!m->isMentionListShown());
        m->commentField()->clear();
        QTest::keyClicks(m->commentField(), QStringLiteral("Hi @alrest"));
        QTextCursor c = m->commentField()->textCursor();
        // Position 6 lies right after "Hi @al" inside "Hi @alrest". Moving the cursor does not
        // change the text, so _onCommentChanged is called directly to re-evaluate the mention.
        c.setPosition(6);
        m->commentField()->setTextCursor(c);
        m->_onCommentChanged();
        ClickableCard *alpine = nullptr;
        QVERIFY(waitUntil([&] {
            alpine = findByAccessibleName<ClickableCard>(m, QStringLiteral("Alpine"));
            return alpine && alpine->isVisible();
        }));
        alpine->click();
        // Only "@al" before the cursor is replaced, by "@Alpine " with a trailing space, and
        // "rest" is kept. The cursor ends at 11, the length of "Hi @Alpine ".
        QCOMPARE(m->commentField()->toPlainText(), QStringLiteral("Hi @Alpine rest"));
        QCOMPARE(m->commentField()->textCursor().position(), 11);
        QVERIFY(!m->isMentionListShown());
    }

    void editAndDeleteComment()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        const IssueComment mine = m->comments().first();
        // The same text (and blanks around it) sends nothing.
        auto unchanged = m->_editComment(mine);
        QDialog *d = dialogNamed(QStringLiteral("EditCommentDialog"));
        QVERIFY(d);
        auto *field = d->findChild<QPlainTextEdit *>();
        field->setPlainText(QStringLiteral("  mine "));
        QVERIFY(clickButton(d, QStringLiteral("Save")));
        QTest::qWait(100);
        // "  mine " trimmed equals the current body "mine", so no PATCH is sent.
        QCOMPARE(server.count("PATCH", QStringLiteral("/api/v1/comments/c1/")), 0);

        Json edited = comment("c1", "u1", "mine, better");
        // An updated_at later than created_at makes the card show "(edited)".
        edited["updated_at"] = "2025-03-06T10:20:00Z";
        server.on("PATCH", QStringLiteral("/api/v1/comments/c1/"), Response::json(200, data(edited)));
        auto changed = m->_editComment(mine);
        d = dialogNamed(QStringLiteral("EditCommentDialog"));
        QVERIFY(d);
        d->findChild<QPlainTextEdit *>()->setPlainText(QStringLiteral("mine, better"));
        QVERIFY(clickButton(d, QStringLiteral("Save")));
        QVERIFY(waitUntil([&] { return m->comments().first().body == QLatin1String("mine, better"); }));
        QCOMPARE(parseJson(server.lastRequest().body), Json::object({{"body", "mine, better"}}));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("(edited)")));

        server.on("DELETE", QStringLiteral("/api/v1/comments/c1/"), Response::empty(204));
        auto removal = m->_deleteComment(m->comments().first());
        d = dialogNamed(QStringLiteral("AlertDialog"));
        // If no dialog is named AlertDialog, any other visible dialog besides the modal is taken
        // as the confirmation.
        if (!d) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible() && dialog != m)
                    d = dialog;
        }
        QVERIFY(d);
        QVERIFY(clickButton(d, QStringLiteral("Delete")));
        QVERIFY(waitUntil([&] { return commentIds(m) == QStringList({"c2"}); }));
    }

    void subtasks()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        m->tabs()->setCurrentIndex(1);
        // A failed toggle flips back without a message.
        server.on("PATCH", QStringLiteral("/api/v1/subtasks/s2/"), Response::json(500, R"({"error":"no"})").withDelay(200));
        auto *fix = findByText<QCheckBox>(m, QStringLiteral("Fix"));
        QVERIFY(fix);
        fix->click();
        // The toggle is applied at once, before the server answers.
        QVERIFY(m->subtasks()[1].isCompleted);
        QVERIFY(waitUntil([&] { return server.count("PATCH", QStringLiteral("/api/v1/subtasks/s2/")) == 1 && !m->subtasks()[1].isCompleted; }));
        // A failed toggle reverts with no snackbar.
        QVERIFY(snackText(m).isEmpty());
        // A toggle that goes through.
        server.on("PATCH", QStringLiteral("/api/v1/subtasks/s2/"), Response::json(200, data(subtask("s2", "Fix", true))));
        QVERIFY(runTask(m->_toggleSubtask(m->subtasks()[1])).ok());
        QCOMPARE(parseJson(server.lastRequest().body), Json::object({{"is_completed", true}}));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("2 of 2 completed")));
        // Adding appends; a failed deletion reloads the list.
        server.on("POST", kSubtasks, Response::json(201, data(subtask("s3", "Ship", false))));
        QTest::keyClicks(m->subtaskField(), QStringLiteral(" Ship "));
        QVERIFY(clickButton(m, QStringLiteral("Add")));
        QVERIFY(waitUntil([&] { return m->subtasks().size() == 3; }));
        // The new subtask's title is sent trimmed.
        QCOMPARE(parseJson(server.lastRequest().body), Json::object({{"title", "Ship"}}));
        server.on("DELETE", QStringLiteral("/api/v1/subtasks/s1/"), Response::json(403, R"({"error":"not yours"})"));
        QVERIFY(runTask(m->_deleteSubtask(m->subtasks()[0])).ok());
        QVERIFY(snackText(m).startsWith(QStringLiteral("Failed to delete subtask: Exception: Delete failed (403)")));
        // The failed deletion reloads the list from the server, replacing the three local items,
        // including s3, with the two the server returns.
        QCOMPARE(m->subtasks().size(), 2);   // as the server has them
    }

    void attachments()
    {
        QList<QUrl> opened;
        Platform::registerUrlOpener(std::make_unique<FakeUrlOpener>(&opened));
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("hello");
        file.flush();
        Platform::registerFilePicker(std::make_unique<FakeFilePicker>(file.fileName()));
        IssueDetailModal *m = open();
        QVERIFY(m);
        server.on("POST", kAttachments,
                  Response::json(201, data(Json::object({{"filename", "notes.txt"}, {"file_size", 5}, {"content_type", "text/plain"},
                                                         {"file_url", "file:///etc/passwd"}}))));
        QVERIFY(clickButton(m, QStringLiteral("Upload")));
        QVERIFY(waitUntil([&] { return m->attachments().size() == 2; }));
        // The picked file's bytes are sent as the multipart part named "file".
        QCOMPARE(server.lastRequest().part("file")->data, QByteArray("hello"));
        QVERIFY(findByText<QLabel>(m, QStringLiteral("Attachments (2)")));
        findByAccessibleName<ClickableCard>(m, QStringLiteral("notes.txt"))->click();
        findByAccessibleName<ClickableCard>(m, QStringLiteral("shot.png"))->click();
        QVERIFY(waitUntil([&] { return !opened.isEmpty(); }));
        QTest::qWait(50);
        // Only the https address reaches the opener; clicking notes.txt opens nothing. The short
        // wait lets any second open show up before the list is compared.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://files.example/shot.png"))});
    }

    // A comment's avatar shows the author's picture, asked for once per address however many
    // comments share it; a picture that does not load, or an address that is not on the web,
    // leaves the initial. The avatar reads as the author's name either way.
    void commentAvatarPictures()
    {
        // The picture cache is shared across views, so it is cleared to make the request counts
        // start from zero.
        AvatarPictureCache::instance().clear();
        QImage red(40, 40, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
        // The 150 ms delay keeps the initial visible long enough to be checked before the picture
        // loads.
        server.on("GET", QStringLiteral("/files/ada.png"), Response::text(200, png, "image/png").withDelay(150));
        server.on("GET", QStringLiteral("/files/gone.png"), Response::json(404, R"({"error":"gone"})"));
        auto withPicture = [](Json c, const char *address) {
            c["author_avatar_url"] = address;
            return c;
        };
        server.on("GET", kComments,
                  Response::json(200, data(Json::array({withPicture(comment("c1", "u1", "one"), "/files/ada.png"),
                                                        withPicture(comment("c2", "u1", "two"), "/files/ada.png"),
                                                        withPicture(comment("c3", "u2", "three"), "/files/gone.png"),
                                                        withPicture(comment("c4", "u2", "four"), "file:///etc/passwd"),
                                                        comment("c5", "u2", "five")}))));
        IssueDetailModal *m = open();
        QVERIFY(m);
        m->tabs()->setCurrentIndex(2);
        QList<RoundAvatar *> avatars;
        for (QWidget *card : m->findChildren<QWidget *>(QStringLiteral("CommentCard")))
            if (card->isVisible())
                avatars << card->findChild<RoundAvatar *>();
        QCOMPARE(avatars.size(), 5);
        // Sorted by vertical position so that index order matches the order of c1 to c5.
        std::sort(avatars.begin(), avatars.end(), [](RoundAvatar *a, RoundAvatar *b) { return a->y() < b->y(); });
        QVERIFY(!avatars[0]->hasPicture());   // the initial while the picture loads
        QCOMPARE(avatars[0]->initial(), QStringLiteral("M"));
        // c1 and c2 share one address, and both get the picture from a single request.
        QTRY_VERIFY(avatars[0]->hasPicture() && avatars[1]->hasPicture());
        QCOMPARE(avatars[0]->accessibleName(), QStringLiteral("Me"));
        QCOMPARE(server.count("GET", QStringLiteral("/files/ada.png")), 1);
        QTRY_COMPARE(server.count("GET", QStringLiteral("/files/gone.png")), 1);
        QTest::qWait(100);
        for (int i : {2, 3, 4}) {
            QVERIFY(!avatars[i]->hasPicture());
            QCOMPARE(avatars[i]->initial(), QStringLiteral("O"));
            QCOMPARE(avatars[i]->accessibleName(), QStringLiteral("Other"));
        }
        // The file: address is never requested and leaves the avatar with no picture URL.
        QVERIFY(!avatars[3]->pictureUrl());   // never asked for
        // A view opened again finds the pictures loaded, and does not ask again for a missing one.
        opener.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m = open();
        QVERIFY(m);
        // The first comment card belongs to c1, whose picture is already cached.
        RoundAvatar *again = m->findChild<QWidget *>(QStringLiteral("CommentCard"))->findChild<RoundAvatar *>();
        QVERIFY(again->hasPicture());
        QCOMPARE(server.count("GET", QStringLiteral("/files/ada.png")), 1);
        // The failed address is not fetched again on reopening either.
        QCOMPARE(server.count("GET", QStringLiteral("/files/gone.png")), 1);
    }

    // The view, or a dialog of it, goes away while requests are out: their answers are dropped
    // without touching what is gone (the sanitizer build turns any such touch into a failure).
    void closingWhileRequestsAreInFlight()
    {
        IssueDetailModal *m = open();
        QVERIFY(m);
        // The edit dialog torn down from outside: the view lives on and nothing is sent.
        auto editing = m->_editComment(m->comments().first());
        QDialog *edit = dialogNamed(QStringLiteral("EditCommentDialog"));
        QVERIFY(edit);
        // The dialog is deleted from outside while _editComment is still awaiting it.
        delete edit;
        QTest::qWait(50);
        QCOMPARE(server.count("PATCH", QStringLiteral("/api/v1/comments/c1/")), 0);
        QVERIFY(m->isVisible());

        server.on("GET", kIssue, Response::json(200, data(issueJson("Later", "x"))).withDelay(300));
        server.on("PATCH", kIssue, Response::json(200, data(issueJson("Later", "x", "done"))).withDelay(300));
        server.on("POST", kComments, Response::json(201, data(comment("c9", "u1", "late"))).withDelay(300));
        server.on("POST", kSubtasks, Response::json(201, data(subtask("s9", "late", false))).withDelay(300));
        server.on("DELETE", QStringLiteral("/api/v1/subtasks/s1/"), Response::json(500, R"({"error":"no"})").withDelay(300));
        // Request count before the detached calls, so waitForRequests can tell when all of them
        // have reached the server.
        const int before = int(server.requests().size());
        detach(m->_load(), QString());
        detach(m->_updateStatus(QStringLiteral("done")), QString());
        m->commentField()->setPlainText(QStringLiteral("late"));
        detach(m->_addComment(), QString());
        m->subtaskField()->setText(QStringLiteral("late"));
        detach(m->_addSubtask(), QString());
        detach(m->_deleteSubtask(m->subtasks().first()), QString());
        QVERIFY(server.waitForRequests(before + 8));   // four loads, status, comment, subtask, deletion
        // The modal is deleted while every delayed answer is still pending; the wait below lets
        // all of them arrive.
        delete m;
        QTest::qWait(600);
        QCOMPARE(server.count("GET", kSubtasks), 2);   // the failed deletion's reload was not started
    }
};

VELMORA_TEST_MAIN(TestIssueDetail)
#include "tst_issuedetail.moc"
