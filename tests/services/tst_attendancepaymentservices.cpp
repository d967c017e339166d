// The attendance and payment records, AttendanceService and PaymentService against a real loopback
// HTTP server: reading rules, paths and queries, bodies, the receipt's multipart request.
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AuthService.h"
#include "core/Errors.h"
#include "models/Attendance.h"
#include "models/Payment.h"
#include "services/AttendanceService.h"
#include "services/PaymentService.h"

namespace {
// Both services are built with this organization, and the requests are checked for it as
// X-Organization-ID.
const QString org = QStringLiteral("org-1");

// Parses the JSON text, renders it with the given reader, and maps FormatError to "format", so one
// data column can hold either outcome. Any other exception propagates.
template<typename Read>
QString readOrFormat(const QByteArray &json, Read read)
{
    try {
        return read(parseJson(json));
    } catch (const FormatError &) {
        return QStringLiteral("format");
    }
}
} // namespace

class TestAttendancePayments : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    QString base;

    // Every service built here shares the token store through AuthService and uses org-1.
    AuthService auth() const { return AuthService(base); }
    AttendanceService attendance() const { return AttendanceService(base, auth(), org); }
    PaymentService payments() const { return PaymentService(base, auth(), org); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(server.listen());
        base = server.baseUrl() + QStringLiteral("/api/v1");
    }

    // Runs before every test function, restoring the token that later requests send as "Bearer
    // tok-123".
    void init()
    {
        server.clearRoutes();
        server.clearRequests();
        QVERIFY(runTask(auth().saveToken(QStringLiteral("tok-123"))).ok());
    }

    // Attendance reading. A missing status defaults to "present". Missing or null optional members
    // become nullopt. Members of the wrong type throw FormatError rather than falling back to a
    // default.
    void attendanceRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full") << QByteArray(R"({"id":"a1","user":"u1","user_name":"Ada","user_email":"a@x","date":"2025-03-05",
            "status":"late","check_in_time":"09:41:00","check_out_time":"18:00:00","notes":"Bus","created_at":"x","updated_at":"y"})")
                              << "Ada|2025-03-05|late|09:41:00|18:00:00|Bus";
        // From "{}" the user name and date read as empty strings, hence the two empty fields
        // before "present".
        QTest::newRow("defaults: present, nulls") << QByteArray("{}") << "||present|-|-|-";
        QTest::newRow("null check-in") << QByteArray(R"({"check_in_time":null})") << "||present|-|-|-";
        QTest::newRow("status of another type") << QByteArray(R"({"status":1})") << "format";
        QTest::newRow("id of another type") << QByteArray(R"({"id":5})") << "format";
        QTest::newRow("e-mail of another type") << QByteArray(R"({"user_email":false})") << "format";
    }
    void attendanceRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const QString got = readOrFormat(json, [](const Json &j) {
            const Attendance a = Attendance::fromJson(j);
            const QString dash = QStringLiteral("-");
            // The render order is name, date, status, check-in, check-out, notes, with "-" for
            // each absent optional.
            return QStringList{a.userName, a.date, a.status, a.checkInTime.value_or(dash), a.checkOutTime.value_or(dash),
                               a.notes.value_or(dash)}
                .join(QLatin1Char('|'));
        });
        QCOMPARE(got, expected);
    }

    // Payment reading. The amount may be text or a number. Unparsable, missing or null amounts
    // give 0. The currency defaults to USD and the status to pending.
    void paymentRecord_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("amount as text") << QByteArray(R"({"amount":"12.5"})") << "12.5|USD|pending|-|-";
        QTest::newRow("amount as number") << QByteArray(R"({"amount":12.5})") << "12.5|USD|pending|-|-";
        // An unparsable amount is lenient and gives 0, whereas a wrong-typed string member such as
        // category is a format error.
        QTest::newRow("amount not a number") << QByteArray(R"({"amount":"abc"})") << "0|USD|pending|-|-";
        QTest::newRow("amount missing") << QByteArray(R"({})") << "0|USD|pending|-|-";
        QTest::newRow("amount null") << QByteArray(R"({"amount":null})") << "0|USD|pending|-|-";
        // "99.90" renders as 99.9 because QString::number drops trailing zeros.
        QTest::newRow("every member")
            << QByteArray(R"({"id":"p1","title":"Hotel","description":"d","amount":"99.90","currency":"EUR","category":"c1",
               "category_name":"Travel","status":"paid","payment_date":"2025-03-05","receipt_url":"/files/f/","created_by":"u",
               "created_by_name":"Ada","approved_by":"u2","approved_by_name":"Grace","created_at":"x","updated_at":"y"})")
            << "99.9|EUR|paid|Travel|Grace";
        QTest::newRow("category of another type") << QByteArray(R"({"category":3})") << "format";
        QTest::newRow("receipt of another type") << QByteArray(R"({"receipt_url":true})") << "format";
    }
    void paymentRecord()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const QString got = readOrFormat(json, [](const Json &j) {
            const Payment p = Payment::fromJson(j);
            const QString dash = QStringLiteral("-");
            return QStringList{QString::number(p.amount), p.currency, p.status, p.categoryName.value_or(dash),
                               p.approvedByName.value_or(dash)}
                .join(QLatin1Char('|'));
        });
        QCOMPARE(got, expected);
    }

    void summaryRecord()
    {
        // Summary amounts follow the same lenient number rule: "10.5" gives 10.5, 3 gives 3.0 and
        // "x" gives 0.
        const PaymentSummary s = PaymentSummary::fromJson(parseJson(R"({"total_amount":"10.5","pending_amount":3,"paid_amount":"x"})"));
        QCOMPARE(s.totalAmount, 10.5);
        QCOMPARE(s.pendingAmount, 3.0);
        QCOMPARE(s.paidAmount, 0.0);
        // by_category must hold objects: a list of numbers and a bare number both throw
        // FormatError.
        QCOMPARE(readOrFormat(R"({"by_category":[1]})", [](const Json &j) { PaymentSummary::fromJson(j); return QString(); }),
                 QStringLiteral("format"));
        QCOMPARE(readOrFormat(R"({"by_category":5})", [](const Json &j) { PaymentSummary::fromJson(j); return QString(); }),
                 QStringLiteral("format"));
    }

    // money always uses "$" with two decimals. moneyIn uses the currency's own sign when it has
    // one, and otherwise appends the code after the amount.
    void moneyDisplay_data()
    {
        QTest::addColumn<double>("amount");
        QTest::addColumn<QString>("currency");
        QTest::addColumn<QString>("dollars");
        QTest::addColumn<QString>("own");
        QTest::newRow("usd") << 12.5 << "USD" << "$12.50" << "$12.50";
        QTest::newRow("euro uses its own sign") << 12.5 << "EUR" << "$12.50" << QStringLiteral("\u20AC12.50");
        QTest::newRow("code without a sign") << 7.0 << "CHF" << "$7.00" << "7.00 CHF";
        // No thousands separator is inserted and two decimals are kept, giving $1234567.00.
        QTest::newRow("no grouping, rounding") << 1234567.005 << "USD" << "$1234567.00" << "$1234567.00";
        // The minus sign follows the currency sign, as in "$-3.00".
        QTest::newRow("negative") << -3.0 << "GBP" << "$-3.00" << QStringLiteral("\u00A3-3.00");
    }
    void moneyDisplay()
    {
        QFETCH(double, amount);
        QFETCH(QString, currency);
        QFETCH(QString, dollars);
        QFETCH(QString, own);
        QCOMPARE(payment_display::money(amount), dollars);
        QCOMPARE(payment_display::moneyIn(amount, currency), own);
    }

    void attendanceRequests()
    {
        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":[{"user_name":"Ada","status":"half_day"}]})"));
        // The month is sent as the query "month=2025-03", and the records come from a list under
        // "data".
        auto list = runTask(attendance().getAttendance(QStringLiteral("2025-03")));
        QVERIFY(list.ok());
        QCOMPARE(list.value->size(), 1);
        QCOMPARE(list.value->at(0).status, QStringLiteral("half_day"));
        QCOMPARE(server.requests().last().rawQuery, QStringLiteral("month=2025-03"));
        QCOMPARE(server.requests().last().header("X-Organization-ID"), QByteArray("org-1"));

        server.on("POST", "/api/v1/attendance/check-in/", Response::json(201, R"({"data":{}})"));
        QVERIFY(runTask(attendance().checkIn()).ok());
        // checkIn sends an empty JSON object as its body, and a 201 counts as success.
        QCOMPARE(server.requests().last().body, QByteArray("{}"));
        server.on("POST", "/api/v1/attendance/check-out/", Response::json(400, R"({"error":"You have not checked in today"})"));
        auto out = runTask(attendance().checkOut());
        // checkOut errors take their message from the "error" member.
        QCOMPARE(out.errorText, QStringLiteral("Exception: You have not checked in today"));

        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":{"rows":[]}})"));
        // A "data" object where a list is expected is a format error.
        QVERIFY(runTask(attendance().getAttendance(QStringLiteral("2025-03"))).formatError);
    }

    void paymentRequests()
    {
        server.on("GET", "/api/v1/payments/", Response::json(200, R"({"data":[{"id":"p1","amount":"1"}]})"));
        QVERIFY(runTask(payments().getPayments()).ok());
        // Without a status filter no query string is sent.
        QCOMPARE(server.requests().last().rawQuery, QString());
        QVERIFY(runTask(payments().getPayments(QStringLiteral("paid"))).ok());
        QCOMPARE(server.requests().last().rawQuery, QStringLiteral("status=paid"));

        server.on("POST", "/api/v1/payments/", Response::json(201, R"({"data":{"id":"new","amount":"12.50"}})"));
        Json body = Json::object();
        body["title"] = "Lunch";
        body["amount"] = "12.50";
        auto created = runTask(payments().createPayment(body));
        QVERIFY(created.ok());
        QCOMPARE(created.value->id, QStringLiteral("new"));
        // The body keeps the caller's member order.
        QCOMPARE(server.requests().last().body, QByteArray(R"({"title":"Lunch","amount":"12.50"})"));
        server.on("POST", "/api/v1/payments/", Response::empty(201));
        // An empty 201 fails createPayment, because it must return a record.
        QVERIFY(runTask(payments().createPayment(body)).failed());

        server.on("DELETE", "/api/v1/payments/p1/", Response::empty(204));
        QVERIFY(runTask(payments().deletePayment(QStringLiteral("p1"))).ok());
        server.on("DELETE", "/api/v1/payments/p1/", Response::json(403, R"({"error":"no"})"));
        // deletePayment reuses the DELETE failure text with the status and the raw body.
        QCOMPARE(runTask(payments().deletePayment(QStringLiteral("p1"))).errorText,
                 QStringLiteral("Exception: Delete failed (403): {\"error\":\"no\"}"));
    }

    void receiptUpload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("scan.pdf"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 receipt");
        f.close();

        server.on("POST", "/api/v1/payments/p1/receipt/",
                  Response::json(200, R"({"data":{"id":"p1","receipt_url":"/files/r/"}})"));
        auto up = runTask(payments().uploadReceipt(QStringLiteral("p1"), path));
        QVERIFY(up.ok());
        // The returned record carries the receipt URL from the response.
        QVERIFY(up.value->receiptUrl.has_value());
        const RecordedRequest r = server.requests().last();
        QCOMPARE(r.parts.size(), 1);
        QCOMPARE(r.parts[0].name, QByteArray("receipt"));
        QCOMPARE(r.parts[0].fileName, QByteArray("scan.pdf"));
        QCOMPARE(r.parts[0].data, QByteArray("%PDF-1.4 receipt"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-123"));
        // Unlike the avatar upload, the receipt upload carries the organization header.
        QCOMPARE(r.header("X-Organization-ID"), QByteArray("org-1"));
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data"));

        // Anything but 200 is the one fixed message; a 401 does not end the session here.
        for (int status : {201, 401, 413}) {
            server.on("POST", "/api/v1/payments/p1/receipt/", Response::json(status, R"({"data":{"id":"p1"}})"));
            QCOMPARE(runTask(payments().uploadReceipt(QStringLiteral("p1"), path)).errorText,
                     QStringLiteral("Exception: Failed to upload receipt"));
        }
        QVERIFY(runTask(auth().getToken()).value.value_or(std::nullopt).has_value());
        // A 200 without a "data" member is a format error.
        server.on("POST", "/api/v1/payments/p1/receipt/", Response::json(200, R"({"id":"p1"})"));
        QVERIFY(runTask(payments().uploadReceipt(QStringLiteral("p1"), path)).formatError);
    }
};

VELMORA_TEST_MAIN(TestAttendancePayments)
#include "tst_attendancepaymentservices.moc"
