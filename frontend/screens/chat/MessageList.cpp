/*
 * Holds a room's loaded history in a model that stores messages newest first but exposes rows
 * oldest first, converting with rowOfIndex (row = size - 1 - index). Each row's MessageBubble
 * layout is cached by message id together with the separator date it was built with, so a new
 * width or a changed neighbour causes a rebuild; only the most recently built layouts keep their
 * shaped text. The delegate sizes and paints rows from those layouts, answering a fixed estimate
 * while the view is hidden. The view keeps the reader's place across inserts, removals, resizes
 * and height changes by capturing an anchor before each change and restoring it after a relayout,
 * with m_adjusting keeping those scrolls from emitting nearOldest. It also floats an action
 * toolbar over the hovered or current message and turns clicks on reaction chips into signals.
 */
#include "screens/chat/MessageList.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>

#include "config/AppTheme.h"
#include "widgets/IconButton.h"

// --- model ---

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

// A linear scan that returns a newest-first index, not a row, and -1 when no message has the id;
// with duplicate ids the newest match wins.
int MessageListModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].id == id)
            return i;
    return -1;
}

// Dates are parsed once per message here, so separator checks during sizing and painting only
// compare stored QDate values.
QList<QDate> MessageListModel::datesOf(const QList<ChatMessage> &messages)
{
    QList<QDate> dates;
    dates.reserve(messages.size());
    for (const ChatMessage &m : messages)
        dates.append(MessageBubble::localDate(m.createdAt));
    return dates;
}

// The layout cache is dropped along with the list, because cached entries are keyed by id and
// could outlive the neighbours they were built against.
void MessageListModel::setMessages(QList<ChatMessage> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    m_dates = datesOf(m_messages);
    clearLayouts();
    endResetModel();
}

// Older messages go at the end of the newest-first list, which is the top of the view, so rows 0
// to older.size() - 1 are inserted.
void MessageListModel::appendOlder(const QList<ChatMessage> &older)
{
    if (older.isEmpty())
        return;
    // Appending leaves the held indices unchanged, so this index still names the same message
    // afterwards. For example, with 5 held messages and 3 older ones added, index 4 now has index
    // 5 as its older neighbour and sits at row 3.
    const int oldOldest = int(m_messages.size()) - 1;
    beginInsertRows({}, 0, int(older.size()) - 1);
    m_messages += older;
    m_dates += datesOf(older);
    endInsertRows();
    // The message that was the oldest may lose its separator (its cached layout, kept by separator
    // date, is already stale when the view lays the new rows out).
    if (oldOldest >= 0)
        _touchRowsAroundIndex(oldOldest);
}

// Newer messages go at the front of the list, which is the bottom of the view: with 5 held and 2
// newer, rows 5 and 6 are inserted. A separator depends only on the older neighbour, so the
// separators of held rows do not change.
void MessageListModel::prependNewer(const QList<ChatMessage> &newer)
{
    if (newer.isEmpty())
        return;
    const int n = int(m_messages.size());
    beginInsertRows({}, n, n + int(newer.size()) - 1);
    m_messages = newer + m_messages;
    m_dates = datesOf(newer) + m_dates;
    endInsertRows();
}

void MessageListModel::insertInPlace(const ChatMessage &message)
{
    // An unreadable time leaves i at 0, the newest end. Held messages whose time does not read are
    // stepped over and never chosen as the place.
    const QDateTime at = QDateTime::fromString(message.createdAt, Qt::ISODateWithMs);
    int i = 0;
    if (at.isValid()) {
        // Newest first: the place is before the first held message that sorts below it.
        for (; i < m_messages.size(); ++i) {
            const QDateTime heldAt = QDateTime::fromString(m_messages[i].createdAt, Qt::ISODateWithMs);
            if (heldAt.isValid() && (heldAt < at || (heldAt == at && m_messages[i].id < message.id)))
                break;
        }
    }
    // This is the row the message will have once inserted. With n held messages, index i becomes
    // row (n + 1) - 1 - i, which equals rowOfIndex(i) + 1; for example, 4 held and i = 0 gives row
    // 4, the new bottom row.
    const int row = rowOfIndex(i) + 1;
    beginInsertRows({}, row, row);
    m_messages.insert(i, message);
    m_dates.insert(i, MessageBubble::localDate(message.createdAt));
    endInsertRows();
    // The next newer message has a new older neighbour, and so maybe another separator.
    _touchRowsAroundIndex(i - 1);
}

