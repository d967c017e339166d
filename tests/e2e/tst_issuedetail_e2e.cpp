// An issue from creation to its detail against the real velmora-server, through the screens: the
// owner creates an issue with a formatted description, opens it, changes its status and priority,
// adds, edits and deletes a comment, adds and ticks a subtask, and uploads an attachment that the
// server then lists. The steps share one server and one running client, in order.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/issues/CreateIssueScreen.h"
#include "screens/issues/IssueDetailModal.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/ClickableCard.h"
#include "widgets/RichTextDelta.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/RichTextRenderer.h"

using namespace e2e;

namespace {
// The account signed in through the screens; its token, read after sign-in, also drives the direct
// server reads that check what the screens did.
const QString kOwner = QStringLiteral("owner@example.com");
const QString kTitle = QStringLiteral("Checkout fails on Safari");

// Reports no initial link, and is registered before the client is created so the client starts
// from sign-in.
class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

// Answers every pickFile call with the one fixed path, ignoring parent, caption and filters, so
// pressing "Upload" selects the temporary file without showing a dialog.
class FakeFilePicker : public FilePicker
{
public:
    explicit FakeFilePicker(QString path) : m_path(std::move(path)) {}
    QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString, QStringList) override { co_return m_path; }

private:
    QString m_path;
};

// Not awaited by callers: it stores whatever the push resolves with, and the test polls
// out->has_value() while it drives the pushed page; the shared_ptr keeps the slot alive for both
// sides.
QCoro::Task<void> pushPage(Navigator *nav, QWidget *page, std::shared_ptr<std::optional<QVariant>> out)
{
    *out = co_await nav->push(page);
}

// The outer optional stays empty until the modal finishes; the inner one is the modal's own
// result, which closeReportsTheChanges compares with true.
QCoro::Task<void> openDetail(QWidget *context, QString issueId, QString orgId, QString projectId,
                             std::shared_ptr<std::optional<std::optional<bool>>> out)
{
    *out = co_await showIssueDetailModal(context, issueId, orgId, projectId);
}
} // namespace

class TestIssueDetailE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    // The running client, created in signIn and closed in cleanupTestCase; nav() and shell()
    // return null while it is empty.
    std::unique_ptr<VelmoraAppState> app;
    // Holds the bytes written in initTestCase; its fileName() is what FakeFilePicker returns, so
    // it must stay open until the upload step has run.
    QTemporaryFile upload;
    // Reads and writes the server directly with the owner's token, independently of the client, to
    // confirm what the screens changed.
    Rest owner;
    QString orgId;
    QString projectId;
    // Set by createWithFormattedDescription; the later steps check that it is not empty before
    // they run.
    QString issueId;
    // The open detail dialog, found in openDetailShowsTheFormatting and shared by the steps after
    // it; closeReportsTheChanges clears it.
    IssueDetailModal *modal = nullptr;
    std::shared_ptr<std::optional<std::optional<bool>>> detailResult;

    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    // Null when no client runs or the current page is not a DesktopShell, so a non-null shell()
    // after a pushed page finishes shows that the navigator is back on the shell.
    DesktopShell *shell() const { return nav() ? qobject_cast<DesktopShell *>(nav()->currentPage()) : nullptr; }

    Json issueOnServer() const { return owner.data("GET", QStringLiteral("/issues/%1/").arg(issueId)); }

