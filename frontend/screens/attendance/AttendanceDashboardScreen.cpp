/*
 * Builds the Attendance screen for one month: a header with check-in and check-out buttons, a
 * month bar, a strip of status counts and a body. The month is held as "YYYY-MM" text; parseMonth,
 * monthText and _shiftMonth convert between that text and numbers. _loadAttendance fetches the
 * records for m_month through a copied AttendanceService and applies only the newest ticket from
 * m_load. rebuild redraws the month label, the counts and the body from m_records and m_load.
 * runCheck handles both check-in and check-out, each guarded by its own busy flag, and reloads
 * after success.
 */
#include "screens/attendance/AttendanceDashboardScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/ClickableCard.h"
#include "widgets/ContentSlot.h"
#include "widgets/DatePickerDialog.h"
#include "widgets/EmptyState.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconButton.h"
#include "widgets/ScreenLayout.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"
#include "widgets/StatusBadge.h"

namespace {
// Indexed by month − 1, only after parseMonth has confirmed the month is 1–12.
const char *const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The calendar allows days from this date up to kPickAheadDays after today.
const QDate kFirstPickable(2020, 1, 1);
constexpr int kPickAheadDays = 365;

// One count card. A record is counted when its status equals `status` exactly, compared
// case-sensitively.
struct CountStyle
{
    const char *label;
    const char *status;   // nullptr: every record
    QRgb color;
};
// Total comes last and counts every record, so a status outside these four shows up only in Total.
constexpr CountStyle kCounts[] = {
    {"Present", "present", StatusBadge::kGreen}, {"Absent", "absent", StatusBadge::kRed},
    {"Late", "late", StatusBadge::kOrange},      {"Leave", "leave", StatusBadge::kPurple},
    {"Total", nullptr, StatusBadge::kBlue},
};

// "YYYY-MM" split into year and month; false when it is not one.
bool parseMonth(const QString &text, int &year, int &month)
{
    // Only the first two parts are read: "2024-05-17" parses as May 2024, while "2024" fails. The
    // year is not range-checked.
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() < 2)
        return false;
    bool okYear = false, okMonth = false;
    year = parts.at(0).toInt(&okYear);
    month = parts.at(1).toInt(&okMonth);
    return okYear && okMonth && month >= 1 && month <= 12;
}
} // namespace

// Starts on the current month. The month bar's icons are painted once, the screen is drawn, and
// the first load begins.
AttendanceDashboardScreen::AttendanceDashboardScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("AttendanceDashboardScreen"));
    const QDate today = QDate::currentDate();
    m_month = monthText(today.year(), today.month());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(16);

    m_checkInButton = new AdaptiveActionButton(QStringLiteral("login"), QStringLiteral("Check In"),
                                               [this] { detach(_checkIn(), QStringLiteral("Check-in error: ")); });
    m_checkInButton->setPrimary(true);
    m_checkOutButton = new AdaptiveActionButton(QStringLiteral("logout"), QStringLiteral("Check Out"),
                                                [this] { detach(_checkOut(), QStringLiteral("Check-out error: ")); });
    outer->addWidget(new AdaptivePageHeader(QStringLiteral("Attendance"), QString(), {m_checkInButton, m_checkOutButton}));

    // The month bar: the month box opens a calendar; the arrows step one month, wrapping the year.
    auto *bar = new QHBoxLayout;
    bar->setSpacing(4);
    auto *box = new ClickableCard;
    box->setObjectName(QStringLiteral("MonthBox"));
    box->setToolTip(QStringLiteral("Choose month"));
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(12, 6, 8, 6);
    boxLayout->setSpacing(8);
    auto *calendarIcon = new QLabel;
    calendarIcon->setObjectName(QStringLiteral("MonthBoxIcon"));
    boxLayout->addWidget(calendarIcon);
    m_monthLabel = new QLabel;
    m_monthLabel->setObjectName(QStringLiteral("MonthLabel"));
    m_monthLabel->setStyleSheet(QStringLiteral("font-weight: 600;"));
    boxLayout->addWidget(m_monthLabel);
    auto *arrow = new QLabel;
    arrow->setObjectName(QStringLiteral("MonthBoxArrow"));
    boxLayout->addWidget(arrow);
    connect(box, &ClickableCard::clicked, this, [this] { detach(_pickMonth(), QStringLiteral("Month picker: ")); });
    m_monthBox = box;
    bar->addWidget(box);
    bar->addSpacing(8);
    auto *previous = new IconButton(QStringLiteral("chevron_left"), QStringLiteral("Previous month"));
    connect(previous, &QToolButton::clicked, this, &AttendanceDashboardScreen::_previousMonth);
    bar->addWidget(previous);
    auto *next = new IconButton(QStringLiteral("chevron_right"), QStringLiteral("Next month"));
    connect(next, &QToolButton::clicked, this, &AttendanceDashboardScreen::_nextMonth);
    bar->addWidget(next);
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { detach(_loadAttendance(), QStringLiteral("Attendance error: ")); });
    bar->addWidget(refresh);
    bar->addStretch();
    outer->addLayout(bar);

    m_counts = new ContentSlot;
    m_counts->setObjectName(QStringLiteral("AttendanceCounts"));
    outer->addWidget(m_counts);
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);

    // The null event paints the month-box pixmaps without queuing a rebuild or forwarding to
    // QWidget; rebuild is called directly on the next line instead.
    changeEvent(nullptr);
    rebuild();
    detach(_loadAttendance(), QStringLiteral("Attendance error: "));
}

