/*
 * Builds one Kanban column: a header with a colour dot, the column name, a card count and rename
 * and delete buttons, above a list of issue cards. KanbanCardModel holds the column's issues. On a
 * reload it turns the old list into the new one with row removals, inserts and moves rather than a
 * reset, so the current card, the selection and the scroll position survive. KanbanCardDelegate
 * paints each card straight from its issue and caches title line breaks. KanbanCardList turns
 * presses, moves, keys and context menus into drag, open, step and move-menu signals for the board
 * to act on, while KanbanColumnView wires these together, keeps the count in step with the model
 * and restyles itself on palette changes and drop highlighting.
 */
#include "screens/kanban/KanbanColumnView.h"

#include <QApplication>
#include <QCache>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QSet>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "widgets/IconButton.h"

namespace {
// Inner padding of a card on each side, and the width of the priority bar beside the title.
constexpr int kPad = 12;
constexpr int kBar = 4;

// Takes the colour by value and replaces only its alpha, so theme colours can be tinted without
// touching the theme's own values.
QColor withAlpha(QColor c, qreal alpha)
{
    c.setAlphaF(alpha);
    return c;
}

// An assignee counts only when a name is present and non-empty; the card's description and its
// bottom row both use this test.
bool hasAssignee(const Issue &issue)
{
    return issue.assignedToName && !issue.assignedToName->isEmpty();
}

// The small filled circle in the column's colour beside its name.
class ColorDot : public QWidget
{
public:
    // Fixed at 10 by 10 so the ellipse drawn over rect() is a circle.
    explicit ColorDot(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(10, 10); }
    void setColor(const QColor &c)
    {
        m_color = c;
        // Repaints at once so a new colour shows without waiting for another update.
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};
} // namespace

// --- KanbanCardModel ---

void KanbanCardModel::setIssues(QList<Issue> issues)
{
    // Both lists empty: nothing to do and no signals, so attached views keep their state.
    if (m_issues.isEmpty() && issues.isEmpty())
        return;
    QSet<QString> wanted, shown;
    wanted.reserve(issues.size());
    for (const Issue &issue : std::as_const(issues))
        wanted.insert(issue.id);
    for (const Issue &issue : std::as_const(m_issues))
        shown.insert(issue.id);
    // A set is smaller than its list only when the list repeats an id; for example a new list [A,
    // A, B] gives a set of 2 against 3 rows, which forces the reset.
    if (m_issues.isEmpty() || wanted.size() != issues.size() || shown.size() != m_issues.size()) {
        // Nothing to keep (or ids that cannot be told apart): one reset is cheapest.
        beginResetModel();
        m_issues = std::move(issues);
        endResetModel();
        return;
    }
    // A reload mostly brings the cards already shown (after a move: one card less here, one more
    // there). Only what differs changes, so the current card, the selection and the scroll position
    // stay, and only changed cards are laid out and painted again.
    for (int last = int(m_issues.size()) - 1; last >= 0; --last) {
        // Walks from the end so removing a run does not shift the rows still to be checked, and
        // each run of unwanted rows goes with one signal. Example: rows [A, X, Y, B] with X and Y
        // gone: at Y the run grows back to X, rows 1 to 2 are removed, and the walk resumes above
        // X.
        if (wanted.contains(m_issues.at(last).id))
            continue;
        int first = last;
        while (first > 0 && !wanted.contains(m_issues.at(first - 1).id))
            --first;
        beginRemoveRows({}, first, last);
        for (int i = first; i <= last; ++i)
            shown.remove(m_issues.at(i).id);
        m_issues.remove(first, last - first + 1);
        endRemoveRows();
        // The loop's decrement then continues just above the removed run.
        last = first;
    }
    // Rows before `row` already match the new list; every card still shown is at `row` or later.
    for (int row = 0; row < issues.size();) {
        // A run of ids not shown before is inserted with one signal. Example: old [B, C], new [B,
        // D, C]: at row 1 D is new, the run stops at C, and D is inserted at row 1.
        if (!shown.contains(issues.at(row).id)) {
            int end = row + 1;
            while (end < issues.size() && !shown.contains(issues.at(end).id))
                ++end;
            beginInsertRows({}, row, end - 1);
            for (int i = row; i < end; ++i)
                m_issues.insert(i, std::move(issues[i]));
            endInsertRows();
            row = end;
            continue;
        }
        // The card belongs here but sits further down. The search starts after row and cannot run
        // past the end, because the rows before row already match and each card still shown lies
        // at row or later. The card is moved up with one move signal.
        if (m_issues.at(row).id != issues.at(row).id) {
            int from = row + 1;
            while (m_issues.at(from).id != issues.at(row).id)
                ++from;
            beginMoveRows({}, from, from, {}, row);
            m_issues.move(from, row);
            endMoveRows();
        }
        // Same id but different fields: only that row is replaced and repainted.
        if (!(m_issues.at(row) == issues.at(row))) {
            m_issues[row] = std::move(issues[row]);
            Q_EMIT dataChanged(index(row), index(row));
        }
        ++row;
    }
}

// Linear search by id; -1 when the id is not in this column.
int KanbanCardModel::rowOf(const QString &issueId) const
{
    for (int i = 0; i < m_issues.size(); ++i)
        if (m_issues.at(i).id == issueId)
            return i;
    return -1;
}

// Removes the card with one remove signal and returns it, so the caller can insert it in another
// column; nullopt leaves the model untouched.
std::optional<Issue> KanbanCardModel::takeIssue(const QString &issueId)
{
    const int row = rowOf(issueId);
    if (row < 0)
        return std::nullopt;
    beginRemoveRows({}, row, row);
    Issue issue = m_issues.takeAt(row);
    endRemoveRows();
    return issue;
}

void KanbanCardModel::insertIssue(int row, const Issue &issue)
{
    // Out-of-range rows are clamped, so -1 puts the card first and any row past the end appends
    // it.
    row = std::clamp(row, 0, int(m_issues.size()));
    beginInsertRows({}, row, row);
    m_issues.insert(row, issue);
    endInsertRows();
}

void KanbanCardModel::setDraggingId(const QString &issueId)
{
    // Both the row that stops being dragged and the row that starts repaint, so the faded look
    // follows the drag; ids not found (-1) are skipped.
    const int before = rowOf(m_draggingId);
    m_draggingId = issueId;
    const int after = rowOf(issueId);
    for (int row : {before, after})
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row));
}

int KanbanCardModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_issues.size());
}

QString KanbanCardModel::description(const Issue &issue)
{
    // The screen-reader description joins up to three parts with "; ". For example, an issue with
    // an assignee and labels but no priority label gives "Assigned to <name>; Label: <first
    // label>". Only the first label is named.
    QStringList parts;
    if (const auto priority = issue_priority::label(issue.priority))
        parts << QStringLiteral("Priority ") + *priority;
    if (hasAssignee(issue))
        parts << QStringLiteral("Assigned to ") + *issue.assignedToName;
    if (!issue.labels.isEmpty())
        parts << QStringLiteral("Label: ") + issue.labels.first().name;
    return parts.join(QStringLiteral("; "));
}

QVariant KanbanCardModel::data(const QModelIndex &index, int role) const
{
    // Invalid or out-of-range indexes give an empty QVariant.
    if (!index.isValid() || index.row() >= m_issues.size())
        return {};
    const Issue &issue = m_issues.at(index.row());
    // The title serves as display text, accessible text and tooltip; the delegate paints
    // everything else straight from the issue.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return issue.title;
    case Qt::AccessibleDescriptionRole:
        return description(issue);
    case Qt::ToolTipRole:
        return issue.title;
    default:
        return {};
    }
}

// --- KanbanCardDelegate ---

