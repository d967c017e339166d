// Issue creation: what is sent (title, priority, labels in their order, the description as Delta
// JSON so that formatting survives), the label picker, and the page's result.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/Json.h"
#include "screens/issues/CreateIssueScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/ClickableCard.h"
#include "widgets/RichTextDelta.h"
#include "widgets/RichTextEditorWidget.h"

using namespace section_test;

namespace {
// Endpoint paths the fake server answers. The project id p1 in kIssues matches the project the
// page is constructed with in open(), so creation posts here.
const QString kIssues = QStringLiteral("/api/v1/projects/p1/issues/");
const QString kLabels = QStringLiteral("/api/v1/labels/");

// Builds the label list reply: three labels named A, B and C with ids "lA", "lB" and "lC" (the "l"
// prefix plus the name), all in one colour, wrapped under "data". These ids are what
// labelsInTheirOrder expects in label_ids.
QByteArray labels()
{
    Json list = Json::array();
    for (const char *name : {"A", "B", "C"})
        list.push_back(Json::object({{"id", std::string("l") + name}, {"name", name}, {"color", "#10B981"}}));
    return dumpJson(Json::object({{"data", list}}));
}

// The 201 body answered to a creation; no test inspects it, only the result the page returns.
QByteArray created()
{
    return dumpJson(Json::object({{"data", Json::object({{"id", "i9"}, {"title", "x"}})}}));
}
} // namespace

