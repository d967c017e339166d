/*
 * Collects a new payment's title, amount, date, optional category, description and optional
 * receipt, and saves them in two steps: _submit creates the payment, then uploads the receipt to
 * it. Once creation succeeds, m_created is set, the fields lock and a note appears, so pressing
 * Create again only retries the upload. refresh() derives every control's state from m_submitting,
 * m_created, m_receiptPath and m_categories, and each setter ends by calling it. Categories load
 * in the background from the constructor, and their field stays hidden until they arrive. On
 * success the navigator pops with true.
 */
#include "screens/payments/CreatePaymentScreen.h"

#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/LoadState.h"
#include "core/Navigator.h"
#include "platform/Platform.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/DatePickerDialog.h"
#include "widgets/FlowLayout.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"

namespace {
// The widest the form column grows; the page centres it between two stretches.
constexpr int kMaxWidth = 700;
// Every labelled field box has this fixed width, so the flow layout wraps them into equal cells.
constexpr int kFieldWidth = 180;
constexpr int kDescriptionLines = 4;
const QDate kFirstPickable(2020, 1, 1);
// The latest pickable date is today plus this many days.
constexpr int kPickAheadDays = 365;

// A caption over its field, the unit the wrapping row is made of.
QWidget *labelled(const QString &caption, QWidget *field)
{
    auto *box = new QWidget;
    // A fixed width keeps a wrapped row lined up with the row above it.
    box->setFixedWidth(kFieldWidth);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *label = new QLabel(caption);
    label->setProperty("textStyle", QStringLiteral("labelLarge"));
    // The buddy ties the caption's mnemonic and its accessibility to the field.
    label->setBuddy(field);
    layout->addWidget(label);
    layout->addWidget(field);
    return box;
}
} // namespace