QString AttendanceDashboardScreen::monthText(int year, int month)
{
    // Only the month is zero-padded: (2024, 3) gives "2024-03".
    return QStringLiteral("%1-%2").arg(year).arg(month, 2, 10, QLatin1Char('0'));
}

// "2024-03" becomes "Mar 2024". The year is shown as written, and text that does not parse is
// returned unchanged.
QString AttendanceDashboardScreen::_formatMonthDisplay(const QString &month)
{
    int y = 0, m = 0;
    if (!parseMonth(month, y, m))
        return month;
    return QStringLiteral("%1 %2").arg(QLatin1String(kMonthNames[m - 1]), month.section(QLatin1Char('-'), 0, 0));
}

QString AttendanceDashboardScreen::_shiftMonth(const QString &month, int delta)
{
    int y = 0, m = 0;
    if (!parseMonth(month, y, m))
        return month;
    // Works on a linear month count. Example: "2024-01" with −1 gives index 2024·12 + 0 − 1 =
    // 24287, year 24287/12 = 2023, and month 24287 − 24276 + 1 = 12, so "2023-12".
    const int index = y * 12 + (m - 1) + delta;
    // For negative indexes this rounds toward minus infinity: index −1 gives year −1 and month 12,
    // where plain division would give year 0.
    const int year = index >= 0 ? index / 12 : -((-index + 11) / 12);
    return monthText(year, index - year * 12 + 1);
}

void AttendanceDashboardScreen::setOrganizationId(QString organizationId)
{
    // An unchanged id returns early. The month is kept when the organization changes.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _service.organizationId = organizationId;
    detach(_loadAttendance(), QStringLiteral("Attendance error: "));
}

void AttendanceDashboardScreen::changeEvent(QEvent *event)
{
    if (!event || event->type() == QEvent::PaletteChange) {
        const ThemeData &t = ThemeData::current();
        // The labels are found by object name. The calendar icon takes the primary colour and the
        // arrow takes onSurfaceVariant.
        if (auto *icon = m_monthBox->findChild<QLabel *>(QStringLiteral("MonthBoxIcon")))
            icon->setPixmap(icons::pixmap(QStringLiteral("calendar_today"), t.primary, 18, devicePixelRatioF()));
        if (auto *arrow = m_monthBox->findChild<QLabel *>(QStringLiteral("MonthBoxArrow")))
            arrow->setPixmap(icons::pixmap(QStringLiteral("arrow_drop_down"), t.onSurfaceVariant, 20, devicePixelRatioF()));
        // Only real events queue a rebuild and reach QWidget; the constructor's null call does
        // neither.
        if (event)
            QMetaObject::invokeMethod(this, &AttendanceDashboardScreen::rebuild, Qt::QueuedConnection);
    }
    if (event)
        QWidget::changeEvent(event);
}

void AttendanceDashboardScreen::setMonth(const QString &month)
{
    // There is no check for an unchanged month: the same month reloads, and the label updates
    // through the rebuild that _loadAttendance starts.
    m_month = month;
    detach(_loadAttendance(), QStringLiteral("Attendance error: "));
}

void AttendanceDashboardScreen::_previousMonth() { setMonth(_shiftMonth(m_month, -1)); }

void AttendanceDashboardScreen::_nextMonth() { setMonth(_shiftMonth(m_month, 1)); }

