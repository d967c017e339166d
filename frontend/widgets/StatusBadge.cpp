/*
 * Builds small coloured status labels. Each factory maps a server status string through its own
 * fixed table to a display label and a colour. The shared lookup falls back to the raw string in
 * grey. The private constructor turns the colour into a stylesheet with a faint fill and
 * full-strength text.
 */
#include "widgets/StatusBadge.h"

#include <QHash>
#include <utility>

namespace {
using Table = QHash<QString, std::pair<QString, QRgb>>;

// fromTable sits outside the class and cannot reach the private constructor. So each factory hands
// it a captureless lambda, written inside the member and therefore allowed to call it, which
// converts to this plain function pointer.
StatusBadge *fromTable(const Table &table, const QString &status, QWidget *parent,
                       StatusBadge *(*make)(const QString &, const QColor &, QWidget *))
{
    const auto it = table.constFind(status);
    if (it == table.constEnd())
        return make(status, QColor::fromRgba(StatusBadge::kGrey), parent);
    return make(it->first, QColor::fromRgba(it->second), parent);
}
} // namespace

StatusBadge::StatusBadge(const QString &label, const QColor &color, QWidget *parent)
    : QLabel(label, parent), m_color(color)
{
    // The stylesheet selector below matches on this object name.
    setObjectName(QStringLiteral("StatusBadge"));
    setTextFormat(Qt::PlainText);   // an unknown status is shown as received
    setAlignment(Qt::AlignCenter);
    // As an example, a colour with red 10, green 20 and blue 30 gives a fill of rgba(10, 20, 30,
    // 26) and text #0a141e. HexRgb leaves the alpha out of the text colour.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Fill: the colour at 10 % (26 of 255).
    setStyleSheet(QStringLiteral("QLabel#StatusBadge { background-color: rgba(%1, %2, %3, 26); color: %4;"
                                 " border-radius: 6px; padding: 2px 8px; font-size: 12px; font-weight: 600; }")
                      .arg(color.red())
                      .arg(color.green())
                      .arg(color.blue())
                      .arg(color.name(QColor::HexRgb)));
}

StatusBadge *StatusBadge::issueStatus(const QString &status, QWidget *parent)
{
    // The table is built once, on the first call, and reused after that.
    static const Table table = {
        {QStringLiteral("todo"), {QStringLiteral("To Do"), kGrey}},
        {QStringLiteral("in_progress"), {QStringLiteral("In Progress"), kBlue}},
        {QStringLiteral("review"), {QStringLiteral("Review"), kOrange}},
        {QStringLiteral("done"), {QStringLiteral("Done"), kGreen}},
        {QStringLiteral("blocked"), {QStringLiteral("Blocked"), kRed}},
    };
    return fromTable(table, status, parent, [](const QString &l, const QColor &c, QWidget *p) { return new StatusBadge(l, c, p); });
}

StatusBadge *StatusBadge::attendanceStatus(const QString &status, QWidget *parent)
{
    static const Table table = {
        {QStringLiteral("present"), {QStringLiteral("Present"), kGreen}},
        {QStringLiteral("absent"), {QStringLiteral("Absent"), kRed}},
        {QStringLiteral("late"), {QStringLiteral("Late"), kOrange}},
        {QStringLiteral("half_day"), {QStringLiteral("Half Day"), kAmber}},
        {QStringLiteral("leave"), {QStringLiteral("Leave"), kPurple}},
    };
    return fromTable(table, status, parent, [](const QString &l, const QColor &c, QWidget *p) { return new StatusBadge(l, c, p); });
}

StatusBadge *StatusBadge::projectStatus(const QString &status, QWidget *parent)
{
    static const Table table = {
        {QStringLiteral("active"), {QStringLiteral("Active"), kGreen}},
        {QStringLiteral("archived"), {QStringLiteral("Archived"), kGrey}},
    };
    return fromTable(table, status, parent, [](const QString &l, const QColor &c, QWidget *p) { return new StatusBadge(l, c, p); });
}