CreatePaymentScreen::CreatePaymentScreen(QString organizationId, QWidget *parent)
    : QWidget(parent)
    , _paymentService(apiBaseUrl(), AuthService(apiBaseUrl()), std::move(organizationId))
    , m_date(QDate::currentDate())
{
    setObjectName(QStringLiteral("CreatePaymentScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_createButton = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Create"),
                                              [this] { detach(_submit(), QStringLiteral("Create payment error: ")); });
    m_createButton->setPrimary(true);
    outer->addWidget(buildAdaptiveAppBar(this, QStringLiteral("New Payment"), {m_createButton}));

    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto *fields = new QVBoxLayout(column);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(0);

    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("PaymentTitleField"));
    m_title->setPlaceholderText(QStringLiteral("Payment title"));
    m_title->setAccessibleName(QStringLiteral("Payment title"));
    m_title->setMaxLength(200);
    m_title->setFrame(false);
    fields->addWidget(m_title);
    fields->addSpacing(12);
    fields->addWidget(screen_layout::divider());
    fields->addSpacing(16);

    auto *flowHost = new QWidget;
    auto *flow = new FlowLayout(16, flowHost);
    flow->setContentsMargins(0, 0, 0, 0);
    auto *amountBox = new QWidget;
    auto *amountRow = new QHBoxLayout(amountBox);
    amountRow->setContentsMargins(0, 0, 0, 0);
    amountRow->setSpacing(0);
    m_amount = new QLineEdit;
    m_amount->setObjectName(QStringLiteral("PaymentAmountField"));
    m_amount->setAccessibleName(QStringLiteral("Amount"));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_amount->setMaxLength(32);
    // The prefix is a child label drawn over the field at x 10. The text margin set in applyTheme
    // keeps typed digits to the right of it, and showEvent fixes its height.
    m_amountPrefix = new QLabel(QStringLiteral("$ "), m_amount);
    m_amountPrefix->setObjectName(QStringLiteral("AmountPrefix"));
    // Clicks pass through to the line edit underneath.
    m_amountPrefix->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_amountPrefix->move(10, 0);
    amountRow->addWidget(m_amount);
    flow->addWidget(labelled(QStringLiteral("Amount"), amountBox));

    m_dateButton = new QPushButton;
    m_dateButton->setObjectName(QStringLiteral("PaymentDateButton"));
    m_dateButton->setProperty("variant", QStringLiteral("outlined"));
    m_dateButton->setAccessibleName(QStringLiteral("Date"));
    m_dateButton->setAutoDefault(false);
    connect(m_dateButton, &QPushButton::clicked, this, [this] { detach(_pickDate(), QStringLiteral("Date picker: ")); });
    flow->addWidget(labelled(QStringLiteral("Date"), m_dateButton));

    m_categoryBox = new QComboBox;
    m_categoryBox->setObjectName(QStringLiteral("PaymentCategoryBox"));
    m_categoryBox->setAccessibleName(QStringLiteral("Category"));
    // The "None" item carries no data, so choosing it clears the category; every other item
    // carries a category id.
    connect(m_categoryBox, &QComboBox::activated, this, [this](int index) {
        const QVariant v = m_categoryBox->itemData(index);
        m_categoryId = v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt;
    });
    // Kept as a member so refresh can hide the whole captioned box while there are no categories.
    m_categoryField = labelled(QStringLiteral("Category"), m_categoryBox);
    flow->addWidget(m_categoryField);
    fields->addWidget(flowHost);
    fields->addSpacing(20);

    auto *descriptionLabel = new QLabel(QStringLiteral("Description"));
    descriptionLabel->setProperty("textStyle", QStringLiteral("titleSmall"));
    fields->addWidget(descriptionLabel);
    fields->addSpacing(8);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("PaymentDescriptionField"));
    m_description->setPlaceholderText(QStringLiteral("Payment details\u2026"));
    m_description->setAccessibleName(QStringLiteral("Description"));
    m_description->setAccessibleDescription(m_description->placeholderText());
    // Tab leaves the description instead of inserting a tab character.
    m_description->setTabChangesFocus(true);
    descriptionLabel->setBuddy(m_description);
    fields->addWidget(m_description);
    fields->addSpacing(20);

    auto *receiptLabel = new QLabel(QStringLiteral("Receipt"));
    receiptLabel->setProperty("textStyle", QStringLiteral("titleSmall"));
    fields->addWidget(receiptLabel);
    fields->addSpacing(8);
    auto *receiptRow = new QHBoxLayout;
    m_receiptButton = new QPushButton;
    m_receiptButton->setObjectName(QStringLiteral("ReceiptButton"));
    m_receiptButton->setProperty("variant", QStringLiteral("outlined"));
    m_receiptButton->setAutoDefault(false);
    connect(m_receiptButton, &QPushButton::clicked, this,
            [this] { detach(_pickReceipt(), QStringLiteral("Receipt picker: ")); });
    receiptLabel->setBuddy(m_receiptButton);
    receiptRow->addWidget(m_receiptButton);
    receiptRow->addStretch();
    fields->addLayout(receiptRow);
    fields->addSpacing(8);

    m_receiptLine = new QWidget;
    m_receiptLine->setObjectName(QStringLiteral("ReceiptLine"));
    auto *line = new QHBoxLayout(m_receiptLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto *clip = new QLabel;
    // Found again by object name in applyTheme, which sets its pixmap.
    clip->setObjectName(QStringLiteral("ReceiptClip"));
    line->addWidget(clip);
    m_receiptLineName = new QLabel;
    m_receiptLineName->setTextFormat(Qt::PlainText);
    line->addWidget(m_receiptLineName);
    // A small close mark in the error colour (an icon button would draw it in the text colour).
    auto *remove = new QToolButton;
    remove->setObjectName(QStringLiteral("RemoveReceipt"));
    remove->setProperty("variant", QStringLiteral("icon"));
    remove->setToolTip(QStringLiteral("Remove receipt"));
    remove->setAccessibleName(QStringLiteral("Remove receipt"));
    remove->setIconSize(QSize(16, 16));
    // Removal also works after the payment is saved; Create then finishes without a receipt,
    // because the upload step is skipped.
    connect(remove, &QToolButton::clicked, this, &CreatePaymentScreen::clearReceipt);
    line->addWidget(remove);
    line->addStretch();
    fields->addWidget(m_receiptLine);

    // Visible whenever m_created is set. The screen stays open after that point only when the
    // receipt step did not finish.
    m_savedNote = new QLabel(QStringLiteral("The payment was saved without its receipt. Press Create to upload the "
                                            "receipt again, or remove it and press Create to finish."));
    m_savedNote->setObjectName(QStringLiteral("PaymentSavedNote"));
    m_savedNote->setWordWrap(true);
    fields->addSpacing(12);
    fields->addWidget(m_savedNote);
    fields->addStretch();

    row->addStretch();
    row->addWidget(column, 1);
    row->addStretch();
    outer->addWidget(screen_layout::scrollPage(page), 1);
    // Focus given to the screen goes to the title.
    setFocusProxy(m_title);
    applyTheme();
    refresh();
    // Runs detached; if it fails, the category field simply stays hidden.
    detach(_loadCategories(), QStringLiteral("Payment categories: "));
}

