/*
 * Builds a modal calendar dialog parented to the context's window and runs it as a coroutine. The
 * constructor limits the calendar to the given range and opens it on the clamped initial date;
 * Cancel rejects, while OK and activating a date accept. pickDate owns the dialog through a
 * unique_ptr whose deleter defers deletion to the event loop. It awaits openDialog and reads the
 * date only when the dialog still exists and was accepted.
 */
#include "widgets/DatePickerDialog.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "widgets/AdaptiveDialogs.h"

DatePickerDialog::DatePickerDialog(QWidget *context, QDate initial, QDate first, QDate last)
    : QDialog(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("DatePickerDialog"));
    setWindowTitle(QStringLiteral("Select date"));
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->setSpacing(12);
    m_calendar = new QCalendarWidget;
    m_calendar->setObjectName(QStringLiteral("DatePickerCalendar"));
    m_calendar->setAccessibleName(QStringLiteral("Calendar"));
    m_calendar->setGridVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(first, last);
    m_calendar->setSelectedDate(clampedInitial(initial, first, last));
    layout->addWidget(m_calendar);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // With autoDefault off, Enter goes to the default OK button even while Cancel has the focus.
    cancel->setAutoDefault(false);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setProperty("variant", QStringLiteral("filled"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);
}

QDate DatePickerDialog::selectedDate() const { return m_calendar->selectedDate(); }

// An invalid bound is ignored, and an invalid initial becomes today. The upper check runs first,
// so when first lies after last the result is first. For example, an initial 40 days past last
// becomes last.
QDate DatePickerDialog::clampedInitial(QDate initial, QDate first, QDate last)
{
    if (!initial.isValid())
        initial = QDate::currentDate();
    if (last.isValid() && initial > last)
        initial = last;
    if (first.isValid() && initial < first)
        initial = first;
    return initial;
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last)
{
    // The deleter calls deleteLater, so the dialog is released from the event loop on every exit,
    // including when the coroutine is destroyed while waiting.
    std::unique_ptr<DatePickerDialog, void (*)(DatePickerDialog *)> dialog(
        new DatePickerDialog(context, initial, first, last), [](DatePickerDialog *d) { d->deleteLater(); });
    QPointer<DatePickerDialog> guard(dialog.get());
    const int result = co_await openDialog(dialog.get());
    // The dialog can be destroyed during the wait; the unique_ptr is then released so its deleter
    // never touches the freed object.
    if (!guard) {
        (void)dialog.release();   // already gone with its window
        co_return std::nullopt;
    }
    // Cancel, Esc and closing the window all give nullopt, like a destroyed dialog.
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->selectedDate();
}
