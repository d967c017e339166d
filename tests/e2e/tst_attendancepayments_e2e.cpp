// Attendance and payments against the real velmora-server with its demo data, driven through the
// screens as the owner: check in (twice: the server's refusal shows), check out, step the month
// across the turn of the year; record a payment of 12.5 with a receipt and watch the row and the
// totals; filter by "Rejected"; delete a pending payment; refuse a huge and an executable receipt.
// The steps share one server and one running client, in order.
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include "E2eSupport.h"
#include "ServerProcess.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/AuthService.h"
#include "platform/Platform.h"
#include "screens/attendance/AttendanceDashboardScreen.h"
#include "screens/payments/CreatePaymentScreen.h"
#include "screens/payments/PaymentList.h"
#include "screens/payments/PaymentListScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AppSidebar.h"
#include "widgets/SidebarNavItem.h"
#include "widgets/SnackBar.h"

using namespace e2e;

namespace {
// The only account used; every step acts as the owner.
const QString kOwner = QStringLiteral("owner@example.com");

class FakeDeepLinks : public DeepLinkReceiver
{
public:
    QCoro::Task<std::optional<QUrl>> getInitialLink() override { co_return std::nullopt; }
};

// Returns whatever the test put in answer, ignoring its arguments. Until answer is set it returns
// nothing.
class FakeFilePicker : public FilePicker
{
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> pickFile(QWidget *, QString, QStringList) override { co_return answer; }
};

// The shown cells of one attendance column, top to bottom.
QStringList cells(QWidget *screen, const char *column)
{
    // Collects labels whose object name equals the column name. Labels not visible within the
    // screen are skipped, so rows that exist but are not shown do not shift the indexes.
    QStringList out;
    for (QLabel *l : screen->findChildren<QLabel *>(QString::fromLatin1(column)))
        if (l->isVisibleTo(screen))
            out << l->text();
    return out;
}

// Empty when no snack bar is showing, so comparisons against expected text simply fail.
QString snack(QWidget *w)
{
    SnackBar *bar = SnackBar::current(w);
    return bar ? bar->text() : QString();
}
} // namespace

class TestAttendancePaymentsE2e : public QObject
{
    Q_OBJECT

    ServerProcess server;
    std::unique_ptr<VelmoraAppState> app;
    // Not owning: the platform owns the picker after registration. The test keeps this pointer
    // only to set answer.
    FakeFilePicker *picker = nullptr;
    // The temporary directory holds the receipt files and is removed together with the test
    // object.
    QTemporaryDir files;
    Rest owner;

    Navigator *nav() const { return app ? app->navigator() : nullptr; }
    DesktopShell *shell() const { return nav() ? qobject_cast<DesktopShell *>(nav()->currentPage()) : nullptr; }
    template<class T>
    T *content() const
    {
        return shell() ? qobject_cast<T *>(shell()->content()) : nullptr;
    }
    bool clickSidebar(const QString &label)
    {
        auto *item = shell() ? findByAccessibleName<SidebarNavItem>(shell()->sidebar(), label) : nullptr;
        if (!item || !item->isVisible())
            return false;
        QTest::mouseClick(item, Qt::LeftButton);
        return true;
    }
    // Returns the full path inside the temporary directory, which is what the fake picker hands
    // back.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(files.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // Clicks and waits for the snack bar to read `text`.
    bool pressAndExpect(QAbstractButton *button, const QString &text)
    {
        // Hides any earlier bar before clicking. A snack left from the previous step could
        // otherwise still be current when the wait starts.
        if (SnackBar *old = SnackBar::current(button))
            old->hide();
        QTest::mouseClick(button, Qt::LeftButton);
        return QTest::qWaitFor([&] { return snack(button) == text; }, kWait);
    }
    // Null while the payments screen is loading or not shown. Waits therefore poll until a fresh
    // load has finished.
    PaymentListScreen *loadedPayments() const
    {
        auto *list = content<PaymentListScreen>();
        return list && !list->isLoading() ? list : nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(files.isValid());
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(useServer(server));
        AppSettings::instance().resetToDefaults();
        // The raw pointer is taken before the picker is moved into the platform, and the picker is
        // registered before the app is created.
        auto fake = std::make_unique<FakeFilePicker>();
        picker = fake.get();
        Platform::registerFilePicker(std::move(fake));
        Platform::registerDeepLinks(std::make_unique<FakeDeepLinks>());
        app.reset(VelmoraApp::create());
        app->resize(1280, 800);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        QVERIFY(signInThroughScreens(nav(), kOwner, QString::fromLatin1(ServerProcess::otpCode)));
        QVERIFY(shell()->currentOrganization());
        const QString token = runTask(AuthService(server.apiBaseUrl()).getToken()).value.value_or(std::nullopt).value_or(QString());
        owner = Rest{server.apiBaseUrl(), token, shell()->currentOrganization()->id};
    }

    void cleanupTestCase()
    {
        closeClient(app);
        server.stop();
    }

