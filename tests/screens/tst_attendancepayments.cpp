// The attendance dashboard, the payment list and the payment creation page, with their real
// services talking to a scripted loopback server.
#include <QCalendarWidget>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "SectionTestSupport.h"
#include "core/Async.h"
#include "platform/Platform.h"
#include "screens/attendance/AttendanceDashboardScreen.h"
#include "screens/payments/CreatePaymentScreen.h"
#include "screens/payments/PaymentList.h"
#include "screens/payments/PaymentListScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/DatePickerDialog.h"
#include "widgets/ErrorBlock.h"
#include "widgets/EmptyState.h"
#include "widgets/StatusBadge.h"

using namespace section_test;

namespace {
// Stands in for the platform file dialog. It records the name filters it was asked with and
// returns whatever answer holds; an empty answer plays a cancelled dialog.
class FakeFilePicker : public FilePicker
{
public:
    // Set before clicking the receipt button; reset() makes the next pick a cancel.
    std::optional<QString> answer;
    // The filters from the most recent pickFile call.
    QStringList filters;

    QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString, QStringList nameFilters) override
    {
        filters = nameFilters;
        co_return answer;
    }
};

// p1 has a string amount, a EUR currency, a category and a receipt. p2 has a numeric amount, no
// currency, a null category and an uncommon status, so each row exercises different fallbacks.
const QByteArray kPayments = R"({"data":[
 {"id":"p1","title":"Hotel","amount":"612.4","currency":"EUR","category_name":"Travel","status":"approved","payment_date":"2025-03-10","receipt_url":"/files/f/","created_by_name":"Grace","approved_by_name":"Ada"},
 {"id":"p2","title":"Lunch","amount":12.5,"category_name":null,"status":"on_hold","payment_date":"2025-02-20","created_by_name":"Ada"}]})";
// A single rejected payment, used as the answer to the filtered request.
const QByteArray kRejected = R"({"data":[{"id":"p3","title":"Desk","amount":"649","status":"rejected"}]})";
// The totals as strings; the list shows them with a "$" prefix and two decimals.
const QByteArray kSummary = R"({"data":{"total_amount":"1273.90","pending_amount":"0","approved_amount":"612.40","paid_amount":"12.50"}})";

// Counts by method and path only, so requests that differ only in their query are counted
// together.
int countRequests(const TestHttpServer &server, const QByteArray &method, const QString &path)
{
    int n = 0;
    for (const RecordedRequest &r : server.requests())
        n += r.method == method && r.path == path ? 1 : 0;
    return n;
}

// Texts of the four summary labels in screen order: total, pending, approved, paid.
QStringList summaryValues(QWidget *screen) { return labelTexts(screen, QStringLiteral("PaymentSummaryValue")); }
} // namespace

// Drives the attendance dashboard and the payment screens through their real services. The server
// answers are scripted per test, and the file picker is replaced in init.
class TestAttendancePaymentScreens : public QObject
{
    Q_OBJECT

    TestHttpServer server;
    Host host;
    // Points into the picker the Platform registry owns after registration; init replaces it
    // before every test.
    FakeFilePicker *picker = nullptr;
    // Holds the receipt files the tests write; they are deleted with the directory.
    QTemporaryDir files;

    // Writes the bytes to a file of that name in the temporary directory and returns its path. The
    // open and write results are not checked.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

private Q_SLOTS:
    // The server and the temporary directory are set up once and shared by every test.
    void initTestCase() { QVERIFY(server.listen() && files.isValid()); }

    void init()
    {
        QVERIFY(useFreshServer(server));
        // A new fake for each test, so an answer or filters left by one test cannot reach the
        // next.
        auto fake = std::make_unique<FakeFilePicker>();
        picker = fake.get();
        Platform::registerFilePicker(std::move(fake));
    }

    void cleanup() { host.close(); }

    // --- Attendance ------------------------------------------------------------------------

