#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QWidget>

#include "core/LoadState.h"
#include "models/Attendance.h"
#include "services/AttendanceService.h"

class AdaptiveActionButton;
class ContentSlot;
class QLabel;

// The Attendance section: check in and out, and the workspace's records of one month with counts
// per status. Whether someone is checked in is the server's call; both buttons are always offered.
class AttendanceDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit AttendanceDashboardScreen(QString organizationId, QWidget *parent = nullptr);

    // The shell hands over the new current organization: the same month reloads for it.
    Q_INVOKABLE void setOrganizationId(QString organizationId);

    QCoro::Task<void> _loadAttendance();
    QCoro::Task<void> _checkIn();
    QCoro::Task<void> _checkOut();
    QCoro::Task<void> _pickMonth();
    void _previousMonth();
    void _nextMonth();

    // "2025-03" shows "Mar 2025"; text that is not such a month shows unchanged.
    static QString _formatMonthDisplay(const QString &month);
    // The month `delta` months from `month` ("2025-01" and -1 give "2024-12").
    static QString _shiftMonth(const QString &month, int delta);
    static QString monthText(int year, int month);

    QString selectedMonth() const { return m_month; }
    bool isLoading() const { return m_load.loading(); }
    const QList<Attendance> &records() const { return m_records; }
    std::optional<QString> error() const { return m_load.error(); }
    AdaptiveActionButton *checkInButton() const { return m_checkInButton; }
    AdaptiveActionButton *checkOutButton() const { return m_checkOutButton; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void setMonth(const QString &month);
    void rebuild();
    QWidget *buildCounts() const;
    QWidget *buildTable() const;
    QCoro::Task<void> runCheck(bool checkIn);

    QString m_organizationId;
    AttendanceService _service;
    QList<Attendance> m_records;
    LoadState m_load;
    QString m_month;
    bool m_checkingIn = false;
    bool m_checkingOut = false;

    AdaptiveActionButton *m_checkInButton;
    AdaptiveActionButton *m_checkOutButton;
    QLabel *m_monthLabel;
    QWidget *m_monthBox;
    ContentSlot *m_counts;
    ContentSlot *m_body;
};