    void checkInTwiceAndOut()
    {
        QVERIFY(clickSidebar(QStringLiteral("Attendance")));
        QTRY_VERIFY_WITH_TIMEOUT(content<AttendanceDashboardScreen>() && !content<AttendanceDashboardScreen>()->isLoading(), kWait);
        auto *screen = content<AttendanceDashboardScreen>();
        const int before = int(screen->records().size());   // the demo's earlier days of this month

        // A successful check-in adds one record, shown in the first row.
        QVERIFY(pressAndExpect(shownButton(screen, QStringLiteral("Check In")), QStringLiteral("Checked in successfully!")));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoading() && screen->records().size() == before + 1, kWait);
        // The first row must carry today's date in yyyy-MM-dd form and show "-" until check-out.
        const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
        QCOMPARE(cells(screen, "AttendanceDate").value(0), today);
        QCOMPARE(cells(screen, "AttendanceName").value(0), QStringLiteral("Olivia Owner"));
        QVERIFY(cells(screen, "AttendanceCheckIn").value(0).contains(QLatin1Char(':')));
        QCOMPARE(cells(screen, "AttendanceCheckOut").value(0), QStringLiteral("-"));

        // The server refuses a second check-in on the same day. Its message appears after the
        // "Check-in failed: Exception:" prefix.
        QVERIFY(pressAndExpect(shownButton(screen, QStringLiteral("Check In")),
                               QStringLiteral("Check-in failed: Exception: You have already checked in today")));
        QVERIFY(pressAndExpect(shownButton(screen, QStringLiteral("Check Out")), QStringLiteral("Checked out successfully!")));
        // After check-out, the first row's check-out cell holds a time, recognised by its colon.
        auto checkedOut = [&] {
            return !screen->isLoading() && cells(screen, "AttendanceCheckOut").value(0).contains(QLatin1Char(':'));
        };
        QTRY_VERIFY_WITH_TIMEOUT(checkedOut(), kWait);
    }

    void monthArrowsWrapTheYear()
    {
        auto *screen = content<AttendanceDashboardScreen>();
        QVERIFY(screen);
        auto *next = shownButton(screen, QStringLiteral("Next month"));
        auto *previous = shownButton(screen, QStringLiteral("Previous month"));
        QVERIFY(next && previous);
        // Steps forward until the month ends in "-12", with at most 12 clicks. For example,
        // starting from month 03, nine clicks reach month 12.
        for (int i = 0; i < 12 && !screen->selectedMonth().endsWith(QLatin1String("-12")); ++i)
            QTest::mouseClick(next, Qt::LeftButton);
        const int year = screen->selectedMonth().left(4).toInt();
        // One more click from December rolls over to January of the following year, both in the
        // selected month and in its label.
        QTest::mouseClick(next, Qt::LeftButton);
        QCOMPARE(screen->selectedMonth(), QStringLiteral("%1-01").arg(year + 1));
        QVERIFY(findByText<QLabel>(screen, QStringLiteral("Jan %1").arg(year + 1)));
        // Each month change starts a load, so the test waits for it to finish before the next
        // click.
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoading(), kWait);
        QTest::mouseClick(previous, Qt::LeftButton);
        QCOMPARE(screen->selectedMonth(), QStringLiteral("%1-12").arg(year));
        QTRY_VERIFY_WITH_TIMEOUT(!screen->isLoading(), kWait);
    }

    void createPaymentWithReceipt()
    {
        QVERIFY(clickSidebar(QStringLiteral("Payments")));
        QTRY_VERIFY_WITH_TIMEOUT(loadedPayments(), kWait);
        auto *list = loadedPayments();
        QVERIFY(list->summary());
        // The totals and count are read before the new payment, for comparison after creation.
        const double totalBefore = list->summary()->totalAmount;
        const double pendingBefore = list->summary()->pendingAmount;
        const int countBefore = int(list->payments().size());

        QTest::mouseClick(shownButton(list, QStringLiteral("New Payment")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CreatePaymentScreen *>(nav()->currentPage()), kWait);
        auto *page = qobject_cast<CreatePaymentScreen *>(nav()->currentPage());
        QTest::keyClicks(page->titleField(), QStringLiteral("Airport taxi"));
        QTest::keyClicks(page->amountField(), QStringLiteral("12.5"));
        // A PNG header followed by 256 filler bytes, so the receipt passes the content check.
        picker->answer = writeFile(QStringLiteral("taxi.png"), QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(256, 'p'));
        QTest::mouseClick(page->receiptButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page->receiptPath().has_value(), kWait);
        QTest::mouseClick(page->createButton(), Qt::LeftButton);
        // Creating the payment returns to the shell, which reloads the list with one more payment.
        QTRY_VERIFY_WITH_TIMEOUT(nav()->currentPage() == shell(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(loadedPayments() && loadedPayments()->payments().size() == countBefore + 1, kWait);

        list = loadedPayments();
        QAbstractItemModel *model = list->listView()->model();
        const QModelIndex row = model->index(0, 0);   // newest first
        QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("Airport taxi"));
        // The amount "12.5" is shown with two decimals and a dollar sign.
        QCOMPARE(row.data(PaymentListModel::AmountRole).toString(), QStringLiteral("$12.50"));
        QCOMPARE(row.data(PaymentListModel::StatusLabelRole).toString(), QStringLiteral("Pending"));
        QVERIFY(row.data(PaymentListModel::HasReceiptRole).toBool());
        QCOMPARE(list->summary()->totalAmount, totalBefore + 12.5);
        QCOMPARE(list->summary()->pendingAmount, pendingBefore + 12.5);
        // The total label uses the same two-decimal format. For example, a total of 100 becomes
        // "$112.50".
        QVERIFY(findByText<QLabel>(list, QStringLiteral("$%1").arg(totalBefore + 12.5, 0, 'f', 2)));
    }

    void filterRejectedKeepsTotals()
    {
        auto *list = loadedPayments();
        QVERIFY(list);
        const double total = list->summary()->totalAmount;
        QComboBox *box = list->statusBox();
        box->setFocus();
        // Each key press selects the next status and starts its own load. Only the last load is
        // awaited.
        for (int i = 0; i < 3; ++i)   // All -> Pending -> Approved -> Rejected, each a load of its own
            QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(box->currentText(), QStringLiteral("Rejected"));
        QTRY_VERIFY_WITH_TIMEOUT(loadedPayments() && list->statusFilter() == QStringLiteral("rejected"), kWait);
        QVERIFY(!list->payments().isEmpty());
        for (const Payment &p : list->payments())
            QCOMPARE(p.status, QStringLiteral("rejected"));
        // The summary total does not depend on the status filter.
        QCOMPARE(list->summary()->totalAmount, total);
        box->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->currentText(), QStringLiteral("All"));
        // With "All" selected, the status filter is empty.
        QTRY_VERIFY_WITH_TIMEOUT(loadedPayments() && !list->statusFilter(), kWait);
    }

    void deletePendingPayment()
    {
        auto *list = loadedPayments();
        QVERIFY(list && list->listView());
        const int count = int(list->payments().size());
        // The newest payment, the one just created, is still first in the list.
        QCOMPARE(list->payments().at(0).title, QStringLiteral("Airport taxi"));
        list->listView()->setFocus();
        list->listView()->setCurrentIndex(list->listView()->model()->index(0, 0));
        // Return on the current row opens the detail dialog. Its Delete button then needs a second
        // confirmation.
        QTest::keyClick(list->listView(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(shownDialog(QStringLiteral("PaymentDetailDialog")), kWait);
        QTest::mouseClick(shownButton(shownDialog(QStringLiteral("PaymentDetailDialog")), QStringLiteral("Delete")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownDialog(QStringLiteral("AdaptiveConfirmDialog")), kWait);
        QTest::mouseClick(shownButton(shownDialog(QStringLiteral("AdaptiveConfirmDialog")), QStringLiteral("Delete")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(snack(list) == QLatin1String("Payment deleted"), kWait);
        // After deletion the list reloads one shorter, and "Airport taxi" is no longer first.
        QTRY_VERIFY_WITH_TIMEOUT(loadedPayments() && list->payments().size() == count - 1, kWait);
        QVERIFY(list->payments().at(0).title != QLatin1String("Airport taxi"));
    }

    void unfitReceiptsRefused()
    {
        auto *list = loadedPayments();
        QVERIFY(list);
        QTest::mouseClick(shownButton(list, QStringLiteral("New Payment")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<CreatePaymentScreen *>(nav()->currentPage()), kWait);
        auto *page = qobject_cast<CreatePaymentScreen *>(nav()->currentPage());
        QFile big(files.filePath(QStringLiteral("scan.pdf")));
        QVERIFY(big.open(QIODevice::WriteOnly));
        big.write("%PDF-1.4\n");
        // The file is grown to 30 MB after a short PDF header. The message reports the size as
        // "30.0 MB" against a 10 MB limit.
        QVERIFY(big.resize(30LL * 1024 * 1024));
        big.close();
        picker->answer = big.fileName();
        QVERIFY(pressAndExpect(page->receiptButton(), QStringLiteral("The receipt is too large (30.0 MB); the limit is 10 MB")));
        // An executable header under a .jpg name. It is refused because of its content, not its
        // extension.
        picker->answer = writeFile(QStringLiteral("setup.jpg"), QByteArray("\x7f" "ELF\x02\x01\x01", 7) + QByteArray(64, '\0'));
        QVERIFY(pressAndExpect(page->receiptButton(),
                               QStringLiteral("The receipt must be a JPEG, PNG or WebP image or a PDF document")));
        // After both refusals no receipt is attached.
        QVERIFY(!page->receiptPath());
        // Leaving the page creates nothing.
        QTest::mouseClick(shownButton(page, QStringLiteral("Back")), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(nav()->currentPage() == shell(), kWait);
    }
};

// The test main for this class.
VELMORA_TEST_MAIN(TestAttendancePaymentsE2e)
#include "tst_attendancepayments_e2e.moc"