    void months_data()
    {
        // Each row gives a "yyyy-MM" month, its display text, and the months one step back and one
        // step forward.
        QTest::addColumn<QString>("month");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("next");
        QTest::newRow("march") << "2025-03" << "Mar 2025" << "2025-02" << "2025-04";
        // Shifting crosses the year boundary: 2025-01 back gives 2024-12, and 2024-12 forward
        // gives 2025-01.
        QTest::newRow("january wraps back") << "2025-01" << "Jan 2025" << "2024-12" << "2025-02";
        QTest::newRow("december wraps on") << "2024-12" << "Dec 2024" << "2024-11" << "2025-01";
        // A month outside 1..12, a missing month part or a non-numeric month is returned unchanged
        // by both functions.
        QTest::newRow("month out of range") << "2025-13" << "2025-13" << "2025-13" << "2025-13";
        QTest::newRow("no month part") << "2025" << "2025" << "2025" << "2025";
        QTest::newRow("month not a number") << "2025-ab" << "2025-ab" << "2025-ab" << "2025-ab";
    }
    void months()
    {
        QFETCH(QString, month);
        QFETCH(QString, shown);
        QFETCH(QString, previous);
        QFETCH(QString, next);
        QCOMPARE(AttendanceDashboardScreen::_formatMonthDisplay(month), shown);
        QCOMPARE(AttendanceDashboardScreen::_shiftMonth(month, -1), previous);
        QCOMPARE(AttendanceDashboardScreen::_shiftMonth(month, 1), next);
    }

