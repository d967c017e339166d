#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>
#include <optional>

class QCalendarWidget;

// A calendar in a modal dialog: "Cancel" keeps the caller's date, "OK" (or a double click, or Enter)
// picks the selected one. Only dates from `first` to `last` can be chosen.
class DatePickerDialog : public QDialog
{
    Q_OBJECT
public:
    DatePickerDialog(QWidget *context, QDate initial, QDate first, QDate last);

    QCalendarWidget *calendar() const { return m_calendar; }
    QDate selectedDate() const;

    // `initial` moved into [first, last]: a calendar cannot open on a date it does not offer.
    static QDate clampedInitial(QDate initial, QDate first, QDate last);

private:
    QCalendarWidget *m_calendar;
};

// Opens the picker and waits: the picked date, or none when cancelled.
QCoro::Task<std::optional<QDate>> pickDate(QWidget *context, QDate initial, QDate first, QDate last);
