/*
 * Shows an organization's payments as summary totals, a status filter and the list, and runs the
 * detail, delete and create flows that start from it. _loadData fetches the list and the totals
 * together under a load ticket, and applies them only when both succeed and no newer load has
 * begun. rebuild then redraws the summary and body from m_summary, m_load and the model, and it
 * also runs on palette changes. Activating a row opens a detail dialog whose Delete button leads
 * to a confirmation, the delete request and a reload. Each asynchronous flow holds a QPointer to
 * the screen and stops if the screen is gone after an await.
 */
#include "screens/payments/PaymentListScreen.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "screens/payments/CreatePaymentScreen.h"
#include "screens/payments/PaymentList.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/SnackBar.h"

namespace {
// One summary card: its caption, a pointer to the PaymentSummary field it shows, and its dot
// colour as an ARGB value.
struct SummaryCard
{
    const char *label;
    double PaymentSummary::*value;
    QRgb dot;
};
// The order here is the left-to-right order of the cards.
constexpr SummaryCard kCards[] = {
    {"Total", &PaymentSummary::totalAmount, 0xFF3B82F6},
    {"Pending", &PaymentSummary::pendingAmount, 0xFFF59E0B},
    {"Approved", &PaymentSummary::approvedAmount, 0xFF10B981},
    {"Paid", &PaymentSummary::paidAmount, 0xFF8B5CF6},
};

// The drop-down's entries and the filter each stands for.
const std::pair<const char *, const char *> kFilters[] = {
    {"All", nullptr}, {"Pending", "pending"}, {"Approved", "approved"}, {"Rejected", "rejected"}, {"Paid", "paid"},
};

// A dialog result separate from QDialog's Accepted (1) and Rejected (0), so the detail dialog can
// report that Delete was chosen.
constexpr int kDeleteCode = 2;

QLabel *plainLabel(const QString &text)
{
    auto *l = new QLabel(text);
    // Plain text, so a title or description containing markup such as "<b>" shows literally
    // instead of being rendered.
    l->setTextFormat(Qt::PlainText);
    return l;
}
} // namespace