QString CreatePaymentScreen::dateText(QDate date)
{
    // Gives year, zero-padded month and zero-padded day, joined by dashes: month 3 and day 5
    // become "03" and "05". The same text is shown on the button and sent as payment_date.
    return QStringLiteral("%1-%2-%3")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QString> CreatePaymentScreen::receiptProblem(const QString &path)
{
    QFile file(path);
    // Also run again at submit time, because the file may change or vanish between picking and
    // uploading.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read the file ") + QFileInfo(path).fileName();
    // Example: a file of 3,670,016 bytes reads as 3.5 MB. The limit is shown in whole megabytes,
    // through integer division.
    if (file.size() > kMaxReceiptBytes)
        return QStringLiteral("The receipt is too large (%1 MB); the limit is %2 MB")
            .arg(QString::number(double(file.size()) / (1024 * 1024), 'f', 1))
            .arg(kMaxReceiptBytes / (1024 * 1024));
    // An empty file is refused only after the size check has passed.
    if (file.size() == 0)
        return QStringLiteral("The receipt is empty");
    // The contents decide, not the name: a program renamed to .pdf is still refused.
    const QByteArray head = file.read(12);
    // Twelve bytes cover the longest test, WebP, which needs RIFF at the start and WEBP at offsets
    // 8 to 11. A shorter file simply fails every test.
    const bool pdf = head.startsWith("%PDF-");
    const bool png = head.startsWith("\x89PNG\r\n\x1a\n");
    const bool jpeg = head.startsWith("\xFF\xD8\xFF");
    const bool webp = head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
    if (!pdf && !png && !jpeg && !webp)
        return QStringLiteral("The receipt must be a JPEG, PNG or WebP image or a PDF document");
    return std::nullopt;
}

void CreatePaymentScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    m_title->setStyleSheet(QStringLiteral("QLineEdit#PaymentTitleField { border: none; background: transparent; "
                                          "font-size: 26px; font-weight: 600; padding: 4px 0px; color: %1; }")
                               .arg(t.onSurface.name(QColor::HexArgb)));
    // Room for the "$ " prefix drawn inside the field.
    const int prefixWidth = m_amountPrefix->fontMetrics().horizontalAdvance(m_amountPrefix->text());
    // Example: a prefix 12 px wide gives a left text margin of 16 px.
    m_amount->setTextMargins(prefixWidth + 4, 0, 0, 0);
    m_amountPrefix->setStyleSheet(QStringLiteral("color: %1;").arg(t.onSurfaceVariant.name(QColor::HexArgb)));
    const int lineHeight = m_description->fontMetrics().lineSpacing();
    // Four text lines plus 24 px for padding and border: at a line spacing of 17 px, that is 92
    // px.
    m_description->setFixedHeight(lineHeight * kDescriptionLines + 2 * 12);
    m_description->setStyleSheet(
        QStringLiteral("QPlainTextEdit#PaymentDescriptionField { background-color: %1; border: 1px solid %2; "
                       "border-radius: 8px; padding: 8px; color: %3; }")
            .arg(t.surfaceContainerHighest.name(QColor::HexArgb), t.outlineVariant.name(QColor::HexArgb),
                 t.onSurface.name(QColor::HexArgb)));
    m_receiptButton->setIcon(icons::icon(QStringLiteral("upload_file"), t.primary, 18));
    // Looked up by name, since only m_receiptLine is kept as a member. The icons take their
    // colours from the current theme.
    if (auto *clip = m_receiptLine->findChild<QLabel *>(QStringLiteral("ReceiptClip")))
        clip->setPixmap(icons::pixmap(QStringLiteral("attach_file"), t.onSurfaceVariant, 16, devicePixelRatioF()));
    if (auto *remove = m_receiptLine->findChild<QToolButton *>(QStringLiteral("RemoveReceipt")))
        remove->setIcon(icons::icon(QStringLiteral("close"), t.error, 16));
    m_savedNote->setStyleSheet(QStringLiteral("color: %1;").arg(t.error.name(QColor::HexArgb)));
}