// Only this row is announced. The view's dataChanged override then checks whether its height moved
// and re-anchors if so.
bool MessageListModel::replace(const ChatMessage &message)
{
    const int i = indexOf(message.id);
    if (i < 0)
        return false;
    m_messages[i] = message;
    m_dates[i] = MessageBubble::localDate(message.createdAt);
    m_layouts.remove(message.id);
    const QModelIndex idx = index(rowOfIndex(i));
    emit dataChanged(idx, idx);
    return true;
}

// Returns true whenever the message is held and not deleted, even when nothing differed and no
// signal was emitted.
bool MessageListModel::applyLive(const ChatMessage &live)
{
    const int i = indexOf(live.id);
    if (i < 0 || m_messages[i].isDeleted)
        return false;
    ChatMessage &held = m_messages[i];
    bool changed = false;
    // An edit the editor's own answer already showed changes nothing.
    if (live.isEdited && (!held.isEdited || held.content != live.content)) {
        held.content = live.content;
        held.isEdited = true;
        changed = true;
    }
    if (held.isPinned != live.isPinned) {
        held.isPinned = live.isPinned;
        changed = true;
    }
    if (changed) {
        m_layouts.remove(held.id);
        const QModelIndex idx = index(rowOfIndex(i));
        emit dataChanged(idx, idx);
    }
    return true;
}

// Walks from the oldest end so that each removal leaves the indices still to visit unchanged. Rows
// are removed one at a time, so the view captures an anchor around each removal.
int MessageListModel::removeId(const QString &id)
{
    int removed = 0;
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (m_messages[i].id != id)
            continue;
        const int row = rowOfIndex(i);
        beginRemoveRows({}, row, row);
        m_messages.removeAt(i);
        m_dates.removeAt(i);
        endRemoveRows();
        ++removed;
        // The next older message's neighbour changed, and so may its separator.
        if (i - 1 >= 0)
            _touchRowsAroundIndex(i - 1);
    }
    m_layouts.remove(id);
    return removed;
}

// Out-of-range indices are ignored, so callers may pass -1 or size() without checking. Dropping
// the cached entry forces layoutFor to rebuild on the next size or paint.
void MessageListModel::_touchRowsAroundIndex(int index)
{
    if (index < 0 || index >= m_messages.size())
        return;
    m_layouts.remove(m_messages[index].id);
    const QModelIndex idx = this->index(rowOfIndex(index));
    emit dataChanged(idx, idx);
}

// A separator shows where the date differs from the older neighbour's, and the oldest message
// always gets one when its date is valid. For example, newest-first dates [Tue, Mon, Mon] give Tue
// at index 0, none at index 1, and Mon at index 2.
QDate MessageListModel::separatorDateAt(int i) const
{
    const QDate date = m_dates[i];
    if (!date.isValid())
        return {};
    if (i == m_messages.size() - 1)
        return date;
    const QDate older = m_dates[i + 1];
    return older.isValid() && older != date ? date : QDate();
}

QString MessageListModel::separatorAt(int i) const
{
    const QDate date = separatorDateAt(i);
    return date.isValid() ? MessageBubble::_formatDateSeparator(date) : QString();
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

// Rows map back to newest-first indices: with 10 messages, row 0 is index 9, the oldest.
QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const int i = int(m_messages.size()) - 1 - index.row();
    const ChatMessage &m = m_messages[i];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return MessageBubble::accessibleText(m, m_currentUserId, separatorAt(i));
    case SeparatorRole:
        return separatorAt(i);
    case MessageIdRole:
        return m.id;
    default:
        return {};
    }
}