KanbanCardDelegate::TitleLines KanbanCardDelegate::titleLines(const QString &title, const QFont &font, int width)
{
    // Measuring is the dearest part of painting a card, and cards are painted again on every hover,
    // move and scroll: each title is broken once per font and width.
    static QCache<QString, TitleLines> cache(4000);
    // Width, font key and title all go into the key, so the same title at another width or in
    // another font is broken anew.
    const QString key = QString::number(width) + QLatin1Char('|') + font.key() + QLatin1Char('|') + title;
    // The cached entry is copied out at once, since QCache may delete it on a later insert.
    if (const TitleLines *known = cache.object(key))
        return *known;
    const QFontMetrics tm(font);
    TitleLines lines{title, {}};
    // A title that fits keeps one line and an empty second line, which paintCard uses to skip
    // drawing it.
    if (tm.horizontalAdvance(title) > width) {
        // The longest start that fits (at least one character), then back to its last space.
        int fits = 1, over = int(title.size());
        // Binary search: the first `fits` characters are taken to fit and the first `over` do not,
        // until the two are adjacent. Example: a 20-character title whose first 7 characters fit
        // ends with fits 7 and over 8.
        while (over - fits > 1) {
            const int mid = (fits + over) / 2;
            if (tm.horizontalAdvance(title, mid) > width)
                over = mid;
            else
                fits = mid;
        }
        int cut = fits;
        const int space = int(title.left(cut).lastIndexOf(QLatin1Char(' ')));
        // A space at index 0 is ignored, since cutting there would leave the first line empty, and
        // with no space the title breaks mid-word. Example: the prefix "Fix log" of "Fix login
        // bug" has its last space at 3, so cut is 4, giving "Fix" and "login bug".
        if (space > 0)
            cut = space + 1;
        lines.first = title.left(cut).trimmed();
        // The rest is trimmed and elided with an ellipsis to a single line of the same width.
        lines.second = tm.elidedText(title.mid(cut).trimmed(), Qt::ElideRight, width);
    }
    // QCache owns the new copy, at the default cost of 1, so at most 4000 title breaks are kept at
    // once.
    cache.insert(key, new TitleLines(lines));
    return lines;
}

QSize KanbanCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Each card has the same height plus a gap below, which lets the list use uniform item sizes;
    // the width follows the view.
    return {option.rect.width(), kCardHeight + kGap};
}

void KanbanCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // Paints only for a KanbanCardModel; with any other model the item is left blank.
    const auto *model = qobject_cast<const KanbanCardModel *>(index.model());
    if (!model)
        return;
    const Issue &issue = model->issue(index.row());
    // The gap comes off the bottom, and one more pixel off the right and bottom so the border
    // stays inside the item rect.
    const QRect card = option.rect.adjusted(0, 0, -1, -kGap - 1);
    p->save();
    if (!model->draggingId().isEmpty() && model->draggingId() == issue.id)
        p->setOpacity(0.3);   // the card being dragged stays in place, faded
    // The focus border shows only on the card that is both current and selected.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected);
    paintCard(p, card, issue, option.font, option.state & QStyle::State_MouseOver, focused);
    p->restore();
}