void CreatePaymentScreen::changeEvent(QEvent *event)
{
    // A palette change redoes every colour and size that depends on the theme.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void CreatePaymentScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    const int h = m_amount->sizeHint().height();
    // Placed once the widget is shown, when the field's height is known. Spanning the full height
    // centres the text vertically, by QLabel's default alignment.
    m_amountPrefix->setGeometry(10, 0, m_amountPrefix->sizeHint().width(), h);
    // Only the first show focuses the title. The zero-delay timer lets the show finish first, and
    // using the title as context drops the call if the title is gone.
    if (!std::exchange(m_focusedOnce, true))
        QTimer::singleShot(0, m_title, [title = m_title] { title->setFocus(Qt::OtherFocusReason); });
}

void CreatePaymentScreen::refresh()
{
    const bool saved = m_created.has_value();
    // Fields lock while submitting, and for good once the payment exists. The receipt button stays
    // usable after saving, so the receipt can be replaced before the retry.
    const bool editable = !m_submitting && !saved;
    m_title->setEnabled(editable);
    m_amount->setEnabled(editable);
    m_description->setEnabled(editable);
    m_dateButton->setEnabled(editable);
    m_categoryBox->setEnabled(editable);
    m_receiptButton->setEnabled(!m_submitting);
    m_createButton->setLoading(m_submitting);
    m_dateButton->setText(dateText(m_date));
    m_dateButton->setAccessibleDescription(m_dateButton->text());
    m_categoryField->setVisible(!m_categories.isEmpty());
    // Once a file is chosen, the button shows its name.
    m_receiptButton->setText(m_receiptPath ? m_receiptName : QStringLiteral("Upload receipt"));
    m_receiptButton->setAccessibleName(m_receiptPath ? QStringLiteral("Receipt ") + m_receiptName : QStringLiteral("Upload receipt"));
    m_receiptLine->setVisible(m_receiptPath.has_value());
    m_receiptLineName->setText(m_receiptName);
    if (auto *remove = m_receiptLine->findChild<QToolButton *>(QStringLiteral("RemoveReceipt")))
        remove->setEnabled(!m_submitting);
    m_savedNote->setVisible(saved);
}

void CreatePaymentScreen::setSubmitting(bool submitting)
{
    m_submitting = submitting;
    refresh();
}

void CreatePaymentScreen::setPaymentDate(QDate date)
{
    // An invalid date keeps the previous one, but the button is refreshed anyway.
    if (date.isValid())
        m_date = date;
    refresh();
}

void CreatePaymentScreen::setCategory(std::optional<QString> categoryId)
{
    m_categoryId = std::move(categoryId);
    // Selects the item whose data equals the id; nullopt matches the "None" item, whose data is
    // invalid.
    for (int i = 0; i < m_categoryBox->count(); ++i) {
        const QVariant v = m_categoryBox->itemData(i);
        if ((v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt) == m_categoryId)
            m_categoryBox->setCurrentIndex(i);
    }
}

void CreatePaymentScreen::clearReceipt()
{
    m_receiptPath.reset();
    m_receiptName.clear();
    refresh();
}

QCoro::Task<void> CreatePaymentScreen::_loadCategories()
{
    QPointer<CreatePaymentScreen> guard(this);
    // A copy is held in the coroutine frame, so the request does not touch the screen while
    // waiting; the guard is checked afterwards.
    const PaymentService service = _paymentService;
    auto outcome = co_await attempt(service.getCategories());
    if (!guard || !outcome)
        co_return;   // without categories the field stays hidden
    m_categories = *outcome;
    m_categoryBox->clear();
    // "None" comes first and carries no data, followed by one item per category carrying its id.
    m_categoryBox->addItem(QStringLiteral("None"));
    for (const PaymentCategory &c : std::as_const(m_categories))
        m_categoryBox->addItem(c.name, c.id);
    // Re-applies a category chosen through setCategory before the items existed.
    setCategory(m_categoryId);
    refresh();
}

QCoro::Task<void> CreatePaymentScreen::_pickDate()
{
    QPointer<CreatePaymentScreen> guard(this);
    // The picker opens at m_date and spans kFirstPickable to a year after today.
    const QDate last = QDate::currentDate().addDays(kPickAheadDays);
    const std::optional<QDate> picked = co_await pickDate(this, m_date, kFirstPickable, last);
    if (!guard || !picked)
        co_return;
    setPaymentDate(*picked);
}