// A layout is rebuilt when there is no entry, the width differs, or the separator date differs. It
// is not rebuilt for a font change, which is why changeEvent clears the whole cache instead.
const MessageBubble::Layout &MessageListModel::layoutFor(int row, int width, const QFont &font) const
{
    const int i = int(m_messages.size()) - 1 - row;
    const ChatMessage &m = m_messages[i];
    const QDate separatorDate = separatorDateAt(i);
    auto it = m_layouts.find(m.id);
    if (it == m_layouts.end() || it->layout.width != width || it->separatorDate != separatorDate) {
        const QString separator = separatorDate.isValid() ? MessageBubble::_formatDateSeparator(separatorDate) : QString();
        it = m_layouts.insert(m.id, {MessageBubble::layout(m, m_currentUserId, separator, width, font), separatorDate});
        // Only the rows laid out last keep their shaped text (those the view shows, or is about to):
        // a history of thousands keeps heights, not glyphs.
        if (it->layout.content) {
            // Each id whose layout was built with content is appended; past kShapedKept, ids taken
            // from the front lose their content but keep their heights.
            m_shaped.append(m.id);
            while (m_shaped.size() > kShapedKept) {
                const auto old = m_layouts.find(m_shaped.takeFirst());
                // The contains check skips an id that was built again later in the list, so a
                // recently rebuilt layout keeps its text.
                if (old != m_layouts.end() && !m_shaped.contains(old.key()))
                    old->layout.content.reset();
            }
        }
    }
    return it->layout;
}

// --- delegate ---

MessageDelegate::MessageDelegate(MessageListModel *model, MessageListView *view)
    : QStyledItemDelegate(view), m_model(model), m_view(view)
{
}

// The hover look also covers the current index while the view has focus, so keyboard users see the
// same highlight as mouse users.
void MessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    const MessageBubble::Layout &l = m_model->layoutFor(index.row(), width, m_view->font());
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver)
                         || (m_view->hasFocus() && m_view->currentIndex() == index);
    MessageBubble::paint(painter, option.rect.topLeft(), m_model->messageAtRow(index.row()), l, m_view->font(), hovered);
}

// While the view is hidden, every row answers the estimate and flags it, so showEvent later lays
// out for real and keeps the reader's place.
QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    if (!m_view->laysOutRows()) {
        m_view->noteEstimated();
        return QSize(width, MessageListView::kEstimatedRowHeight);
    }
    return QSize(width, m_model->layoutFor(index.row(), width, m_view->font()).height);
}

// --- view ---

MessageListView::MessageListView(MessageListModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("MessageList"));
    setAccessibleName(QStringLiteral("Messages"));
    setModel(model);
    setItemDelegate(new MessageDelegate(model, this));
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // Vertical scrolling is per pixel, and this step sets how far one scroll-arrow or wheel step
    // moves.
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));

    // The toolbar is a child of the viewport, so visualRect coordinates can place it directly.
    m_actions = new QFrame(viewport());
    m_actions->setObjectName(QStringLiteral("MessageActions"));
    m_actions->setProperty("card", true);
    m_actions->setAccessibleName(QStringLiteral("Message actions"));
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    const auto add = [this, row](const char *icon, const char *tip, Action action) {
        auto *b = new IconButton(QString::fromLatin1(icon), QString::fromLatin1(tip));
        b->setIconSize(QSize(16, 16));
        // The message id is read from m_actionsIndex at click time; clicks do nothing while no row
        // is set.
        connect(b, &QToolButton::clicked, this, [this, action] {
            if (m_actionsIndex.isValid())
                emit actionTriggered(action, m_actionsIndex.data(MessageListModel::MessageIdRole).toString());
        });
        row->addWidget(b);
        return b;
    };
    add("add_reaction", "React", Action::react);
    add("reply", "Reply", Action::reply);
    m_edit = add("edit", "Edit", Action::edit);
    add("push_pin", "Pin", Action::pin);
    m_delete = add("delete", "Delete", Action::del);
    m_actions->hide();

    // The anchor is captured before rows arrive and restored in the rowsInserted override, after
    // QListView's own bookkeeping.
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { _captureAnchor(); });
    // After the view's own bookkeeping of the removal (connected when the model was set).
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _restoreAnchor(); });
    // A reset invalidates persistent indexes, so the toolbar's row and the hover row are
    // forgotten.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
        m_hoverRow = -1;
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // Both the relayout and the jump to the bottom run while m_adjusting is set, so neither
        // emits nearOldest.
        const QScopedValueRollback adjusting(m_adjusting, true);
        doItemsLayout();
        scrollToNewest();
    });
    // Only the reader's own scrolling asks for older messages, not the view's own adjustments.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_adjusting)
            _checkNearOldest();
    });
}