PaymentListScreen::PaymentListScreen(QString organizationId, QWidget *parent)
    : QWidget(parent)
    , m_organizationId(organizationId)
    , _paymentService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
    , m_model(new PaymentListModel(this))
{
    setObjectName(QStringLiteral("PaymentListScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(16);
    m_newButton = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New Payment"),
                                           [this] { detach(_createPayment(), QStringLiteral("Create payment error: ")); });
    m_newButton->setPrimary(true);
    outer->addWidget(new AdaptivePageHeader(QStringLiteral("Payments"), QString(), {m_newButton}));

    m_summarySlot = new ContentSlot;
    m_summarySlot->setObjectName(QStringLiteral("PaymentSummary"));
    outer->addWidget(m_summarySlot);

    auto *filterRow = new QHBoxLayout;
    auto *filterLabel = new QLabel(QStringLiteral("Status"));
    filterRow->addWidget(filterLabel);
    m_statusBox = new QComboBox;
    m_statusBox->setObjectName(QStringLiteral("PaymentStatusFilter"));
    m_statusBox->setAccessibleName(QStringLiteral("Status"));
    m_statusBox->setFixedWidth(160);
    for (const auto &[label, value] : kFilters)
        m_statusBox->addItem(QString::fromLatin1(label), value ? QVariant(QString::fromLatin1(value)) : QVariant());
    filterLabel->setBuddy(m_statusBox);
    // activated only fires on a user's choice, so setStatusFilter setting the index itself does
    // not trigger this again.
    connect(m_statusBox, &QComboBox::activated, this, [this](int index) {
        const QVariant v = m_statusBox->itemData(index);
        setStatusFilter(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    filterRow->addWidget(m_statusBox);
    filterRow->addStretch();
    outer->addLayout(filterRow);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    rebuild();
    detach(_loadData(), QStringLiteral("Load payments error: "));
}

const QList<Payment> &PaymentListScreen::payments() const { return m_model->payments(); }

void PaymentListScreen::setOrganizationId(QString organizationId)
{
    // Picking the same organization again skips the reload; otherwise the service copy is
    // retargeted before loading.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _paymentService.organizationId = organizationId;
    detach(_loadData(), QStringLiteral("Load payments error: "));
}

void PaymentListScreen::setStatusFilter(std::optional<QString> status)
{
    m_filter = std::move(status);
    for (int i = 0; i < m_statusBox->count(); ++i) {
        const QVariant v = m_statusBox->itemData(i);
        // An unset filter matches the "All" entry; if no entry matches, the box keeps its current
        // selection.
        if ((v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt) == m_filter)
            m_statusBox->setCurrentIndex(i);
    }
    // Reloads even when the filter did not change.
    detach(_loadData(), QStringLiteral("Load payments error: "));
}

void PaymentListScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &PaymentListScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> PaymentListScreen::_loadData()
{
    QPointer<PaymentListScreen> guard(this);
    // Each load takes a ticket: when the filter changes again before an answer arrives, the earlier
    // answer is dropped, so the list always matches the chosen filter.
    const int ticket = m_load.begin();
    // Redraws at once, so the body reflects the load just begun.
    rebuild();
    // A copy, so the requests keep this screen's settings and do not touch the member while
    // awaiting.
    const PaymentService service = _paymentService;
    // Both requests are in flight together; the answers are applied together.
    auto paymentsTask = attempt(service.getPayments(m_filter));
    auto summaryTask = attempt(service.getSummary());
    // Because both tasks started above, the total wait is that of the slower request, not the sum
    // of both.
    auto payments = co_await std::move(paymentsTask);
    auto summary = co_await std::move(summaryTask);
    // Drops the answer when the screen was destroyed or a newer load has begun.
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // Only a full success is applied; if either request fails, the previous list and totals stay.
    if (payments && summary) {
        m_model->setPayments(std::move(*payments));
        m_summary = *summary;
    }
    // A failed list request reports its own error first; otherwise the summary request's error is
    // passed.
    m_load.finish(ticket, payments ? summary.error : payments.error);
    rebuild();
}

void PaymentListScreen::rebuild()
{
    // The totals appear once a summary has loaded and stay visible during later loads.
    if (m_summary) {
        m_summarySlot->setContent(buildSummary());
        m_summarySlot->show();
    } else {
        m_summarySlot->setContent(nullptr);
        m_summarySlot->hide();
    }
    // When showState has filled the body with a state of its own, no list is shown, and its retry
    // callback starts another load.
    if (m_body->showState(m_load, QStringLiteral("Failed to load payments"),
                          [this] { detach(_loadData(), QStringLiteral("Load payments error: ")); })) {
        m_list = nullptr;
        return;
    }
    if (m_model->rowCount() == 0) {
        m_list = nullptr;
        m_body->setContent(new EmptyState(QStringLiteral("receipt_long"), QStringLiteral("No payments yet"),
                                          QStringLiteral("Create your first payment record to get started."),
                                          QStringLiteral("New Payment"), [this] {
                                              detach(_createPayment(), QStringLiteral("Create payment error: "));
                                          }));
        return;
    }
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("PaymentListCard"));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 4, 0, 4);
    // Each rebuild creates a new view over the same model, which the screen owns and which
    // outlives every view.
    m_list = new PaymentListView(m_model);
    connect(m_list, &PaymentListView::paymentActivated, this, [this](int row) {
        // The row is checked against the current model; the payment is copied into the detail
        // flow, so later resets do not affect it.
        if (row >= 0 && row < m_model->rowCount())
            detach(_showPaymentDetail(m_model->payment(row)), QStringLiteral("Payment detail: "));
    });
    layout->addWidget(m_list);
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 24);
    pageLayout->addWidget(card);
    m_body->setContent(page);
}

// Expects m_summary to be set. Each entry in kCards gets its own column with equal stretch, so the
// four cards share the width evenly.
QWidget *PaymentListScreen::buildSummary() const
{
    const ThemeData &t = ThemeData::current();
    auto *row = new QWidget;
    auto *grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    int column = 0;
    for (const SummaryCard &c : kCards) {
        auto *card = new QFrame;
        card->setProperty("card", true);
        card->setObjectName(QStringLiteral("PaymentSummaryCard"));
        auto *layout = new QVBoxLayout(card);
        layout->setContentsMargins(16, 14, 16, 14);
        layout->setSpacing(6);
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        auto *dot = new QLabel;
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 4px;").arg(QColor(c.dot).name()));
        head->addWidget(dot);
        auto *label = plainLabel(QString::fromLatin1(c.label));
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;").arg(t.onSurfaceVariant.name(QColor::HexArgb)));
        head->addWidget(label);
        head->addStretch();
        layout->addLayout(head);
        // The member pointer picks the field: the "Pending" card reads pendingAmount, for example.
        auto *value = plainLabel(payment_display::money((*m_summary).*(c.value)));
        value->setObjectName(QStringLiteral("PaymentSummaryValue"));
        // Screen readers then pair each amount with its caption.
        value->setAccessibleDescription(QString::fromLatin1(c.label));
        value->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 600; color: %1;").arg(t.onSurface.name(QColor::HexArgb)));
        layout->addWidget(value);
        grid->addWidget(card, 0, column);
        grid->setColumnStretch(column, 1);
        ++column;
    }
    return row;
}

QCoro::Task<void> PaymentListScreen::_showPaymentDetail(Payment payment)
{
    QPointer<PaymentListScreen> guard(this);
    // The dialog is parented to the window, and the deleter schedules deleteLater instead of
    // deleting it mid-event when the coroutine ends.
    auto dialog = std::unique_ptr<QDialog, void (*)(QDialog *)>(new QDialog(window()), [](QDialog *d) { d->deleteLater(); });
    QPointer<QDialog> dialogGuard(dialog.get());
    dialog->setObjectName(QStringLiteral("PaymentDetailDialog"));
    dialog->setWindowTitle(payment.title);
    dialog->setModal(true);
    dialog->setMinimumWidth(360);
    dialog->setMaximumWidth(448);
    auto *layout = new QVBoxLayout(dialog.get());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto *title = plainLabel(payment.title);
    title->setObjectName(QStringLiteral("DialogTitle"));
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    layout->addWidget(title);
    if (!payment.description.isEmpty()) {
        auto *description = plainLabel(payment.description);
        description->setWordWrap(true);
        layout->addWidget(description);
    }
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(6);
    QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Amount"), payment_display::moneyIn(payment.amount, payment.currency)},
        {QStringLiteral("Category"), payment.categoryName.value_or(QStringLiteral("Uncategorized"))},
        {QStringLiteral("Status"), payment_display::statusLabel(payment.status)},
        {QStringLiteral("Date"), payment.paymentDate},
        {QStringLiteral("Created by"), payment.createdByName},
    };
    // The approver row is added only when the payment names one.
    if (payment.approvedByName)
        rows.append({QStringLiteral("Approved by"), *payment.approvedByName});
    int r = 0;
    const QColor muted = ThemeData::current().onSurfaceVariant;
    for (const auto &[label, value] : rows) {
        auto *l = plainLabel(label);
        l->setFixedWidth(96);
        l->setStyleSheet(QStringLiteral("color: %1;").arg(muted.name(QColor::HexArgb)));
        auto *v = plainLabel(value);
        v->setObjectName(QStringLiteral("PaymentDetailValue"));
        v->setWordWrap(true);
        v->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(l, r, 0, Qt::AlignTop);
        grid->addWidget(v, r, 1);
        ++r;
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setProperty("variant", QStringLiteral("text"));
    // Neither button becomes the default, so Return does not press Delete or Close.
    close->setAutoDefault(false);
    auto *del = new QPushButton(QStringLiteral("Delete"));
    del->setProperty("variant", QStringLiteral("text"));
    del->setAutoDefault(false);
    del->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeData::current().error.name(QColor::HexArgb)));
    buttons->addWidget(close);
    buttons->addWidget(del);
    layout->addLayout(buttons);
    QDialog *raw = dialog.get();
    connect(close, &QPushButton::clicked, raw, &QDialog::reject);
    connect(del, &QPushButton::clicked, raw, [raw] { raw->done(kDeleteCode); });
    const int result = co_await openDialog(raw);
    // If the dialog was destroyed during the wait, for example together with its window, it is
    // released so the deleter never touches it.
    if (!dialogGuard)
        (void)dialog.release();
    // Close or Escape rejects, so only the Delete button's code goes on to the confirmation.
    if (!guard || result != kDeleteCode)
        co_return;
    co_await _deletePayment(payment);
}