QCoro::Task<void> CreatePaymentScreen::_pickReceipt()
{
    QPointer<CreatePaymentScreen> guard(this);
    const QStringList filters = {QStringLiteral("Receipts (*.jpg *.jpeg *.png *.webp *.pdf)")};
    const std::optional<QString> picked =
        co_await Platform::filePicker()->pickFile(window(), QStringLiteral("Choose a receipt"), filters);
    if (!guard || !picked || picked->isEmpty())
        co_return;   // cancelling keeps the previous choice
    // Checked at pick time, so a bad file shows a snackbar and never replaces the previous choice.
    if (const std::optional<QString> problem = receiptProblem(*picked)) {
        showSnackBar(this, *problem, SnackTone::error);
        co_return;
    }
    m_receiptPath = *picked;
    m_receiptName = QFileInfo(*picked).fileName();
    refresh();
}

Json CreatePaymentScreen::buildBody(double amount) const
{
    Json body = Json::object();
    // Title and description are trimmed; an empty description is sent as an empty string.
    body["title"] = toStd(m_title->text().trimmed());
    body["description"] = toStd(m_description->toPlainText().trimmed());
    // The amount is sent as text with two decimals: 3 becomes "3.00".
    body["amount"] = toStd(QString::number(amount, 'f', 2));
    body["payment_date"] = toStd(dateText(m_date));
    // A category is sent only when one is chosen.
    if (m_categoryId)
        body["category"] = toStd(*m_categoryId);
    return body;
}

QCoro::Task<void> CreatePaymentScreen::_submit()
{
    QPointer<CreatePaymentScreen> guard(this);
    // Returns early on a second press while a submission is in flight.
    if (m_submitting)
        co_return;
    const PaymentService service = _paymentService;
    // Skipped on a retry, when the payment already exists.
    if (!m_created) {
        const QString title = m_title->text().trimmed();
        const QString amountText = m_amount->text().trimmed();
        if (title.isEmpty() || amountText.isEmpty()) {
            showSnackBar(this, QStringLiteral("Title and amount are required"));
            co_return;
        }
        bool ok = false;
        // Parsed in the C locale, so the decimal point is a dot whatever the user's locale: "12.5"
        // parses to 12.5.
        const double amount = QLocale::c().toDouble(amountText, &ok);
        // NaN, infinity, zero and negative values are refused: "0" or "-5" shows the snackbar and
        // nothing is sent.
        if (!ok || !std::isfinite(amount) || amount <= 0) {
            showSnackBar(this, QStringLiteral("Enter a valid amount"));
            co_return;
        }
        setSubmitting(true);
        auto created = co_await attempt(service.createPayment(buildBody(amount)));
        // If the screen was destroyed while waiting, there is nothing left to update.
        if (!guard)
            co_return;
        if (!created) {
            showSnackBar(this, QStringLiteral("Error: ") + created.error, SnackTone::error);
            setSubmitting(false);
            co_return;
        }
        // Recorded before the upload, so a later failure keeps it; listeners hear about the
        // payment even if the receipt never uploads.
        m_created = *created;
        emit paymentCreated();
    }
    // From here on the payment exists: a failure below retries only the upload.
    if (m_receiptPath) {
        // The file is checked again, since it may have changed after it was picked. A failure here
        // leaves the payment saved, and refresh shows the note.
        if (const std::optional<QString> problem = receiptProblem(*m_receiptPath)) {
            showSnackBar(this, QStringLiteral("Error: ") + *problem, SnackTone::error);
            setSubmitting(false);
            co_return;
        }
        setSubmitting(true);
        // Uploads to the id the server returned for the created payment.
        auto uploaded = co_await attempt(service.uploadReceipt(m_created->id, *m_receiptPath));
        if (!guard)
            co_return;
        if (!uploaded) {
            showSnackBar(this, QStringLiteral("Error: ") + uploaded.error, SnackTone::error);
            setSubmitting(false);
            co_return;
        }
    }
    // Both steps are done, or there was no receipt: the screen closes by popping with true.
    setSubmitting(false);
    if (Navigator *nav = Navigator::of(this))
        nav->pop(true);
}