QCoro::Task<void> AttendanceDashboardScreen::_pickMonth()
{
    QPointer<AttendanceDashboardScreen> guard(this);
    int y = 0, m = 0;
    // The calendar opens on the first day of the held month, or on today if that month does not
    // parse.
    const QDate initial = parseMonth(m_month, y, m) ? QDate(y, m, 1) : QDate::currentDate();
    const QDate last = QDate::currentDate().addDays(kPickAheadDays);
    const std::optional<QDate> picked = co_await pickDate(this, initial, kFirstPickable, last);
    // A cancelled picker or a destroyed widget changes nothing. Only the picked day's year and
    // month are used.
    if (!guard || !picked)
        co_return;
    setMonth(monthText(picked->year(), picked->month()));
}

QCoro::Task<void> AttendanceDashboardScreen::_loadAttendance()
{
    QPointer<AttendanceDashboardScreen> guard(this);
    // Only the latest load may change the screen: a quick run of month changes shows the last month.
    const int ticket = m_load.begin();
    rebuild();
    // The service and month are copied so that changes made while the request is in flight cannot
    // alter it.
    const AttendanceService service = _service;
    const QString month = m_month;
    auto outcome = co_await attempt(service.getAttendance(month));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // On failure m_records keeps the previous records; only the error goes to m_load.
    if (outcome)
        m_records = *outcome;
    m_load.finish(ticket, outcome.error);
    rebuild();
}

QCoro::Task<void> AttendanceDashboardScreen::_checkIn() { return runCheck(true); }

QCoro::Task<void> AttendanceDashboardScreen::_checkOut() { return runCheck(false); }

QCoro::Task<void> AttendanceDashboardScreen::runCheck(bool checkIn)
{
    QPointer<AttendanceDashboardScreen> guard(this);
    // Check-in and check-out have separate flags, so both can run at once, but a second click of
    // the same kind while one is pending is ignored.
    bool &busy = checkIn ? m_checkingIn : m_checkingOut;
    AdaptiveActionButton *button = checkIn ? m_checkInButton : m_checkOutButton;
    if (busy)
        co_return;
    busy = true;
    button->setLoading(true);
    const AttendanceService service = _service;
    // Each branch starts only its own request (a conditional inside co_await would start both).
    Attempt<bool> outcome;
    if (checkIn)
        outcome = co_await attempt(service.checkIn());
    else
        outcome = co_await attempt(service.checkOut());
    // If the widget was destroyed, nothing is touched, including the busy flag and the button.
    if (!guard)
        co_return;
    if (outcome) {
        showSnackBar(this, checkIn ? QStringLiteral("Checked in successfully!") : QStringLiteral("Checked out successfully!"),
                     SnackTone::success);
        // A reload follows only a success; a failure just shows the error text.
        detach(_loadAttendance(), QStringLiteral("Attendance error: "));
    } else {
        showSnackBar(this, (checkIn ? QStringLiteral("Check-in failed: ") : QStringLiteral("Check-out failed: ")) + outcome.error,
                     SnackTone::error);
    }
    (checkIn ? m_checkingIn : m_checkingOut) = false;
    // The flag and the button are reset after either outcome, so the action can be retried.
    button->setLoading(false);
}

void AttendanceDashboardScreen::rebuild()
{
    // The label and accessible name update first, so they show the new month even while the
    // records still load.
    m_monthLabel->setText(_formatMonthDisplay(m_month));
    m_monthBox->setAccessibleName(QStringLiteral("Month ") + m_monthLabel->text());
    // The counts belong to the records held, which a failed load keeps.
    if (!m_load.loading() && !m_records.isEmpty()) {
        m_counts->setContent(buildCounts());
        m_counts->show();
    } else {
        m_counts->setContent(nullptr);
        m_counts->hide();
    }
    // When showState returns true, it has taken over the body for m_load's state, with a retry
    // that reloads, and nothing more is drawn.
    if (m_body->showState(m_load, QStringLiteral("Failed to load attendance"),
                          [this] { detach(_loadAttendance(), QStringLiteral("Attendance error: ")); }))
        return;
    // A finished load with no records shows the empty state.
    if (m_records.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("access_time"), QStringLiteral("No attendance records"),
                                          QStringLiteral("Check in to start tracking your attendance")));
        return;
    }
    m_body->setContent(buildTable());
}