private Q_SLOTS:
    void initTestCase()
    {
        // A server that fails to start stops the whole test with its own error text.
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        // The file must be open before it has a name; the 14 written bytes are the file_size that
        // uploadAndListAttachment expects, and flush puts them on disk before the upload reads the
        // file.
        QVERIFY(upload.open());
        upload.write("trace: line 1\n");
        upload.flush();
        Platform::registerFilePicker(std::make_unique<FakeFilePicker>(upload.fileName()));
    }

    void cleanupTestCase()
    {
        closeClient(app);
        server.stop();
    }

    void signIn()
    {
        // Registered before VelmoraApp::create so the new client sees the fake receiver.
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(nav(), kOwner, QString::fromLatin1(ServerProcess::otpCode)));
        QVERIFY(shell()->currentOrganization());
        orgId = shell()->currentOrganization()->id;
        // Both value_or calls turn a failed task or a missing token into an empty QString instead
        // of throwing.
        const QString token =
            runTask(AuthService(server.apiBaseUrl()).getToken()).value.value_or(std::nullopt).value_or(QString());
        owner = Rest{server.apiBaseUrl(), token, orgId};
        // The first project the owner sees is the one used by every later step.
        const Json projects = owner.data("GET", QStringLiteral("/projects/"));
        QVERIFY(projects.is_array() && !projects.empty());
        projectId = QString::fromStdString(projects[0]["id"].get<std::string>());
    }

    // The creation page, pushed as the issue list pushes it: a bulleted list, bold and a link reach
    // the server as a Delta and come back as typed.
    void createWithFormattedDescription()
    {
        QVERIFY2(shell(), "needs the signed-in shell");
        auto *page = new CreateIssueScreen(orgId, projectId);
        auto result = std::make_shared<std::optional<QVariant>>();
        // Started without awaiting: the coroutine suspends inside push, and the test types into
        // the page while result stays empty.
        pushPage(nav(), page, result);
        QTRY_VERIFY_WITH_TIMEOUT(nav()->currentPage() == page, kWait);
        QTest::keyClicks(page->titleField(), kTitle);
        RichTextEditorWidget *editor = page->editor();
        QTextEdit *area = editor->textArea();
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("Steps"));
        // Turns the "Steps" line into a bullet, and each Return continues the list, so all three
        // lines end with a bullet newline in the expected Delta.
        editor->toggleList(QStringLiteral("bullet"));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, QStringLiteral("open "));
        // Bold is on only while "cart" is typed, so "open " stays a plain insert of its own.
        editor->toggleBold();
        QTest::keyClicks(area, QStringLiteral("cart"));
        editor->toggleBold();
        QTest::keyClick(area, Qt::Key_Return);
        // With nothing selected, the expected Delta shows the URL inserted as its own text,
        // carrying the link attribute.
        editor->setLink(QStringLiteral("https://status.example/"));
        QAbstractButton *create = shownButton(page, QStringLiteral("Create Issue"));
        QVERIFY(create);
        QTest::mouseClick(create, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(result->has_value(), kWait);
        // The push resolves with true once the page reports that it created the issue.
        QCOMPARE(**result, QVariant(true));
        QVERIFY(shell());

        // Searching for a word of the title must find exactly one issue, which also proves the
        // page did not create it twice.
        const Json found = owner.data("GET", QStringLiteral("/projects/%1/issues/?search=Safari&page=1&page_size=25").arg(projectId));
        QVERIFY(found.is_array() && found.size() == 1);
        issueId = QString::fromStdString(found[0]["id"].get<std::string>());
        const QString description = QString::fromStdString(found[0]["description"].get<std::string>());
        // An empty result means the description is not a Delta; the raw text is printed on
        // failure.
        const std::optional<Json> delta = rich_text::parseDelta(description);
        QVERIFY2(delta, qPrintable(description));
        // The list attribute sits on the newline that ends each line, not on the line's text, so
        // there are three bullet newlines.
        const Json expected = Json::array({
            Json::object({{"insert", "Steps"}}),
            Json::object({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}}),
            Json::object({{"insert", "open "}}),
            Json::object({{"insert", "cart"}, {"attributes", {{"bold", true}}}}),
            Json::object({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}}),
            Json::object({{"insert", "https://status.example/"}, {"attributes", {{"link", "https://status.example/"}}}}),
            Json::object({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}})});
        QCOMPARE(*delta, expected);
    }

    void openDetailShowsTheFormatting()
    {
        QVERIFY2(!issueId.isEmpty(), "needs the created issue");
        detailResult = std::make_shared<std::optional<std::optional<bool>>>();
        openDetail(shell(), issueId, orgId, projectId, detailResult);
        // The assignment inside the condition keeps the found dialog in modal; the wait also
        // covers the issue and current user loading after the dialog appears.
        QTRY_VERIFY_WITH_TIMEOUT((modal = qobject_cast<IssueDetailModal *>(shownDialog(QStringLiteral("IssueDetailModal"))))
                                     && modal->issue() && modal->currentUserId(),
                                 kWait);
        QCOMPARE(modal->issue()->title, kTitle);
        RichTextRenderer *renderer = modal->descriptionRenderer();
        QVERIFY(renderer && renderer->display());
        QTextDocument *doc = renderer->display()->textArea()->document();
        // Lines come back joined by single newlines, with no newline after the last one.
        QCOMPARE(doc->toPlainText(), QStringLiteral("Steps\nopen cart\nhttps://status.example/"));
        QVERIFY(doc->firstBlock().textList());
        // A count of 3 shows the three lines belong to one list rather than three separate ones.
        QCOMPARE(doc->firstBlock().textList()->count(), 3);
    }

    void changeStatusAndPriority()
    {
        QVERIFY2(modal, "needs the open detail");
        // The button's current value is read from its accessible description, so the wait below
        // sees the change only once the button shows it.
        QVERIFY(chooseFromMenu(shownButton(modal, QStringLiteral("Status")), QStringLiteral("In Progress")));
        auto shownValue = [&](const QString &name) {
            QAbstractButton *b = shownButton(modal, name);
            return b ? b->accessibleDescription() : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownValue(QStringLiteral("Status")), QStringLiteral("In Progress"), kWait);
        QVERIFY(chooseFromMenu(shownButton(modal, QStringLiteral("Priority")), QStringLiteral("Critical")));
        QTRY_COMPARE_WITH_TIMEOUT(shownValue(QStringLiteral("Priority")), QStringLiteral("Critical"), kWait);
        // The server stores the values in snake case, while the buttons show their labels.
        const Json onServer = issueOnServer();
        QCOMPARE(onServer["status"], Json("in_progress"));
        QCOMPARE(onServer["priority"], Json("critical"));
    }

    void addEditDeleteComment()
    {
        QVERIFY2(modal, "needs the open detail");
        // Index 2 is the comments tab, 1 the subtasks tab and 0 the attachments tab, as the later
        // steps use them.
        modal->tabs()->setCurrentIndex(2);
        QTest::keyClicks(modal->commentField(), QStringLiteral("Seen on 17.2"));
        QTest::mouseClick(shownButton(modal, QStringLiteral("Send")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(modal->comments().size() == 1, kWait);
        // The fixed 500 ms wait gives a realtime echo time to arrive; a count that is still 1
        // shows the echo does not duplicate the comment.
        QTest::qWait(500);   // the realtime echo of the same comment adds nothing
        QCOMPARE(modal->comments().size(), 1);
        QCOMPARE(modal->tabs()->tabText(2), QStringLiteral("Comments (1)"));

        QAbstractButton *edit = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((edit = shownButton(modal, QStringLiteral("Edit comment"))), kWait);
        QTest::mouseClick(edit, Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog(QStringLiteral("EditCommentDialog"))), kWait);
        // selectAll and then typing replaces the old body rather than appending to it.
        auto *field = dialog->findChild<QPlainTextEdit *>();
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Seen on 17.2 and 17.3"));
        QTest::mouseClick(shownButton(dialog, QStringLiteral("Save")), Qt::LeftButton);
        // value(0) yields an empty comment while the list is empty, so the comparison keeps
        // retrying instead of failing at once.
        QTRY_COMPARE_WITH_TIMEOUT(modal->comments().value(0).body, QStringLiteral("Seen on 17.2 and 17.3"), kWait);
        const Json comments = owner.data("GET", QStringLiteral("/issues/%1/comments/").arg(issueId));
        QCOMPARE(comments[0]["body"], Json("Seen on 17.2 and 17.3"));

        // The delete button is waited for again because the list may still be re-rendering after
        // the edit.
        QTRY_VERIFY_WITH_TIMEOUT(shownButton(modal, QStringLiteral("Delete comment")), kWait);
        QTest::mouseClick(shownButton(modal, QStringLiteral("Delete comment")), Qt::LeftButton);
        // Deleting asks for confirmation first; nothing changes until "Delete" in that dialog is
        // clicked.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownDialog(QStringLiteral("AlertDialog"))), kWait);
        QTest::mouseClick(shownButton(dialog, QStringLiteral("Delete")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(modal->comments().isEmpty(), kWait);
        QVERIFY(owner.data("GET", QStringLiteral("/issues/%1/comments/").arg(issueId)).empty());
    }

    void addAndTickSubtask()
    {
        QVERIFY2(modal, "needs the open detail");
        modal->tabs()->setCurrentIndex(1);
        QTest::keyClicks(modal->subtaskField(), QStringLiteral("Reproduce on 17.3"));
        QTest::mouseClick(shownButton(modal, QStringLiteral("Add")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(modal->subtasks().size() == 1, kWait);
        QCheckBox *box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = findByText<QCheckBox>(modal, QStringLiteral("Reproduce on 17.3"))) && box->isVisible(),
                                 kWait);
        // On the box itself: the check box stretches across the row, and its middle is empty space.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        // The lambda is called on every retry, so the server is polled until the tick has been
        // saved.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const Json subtasks = owner.data("GET", QStringLiteral("/issues/%1/subtasks/").arg(issueId));
                return subtasks.is_array() && subtasks.size() == 1 && subtasks[0]["is_completed"] == Json(true);
            }(),
            kWait);
        // The progress label follows the tick: 1 completed subtask out of 1 gives "1 of 1
        // completed".
        QTRY_VERIFY_WITH_TIMEOUT(findByText<QLabel>(modal, QStringLiteral("1 of 1 completed")), kWait);
    }

    void uploadAndListAttachment()
    {
        QVERIFY2(modal, "needs the open detail");
        modal->tabs()->setCurrentIndex(0);
        // FakeFilePicker answers the pick, so the click leads straight to uploading the temporary
        // file.
        QTest::mouseClick(shownButton(modal, QStringLiteral("Upload")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(modal->attachments().size() == 1, kWait);
        // Only the base name is compared, because the card and the server list the file without
        // its directory.
        const QString name = QFileInfo(upload.fileName()).fileName();
        QTRY_VERIFY_WITH_TIMEOUT(findByAccessibleName<ClickableCard>(modal, name), kWait);
        const Json listed = owner.data("GET", QStringLiteral("/issues/%1/attachments/").arg(issueId));
        QVERIFY(listed.is_array() && listed.size() == 1);
        QCOMPARE(QString::fromStdString(listed[0]["filename"].get<std::string>()), name);
        QCOMPARE(listed[0]["file_size"], Json(14));
    }

    void closeReportsTheChanges()
    {
        QVERIFY2(modal, "needs the open detail");
        QTest::mouseClick(shownButton(modal, QStringLiteral("Close")), Qt::LeftButton);
        // Closing the modal resolves openDetail, which fills detailResult.
        QTRY_VERIFY_WITH_TIMEOUT(detailResult->has_value(), kWait);
        QCOMPARE(**detailResult, std::optional<bool>(true));
        // Cleared so that a step using the closed dialog fails at its own check.
        modal = nullptr;
    }
};

VELMORA_TEST_MAIN(TestIssueDetailE2e)
#include "tst_issuedetail_e2e.moc"