void KanbanCardDelegate::paintCard(QPainter *p, const QRect &card, const Issue &issue, const QFont &baseFont,
                                   bool hovered, bool focused)
{
    // Draws a card from the issue and the given rect, font and state alone; it reads no model or
    // view.
    const ThemeData &t = ThemeData::current();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so the one-pixel outline falls on whole pixels instead of being split
    // across two.
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p->fillPath(path, t.card.fill);
    if (hovered)
        p->fillPath(path, withAlpha(t.onSurface, 0.03));
    p->setPen(QPen(focused ? t.primary : t.card.border, focused ? 1.5 : 1));
    p->drawPath(path);

    // Priority bar beside the title.
    const QColor marker = QColor::fromRgba(issue_priority::markerColor(issue.priority));
    const int top = card.top() + kPad;
    QFont titleFont = baseFont;
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    const QFontMetrics tm(titleFont);
    // The title starts after the padding, the bar and an 8-pixel gap: left + 12 + 4 + 8, that is
    // left + 24.
    const int titleX = card.left() + kPad + kBar + 8;
    // Clamped at 0 so a very narrow card never gets a negative width.
    const int titleW = std::max(0, card.right() - kPad - titleX);
    // The bar is as tall as two title lines, even when the title takes only one.
    const int titleH = tm.height() * 2;
    QPainterPath bar;
    bar.addRoundedRect(QRectF(card.left() + kPad, top, kBar, titleH), 2, 2);
    p->fillPath(bar, marker);

    // Two lines at most; the second ends with an ellipsis when the title is longer.
    p->setFont(titleFont);
    p->setPen(t.onSurface);
    const TitleLines lines = titleLines(issue.title, titleFont, titleW);
    p->drawText(QRect(titleX, top, titleW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, lines.first);
    if (!lines.second.isEmpty())
        p->drawText(QRect(titleX, top + tm.height(), titleW, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, lines.second);

    // Bottom row: the first label at the right end, the assignee at the left.
    const int rowMid = card.bottom() - kPad - 9;
    // Right end of the space left in the bottom row; the label chip moves it left so the assignee
    // name stops before the chip.
    int right = card.right() - kPad;
    if (!issue.labels.isEmpty()) {
        const Label &label = issue.labels.first();
        QFont chipFont = baseFont;
        chipFont.setPixelSize(11);
        chipFont.setWeight(QFont::DemiBold);
        const QFontMetrics cm(chipFont);
        // The chip is the text's width plus 14 pixels, capped at half the card, and its text is
        // elided to 10 pixels less so it keeps a margin inside the chip.
        const int w = std::min(cm.horizontalAdvance(label.name) + 14, card.width() / 2);
        const int h = cm.height() + 4;
        const QRect chip(right - w, rowMid - h / 2, w, h);
        const QColor color = QColor::fromRgba(label.colorValue());
        QPainterPath chipPath;
        chipPath.addRoundedRect(QRectF(chip), 6, 6);
        p->fillPath(chipPath, withAlpha(color, 0.1));
        p->setFont(chipFont);
        p->setPen(color);
        p->drawText(chip, Qt::AlignCenter, cm.elidedText(label.name, Qt::ElideRight, w - 10));
        right = chip.left() - 8;
    }
    if (hasAssignee(issue)) {
        const QString name = *issue.assignedToName;
        const QRect square(card.left() + kPad, rowMid - 9, 18, 18);
        QPainterPath sq;
        sq.addRoundedRect(QRectF(square), 4, 4);
        p->fillPath(sq, withAlpha(t.primary, 0.12));
        QFont initialFont = baseFont;
        initialFont.setPixelSize(10);
        initialFont.setWeight(QFont::Bold);
        p->setFont(initialFont);
        p->setPen(t.primary);
        // The assignee's first character, upper-cased, stands in the square.
        p->drawText(square, Qt::AlignCenter, name.left(1).toUpper());
        QFont nameFont = baseFont;
        nameFont.setPixelSize(12);
        const QFontMetrics nm(nameFont);
        const int nameX = square.right() + 7;
        // The name fills the space from the square to the chip, or to the right padding, and is
        // elided; the width is 0 when the chip leaves no room.
        const int nameW = std::max(0, right - nameX);
        p->setFont(nameFont);
        p->setPen(t.onSurfaceVariant);
        p->drawText(QRect(nameX, rowMid - nm.height() / 2, nameW, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    nm.elidedText(name, Qt::ElideRight, nameW));
    }
    p->restore();
}

// --- KanbanCardList ---

KanbanCardList::KanbanCardList(KanbanCardModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("KanbanCards"));
    setModel(model);
    setItemDelegate(new KanbanCardDelegate(this));
    // All cards share one height from sizeHint, so the list need not measure each card.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Mouse tracking and WA_Hover on the viewport give the delegate State_MouseOver, which
    // paintCard turns into the hover tint.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // Viewport, list and items stay transparent so the column's own background shows behind the
    // cards.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));
}

void KanbanCardList::mousePressEvent(QMouseEvent *event)
{
    // The base handler runs first so a press still makes the card current and selected; only a
    // left press on a card is kept as a possible drag or click.
    QListView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressedRow = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
    m_pressPos = event->position().toPoint();
    m_dragging = false;
}

void KanbanCardList::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressedRow < 0 || !(event->buttons() & Qt::LeftButton)) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (!m_dragging) {
        // Below the platform's drag distance the move is swallowed: nothing is dragged and the
        // base class is not called.
        if ((pos - m_pressPos).manhattanLength() < QApplication::startDragDistance())
            return;
        // A reload may have removed rows since the press; then the press is dropped instead of
        // reading past the end.
        if (m_pressedRow >= m_model->rowCount()) {
            m_pressedRow = -1;
            return;
        }
        m_dragging = true;
        const QRect card = visualRect(m_model->index(m_pressedRow));
        // dragStarted carries the issue id, the grab point relative to the card's top-left corner
        // and the press point in global coordinates; dragMoved then follows on every move, this
        // first one included.
        Q_EMIT dragStarted(m_model->issue(m_pressedRow).id, m_pressPos - card.topLeft(),
                           viewport()->mapToGlobal(m_pressPos));
    }
    Q_EMIT dragMoved(viewport()->mapToGlobal(pos));
}

