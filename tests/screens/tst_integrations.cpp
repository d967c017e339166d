// The integrations hub against a loopback server: the subscription cards, the empty and failed
// lists, the creation dialog (which keeps what was typed and says what is missing), deletion and the
// delivery log.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/Async.h"
#include "core/Json.h"
#include "screens/integrations/IntegrationsHubScreen.h"
#include "widgets/FilterChip.h"
#include "widgets/FormDialog.h"

using namespace section_test;

namespace {
// The trailing slash matters: the deletion and delivery paths are built by appending "w1/" to this
// string, and every route and request count in the file is keyed on the exact path.
const QString hooksPath = QStringLiteral("/api/v1/integrations/webhooks/");
// Kept as std::string so it can sit inside Json literals; it is converted with
// QString::fromStdString wherever it is compared with label text or a window title.
const std::string kFirstUrl = "https://hooks.example.com/velmora";

// Wraps a payload in the {"data": ...} envelope used by every successful response here; error
// bodies are written out raw instead.
QByteArray body(const Json &data) { return dumpJson(Json{{"data", data}}); }

// Two subscriptions that differ in what they leave out: the first has every field, and the second
// has no is_active, description or updated_at. cardsShowEachSubscription uses that difference to
// check the defaults shown for missing fields.
Json twoHooks()
{
    return Json::array({Json{{"id", "w1"}, {"url", kFirstUrl}, {"events", {"issue.created", "kanban.moved"}},
                             {"is_active", true}, {"description", "Team channel"}, {"created_at", "2025-02-03T10:00:00Z"},
                             {"updated_at", "2025-02-03T10:00:00Z"}},
                        Json{{"id", "w2"}, {"url", "http://ci.example.com/in"}, {"events", {"project.updated"}},
                             {"created_at", "2025-01-20T08:30:00Z"}}});
}

// Cards are found by object name and kept only if visible relative to the screen, so a card that
// exists but is hidden there is not counted. The tests take index 0 as w1 and index 1 as w2.
QList<QFrame *> cards(QWidget *screen)
{
    QList<QFrame *> out;
    for (QFrame *f : screen->findChildren<QFrame *>(QStringLiteral("WebhookCard")))
        if (f->isVisibleTo(screen))
            out << f;
    return out;
}

// Returns the first QLabel under root whose accessibleName equals the given name exactly, or
// nullptr. Status badges such as Active and Paused are checked through this name, not through
// their visible text.
QLabel *labelNamed(QWidget *root, const QString &accessibleName)
{
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->accessibleName() == accessibleName)
            return l;
    return nullptr;
}

// Event chips in the creation dialog carry their event name as accessible name, for example
// "issue.created".
FilterChip *chip(QWidget *dialog, const QString &event) { return findByAccessibleName<FilterChip>(dialog, event); }
} // namespace

// One loopback server serves every slot. init installs the two-hook list route again before each
// slot, and cleanup closes whatever the host opened, so a route override or screen from one slot
// does not reach the next.
class TestIntegrations : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;

    // "org-1" is the organisation given to the screen; cardsShowEachSubscription checks that it
    // reaches the server as the X-Organization-ID header.
    IntegrationsHubScreen *openHub() { return host.openLoaded(new IntegrationsHubScreen(QStringLiteral("org-1"))); }

    // Returns nullptr if the "New Webhook" button cannot be clicked or no FormDialog named
    // CreateWebhookDialog is found, so callers must QVERIFY the result before using it.
    FormDialog *openCreate(IntegrationsHubScreen *screen)
    {
        if (!clickButton(screen, QStringLiteral("New Webhook")))
            return nullptr;
        return qobject_cast<FormDialog *>(dialogNamed(QStringLiteral("CreateWebhookDialog")));
    }

