/*
 * Shows issues in a list. IssueListModel holds the issues plus the selection mode and selected
 * ids, and serves them through display, accessibility, id and selected roles. IssueRowDelegate
 * paints each fixed-height row straight from the model's Issue: an optional checkbox, a priority
 * marker, the title, a status badge, the assignee, up to two label chips and a chevron.
 * IssueListView turns presses, releases, the context-menu request and activation keys into tapped
 * and longPressed row signals. Callers fill the model with setIssues or appendIssues and mirror
 * their selection through setSelection, which repaints every row.
 */
#include "screens/issues/IssueRows.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QSet>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

namespace {
constexpr int kPad = 16;
constexpr int kMarker = 28;
constexpr int kCheck = 18;
// At most two labels are shown, both as chips and in the accessible description.
constexpr int kMaxLabels = 2;

QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// Icons are drawn as pixmaps (the font's ligature names are not text anyone should read), cached
// because a scrolling list paints the same few icons over and over.
void drawIcon(QPainter *p, const QRect &r, const QString &name, const QColor &color, int size)
{
    static QHash<QString, QPixmap> cache;
    // A painter with no device falls back to a ratio of 1.0.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const QString key = name + QLatin1Char('|') + color.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(size)
                        + QLatin1Char('|') + QString::number(dpr);
    auto it = cache.find(key);
    if (it == cache.end()) {
        // Once it holds more than 256 entries, the whole cache is dropped rather than trimmed, so
        // varied colours, sizes or ratios cannot grow it without bound.
        if (cache.size() > 256)
            cache.clear();
        it = cache.insert(key, icons::pixmap(name, color, size, dpr));
    }
    // Centres the pixmap in r by its logical size and nudges it one pixel right and down. For
    // example, with r centred at (30,30) and size 18, the top-left is (22,22).
    const QPoint topLeft(r.center().x() - size / 2 + 1, r.center().y() - size / 2 + 1);
    p->drawPixmap(topLeft, *it);
}

bool hasAssignee(const Issue &issue)
{
    // A name that is present but empty counts as no assignee, both for painting and for the
    // accessible description.
    return issue.assignedToName && !issue.assignedToName->isEmpty();
}

// A rounded chip of `text` in `color` on that colour at 10 %, its left edge at `x`; gives its width.
int paintChip(QPainter *p, const QFont &font, int x, int midY, const QString &text, const QColor &color, qreal radius)
{
    const QFontMetrics fm(font);
    // Pads the text by 7 px on each side and 2 px above and below, and centres the chip vertically
    // on midY.
    const int w = fm.horizontalAdvance(text) + 14;
    const int h = fm.height() + 4;
    const QRect r(x, midY - h / 2, w, h);
    QPainterPath path;
    path.addRoundedRect(QRectF(r), radius, radius);
    p->fillPath(path, withAlpha(color, 0.1));
    p->setFont(font);
    p->setPen(color);
    p->drawText(r, Qt::AlignCenter, text);
    return w;
}
} // namespace

void IssueListModel::setIssues(QList<Issue> issues)
{
    // A full reset makes views drop every row; use it for a first page or a reload.
    beginResetModel();
    m_issues = std::move(issues);
    endResetModel();
}

int IssueListModel::appendIssues(const QList<Issue> &issues)
{
    // Dedupes by id against the rows already held and against earlier entries of the incoming
    // list, so a page that overlaps shown rows adds no repeats. Returns the number actually added;
    // when that is 0, no signals are emitted.
    QSet<QString> known;
    known.reserve(m_issues.size());
    for (const Issue &i : std::as_const(m_issues))
        known.insert(i.id);
    QList<Issue> fresh;
    for (const Issue &i : issues)
        if (!known.contains(i.id)) {
            known.insert(i.id);
            fresh.append(i);
        }
    if (fresh.isEmpty())
        return 0;
    const int first = int(m_issues.size());
    // For example, 20 existing rows plus 5 fresh ones are announced as rows 20 to 24, so views
    // insert rows without a reset.
    beginInsertRows({}, first, first + int(fresh.size()) - 1);
    m_issues += fresh;
    endInsertRows();
    return int(fresh.size());
}

int IssueListModel::rowOf(const QString &issueId) const
{
    // A linear scan that returns -1 when the id is not in the list.
    for (int i = 0; i < m_issues.size(); ++i)
        if (m_issues.at(i).id == issueId)
            return i;
    return -1;
}