QWidget *MessageListView::actionsBar() const
{
    return m_actions;
}

bool MessageListView::isAtBottom() const
{
    const QScrollBar *bar = verticalScrollBar();
    // A two-pixel slack counts as the bottom.
    return bar->value() >= bar->maximum() - 2;
}

void MessageListView::scrollToNewest()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// Rows in [skipFirst, skipLast] are about to be removed and are passed over. The defaults skip
// nothing, because only row -1, which is already invalid, falls in the range. When no later row
// exists, no anchor is kept and the restore leaves the scroll value alone.
void MessageListView::_captureAnchor(int skipFirst, int skipLast)
{
    m_wasAtBottom = isAtBottom();
    m_anchorId.clear();
    if (m_wasAtBottom)
        return;
    // The first row that reaches below the viewport's top edge, passing over rows about to go.
    QModelIndex index = indexAt(QPoint(viewport()->width() / 2, 0));
    for (int row = index.row(); index.isValid() && row >= skipFirst && row <= skipLast;)
        index = m_model->index(++row);
    if (!index.isValid())
        return;
    m_anchorId = index.data(MessageListModel::MessageIdRole).toString();
    m_anchorOffset = visualRect(index).top();
}

// The relayout comes first, so visualRect reports the new heights. For example, if the anchor was
// at 10 px and now sits at 310 px after 300 px of older rows, the value rises by 300.
void MessageListView::_restoreAnchor()
{
    const QScopedValueRollback adjusting(m_adjusting, true);
    doItemsLayout();
    QScrollBar *bar = verticalScrollBar();
    if (m_wasAtBottom) {
        bar->setValue(bar->maximum());
    } else if (const int i = m_anchorId.isEmpty() ? -1 : m_model->indexOf(m_anchorId); i >= 0) {
        // The same message at the same pixel, whatever rows above it came, went or changed height.
        const QRect now = visualRect(m_model->index(m_model->rowOfIndex(i)));
        bar->setValue(bar->value() + now.top() - m_anchorOffset);
    }
    placeActions();
}

void MessageListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    _restoreAnchor();
}

void MessageListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    // The anchor is taken from rows that survive; it is restored by the rowsRemoved connection.
    _captureAnchor(start, end);
    if (m_actionsIndex.isValid() && m_actionsIndex.row() >= start && m_actionsIndex.row() <= end) {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

// A row's laid-out height is taken as the distance to the next row's top. The last row gets -1,
// which never matches, so any change to the newest row relays out. The loop stops at the first
// resized row.
void MessageListView::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    if (!laysOutRows()) {   // laid out when shown
        noteEstimated();
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // The rows still stand where they were laid out (a row's size is asked anew, its place is
    // not): when one of them changed height (an edit, a reaction, a separator that came or went),
    // lay out again around the reader's place.
    bool resized = false;
    const int last = m_model->rowCount() - 1;
    for (int row = topLeft.row(); row <= bottomRight.row() && !resized; ++row) {
        const int laidOut = row < last ? visualRect(m_model->index(row + 1)).top() - visualRect(m_model->index(row)).top() : -1;
        resized = laidOut != m_model->layoutFor(row, viewport()->width(), font()).height;
    }
    if (resized)
        _captureAnchor();
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (resized)
        _restoreAnchor();
}

// Within 200 px of the top counts as near.
void MessageListView::_checkNearOldest()
{
    const QScrollBar *bar = verticalScrollBar();
    // Only when there is something to scroll: a short history is not "near the top" by itself.
    if (m_model->rowCount() > 0 && bar->maximum() > 0 && bar->value() <= 200)
        emit nearOldest();
}

// Groups and chip rectangles are walked in step, bounded by the shorter list.
QRect MessageListView::chipRect(int row, const QString &emoji) const
{
    const QModelIndex index = m_model->index(row);
    if (!index.isValid())
        return {};
    const QRect item = visualRect(index);
    const MessageBubble::Layout &l = m_model->layoutFor(row, viewport()->width(), font());
    for (int i = 0; i < l.groups.size() && i < l.chipRects.size(); ++i)
        if (l.groups[i].emoji == emoji)
            return l.chipRects[i].translated(item.topLeft());
    return {};
}

void MessageListView::showActionsFor(int row)
{
    const QModelIndex index = m_model->index(row);
    // System and deleted messages never get the toolbar.
    if (!index.isValid() || m_model->messageAtRow(row).isSystem() || m_model->messageAtRow(row).isDeleted) {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
        return;
    }
    m_actionsIndex = index;
    const ChatMessage &m = m_model->messageAtRow(row);
    // Edit and Delete show only when the message has an author and a current user id is known and
    // they match.
    const bool own = m.authorId && !m_model->currentUserId().isEmpty() && *m.authorId == m_model->currentUserId();
    m_edit->setVisible(own);
    m_delete->setVisible(own);
    const QString who = MessageBubble::authorLabel(m);
    m_actions->setAccessibleDescription(QStringLiteral("for the message of ") + who);
    m_actions->adjustSize();
    placeActions();
}

// The toolbar is centred on the top edge of the body and set 12 px in from its right, clamped to y
// ≥ 0. It is shown only when the body intersects the viewport.
void MessageListView::placeActions()
{
    if (!m_actionsIndex.isValid()) {
        m_actions->hide();
        return;
    }
    const QRect item = visualRect(m_actionsIndex);
    const MessageBubble::Layout &l = m_model->layoutFor(m_actionsIndex.row(), viewport()->width(), font());
    const QRect body = l.bodyRect.translated(item.topLeft());
    const QSize s = m_actions->sizeHint();
    m_actions->resize(s);
    const int y = qMax(0, body.top() - s.height() / 2);
    m_actions->move(body.right() - s.width() - 12, y);
    m_actions->setVisible(body.intersects(viewport()->rect()));
    m_actions->raise();
}

void MessageListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // The toolbar is updated only when the row changes, so moving within one message does not
    // rebuild it.
    if (index.isValid() && index.row() != m_hoverRow) {
        m_hoverRow = index.row();
        showActionsFor(index.row());
    }
    QListView::mouseMoveEvent(event);
}