// Each test opens its own page; init registers the default replies and cleanup closes the host, so
// a route set inside a test overrides a default for that test alone.
class TestCreateIssue : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;
    // Shared with the coroutine started in open(), so the value returned when the page is popped
    // lands here after that call has returned; it stays empty while the page is still open.
    std::shared_ptr<std::optional<QVariant>> result;

    // The page pushed over a base page, as the issue list pushes it; its result lands in `result`.
    CreateIssueScreen *open()
    {
        // A base page is opened first so the create page is pushed on top of it rather than being
        // the navigator's root.
        auto *base = new QWidget;
        if (!host.open(base))
            return nullptr;
        auto *page = new CreateIssueScreen(QStringLiteral("o1"), QStringLiteral("p1"));
        // A fresh slot on every open, so a result left by an earlier page can never satisfy a
        // later wait.
        result = std::make_shared<std::optional<QVariant>>();
        // The lambda is called at once and runs until it suspends on the push; the returned task
        // is not kept. It captures nothing and takes its arguments by value, so they stay valid
        // across the suspension.
        [](Navigator *nav, QWidget *p, std::shared_ptr<std::optional<QVariant>> out) -> QCoro::Task<void> {
            *out = co_await nav->push(p);
        }(host.nav, page, result);
        // Ready means the page is on top and the label list has been requested exactly once.
        if (!waitUntil([&] { return host.nav->currentPage() == page && server.count("GET", kLabels) == 1; }))
            return nullptr;
        // The condition above only sees the label request arrive, not its answer; the short wait
        // gives the reply time to reach the page before a test reads the labels.
        QTest::qWait(20);
        return page;
    }

    // Parses the body of the latest POST to the issues path. Callers use it only after a result
    // has arrived, so a POST has been made.
    Json sentBody() { return parseJson(server.requests("POST", kIssues).last().body); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(server.listen()); }
    void init()
    {
        // The routes below are registered after this call, so each test starts with labels loading
        // fine and creation answering 201.
        QVERIFY(useFreshServer(server));
        server.on("GET", kLabels, Response::json(200, labels()));
        server.on("POST", kIssues, Response::json(201, created()));
    }
    void cleanup() { host.close(); }

    void titleIsRequired()
    {
        CreateIssueScreen *page = open();
        QVERIFY(page);
        // A title made only of spaces counts as empty.
        QTest::keyClicks(page->titleField(), QStringLiteral("   "));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QCOMPARE(snackText(page), QStringLiteral("Title is required"));
        // Waits a little so that a request sent late would still be counted.
        QTest::qWait(50);
        QCOMPARE(server.count("POST", kIssues), 0);
    }

    void plainCreation()
    {
        CreateIssueScreen *page = open();
        QVERIFY(page);
        // The title is trimmed ("  Crash on save " becomes "Crash on save"), an untouched editor
        // sends "" as the description, and priority defaults to "medium". The whole object is
        // compared, so no label_ids key is sent when no label is chosen.
        QTest::keyClicks(page->titleField(), QStringLiteral("  Crash on save "));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        QCOMPARE(**result, QVariant(true));
        QCOMPARE(sentBody(), Json::object({{"title", "Crash on save"}, {"description", ""}, {"priority", "medium"}}));
    }

    // The formatting made in the editor reaches the server: a list and a link come back as typed.
    void formattedDescriptionIsSentAsDelta()
    {
        CreateIssueScreen *page = open();
        QVERIFY(page);
        QTest::keyClicks(page->titleField(), QStringLiteral("Formatted"));
        // The priority is chosen by its shown text "Critical" and is sent in lower case as
        // "critical".
        page->priorityBox()->setCurrentIndex(page->priorityBox()->findText(QStringLiteral("Critical")));
        RichTextEditorWidget *editor = page->editor();
        QTextEdit *area = editor->textArea();
        QTest::keyClicks(area, QStringLiteral("first"));
        // Toggled after typing "first", so that line becomes a bullet; Return then opens a second
        // bullet item.
        editor->toggleList(QStringLiteral("bullet"));
        QTest::keyClick(area, Qt::Key_Return);
        QTest::keyClicks(area, QStringLiteral("second "));
        // Bold is switched on mid-line, so only the following "bold" carries the attribute and
        // "second " stays plain.
        editor->toggleBold();
        QTest::keyClicks(area, QStringLiteral("bold"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        const Json body = sentBody();
        QCOMPARE(QString::fromStdString(body["priority"].get<std::string>()), QStringLiteral("critical"));
        const QString description = QString::fromStdString(body["description"].get<std::string>());
        const std::optional<Json> delta = rich_text::parseDelta(description);
        QVERIFY2(delta, qPrintable(description));
        // In Delta, list formatting rides on the newline that ends each line, so both "\n" inserts
        // carry the bullet list and the last one closes the second item.
        const Json expected = Json::array({Json::object({{"insert", "first"}}),
                                           Json::object({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}}),
                                           Json::object({{"insert", "second "}}),
                                           Json::object({{"insert", "bold"}, {"attributes", {{"bold", true}}}}),
                                           Json::object({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}})});
        QCOMPARE(*delta, expected);
        // The plain text drops all formatting and the closing newline.
        QCOMPARE(deltaToPlainText(description), QStringLiteral("first\nsecond bold"));
    }

    void labelsInTheirOrder()
    {
        CreateIssueScreen *page = open();
        QVERIFY(page);
        QCOMPARE(page->availableLabels().size(), 3);
        // Cancel changes nothing.
        page->labelsChip()->click();
        QDialog *d = dialogNamed(QStringLiteral("SelectLabelsDialog"));
        QVERIFY(d);
        findByText<QCheckBox>(d, QStringLiteral("B"))->click();
        QVERIFY(clickButton(d, QStringLiteral("Cancel")));
        QVERIFY(waitUntil([&] { return !d->isVisible(); }));
        QVERIFY(page->selectedLabels().isEmpty());
        QCOMPARE(page->labelsChip()->accessibleDescription(), QStringLiteral("None"));
        // B then A: sent in the order of the available labels.
        page->labelsChip()->click();
        d = dialogNamed(QStringLiteral("SelectLabelsDialog"));
        QVERIFY(d);
        // B is ticked before A, yet the chip reads "A, B" and label_ids is ["lA", "lB"]: the order
        // follows the available labels, not the clicks.
        findByText<QCheckBox>(d, QStringLiteral("B"))->click();
        findByText<QCheckBox>(d, QStringLiteral("A"))->click();
        QVERIFY(clickButton(d, QStringLiteral("Done")));
        QVERIFY(waitUntil([&] { return page->selectedLabels().size() == 2; }));
        QCOMPARE(page->labelsChip()->accessibleDescription(), QStringLiteral("A, B"));
        QTest::keyClicks(page->titleField(), QStringLiteral("Labelled"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return result->has_value(); }));
        QCOMPARE(sentBody()["label_ids"], Json::array({"lA", "lB"}));
    }

    void noLabelsAvailable()
    {
        // The label list fails; the page still opens, because open() waits only for the request to
        // be made.
        server.on("GET", kLabels, Response::json(500, R"({"error":"down"})"));
        CreateIssueScreen *page = open();
        QVERIFY(page);
        page->labelsChip()->click();
        QDialog *d = dialogNamed(QStringLiteral("SelectLabelsDialog"));
        QVERIFY(d);
        QVERIFY(findByText<QLabel>(d, QStringLiteral("No labels available")));
        QVERIFY(clickButton(d, QStringLiteral("Done")));
        // The picker torn down from outside (its window closing) leaves the page as it was.
        QVERIFY(waitUntil([&] { return !d->isVisible(); }));
        page->labelsChip()->click();
        d = dialogNamed(QStringLiteral("SelectLabelsDialog"));
        QVERIFY(d);
        // The dialog is deleted directly instead of being closed with a button; the short wait
        // lets the page react before its state is checked.
        delete d;
        QTest::qWait(50);
        QVERIFY(page->selectedLabels().isEmpty());
        QVERIFY(page->labelsChip()->isEnabled());
    }

    void failureKeepsThePage()
    {
        // A 400 with an error message; the snack shows the server's text after "Failed: Exception:
        // ".
        server.on("POST", kIssues, Response::json(400, R"({"error":"Title too long"})"));
        CreateIssueScreen *page = open();
        QVERIFY(page);
        QTest::keyClicks(page->titleField(), QStringLiteral("T"));
        QTest::keyClicks(page->editor()->textArea(), QStringLiteral("kept"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return snackText(page) == QLatin1String("Failed: Exception: Title too long"); }));
        // After a failure the page is usable again and keeps what was typed, and it is not popped,
        // so no result arrives.
        QVERIFY(!page->isCreating());
        QVERIFY(page->createButton()->isEnabled());
        QCOMPARE(page->titleField()->text(), QStringLiteral("T"));
        QCOMPARE(page->editor()->textArea()->toPlainText(), QStringLiteral("kept"));
        QVERIFY(!result->has_value());
    }
};

VELMORA_TEST_MAIN(TestCreateIssue)
#include "tst_createissue.moc"
