// Webhooks from end to end: the owner subscribes a receiver that this test runs on loopback through
// the Integrations screen of the real client, the demo member creates and changes an issue through
// the REST API, and the receiver gets one signed POST, which the delivery log lists as a success; a
// receiver that answers 500 is retried until its delivery reads "failed". The steps share one
// server and one running client, in order.
#include <QLabel>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/integrations/IntegrationsHubScreen.h"
#include "widgets/AppSidebar.h"
#include "widgets/FilterChip.h"
#include "widgets/FormDialog.h"
#include "widgets/SidebarNavItem.h"
#include "widgets/SnackBar.h"

using namespace e2e;

namespace {
// The seeded accounts: the owner subscribes through the client's screens, the member makes the
// issue changes over REST.
const QString kOwner = QStringLiteral("owner@example.com");
const QString kMember = QStringLiteral("member@example.com");
// Typed into the first webhook's form; the test recomputes the signature with it.
const QString kSecret = QStringLiteral("e2e-signing-secret");

class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

// Empty when j is not an object, lacks the key or holds no string there, so a missing field fails
// a comparison instead of throwing from get.
QString text(const Json &j, const char *key)
{
    return j.is_object() && j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}
} // namespace

class TestWebhooksE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    TestHttpServer receiver;
    std::unique_ptr<VelmoraAppState> app;
    // REST clients filled in signInAndOpenIntegrations: the owner's reuses the token the client
    // stored at sign-in, the member's signs in on its own.
    Rest owner;
    Rest member;
    QString projectId;
    // Set by the first webhook slot; the failing-receiver slot renames this issue to raise
    // issue.updated.
    QString issueId;

    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    DesktopShell *shell() const { return nav() ? qobject_cast<DesktopShell *>(nav()->currentPage()) : nullptr; }
    // Each lookup checks the one before, so hub() is nullptr until the shell shows the
    // Integrations screen.
    IntegrationsHubScreen *hub() const { return shell() ? qobject_cast<IntegrationsHubScreen *>(shell()->content()) : nullptr; }

    // Through the screen: "New Webhook", the address, the secret and one event, then "Create".
    bool subscribe(const QString &url, const QString &event, const QString &secret)
    {
        // Every step that fails returns false rather than asserting, so the caller's QVERIFY
        // reports it.
        QAbstractButton *create = shownButton(hub(), QStringLiteral("New Webhook"));
        if (!create)
            return false;
        QTest::mouseClick(create, Qt::LeftButton);
        FormDialog *dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = qobject_cast<FormDialog *>(shownDialog(QStringLiteral("CreateWebhookDialog")))); }, kWait))
            return false;
        QTest::keyClicks(findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Webhook URL")), url);
        QTest::keyClicks(findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Description (optional)")), QStringLiteral("E2E"));
        if (!secret.isEmpty())
            QTest::keyClicks(findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Secret (optional)")), secret);
        // The event chip is found by its accessible name, the event itself, e.g. "issue.created".
        QTest::mouseClick(findByAccessibleName<FilterChip>(dialog, event), Qt::LeftButton);
        // Counted before Create; success is the list reloaded with exactly one hook more and
        // loading over.
        const int before = int(hub()->webhooks().size());
        QTest::mouseClick(shownButton(dialog, QStringLiteral("Create")), Qt::LeftButton);
        return QTest::qWaitFor([&] { return hub() && !hub()->isLoading() && hub()->webhooks().size() == before + 1; }, kWait);
    }

    // Exact URL match, empty when no listed hook has it; each hook here uses its own path.
    QString hookIdFor(const QString &url) const
    {
        for (const WebhookSubscription &w : hub()->webhooks())
            if (w.url == url)
                return w.id;
        return {};
    }

    // Waits (on the server) until the hook's only delivery is no longer pending.
    Json settledDelivery(const QString &hookId)
    {
        // Polls the deliveries endpoint as the owner on every qWaitFor tick; if kWait passes first
        // the result stays null and the caller's status check fails.
        Json found;
        (void)QTest::qWaitFor(
            [&] {
                const Json list = owner.data("GET", QStringLiteral("/integrations/webhooks/%1/deliveries/").arg(hookId));
                // More than one delivery never counts, as each hook here should get exactly one
                // for its event; a pending one keeps the poll going.
                if (list.is_array() && list.size() == 1 && text(list[0], "status") != QLatin1String("pending"))
                    found = list[0];
                return !found.is_null();
            },
            kWait);
        return found;
    }

    // Opens the delivery log of the card showing `url` and reads its summary lines.
    QStringList deliveryLog(const QString &url)
    {
        // Only the card whose label shows url is opened; if its log dialog never shows, the lines
        // read so far are returned.
        QStringList lines;
        for (QFrame *card : hub()->findChildren<QFrame *>(QStringLiteral("WebhookCard"))) {
            if (!findByText<QLabel>(card, url))
                continue;
            QTest::mouseClick(shownButton(card, QStringLiteral("View deliveries")), Qt::LeftButton);
            QDialog *log = nullptr;
            if (!QTest::qWaitFor([&] { return (log = shownDialog(QStringLiteral("WebhookDeliveriesDialog"))); }, kWait))
                return lines;
            for (QLabel *l : log->findChildren<QLabel *>(QStringLiteral("DeliverySummary")))
                lines << l->text();
            // The log is closed and its disappearance awaited, so a later lookup by the same
            // object name cannot find this dialog.
            QTest::mouseClick(shownButton(log, QStringLiteral("Close")), Qt::LeftButton);
            (void)QTest::qWaitFor([&] { return !shownDialog(QStringLiteral("WebhookDeliveriesDialog")); }, kWait);
        }
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The receiver listens before the server starts; --webhook-attempts 3 is the number of
        // POSTs and the "Attempts: 3" the failing slot expects.
        QVERIFY(receiver.listen());
        QVERIFY2(server.start({QStringLiteral("--allow-private-webhooks"), QStringLiteral("--webhook-retry-ms"),
                               QStringLiteral("100"), QStringLiteral("--webhook-attempts"), QStringLiteral("3")}),
                 qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        AppSettings::instance().resetToDefaults();
    }

    void cleanupTestCase()
    {
        closeClient(app);
        server.stop();
        receiver.stop();
    }

    // Signs in as the owner through the screens, builds both REST clients for the shell's current
    // workspace and opens Integrations, which must start with no webhooks.
    void signInAndOpenIntegrations()
    {
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(nav(), kOwner, QString::fromLatin1(ServerProcess::otpCode)));
        const QString orgId = shell()->currentOrganization()->id;
        // Read back from the client's store after the screens signed in, so owner acts in the same
        // session as the client.
        const QString token = runTask(AuthService(server.apiBaseUrl()).getToken()).value.value_or(std::nullopt).value_or(QString());
        owner = Rest{server.apiBaseUrl(), token, orgId};
        member = Rest{server.apiBaseUrl(), Rest::signIn(server.apiBaseUrl(), kMember, QString::fromLatin1(ServerProcess::otpCode)), orgId};
        QVERIFY(!owner.token.isEmpty() && !member.token.isEmpty());
        const Json projects = member.data("GET", QStringLiteral("/projects/"));
        QVERIFY(projects.is_array() && !projects.empty());
        projectId = text(projects[0], "id");

        auto *item = findByAccessibleName<SidebarNavItem>(shell()->sidebar(), QStringLiteral("Integrations"));
        QVERIFY(item && item->isVisible());
        QTest::mouseClick(item, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(hub() && hub()->isVisible() && !hub()->isLoading(), kWait);
        QVERIFY(hub()->webhooks().isEmpty());
        QVERIFY(findByText<QLabel>(hub(), QStringLiteral("No webhooks configured")));
    }

    void aNewIssueArrivesSignedAndIsListedAsDelivered()
    {
        QVERIFY2(hub(), "needs the Integrations screen");
        // The receiver answers 200 on this path, so the delivery succeeds at the first attempt.
        receiver.on("POST", QStringLiteral("/hooks/issues"), Response::json(200, "{}"));
        const QString url = receiver.baseUrl() + QStringLiteral("/hooks/issues");
        QVERIFY(subscribe(url, QStringLiteral("issue.created"), kSecret));
        QTRY_COMPARE_WITH_TIMEOUT(SnackBar::current(hub()) ? SnackBar::current(hub())->text() : QString(),
                                  QStringLiteral("Webhook created successfully"), kWait);
        const QString hookId = hookIdFor(url);
        QVERIFY(!hookId.isEmpty());

        const Json issue = member.data("POST", QStringLiteral("/projects/%1/issues/").arg(projectId),
                                       Json{{"title", "Webhook smoke test"}});
        issueId = text(issue, "id");
        QVERIFY(!issueId.isEmpty());
        // After the first request a further 500 ms lets a duplicate delivery arrive, so the count
        // of exactly one means one POST.
        QVERIFY(receiver.waitForRequests(1, kWait));
        QTest::qWait(500);
        QCOMPARE(receiver.count("POST", QStringLiteral("/hooks/issues")), 1);

        const RecordedRequest got = receiver.lastRequest();
        const QByteArray timestamp = got.header("X-Velmora-Timestamp");
        // The expected header is "sha256=" and the lowercase hex HMAC-SHA256, keyed with kSecret,
        // of the timestamp header, a dot and the raw body.
        const QByteArray signature =
            "sha256=" + QMessageAuthenticationCode::hash(timestamp + "." + got.body, kSecret.toUtf8(), QCryptographicHash::Sha256).toHex();
        QCOMPARE(got.header("X-Velmora-Signature"), signature);
        QCOMPARE(got.header("X-Velmora-Event"), QByteArray("issue.created"));
        Json payload = parseJson(got.body);
        QCOMPARE(text(payload, "event"), QStringLiteral("issue.created"));
        // The payload names the owner's workspace although the member made the change.
        QCOMPARE(text(payload, "workspace_id"), owner.organizationId);
        QCOMPARE(text(payload["data"]["issue"], "id"), issueId);

        // The server must report success before the log is opened, so the dialog shows a settled
        // line: code 200 at one attempt.
        const Json delivery = settledDelivery(hookId);
        QCOMPARE(text(delivery, "status"), QStringLiteral("success"));
        QCOMPARE(deliveryLog(url), QStringList({"Status: success | Code: 200 | Attempts: 1"}));
    }

    void aFailingReceiverEndsFailedAfterRetries()
    {
        // Needs issueId from the previous slot, as slots run in declaration order.
        QVERIFY2(hub() && !issueId.isEmpty(), "needs the first webhook and its issue");
        receiver.on("POST", QStringLiteral("/hooks/broken"), Response::text(500, "down"));
        const QString url = receiver.baseUrl() + QStringLiteral("/hooks/broken");
        QVERIFY(subscribe(url, QStringLiteral("issue.updated"), QString()));
        const QString hookId = hookIdFor(url);
        QVERIFY(!hookId.isEmpty());
        // Renaming the issue raises issue.updated for the new hook.
        QCOMPARE(member.call("PATCH", QStringLiteral("/issues/%1/").arg(issueId), Json{{"title", "Renamed"}}).status, 200);

        const Json delivery = settledDelivery(hookId);
        QCOMPARE(text(delivery, "status"), QStringLiteral("failed"));
        // Three POSTs, each answered 500, match --webhook-attempts 3 from initTestCase.
        QCOMPARE(receiver.count("POST", QStringLiteral("/hooks/broken")), 3);
        QCOMPARE(deliveryLog(url), QStringList({"Status: failed | Code: 500 | Attempts: 3"}));
        // The first receiver wanted only new issues.
        QCOMPARE(receiver.count("POST", QStringLiteral("/hooks/issues")), 1);
    }
};

VELMORA_TEST_MAIN(TestWebhooksE2e)
#include "tst_webhooks_e2e.moc"