QWidget *AttendanceDashboardScreen::buildCounts() const
{
    const ThemeData &t = ThemeData::current();
    auto *row = new QWidget;
    auto *flow = new FlowLayout(12, row);
    flow->setContentsMargins(0, 0, 0, 0);
    // Each count walks every record. Example: present, late, present gives Present 2, Absent 0,
    // Late 1, Leave 0, Total 3.
    for (const CountStyle &c : kCounts) {
        qsizetype n = 0;
        for (const Attendance &a : m_records)
            n += (!c.status || a.status == QLatin1String(c.status)) ? 1 : 0;
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("AttendanceCount"));
        card->setProperty("card", true);
        auto *layout = new QHBoxLayout(card);
        layout->setContentsMargins(12, 8, 14, 8);
        layout->setSpacing(8);
        auto *dot = new QLabel;
        dot->setFixedSize(10, 10);
        dot->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 5px;").arg(QColor(c.color).name()));
        layout->addWidget(dot);
        // The rich text is built only from table labels and a number, never from record data. The
        // label is grey, the number bold, and the rest uses the theme's onSurface.
        auto *text = new QLabel(QStringLiteral("<span style=\"color:%1\">%2: </span><span style=\"font-weight:600\">%3</span>")
                                    .arg(QColor(0xFF9E9E9E).name(), QLatin1String(c.label))
                                    .arg(n));
        text->setObjectName(QStringLiteral("AttendanceCountText"));
        text->setTextFormat(Qt::RichText);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(t.onSurface.name(QColor::HexArgb)));
        layout->addWidget(text);
        flow->addWidget(card);
    }
    return row;
}

// A grid of labels rather than an item view: every cell reads itself to assistive technology, and a
// month holds at most one row per person and day.
QWidget *AttendanceDashboardScreen::buildTable() const
{
    // Row 0 holds the headings and record r goes in row r + 1. The Notes column gets stretch 2 and
    // the others stretch 1.
    const ThemeData &t = ThemeData::current();
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("AttendanceTableCard"));
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    QColor headerTint = t.primary;
    headerTint.setAlphaF(0.08);
    const QString cellStyle = QStringLiteral("padding: 12px 10px;");
    const QStringList headers = {QStringLiteral("Date"),     QStringLiteral("Name"),      QStringLiteral("Status"),
                                 QStringLiteral("Check In"), QStringLiteral("Check Out"), QStringLiteral("Notes")};
    for (int c = 0; c < headers.size(); ++c) {
        auto *h = new QLabel(headers.at(c));
        h->setObjectName(QStringLiteral("AttendanceHeader"));
        h->setTextFormat(Qt::PlainText);
        h->setStyleSheet(QStringLiteral("background-color: %1; font-weight: 600; padding: 10px 10px;")
                             .arg(headerTint.name(QColor::HexArgb)));
        grid->addWidget(h, 0, c);
        grid->setColumnStretch(c, c == 5 ? 2 : 1);
    }
    // A missing check time shows "-"; missing notes stay blank.
    const QString dash = QStringLiteral("-");
    // Every cell is plain text, so record fields are never read as markup.
    auto cell = [&](const QString &text, const char *name, int row, int column, const QString &extra = {}) {
        auto *l = new QLabel(text);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText);
        l->setStyleSheet(cellStyle + extra);
        grid->addWidget(l, row, column);
    };
    for (int r = 0; r < m_records.size(); ++r) {
        const Attendance &a = m_records.at(r);
        const int row = r + 1;
        cell(a.date, "AttendanceDate", row, 0);
        cell(a.userName, "AttendanceName", row, 1);
        // The badge sits in a holder with a 10 px left margin, lining it up with the padded text
        // cells.
        auto *holder = new QWidget;
        holder->setObjectName(QStringLiteral("AttendanceStatusCell"));
        auto *holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(10, 0, 0, 0);
        holderLayout->addWidget(StatusBadge::attendanceStatus(a.status));
        holderLayout->addStretch();
        grid->addWidget(holder, row, 2);
        cell(a.checkInTime.value_or(dash), "AttendanceCheckIn", row, 3);
        cell(a.checkOutTime.value_or(dash), "AttendanceCheckOut", row, 4);
        cell(a.notes.value_or(QString()), "AttendanceNotes", row, 5, QStringLiteral("color: #9e9e9e; font-size: 12px;"));
    }
    // The card goes at the top of a page with a bottom margin and a stretch, so short tables do
    // not spread out, and the page is then made scrollable.
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 24);
    pageLayout->addWidget(card);
    pageLayout->addStretch();
    return screen_layout::scrollPage(page);
}