void IssueListModel::setSelection(bool selectionMode, const QStringList &selected)
{
    m_selectionMode = selectionMode;
    m_selected = selected;
    // Every row is reported as changed, because both the checkbox and the accessible description
    // depend on the mode and the selection. This is skipped when the list is empty, since
    // index(-1) would be invalid.
    if (!m_issues.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_issues.size()) - 1));
}

int IssueListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : int(m_issues.size());
}

QString IssueListModel::description(const Issue &issue) const
{
    // Parts are joined by "; " in this order: the status label, the priority only when its label
    // exists, the assignee, up to two label names, and in selection mode whether the row is
    // selected.
    QStringList parts;
    parts << issue_status::label(issue.status);
    if (const auto priority = issue_priority::label(issue.priority))
        parts << QStringLiteral("Priority ") + *priority;
    if (hasAssignee(issue))
        parts << QStringLiteral("Assigned to ") + *issue.assignedToName;
    QStringList labels;
    for (int i = 0; i < std::min<qsizetype>(kMaxLabels, issue.labels.size()); ++i)
        labels << issue.labels.at(i).name;
    if (!labels.isEmpty())
        parts << QStringLiteral("Labels: ") + labels.join(QStringLiteral(", "));
    if (m_selectionMode)
        parts << (m_selected.contains(issue.id) ? QStringLiteral("Selected") : QStringLiteral("Not selected"));
    return parts.join(QStringLiteral("; "));
}

QVariant IssueListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_issues.size())
        return {};
    const Issue &issue = m_issues.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return issue.title;
    case Qt::AccessibleDescriptionRole:
        return description(issue);
    case IssueIdRole:
        return issue.id;
    case SelectedRole:
        // Outside selection mode this is false, even for ids still held in m_selected.
        return m_selectionMode && m_selected.contains(issue.id);
    default:
        return {};
    }
}

QSize IssueRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, which matches setUniformItemSizes in the view.
    return {option.rect.width(), kRowHeight};
}

void IssueRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const IssueListModel *>(index.model());
    // Rows draw only for an IssueListModel; any other model paints nothing.
    if (!model)
        return;
    const Issue &issue = model->issue(index.row());
    const ThemeData &t = ThemeData::current();
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(r, withAlpha(t.onSurface, 0.03));
    // The tint needs both focus and selection, so a selected row is highlighted only while it has
    // keyboard focus.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected))
        p->fillRect(r, withAlpha(t.primary, 0.06));
    // A divider goes above every row except the first, so no line sits at the top of the list.
    if (index.row() > 0) {
        p->setPen(QPen(t.divider, 1));
        p->drawLine(r.left(), r.top(), r.right(), r.top());
    }

    int x = r.left() + kPad;
    const int midY = r.center().y();
    if (model->selectionMode()) {
        const bool checked = index.data(IssueListModel::SelectedRole).toBool();
        const QRectF box(x, midY - kCheck / 2.0, kCheck, kCheck);
        QPainterPath path;
        path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        if (checked) {
            p->fillPath(path, t.primary);
            drawIcon(p, box.toRect(), QStringLiteral("check"), t.onPrimary, 16);
        } else {
            p->setPen(QPen(t.outline, 1.5));
            p->drawPath(path);
        }
        // Moves past the checkbox and a 14 px gap, so the marker and title shift right in
        // selection mode.
        x += kCheck + 14;
    }

    // Priority marker: the direction icon in the marker colour on that colour at 10 %.
    const QColor marker = QColor::fromRgba(issue_priority::markerColor(issue.priority));
    const QRect markerRect(x, midY - kMarker / 2, kMarker, kMarker);
    QPainterPath markerPath;
    markerPath.addRoundedRect(QRectF(markerRect), 6, 6);
    p->fillPath(markerPath, withAlpha(marker, 0.1));
    drawIcon(p, markerRect, issue_priority::directionIcon(issue.priority), marker, 18);
    x += kMarker + 14;

    // From the right: chevron, then the label chips.
    int right = r.right() - kPad;
    const QRect chevron(right - 20, midY - 10, 20, 20);
    drawIcon(p, chevron, QStringLiteral("chevron_right"), t.onSurfaceVariant, 20);
    // The chevron is 20 px wide with a 10 px gap before the chips.
    right = chevron.left() - 10;

    QFont chipFont = option.font;
    chipFont.setPixelSize(11);
    chipFont.setWeight(QFont::DemiBold);
    const QFontMetrics cm(chipFont);
    const int labels = int(std::min<qsizetype>(kMaxLabels, issue.labels.size()));
    // Chips are placed from the right, starting with the last of the shown labels. The loop stops
    // at the first chip that would leave less than 120 px of title room, so that chip and every
    // label before it are dropped.
    for (int i = labels - 1; i >= 0; --i) {
        const Label &label = issue.labels.at(i);
        // Must match the width that paintChip computes, or the chips overlap or leave gaps.
        const int w = cm.horizontalAdvance(label.name) + 14;
        if (right - w < x + 120)
            break;   // a narrow row keeps room for the title
        paintChip(p, chipFont, right - w, midY, label.name, QColor::fromRgba(label.colorValue()), 6);
        right -= w + 6;
    }

    // The title takes what remains, minus an 8 px gap, clamped at zero. For example, x=60 and
    // right=300 give 232 px.
    const int textWidth = std::max(0, right - 8 - x);
    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics tm(titleFont);
    p->setFont(titleFont);
    p->setPen(t.onSurface);
    p->drawText(QRect(x, midY - tm.height() - 1, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tm.elidedText(issue.title, Qt::ElideRight, textWidth));

    // Under the title: the status badge, then the assignee.
    QFont badgeFont = option.font;
    badgeFont.setPixelSize(11);
    badgeFont.setWeight(QFont::DemiBold);
    const int subMid = midY + 3 + QFontMetrics(badgeFont).height() / 2;
    int sx = x;
    sx += paintChip(p, badgeFont, sx, subMid, issue_status::label(issue.status),
                    QColor::fromRgba(issue_status::color(issue.status)), 6);
    if (hasAssignee(issue)) {
        sx += 10;
        drawIcon(p, QRect(sx, subMid - 7, 14, 14), QStringLiteral("person"), t.onSurfaceVariant, 14);
        p->setPen(t.onSurfaceVariant);
        sx += 17;
        QFont nameFont = option.font;
        nameFont.setPixelSize(12);
        const QFontMetrics nm(nameFont);
        p->setFont(nameFont);
        // The assignee name stops at the title's right edge, so it never runs under the label
        // chips.
        const int nameWidth = std::max(0, x + textWidth - sx);
        p->drawText(QRect(sx, subMid - nm.height() / 2, nameWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(*issue.assignedToName, Qt::ElideRight, nameWidth));
    }
    p->restore();
}

IssueListView::IssueListView(IssueListModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("IssueList"));
    setAccessibleName(QStringLiteral("Issues"));
    setModel(model);
    setItemDelegate(new IssueRowDelegate(this));
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    // A transparent background lets the parent's colour show through behind rows the delegate
    // leaves unfilled.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));
    m_pressTimer.setSingleShot(true);
    m_pressTimer.setInterval(kLongPressMs);
    // Fires only while the press is still on the row where it started. It sets m_longPressFired so
    // that the following release does not also emit tapped.
    connect(&m_pressTimer, &QTimer::timeout, this, [this] {
        if (m_pressedRow < 0)
            return;
        m_longPressFired = true;
        Q_EMIT longPressed(m_pressedRow);
    });
}

void IssueListView::mousePressEvent(QMouseEvent *event)
{
    // The base class handles current index and selection first.
    QListView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a left-button press on a row arms the long press; any other press clears the pending
    // row.
    m_pressedRow = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
    m_longPressFired = false;
    if (m_pressedRow >= 0)
        m_pressTimer.start();
}

void IssueListView::mouseMoveEvent(QMouseEvent *event)
{
    QListView::mouseMoveEvent(event);
    // Moving onto another row, or off every row (row -1), cancels the pending long press.
    if (m_pressedRow >= 0 && indexAt(event->position().toPoint()).row() != m_pressedRow) {
        m_pressTimer.stop();
        m_pressedRow = -1;
    }
}

void IssueListView::mouseReleaseEvent(QMouseEvent *event)
{
    QListView::mouseReleaseEvent(event);
    m_pressTimer.stop();
    const int row = m_pressedRow;
    m_pressedRow = -1;
    // A tap needs the press and the release on the same row, with no long press fired in between.
    if (row < 0 || m_longPressFired || indexAt(event->position().toPoint()).row() != row)
        return;
    Q_EMIT tapped(row);
}

void IssueListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A mouse request uses the row under the cursor and a keyboard request uses the current row.
    // Either way it is reported as a long press.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (index.isValid())
        Q_EMIT longPressed(index.row());
}

void IssueListView::keyPressEvent(QKeyEvent *event)
{
    // Return, Enter and Space on the current row act as a tap and are consumed; every other key
    // keeps the default list navigation.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
        && currentIndex().isValid()) {
        Q_EMIT tapped(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}