void KanbanCardList::mouseReleaseEvent(QMouseEvent *event)
{
    // The press state is copied and cleared before the base handler and the signals run, so the
    // list is idle again whatever they do.
    const int row = m_pressedRow;
    const bool dragging = m_dragging;
    m_pressedRow = -1;
    m_dragging = false;
    QListView::mouseReleaseEvent(event);
    // A drag ends with its global drop point and never also opens the card.
    if (dragging) {
        Q_EMIT dragFinished(viewport()->mapToGlobal(event->position().toPoint()));
        return;
    }
    // A click opens the card only when the release lands on the pressed row and that row still
    // exists; for example, a press on row 2 released over row 3 does nothing.
    if (row >= 0 && row < m_model->rowCount() && indexAt(event->position().toPoint()).row() == row)
        Q_EMIT openRequested(m_model->issue(row).id);
}

void KanbanCardList::keyPressEvent(QKeyEvent *event)
{
    // Escape cancels a drag: dragFinished with no point tells the receiver there is no drop.
    if (m_dragging && event->key() == Qt::Key_Escape) {
        m_dragging = false;
        m_pressedRow = -1;
        Q_EMIT dragFinished(std::nullopt);
        return;
    }
    const QModelIndex current = currentIndex();
    // Return, Enter and Space open the current card, and Ctrl+Left or Ctrl+Right ask to step it
    // one column left (-1) or right (+1); other keys keep the list's own navigation.
    if (current.isValid() && current.row() < m_model->rowCount()) {
        const QString id = m_model->issue(current.row()).id;
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
            Q_EMIT openRequested(id);
            return;
        }
        if (event->modifiers() & Qt::ControlModifier
            && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right)) {
            Q_EMIT stepRequested(id, event->key() == Qt::Key_Left ? -1 : 1);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void KanbanCardList::contextMenuEvent(QContextMenuEvent *event)
{
    // From the mouse, the menu is for the card under the pointer and opens at the pointer. From
    // the keyboard, it is for the current card and is anchored at that card's bottom-left corner.
    // Empty space gives no menu.
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    const QModelIndex index = mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const QPoint at = mouse ? event->globalPos() : viewport()->mapToGlobal(visualRect(index).bottomLeft());
    Q_EMIT moveMenuRequested(m_model->issue(index.row()).id, at);
}

void KanbanCardList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // Cards are as wide as the list when they are laid out, and a list flowing top to bottom lays
    // them out again only when its height changes. The first layout can come before the column has
    // its width, so without this the cards stay wider than the column (their right end cut off,
    // and a press there finds no card once a reload has laid them out at the real width).
    if (event->size().width() != event->oldSize().width())
        doItemsLayout();
}

// --- KanbanColumnView ---

