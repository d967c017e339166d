#pragma once

#include <QColor>
#include <QLabel>

// A small rounded label: its colour at 10 % as the fill, the text in the colour itself. Made only
// through the three factories, which look a status up exactly (case-sensitive); a status not in the
// table shows as its own text in grey.
class StatusBadge : public QLabel
{
    Q_OBJECT
public:
    static constexpr QRgb kGrey = 0xFF9E9E9E;
    static constexpr QRgb kBlue = 0xFF2196F3;
    static constexpr QRgb kOrange = 0xFFFF9800;
    static constexpr QRgb kGreen = 0xFF4CAF50;
    static constexpr QRgb kRed = 0xFFF44336;
    static constexpr QRgb kAmber = 0xFFFFC107;
    static constexpr QRgb kPurple = 0xFF9C27B0;

    static StatusBadge *issueStatus(const QString &status, QWidget *parent = nullptr);
    static StatusBadge *attendanceStatus(const QString &status, QWidget *parent = nullptr);
    static StatusBadge *projectStatus(const QString &status, QWidget *parent = nullptr);

    QString label() const { return text(); }
    QColor color() const { return m_color; }

private:
    StatusBadge(const QString &label, const QColor &color, QWidget *parent);

    QColor m_color;
};