private Q_SLOTS:
    // The server listens once per test case and is reused by all slots.
    void initTestCase() { QVERIFY(server.listen()); }

    void init()
    {
        QVERIFY(useFreshServer(server));
        // Default list of two hooks; slots that need another answer replace it with server.on, and
        // a later server.on on the same route replaces it again (see the Retry step).
        server.on("GET", hooksPath, Response::json(200, body(twoHooks())));
    }

    void cleanup() { host.close(); }

    // Each row is checked against the static isValidWebhookUrl alone, so the URL rule is tested
    // without a screen or server.
    void urlRule_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << "https://hooks.example.com/in" << true;
        // Scheme matching ignores case, and a port after the host is accepted.
        QTest::newRow("http with port, any case") << "HTTP://Example.com:8080" << true;
        // The scheme must be exactly http or https; "httpx" merely starts with http and is
        // refused.
        QTest::newRow("a scheme that only begins with http") << "httpx://example.com/in" << false;
        QTest::newRow("ftp") << "ftp://example.com/in" << false;
        QTest::newRow("bare host") << "example.com/in" << false;
        // A scheme with an empty host is refused, as is a scheme not followed by "//".
        QTest::newRow("no host") << "http:///in" << false;
        QTest::newRow("scheme only") << "https://" << false;
        QTest::newRow("no slashes") << "https:example.com" << false;
    }
    void urlRule()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        QCOMPARE(IntegrationsHubScreen::isValidWebhookUrl(url), valid);
    }

    void cardsShowEachSubscription()
    {
        auto *screen = openHub();
        QVERIFY(screen);
        // The organisation passed to the constructor goes out as a header on the list request.
        QCOMPARE(server.lastRequest().header("X-Organization-ID"), QByteArray("org-1"));
        const QList<QFrame *> shown = cards(screen);
        QCOMPARE(shown.size(), 2);
        // w2 has no is_active field and is shown as Paused, not Active.
        QVERIFY(labelNamed(shown[0], QStringLiteral("Active")));
        QVERIFY(labelNamed(shown[1], QStringLiteral("Paused")));   // "is_active" absent
        QVERIFY(findByText<QLabel>(shown[0], QString::fromStdString(kFirstUrl)));
        QVERIFY(findByText<QLabel>(shown[0], QStringLiteral("Team channel")));
        QVERIFY(findByText<QLabel>(shown[0], QStringLiteral("kanban.moved")));
        // Only the date part of created_at is shown: 2025-02-03T10:00:00Z becomes "Created:
        // 2025-02-03".
        QVERIFY(findByText<QLabel>(shown[0], QStringLiteral("Created: 2025-02-03")));
        QVERIFY(findByText<QLabel>(shown[1], QStringLiteral("project.updated")));
        QCOMPARE(shown[1]->findChildren<QLabel *>().size(), shown[0]->findChildren<QLabel *>().size() - 2);   // no description
    }

    void emptyMalformedAndFailedLists()
    {
        // An empty array is a successful load. It shows the empty state with its own create
        // button, not the failure text.
        server.on("GET", hooksPath, Response::json(200, body(Json::array())));
        auto *screen = openHub();
        QVERIFY(screen);
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("No webhooks configured")));
        // The empty state's button reads "Create Webhook", unlike the header button "New Webhook"
        // that openCreate uses.
        QVERIFY(clickButton(screen, QStringLiteral("Create Webhook")));
        QDialog *dialog = dialogNamed(QStringLiteral("CreateWebhookDialog"));
        QVERIFY(dialog);
        QVERIFY(clickButton(dialog, QStringLiteral("Cancel")));
        // Cancelling must also clear the screen's createDialog pointer; QTRY_ polls until it does.
        QTRY_VERIFY(!screen->createDialog());
        // The host is closed between scenarios so each one opens a fresh screen against the newly
        // set route.
        host.close();

        // An event name that is not text fails the whole load.
        server.on("GET", hooksPath, Response::json(200, body(Json::array({Json{{"id", "w"}, {"events", {1}}}}))));
        screen = openHub();
        QVERIFY(screen);
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Failed to load integrations")));
        host.close();

        // A non-2xx status gives the same failure text as a malformed body.
        server.on("GET", hooksPath, Response::json(500, R"({"error":"down"})"));
        screen = openHub();
        QVERIFY(screen);
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Failed to load integrations")));
        // The route is swapped before Retry so that the retry's reload returns the two hooks and
        // both cards appear.
        server.on("GET", hooksPath, Response::json(200, body(twoHooks())));
        QVERIFY(clickButton(screen, QStringLiteral("Retry")));
        QTRY_COMPARE(cards(screen).size(), 2);
    }

    void createKeepsTheDialogUntilItCanSend()
    {
        auto *screen = openHub();
        QVERIFY(screen);
        // Held in a QPointer because a successful create closes the dialog and may delete it;
        // later checks allow for both outcomes with !dialog || !dialog->isVisible().
        QPointer<FormDialog> dialog = openCreate(screen);
        QVERIFY(dialog);
        auto *url = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Webhook URL"));
        auto *description = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Description (optional)"));
        auto *secret = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Secret (optional)"));
        QVERIFY(url && description && secret);
        QCOMPARE(url->placeholderText(), QStringLiteral("https://..."));
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        // The dialog offers a fixed set of thirteen event chips.
        QCOMPARE(dialog->findChildren<FilterChip *>().size(), 13);
        // Reads the inline problem label only while it is visible, so a hidden label with stale
        // text counts as no problem.
        auto problem = [&] {
            auto *l = dialog->findChild<QLabel *>(QStringLiteral("CreateWebhookProblem"));
            return l && l->isVisible() ? l->text() : QString();
        };

        // What is missing is said in the dialog, which stays open with everything typed.
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        // With both the URL and the events missing, one message names both.
        QCOMPARE(problem(), QStringLiteral("Enter the webhook URL and select at least one event."));
        QTest::keyClicks(secret, QStringLiteral("  s3cret "));
        // The spaces around the URL are not what makes it invalid: the same spaces around an https
        // URL later are accepted and trimmed before sending. The "httpx" scheme is the fault here.
        QTest::keyClicks(url, QStringLiteral("  httpx://hooks.example.com/in "));
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        // Events are checked before the URL: this URL is invalid, yet only the missing events are
        // named.
        QCOMPARE(problem(), QStringLiteral("Select at least one event."));
        // Chosen in this order; a chip chosen and dropped again is not sent.
        QTest::mouseClick(chip(dialog, QStringLiteral("issue.deleted")), Qt::LeftButton);
        QTest::mouseClick(chip(dialog, QStringLiteral("kanban.moved")), Qt::LeftButton);
        QTest::mouseClick(chip(dialog, QStringLiteral("issue.created")), Qt::LeftButton);
        // This second click on kanban.moved deselects it. Only issue.deleted and issue.created
        // stay chosen, in that order.
        QTest::mouseClick(chip(dialog, QStringLiteral("kanban.moved")), Qt::LeftButton);
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        const QString badUrl = QStringLiteral("Please enter a valid URL starting with http:// or https://");
        QCOMPARE(problem(), badUrl);
        // An invalid URL is reported twice, inline in the dialog and in a snackbar.
        QTRY_COMPARE(snackText(screen), badUrl);
        QVERIFY(dialog->isVisible());
        // No validation failure sends anything to the server.
        QCOMPARE(server.count("POST", hooksPath), 0);
        // The field keeps its spaces; trimming applies only to the value sent, which is "s3cret"
        // below.
        QCOMPARE(secret->text(), QStringLiteral("  s3cret "));

        // A refusal keeps the dialog and its input.
        url->setText(QStringLiteral(" https://hooks.example.com/in "));
        // The next POST to the hooks path is answered with a 400 refusal carrying an error
        // message.
        server.enqueue("POST", hooksPath, Response::json(400, R"({"error":"Webhooks may not be sent there"})"));
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        // The server's error text is shown after the prefix "Failed: Exception: ".
        QTRY_COMPARE(snackText(screen), QStringLiteral("Failed: Exception: Webhooks may not be sent there"));
        // The dialog is busy while the request is out; it must be idle again before its state is
        // checked.
        QTRY_VERIFY(!dialog->isBusy());
        QVERIFY(dialog->isVisible() && problem().isEmpty());
        // The body sent holds the trimmed URL and secret, the events in the order they were first
        // chosen, and the empty description as "".
        const Json sent = parseJson(server.requests("POST", hooksPath).last().body);
        QCOMPARE(sent, (Json{{"url", "https://hooks.example.com/in"},
                             {"events", {"issue.deleted", "issue.created"}},
                             {"description", ""},
                             {"secret", "s3cret"}}));

        // A blank secret is no secret; success closes the dialog and loads the list again.
        secret->setText(QStringLiteral("   "));
        description->setText(QStringLiteral(" Deploys "));
        server.enqueue("POST", hooksPath, Response::json(201, body(twoHooks()[0])));
        QVERIFY(clickButton(dialog, QStringLiteral("Create")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Webhook created successfully"));
        // Success triggers a second list load, so this slot counts two GETs.
        QTRY_COMPARE(server.count("GET", hooksPath), 2);
        QVERIFY(!dialog || !dialog->isVisible());
        const Json second = parseJson(server.requests("POST", hooksPath).last().body);
        QVERIFY(!second.contains("secret"));
        QCOMPARE(second["description"], Json("Deploys"));

        // A new dialog starts empty.
        dialog = openCreate(screen);
        QVERIFY(dialog);
        QVERIFY(findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Webhook URL"))->text().isEmpty());
        QVERIFY(!chip(dialog, QStringLiteral("issue.created"))->isChecked());
    }

    void deleteAsksFirst()
    {
        auto *screen = openHub();
        QVERIFY(screen);
        // Deletion targets the hook's id under the webhooks path, ending in a slash.
        const QString deletePath = hooksPath + QStringLiteral("w1/");
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("Delete")));
        QDialog *ask = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(ask);
        QVERIFY(findByText<QLabel>(ask, QStringLiteral("Are you sure you want to delete this webhook?")));
        // Cancelling the confirmation sends no DELETE.
        QVERIFY(clickButton(ask, QStringLiteral("Cancel")));
        QTRY_VERIFY(!ask->isVisible());
        QCOMPARE(server.count("DELETE", deletePath), 0);

        server.enqueue("DELETE", deletePath, Response::json(403, R"({"error":"Not allowed"})"));
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("Delete")));
        QVERIFY(clickButton(dialogNamed(QStringLiteral("AdaptiveConfirmDialog")), QStringLiteral("Delete")));
        // A failed DELETE reports "Delete failed", the status code and the raw response body. The
        // list is not reloaded, so only the first GET has been made.
        QTRY_COMPARE(snackText(screen), QStringLiteral("Failed: Exception: Delete failed (403): {\"error\":\"Not allowed\"}"));
        QCOMPARE(server.count("GET", hooksPath), 1);

        server.enqueue("DELETE", deletePath, Response::empty(204));
        // Waits for the earlier confirmation to be gone, so that dialogNamed finds the new one
        // rather than the old.
        QTRY_VERIFY(!dialogNamed(QStringLiteral("AdaptiveConfirmDialog"), 0));
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("Delete")));
        QVERIFY(clickButton(dialogNamed(QStringLiteral("AdaptiveConfirmDialog")), QStringLiteral("Delete")));
        QTRY_COMPARE(snackText(screen), QStringLiteral("Webhook deleted"));
        QTRY_COMPARE(server.count("GET", hooksPath), 2);
        // Both confirmed attempts went to the same path: the first refused with 403, the second
        // accepted with 204.
        QCOMPARE(server.count("DELETE", deletePath), 2);
    }

    void deliveryLog()
    {
        auto *screen = openHub();
        QVERIFY(screen);
        // Deliveries are fetched per hook, under that hook's id.
        const QString path = hooksPath + QStringLiteral("w1/deliveries/");
        // Three records: a success, a failure without created_at, and an unknown status "queued"
        // with a null code and no attempt_count.
        server.on("GET", path,
                  Response::json(200, body(Json::array(
                                          {Json{{"id", "d1"}, {"event_type", "issue.created"}, {"status", "success"},
                                                {"response_status_code", 200}, {"attempt_count", 1},
                                                {"created_at", "2025-02-04T09:00:00Z"}, {"delivered_at", "2025-02-04T09:00:01Z"}},
                                           Json{{"id", "d2"}, {"event_type", "kanban.moved"}, {"status", "failed"},
                                                {"response_status_code", 500}, {"attempt_count", 5},
                                                {"error_message", "The receiver answered HTTP 500"}},
                                           Json{{"id", "d3"}, {"event_type", "issue.created"}, {"status", "queued"},
                                                {"response_status_code", nullptr}, {"created_at", "2025-02-05T07:00:00Z"}}}))));
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("View deliveries")));
        QDialog *log = dialogNamed(QStringLiteral("WebhookDeliveriesDialog"));
        QVERIFY(log);
        QCOMPARE(log->windowTitle(), QStringLiteral("Deliveries - ") + QString::fromStdString(kFirstUrl));
        // A null response code is shown as "-", and a missing attempt_count as 0.
        QCOMPARE(labelTexts(log, QStringLiteral("DeliverySummary")),
                 QStringList({"Status: success | Code: 200 | Attempts: 1", "Status: failed | Code: 500 | Attempts: 5",
                              "Status: queued | Code: - | Attempts: 0"}));
        QVERIFY(labelNamed(log, QStringLiteral("Succeeded")) && labelNamed(log, QStringLiteral("Failed")));
        QVERIFY(labelNamed(log, QStringLiteral("Pending")));   // any other status
        // The date of d3's created_at is shown without its time.
        QVERIFY(findByText<QLabel>(log, QStringLiteral("2025-02-05")));
        QVERIFY(clickButton(log, QStringLiteral("Close")));
        QTRY_VERIFY(!dialogNamed(QStringLiteral("WebhookDeliveriesDialog"), 0));

        server.on("GET", path, Response::json(200, body(Json::array())));
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("View deliveries")));
        log = dialogNamed(QStringLiteral("WebhookDeliveriesDialog"));
        // An empty delivery list opens the dialog with a "No deliveries" text, not an error.
        QVERIFY(log && findByText<QLabel>(log, QStringLiteral("No deliveries")));
        QVERIFY(clickButton(log, QStringLiteral("Close")));
        QTRY_VERIFY(!dialogNamed(QStringLiteral("WebhookDeliveriesDialog"), 0));

        // A failed delivery load still opens the dialog and shows the failure inside it.
        server.on("GET", path, Response::json(500, R"({"error":"down"})"));
        QVERIFY(clickNamed(cards(screen)[0], QStringLiteral("View deliveries")));
        log = dialogNamed(QStringLiteral("WebhookDeliveriesDialog"));
        QVERIFY(log && findByText<QLabel>(log, QStringLiteral("Failed to load deliveries")));
        QVERIFY(clickButton(log, QStringLiteral("Close")));
    }
};

VELMORA_TEST_MAIN(TestIntegrations)
#include "tst_integrations.moc"