    void attendanceShowsMonthCountsAndTable()
    {
        // Ada has no status yet is counted and badged as present. Max is a half day with a null
        // check-in, and Eve's status is unknown, so it is shown as it stands.
        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":[
            {"user_name":"Ada","date":"2025-03-03","check_in_time":"09:00:00"},
            {"user_name":"Max","date":"2025-03-03","status":"half_day","check_in_time":null},
            {"user_name":"Eve","date":"2025-03-02","status":"sabbatical"}]})"));
        auto *screen = host.openLoaded(new AttendanceDashboardScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        const QDate today = QDate::currentDate();
        // The screen starts on the current month and sends it as the month query of its first
        // request.
        const QString month = AttendanceDashboardScreen::monthText(today.year(), today.month());
        QCOMPARE(screen->selectedMonth(), month);
        QCOMPARE(server.requests().last().query.queryItemValue(QStringLiteral("month")), month);

        const QStringList counts = labelTexts(screen, QStringLiteral("AttendanceCountText"));
        // There are five count labels, and the present count is 1, from Ada alone.
        QCOMPARE(counts.size(), 5);
        QVERIFY2(counts[0].contains(QLatin1String("Present: </span><span style=\"font-weight:600\">1<")), qPrintable(counts[0]));
        QVERIFY(counts[4].contains(QLatin1String(">3<")));   // Total: half day and unknown count only here
        QCOMPARE(labelTexts(screen, QStringLiteral("AttendanceName")), (QStringList{"Ada", "Max", "Eve"}));
        // A null or absent check-in time is shown as "-".
        QCOMPARE(labelTexts(screen, QStringLiteral("AttendanceCheckIn")), (QStringList{"09:00:00", "-", "-"}));
        QStringList badges;
        for (StatusBadge *b : screen->findChildren<StatusBadge *>())
            badges << b->label() + QLatin1Char('/') + b->color().name();
        // Known statuses get their label and colour; the unknown one keeps its raw text with a
        // grey badge.
        QCOMPARE(badges, (QStringList{"Present/#4caf50", "Half Day/#ffc107", "sabbatical/#9e9e9e"}));

        // A failed reload keeps the counts of what was shown and offers Retry.
        server.on("GET", "/api/v1/attendance/", Response::json(500, R"({"error":"down"})"));
        QVERIFY(clickNamed(screen, QStringLiteral("Next month")));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QCOMPARE(screen->selectedMonth(), AttendanceDashboardScreen::_shiftMonth(month, 1));
        auto *error = screen->findChild<ErrorBlock *>();
        QVERIFY(error && error->isVisibleTo(screen));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Failed to load attendance")));
        QCOMPARE(labelTexts(screen, QStringLiteral("AttendanceCountText")).size(), 5);

        // Retry with an empty list shows the EmptyState and removes the count labels.
        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":[]})"));
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && screen->findChild<EmptyState *>(); }));
        QVERIFY(labelTexts(screen, QStringLiteral("AttendanceCountText")).isEmpty());
    }

    void checkInAndOutMessages()
    {
        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":[]})"));
        // Check-in fails with 400 and check-out succeeds. The failure snack puts "Check-in failed:
        // Exception: " before the server's message.
        server.on("POST", "/api/v1/attendance/check-in/", Response::json(400, R"({"error":"You have already checked in today"})"));
        server.on("POST", "/api/v1/attendance/check-out/", Response::json(200, R"({"data":{}})"));
        auto *screen = host.openLoaded(new AttendanceDashboardScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        // The number of loads so far, used to tell whether an action triggers a reload.
        const int loads = countRequests(server, "GET", QStringLiteral("/api/v1/attendance/"));
        QTest::mouseClick(screen->checkInButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !snackText(screen).isEmpty(); }));
        QCOMPARE(snackText(screen), QStringLiteral("Check-in failed: Exception: You have already checked in today"));
        QCOMPARE(countRequests(server, "GET", QStringLiteral("/api/v1/attendance/")), loads);   // no reload on failure
        QTest::mouseClick(screen->checkOutButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return snackText(screen) == QLatin1String("Checked out successfully!"); }));
        // A successful check-out reloads exactly once and leaves the button out of its loading
        // state.
        QVERIFY(waitUntil([&] { return countRequests(server, "GET", QStringLiteral("/api/v1/attendance/")) == loads + 1; }));
        QVERIFY(!screen->checkOutButton()->isLoading());
    }

    void datePickerStaysInRange()
    {
        const QDate first(2020, 1, 1), last(2026, 6, 30);
        // clampedInitial keeps a date inside [first, last]: a date after last gives last, a date
        // before first gives first, and a date inside is kept.
        QCOMPARE(DatePickerDialog::clampedInitial(QDate(2030, 1, 1), first, last), last);
        QCOMPARE(DatePickerDialog::clampedInitial(QDate(2019, 12, 1), first, last), first);
        QCOMPARE(DatePickerDialog::clampedInitial(QDate(2024, 5, 1), first, last), QDate(2024, 5, 1));

        // Two years ahead of today, the month box opens the calendar on its last date.
        server.on("GET", "/api/v1/attendance/", Response::json(200, R"({"data":[]})"));
        auto *screen = host.openLoaded(new AttendanceDashboardScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        // Twenty-four steps forward puts the month two years ahead; the wait lets that month's
        // load settle.
        for (int i = 0; i < 24; ++i)
            screen->_nextMonth();
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // The month picker is started without being awaited, so the test can work its dialog while
        // the coroutine waits on it.
        detach(screen->_pickMonth(), {});
        QDialog *dialog = dialogNamed(QStringLiteral("DatePickerDialog"));
        QVERIFY(dialog);
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        // The calendar's last date here is a year from today, so the month two years ahead opens
        // on that date instead.
        QCOMPARE(calendar->selectedDate(), QDate::currentDate().addDays(365));
        QCOMPARE(calendar->minimumDate(), first);
        calendar->setSelectedDate(QDate(2024, 7, 9));
        QVERIFY(clickButton(dialog, QStringLiteral("OK")));
        // Picking a day sets the month to its year and month and reloads.
        QVERIFY(waitUntil([&] { return screen->selectedMonth() == QLatin1String("2024-07") && !screen->isLoading(); }));
    }

    // --- Payment list ------------------------------------------------------------------------

    void failedFirstLoadShowsErrorWithRetry()
    {
        server.on("GET", "/api/v1/payments/", Response::json(500, R"({"error":"database is locked"})"));
        server.on("GET", "/api/v1/payments/summary/", Response::json(200, kSummary));
        auto *screen = host.openLoaded(new PaymentListScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        // The error text takes the server's message with "Exception: " before it.
        QCOMPARE(screen->error().value_or(QString()), QStringLiteral("Exception: database is locked"));
        // The empty-state text stays hidden while an error is shown.
        QVERIFY(!findByText<QLabel>(screen, QStringLiteral("No payments yet")));
        auto *error = screen->findChild<ErrorBlock *>();
        QVERIFY(error && error->isVisibleTo(screen));

        server.on("GET", "/api/v1/payments/", Response::json(200, kPayments));
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !screen->isLoading() && screen->listView(); }));
        QCOMPARE(screen->payments().size(), 2);
        // Retry loads both payments, and the totals are drawn as "$" plus two decimals, so "0"
        // becomes "$0.00".
        QCOMPARE(summaryValues(screen), (QStringList{"$1273.90", "$0.00", "$612.40", "$12.50"}));
    }

    void rowsShowTheirCurrency()
    {
        server.on("GET", "/api/v1/payments/", Response::json(200, kPayments));
        server.on("GET", "/api/v1/payments/summary/", Response::json(200, kSummary));
        auto *screen = host.openLoaded(new PaymentListScreen(QStringLiteral("org-1")));
        QVERIFY(screen && screen->listView());
        QAbstractItemModel *model = screen->listView()->model();
        const QModelIndex hotel = model->index(0, 0), lunch = model->index(1, 0);
        // A EUR currency shows the euro sign, and the string "612.4" shows as 612.40. A payment
        // with no currency gets "$".
        QCOMPARE(hotel.data(PaymentListModel::AmountRole).toString(), QStringLiteral("\u20AC612.40"));
        QCOMPARE(lunch.data(PaymentListModel::AmountRole).toString(), QStringLiteral("$12.50"));
        // A null category reads "Uncategorized" and is joined to the date with a middle dot.
        QCOMPARE(lunch.data(PaymentListModel::SubtitleRole).toString(), QStringLiteral("Uncategorized \u00B7 2025-02-20"));
        QCOMPARE(hotel.data(PaymentListModel::StatusLabelRole).toString(), QStringLiteral("Approved"));
        // An unknown status only has its first letter raised ("On_hold") and gets the grey colour.
        QCOMPARE(lunch.data(PaymentListModel::StatusLabelRole).toString(), QStringLiteral("On_hold"));
        QCOMPARE(lunch.data(PaymentListModel::StatusColorRole).value<QColor>(), QColor(0xFF9E9E9E));
        QVERIFY(hotel.data(PaymentListModel::HasReceiptRole).toBool());
        QVERIFY(hotel.data(Qt::AccessibleDescriptionRole).toString().contains(QLatin1String("receipt attached")));

        // The detail dialog; "Delete" then "Cancel" sends nothing.
        screen->listView()->setCurrentIndex(hotel);
        screen->listView()->setFocus();
        QTest::keyClick(screen->listView(), Qt::Key_Return);
        QDialog *detail = dialogNamed(QStringLiteral("PaymentDetailDialog"));
        QVERIFY(detail);
        const QStringList values = labelTexts(detail, QStringLiteral("PaymentDetailValue"));
        // Detail values in order: amount, category, status, date, creator, approver.
        QCOMPARE(values, (QStringList{QStringLiteral("\u20AC612.40"), "Travel", "Approved", "2025-03-10", "Grace", "Ada"}));
        QVERIFY(clickButton(detail, QStringLiteral("Delete")));
        QDialog *confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm);
        QCOMPARE(labelTexts(confirm, QStringLiteral("DialogMessage")), QStringList{"Are you sure you want to delete \"Hotel\"?"});
        QVERIFY(clickButton(confirm, QStringLiteral("Cancel")));
        // Cancelling the confirmation sends no DELETE, and the list keeps both rows.
        QTest::qWait(100);
        QCOMPARE(countRequests(server, "DELETE", QStringLiteral("/api/v1/payments/p1/")), 0);
        QCOMPARE(screen->payments().size(), 2);
    }

    void deleteConfirmedReloads()
    {
        server.on("GET", "/api/v1/payments/", Response::json(200, kPayments));
        server.on("GET", "/api/v1/payments/summary/", Response::json(200, kSummary));
        server.on("DELETE", "/api/v1/payments/p2/", Response::json(403, R"({"error":"Only the creator"})"));
        auto *screen = host.openLoaded(new PaymentListScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        // The delete is started without being awaited so that its confirmation dialog can be
        // answered.
        detach(screen->_deletePayment(screen->payments().at(1)), {});
        QDialog *confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm && clickButton(confirm, QStringLiteral("Delete")));
        QVERIFY(waitUntil([&] { return !snackText(screen).isEmpty(); }));
        // A refused delete reports the status and the raw response body in the snack, and the list
        // is not reloaded.
        QCOMPARE(snackText(screen), QStringLiteral("Failed to delete: Exception: Delete failed (403): {\"error\":\"Only the creator\"}"));

        // A 204 with no body counts as success, and the reload after it, now empty, shows the
        // empty state.
        server.on("DELETE", "/api/v1/payments/p2/", Response::empty(204));
        server.on("GET", "/api/v1/payments/", Response::json(200, R"({"data":[]})"));
        detach(screen->_deletePayment(screen->payments().at(1)), {});
        confirm = dialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(confirm && clickButton(confirm, QStringLiteral("Delete")));
        QVERIFY(waitUntil([&] { return snackText(screen) == QLatin1String("Payment deleted"); }));
        QVERIFY(waitUntil([&] { return findByText<QLabel>(screen, QStringLiteral("No payments yet")) != nullptr; }));
    }

    void supersededAnswerIsDropped()
    {
        // The unfiltered answer is slow; "Rejected" is chosen before it arrives and must win.
        Response slow = Response::json(200, kPayments);
        slow.delayMs = 700;
        // The first list request gets the queued slow answer; later ones get the rejected list.
        server.enqueue("GET", "/api/v1/payments/", slow);
        server.on("GET", "/api/v1/payments/", Response::json(200, kRejected));
        server.on("GET", "/api/v1/payments/summary/", Response::json(200, kSummary));
        auto *screen = host.open(new PaymentListScreen(QStringLiteral("org-1")));
        QVERIFY(screen);
        QVERIFY(server.waitForRequests(1));
        screen->statusBox()->setFocus();
        screen->setStatusFilter(QStringLiteral("rejected"));
        QCOMPARE(screen->statusBox()->currentText(), QStringLiteral("Rejected"));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        // 900 ms outlasts the 700 ms delay, so the late unfiltered answer has arrived and been
        // ignored.
        QTest::qWait(900);   // the slow answer has come and gone
        QCOMPARE(screen->payments().size(), 1);
        QCOMPARE(screen->payments().at(0).status, QStringLiteral("rejected"));
        bool filtered = false;
        // At least one request carried the status=rejected filter as its query.
        for (const RecordedRequest &r : server.requests())
            filtered = filtered || r.rawQuery == QLatin1String("status=rejected");
        QVERIFY(filtered);

        // An empty filter shows the empty state while the totals stay.
        server.on("GET", "/api/v1/payments/", Response::json(200, R"({"data":[]})"));
        screen->setStatusFilter(QStringLiteral("paid"));
        QVERIFY(waitUntil([&] { return !screen->isLoading(); }));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("No payments yet")));
        QCOMPARE(summaryValues(screen).value(0), QStringLiteral("$1273.90"));
    }

    // --- Payment creation ---------------------------------------------------------------------

    void createValidates_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QString>("message");
        // A title of spaces counts as blank, and so does an amount of a single space.
        QTest::newRow("blank title") << "   " << "5" << "Title and amount are required";
        QTest::newRow("no amount") << "Taxi" << " " << "Title and amount are required";
        // Zero, negative, non-numeric, infinite and overflowing amounts all fail the same way.
        QTest::newRow("zero") << "Taxi" << "0" << "Enter a valid amount";
        QTest::newRow("negative") << "Taxi" << "-3" << "Enter a valid amount";
        QTest::newRow("a word") << "Taxi" << "ten" << "Enter a valid amount";
        QTest::newRow("not finite") << "Taxi" << "inf" << "Enter a valid amount";
        QTest::newRow("too large for a double") << "Taxi" << "1e400" << "Enter a valid amount";
    }
    void createValidates()
    {
        QFETCH(QString, title);
        QFETCH(QString, amount);
        QFETCH(QString, message);
        server.on("GET", "/api/v1/payments/categories/", Response::json(200, R"({"data":[]})"));
        auto *page = host.open(new CreatePaymentScreen(QStringLiteral("org-1")));
        QVERIFY(page);
        page->titleField()->setText(title);
        page->amountField()->setText(amount);
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !snackText(page).isEmpty(); }));
        QCOMPARE(snackText(page), message);
        // No payment is created when validation fails.
        QCOMPARE(countRequests(server, "POST", QStringLiteral("/api/v1/payments/")), 0);
    }

    void createSendsTheBody()
    {
        server.on("GET", "/api/v1/payments/categories/",
                  Response::json(200, R"({"data":[{"id":"c1","name":"Travel"},{"id":"c2","name":"Meals"}]})"));
        server.on("POST", "/api/v1/payments/", Response::json(201, R"({"data":{"id":"new"}})"));
        auto *page = new CreatePaymentScreen(QStringLiteral("org-1"));
        QVERIFY(host.open(page));
        // The category box is shown only after the categories load, with "None" first and then the
        // two categories.
        QVERIFY(waitUntil([&] { return page->categoryBox()->count() == 3 && page->categoryBox()->isVisibleTo(page); }));
        QCOMPARE(page->categoryBox()->itemText(0), QStringLiteral("None"));
        page->titleField()->setText(QStringLiteral("  Taxi  "));
        page->amountField()->setText(QStringLiteral("12.5"));
        page->setPaymentDate(QDate(2025, 3, 5));
        QCOMPARE(page->dateButton()->text(), QStringLiteral("2025-03-05"));
        page->setCategory(QStringLiteral("c2"));
        // Choosing a category and then none leaves no category key in the body.
        page->setCategory(std::nullopt);   // "None" again removes it
        QCOMPARE(page->categoryBox()->currentText(), QStringLiteral("None"));
        // buildBody takes the amount as a number and writes it with two decimals ("7.00"). It
        // trims the title, sends an empty description and writes the date as yyyy-MM-dd.
        QCOMPARE(dumpJson(page->buildBody(7)),
                 QByteArray(R"({"title":"Taxi","description":"","amount":"7.00","payment_date":"2025-03-05"})"));
        page->setCategory(QStringLiteral("c1"));

        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return page->createdPayment().has_value() && !page->isSubmitting(); }));
        const RecordedRequest sent = server.requests().last();
        // The sent body carries the parsed 12.5 as "12.50", with the category added last.
        QCOMPARE(sent.body, QByteArray(R"({"title":"Taxi","description":"","amount":"12.50","payment_date":"2025-03-05","category":"c1"})"));
        QCOMPARE(countRequests(server, "POST", QStringLiteral("/api/v1/payments/new/receipt/")), 0);   // no file, no upload
    }

    void failedUploadKeepsThePayment()
    {
        // Categories fail to load, which hides the category field without blocking creation.
        server.on("GET", "/api/v1/payments/categories/", Response::json(500, R"({"error":"x"})"));
        server.on("POST", "/api/v1/payments/", Response::json(201, R"({"data":{"id":"p9","title":"Taxi"}})"));
        server.on("POST", "/api/v1/payments/p9/receipt/", Response::json(500, R"({"error":"disk full"})"));
        // The list behind the page: it must reload after the page closes.
        server.on("GET", "/api/v1/payments/", Response::json(200, R"({"data":[]})"));
        server.on("GET", "/api/v1/payments/summary/", Response::json(200, kSummary));
        auto *list = host.openLoaded(new PaymentListScreen(QStringLiteral("org-1")));
        QVERIFY(list);
        // The create page is opened from the list, so the test can check that the list reloads
        // after the page closes.
        detach(list->_createPayment(), {});
        QVERIFY(waitUntil([&] { return qobject_cast<CreatePaymentScreen *>(host.nav->currentPage()); }));
        auto *page = qobject_cast<CreatePaymentScreen *>(host.nav->currentPage());
        QTest::qWait(50);
        QVERIFY(!page->categoryBox()->isVisibleTo(page));   // categories failed: no field

        // A small .png file that the page accepts as a receipt.
        picker->answer = writeFile(QStringLiteral("taxi.png"), QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(64, 'x'));
        QTest::mouseClick(page->receiptButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return page->receiptPath().has_value(); }));
        QCOMPARE(page->receiptButton()->text(), QStringLiteral("taxi.png"));
        // The first filter the picker gets includes WebP, among the accepted types.
        QVERIFY(picker->filters.value(0).contains(QLatin1String("*.webp")));
        page->titleField()->setText(QStringLiteral("Taxi"));
        page->amountField()->setText(QStringLiteral("30"));
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return !snackText(page).isEmpty() && !page->isSubmitting(); }));
        // The payment is created but the upload fails. The page stays open with the error, and the
        // created payment is kept.
        QCOMPARE(snackText(page), QStringLiteral("Error: Exception: Failed to upload receipt"));
        QCOMPARE(host.nav->currentPage(), page);
        QVERIFY(page->createdPayment().has_value());

        // "Create" again uploads again; it does not make a second payment.
        server.on("POST", "/api/v1/payments/p9/receipt/", Response::json(200, R"({"data":{"id":"p9","receipt_url":"/files/r/"}})"));
        const int listLoads = countRequests(server, "GET", QStringLiteral("/api/v1/payments/"));
        // Pressing Create again only retries the upload. On success the page closes back to the
        // list, which reloads once.
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return host.nav->currentPage() == list; }));
        QCOMPARE(countRequests(server, "POST", QStringLiteral("/api/v1/payments/")), 1);
        QCOMPARE(countRequests(server, "POST", QStringLiteral("/api/v1/payments/p9/receipt/")), 2);
        QVERIFY(waitUntil([&] { return countRequests(server, "GET", QStringLiteral("/api/v1/payments/")) == listLoads + 1; }));
    }

    void unfitReceiptsAreRefused()
    {
        QFile big(files.filePath(QStringLiteral("scan.pdf")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write("%PDF-1.4\n");
        // Padding the file out to 30 MiB gives a size message of "30.0 MB" against the 10 MB
        // limit.
        QVERIFY(big.resize(30LL * 1024 * 1024));
        big.close();
        // Named .pdf, but its content does not pass the type check, so the type is judged from the
        // bytes rather than the extension.
        const QString exe = writeFile(QStringLiteral("invoice.pdf"), QByteArray("MZ\x90\x00\x03", 5) + QByteArray(200, '\0'));

        server.on("GET", "/api/v1/payments/categories/", Response::json(200, R"({"data":[]})"));
        auto *page = host.open(new CreatePaymentScreen(QStringLiteral("org-1")));
        QVERIFY(page);
        const struct { QString path; QString message; } cases[] = {
            {big.fileName(), QStringLiteral("The receipt is too large (30.0 MB); the limit is 10 MB")},
            {exe, QStringLiteral("The receipt must be a JPEG, PNG or WebP image or a PDF document")},
        };
        for (const auto &c : cases) {
            picker->answer = c.path;
            QTest::mouseClick(page->receiptButton(), Qt::LeftButton);
            QVERIFY(waitUntil([&] { return snackText(page) == c.message; }));
            // A refused file leaves no receipt chosen and the button on its default label.
            QVERIFY(!page->receiptPath());
            QCOMPARE(page->receiptButton()->text(), QStringLiteral("Upload receipt"));
        }
        // Cancelling keeps an earlier choice; the close mark clears it.
        picker->answer = writeFile(QStringLiteral("ok.pdf"), "%PDF-1.7 fine");
        QTest::mouseClick(page->receiptButton(), Qt::LeftButton);
        QVERIFY(waitUntil([&] { return page->receiptPath().has_value(); }));
        // A cancelled pick keeps the earlier receipt; only "Remove receipt" clears it.
        picker->answer.reset();
        QTest::mouseClick(page->receiptButton(), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(page->receiptPath().has_value());
        QVERIFY(clickNamed(page, QStringLiteral("Remove receipt")));
        QVERIFY(!page->receiptPath());
    }
};

VELMORA_TEST_MAIN(TestAttendancePaymentScreens)
#include "tst_attendancepayments.moc"