QCoro::Task<void> PaymentListScreen::_deletePayment(Payment payment)
{
    QPointer<PaymentListScreen> guard(this);
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(
        this, QStringLiteral("Delete Payment"), QStringLiteral("Are you sure you want to delete \"") + payment.title + QStringLiteral("\"?"),
        QStringLiteral("Delete"));
    // A dismissed confirmation gives no value and counts as no.
    if (!guard || !confirmed.value_or(false))
        co_return;
    const PaymentService service = _paymentService;
    auto outcome = co_await attempt(service.deletePayment(payment.id));
    if (!guard)
        co_return;
    // On failure the list stays as it is and the error is shown in a snack bar.
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed to delete: ") + outcome.error, SnackTone::error);
        co_return;
    }
    showSnackBar(this, QStringLiteral("Payment deleted"), SnackTone::success);
    // Awaited here, so this flow ends only after the list shows the deletion.
    co_await _loadData();
}

QCoro::Task<void> PaymentListScreen::_createPayment()
{
    QPointer<PaymentListScreen> guard(this);
    Navigator *nav = Navigator::of(this);
    // Without a Navigator above this screen there is nowhere to push the page, and nothing
    // happens.
    if (!nav)
        co_return;
    auto *page = new CreatePaymentScreen(m_organizationId);
    // A payment saved without its receipt is in the list even when the page is left by "Back".
    auto created = std::make_shared<bool>(false);
    connect(page, &CreatePaymentScreen::paymentCreated, this, [created] { *created = true; });
    const QVariant result = co_await nav->push(page);
    if (!guard)
        co_return;
    // Reloads after a full success, or after the payment was created even though its receipt
    // upload failed and the page was left.
    if (result.toBool() || *created)
        co_await _loadData();
}