void MessageListView::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (event->button() == Qt::LeftButton && index.isValid()) {
        const QRect item = visualRect(index);
        const MessageBubble::Layout &l = m_model->layoutFor(index.row(), viewport()->width(), font());
        for (int i = 0; i < l.groups.size() && i < l.chipRects.size(); ++i) {
            // A left release on a chip is consumed here; any other release goes to QListView.
            if (l.chipRects[i].translated(item.topLeft()).contains(pos)) {
                emit reactionClicked(index.data(MessageListModel::MessageIdRole).toString(), l.groups[i].emoji,
                                     l.groups[i].own);
                event->accept();
                return;
            }
        }
    }
    QListView::mouseReleaseEvent(event);
}

void MessageListView::leaveEvent(QEvent *event)
{
    // Only the hover row is reset, so the next entry shows the toolbar again; the toolbar itself
    // is not hidden here.
    QListView::leaveEvent(event);
    // The toolbar stays while the pointer moves onto it.
    if (!m_actions->underMouse() && !hasFocus()) {
        m_hoverRow = -1;
    }
}

void MessageListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    if (current.isValid())
        showActionsFor(current.row());
}

void MessageListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // The toolbar follows its message while the list scrolls.
    placeActions();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    _captureAnchor();
    {
        // Scrollbar changes caused by the resize relayout are kept from emitting nearOldest; the
        // reader's place is restored afterwards.
        const QScopedValueRollback adjusting(m_adjusting, true);
        QListView::resizeEvent(event);
    }
    _restoreAnchor();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    const bool handled = QListView::viewportEvent(event);
    // Show and LayoutRequest can move item rectangles, so the toolbar is placed again.
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
        placeActions();
    return handled;
}

void MessageListView::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    // m_estimated is set only by sizeHint or dataChanged while the view was hidden.
    if (!m_estimated)
        return;
    // The place taken among the estimates (the bottom, or a message at the top) is kept once the
    // rows have their real heights.
    m_estimated = false;
    _captureAnchor();
    _restoreAnchor();
}

void MessageListView::changeEvent(QEvent *event)
{
    // Cached layouts are measured with the old font and colours and are not keyed by them, so the
    // whole cache is dropped.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_model->clearLayouts();
        viewport()->update();
    }
    QListView::changeEvent(event);
}