KanbanColumnView::KanbanColumnView(const KanbanColumn &column, QWidget *parent)
    : QFrame(parent), m_id(column.id), m_name(column.name), m_model(new KanbanCardModel(this))
{
    // applyStyle's selectors match this object name and the divider's, which keeps its rules on
    // this frame and its divider only.
    setObjectName(QStringLiteral("KanbanColumn"));
    setAccessibleName(column.name);
    setFixedWidth(kWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *dot = new ColorDot;
    m_dot = dot;
    header->addWidget(dot);
    auto *name = new QLabel(column.name);
    name->setObjectName(QStringLiteral("ColumnName"));
    // Plain text, so a column name is never read as rich-text markup.
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(name);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("ColumnCount"));
    m_count->setProperty("textStyle", QStringLiteral("bodySmall"));
    header->addWidget(m_count);
    header->addStretch();
    auto *rename = new IconButton(QStringLiteral("edit"), QStringLiteral("Rename column"));
    rename->setAccessibleName(QStringLiteral("Rename column ") + column.name);
    // The header buttons only forward their clicks as signals; renaming and deleting happen
    // elsewhere.
    connect(rename, &QToolButton::clicked, this, &KanbanColumnView::renameRequested);
    header->addWidget(rename);
    auto *remove = new IconButton(QStringLiteral("delete_outline"), QStringLiteral("Delete column"));
    remove->setObjectName(QStringLiteral("DeleteColumn"));
    remove->setAccessibleName(QStringLiteral("Delete column ") + column.name);
    connect(remove, &QToolButton::clicked, this, &KanbanColumnView::deleteRequested);
    header->addWidget(remove);
    layout->addLayout(header);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("ColumnDivider"));
    layout->addWidget(divider);

    // The list shows the model owned by this column.
    m_list = new KanbanCardList(m_model);
    m_list->setAccessibleName(column.name + QStringLiteral(" issues"));
    layout->addWidget(m_list, 1);
    // The count follows rows inserted, removed or reset; moves and data changes leave it alone.
    // These are connected before the first fill so that a fill bringing cards also sets the count.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &KanbanColumnView::refreshCount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &KanbanColumnView::refreshCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &KanbanColumnView::refreshCount);
    m_model->setIssues(column.issues);
    // Styled last, once m_dot exists, because applyStyle does nothing before then.
    applyStyle();
}

QColor KanbanColumnView::color() const
{
    // Uses the colour known for the column's name, otherwise the theme's primary colour.
    const auto known = KanbanColumn::colorFor(m_name);
    return known ? QColor::fromRgba(*known) : ThemeData::current().primary;
}

void KanbanColumnView::setIssues(const QList<Issue> &issues)
{
    m_model->setIssues(issues);
}

void KanbanColumnView::refreshCount()
{
    // Sets the count and its accessible name, singular only for exactly one: "1 issue", "3
    // issues", "0 issues".
    const int n = m_model->rowCount();
    m_count->setText(QString::number(n));
    m_count->setAccessibleName(n == 1 ? QStringLiteral("1 issue") : QStringLiteral("%1 issues").arg(n));
}

void KanbanColumnView::setDropHighlight(bool on)
{
    // Unchanged state returns early, so repeated calls with the same value do not set the style
    // sheet again.
    if (on == m_dropHighlight)
        return;
    m_dropHighlight = on;
    applyStyle();
}

void KanbanColumnView::changeEvent(QEvent *event)
{
    // A palette change restyles the column with the current theme's colours.
    if (event->type() == QEvent::PaletteChange)
        applyStyle();
    QFrame::changeEvent(event);
}

void KanbanColumnView::applyStyle()
{
    if (!m_dot || m_applyingStyle)
        return;   // still being built, or the style sheet below announcing its own palette change
    // The flag is set for the rest of this call and restored on return, which the guard above
    // relies on.
    const QScopedValueRollback<bool> applying(m_applyingStyle, true);
    const ThemeData &t = ThemeData::current();
    static_cast<ColorDot *>(m_dot)->setColor(color());
    QColor fill = t.onSurface;
    fill.setAlphaF(0.03);
    // Highlighted for a drop: a 2-pixel border at 40% of the primary colour; otherwise 1 pixel at
    // 50% of the outline colour.
    const QColor border = m_dropHighlight ? withAlpha(t.primary, 0.4) : withAlpha(t.outline, 0.5);
    // Colours are written as #AARRGGBB so their alpha reaches the style sheet.
    setStyleSheet(QStringLiteral("QFrame#KanbanColumn { background-color: %1; border: %2px solid %3; border-radius: 12px; }"
                                 "QFrame#ColumnDivider { color: %4; }")
                      .arg(fill.name(QColor::HexArgb))
                      .arg(m_dropHighlight ? 2 : 1)
                      .arg(border.name(QColor::HexArgb), t.divider.name(QColor::HexArgb)));
}
