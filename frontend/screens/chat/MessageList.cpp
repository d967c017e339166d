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

int MessageListModel::indexOf(const QString &id) const
{
    for (int i = 0; i < m_messages.size(); ++i)
        if (m_messages[i].id == id)
            return i;
    return -1;
}

void MessageListModel::setMessages(QList<ChatMessage> messages)
{
    beginResetModel();
    m_messages = std::move(messages);
    m_layouts.clear();
    endResetModel();
}

void MessageListModel::appendOlder(const QList<ChatMessage> &older)
{
    if (older.isEmpty())
        return;
    const int oldOldest = int(m_messages.size()) - 1;
    beginInsertRows({}, 0, int(older.size()) - 1);
    m_messages += older;
    endInsertRows();
    // The message that was the oldest may gain or lose its separator.
    if (oldOldest >= 0)
        _touchRowsAroundIndex(oldOldest);
}

void MessageListModel::prependNewer(const QList<ChatMessage> &newer)
{
    if (newer.isEmpty())
        return;
    const int n = int(m_messages.size());
    beginInsertRows({}, n, n + int(newer.size()) - 1);
    m_messages = newer + m_messages;
    endInsertRows();
}

bool MessageListModel::replace(const ChatMessage &message)
{
    const int i = indexOf(message.id);
    if (i < 0)
        return false;
    m_messages[i] = message;
    m_layouts.remove(message.id);
    const QModelIndex idx = index(rowOfIndex(i));
    emit dataChanged(idx, idx);
    return true;
}

int MessageListModel::removeId(const QString &id)
{
    int removed = 0;
    for (int i = int(m_messages.size()) - 1; i >= 0; --i) {
        if (m_messages[i].id != id)
            continue;
        const int row = rowOfIndex(i);
        beginRemoveRows({}, row, row);
        m_messages.removeAt(i);
        endRemoveRows();
        ++removed;
        // The next older message's neighbour changed, and so may its separator.
        if (i - 1 >= 0)
            _touchRowsAroundIndex(i - 1);
    }
    m_layouts.remove(id);
    return removed;
}

void MessageListModel::_touchRowsAroundIndex(int index)
{
    if (index < 0 || index >= m_messages.size())
        return;
    m_layouts.remove(m_messages[index].id);
    const QModelIndex idx = this->index(rowOfIndex(index));
    emit dataChanged(idx, idx);
}

QString MessageListModel::separatorAt(int i) const
{
    const QDate date = MessageBubble::localDate(m_messages[i].createdAt);
    if (!date.isValid())
        return {};
    if (i == m_messages.size() - 1)
        return MessageBubble::_formatDateSeparator(date);
    const QDate older = MessageBubble::localDate(m_messages[i + 1].createdAt);
    if (older.isValid() && older != date)
        return MessageBubble::_formatDateSeparator(date);
    return {};
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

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

const MessageBubble::Layout &MessageListModel::layoutFor(int row, int width, const QFont &font) const
{
    const int i = int(m_messages.size()) - 1 - row;
    const ChatMessage &m = m_messages[i];
    const QString separator = separatorAt(i);
    auto it = m_layouts.find(m.id);
    if (it == m_layouts.end() || it->width != width || it->separator != separator)
        it = m_layouts.insert(m.id, MessageBubble::layout(m, m_currentUserId, separator, width, font));
    return *it;
}

// --- delegate ---

MessageDelegate::MessageDelegate(MessageListModel *model, QListView *view)
    : QStyledItemDelegate(view), m_model(model), m_view(view)
{
}

void MessageDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
    const MessageBubble::Layout &l = m_model->layoutFor(index.row(), width, m_view->font());
    const bool hovered = option.state.testFlag(QStyle::State_MouseOver)
                         || (m_view->hasFocus() && m_view->currentIndex() == index);
    MessageBubble::paint(painter, option.rect.topLeft(), m_model->messageAtRow(index.row()), l, m_view->font(), hovered);
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = m_view->viewport()->width();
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
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));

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

    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { _captureAnchor(); });
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
        m_hoverRow = -1;
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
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
    return bar->value() >= bar->maximum() - 2;
}

void MessageListView::scrollToNewest()
{
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessageListView::_captureAnchor()
{
    m_wasAtBottom = isAtBottom();
    m_distanceFromBottom = verticalScrollBar()->maximum() - verticalScrollBar()->value();
}

void MessageListView::_restoreAnchor(bool insertedAtTop)
{
    const QScopedValueRollback adjusting(m_adjusting, true);
    doItemsLayout();
    QScrollBar *bar = verticalScrollBar();
    if (m_wasAtBottom)
        bar->setValue(bar->maximum());
    else if (insertedAtTop)
        bar->setValue(bar->maximum() - m_distanceFromBottom);   // the same message stays in view
    placeActions();
}

void MessageListView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QListView::rowsInserted(parent, start, end);
    _restoreAnchor(start == 0 && end + 1 < m_model->rowCount());
}

void MessageListView::rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end)
{
    _captureAnchor();
    if (m_actionsIndex.isValid() && m_actionsIndex.row() >= start && m_actionsIndex.row() <= end) {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
    QPointer<MessageListView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->m_wasAtBottom) {
                const QScopedValueRollback adjusting(self->m_adjusting, true);
                self->doItemsLayout();
                self->scrollToNewest();
            }
        },
        Qt::QueuedConnection);
}

void MessageListView::_checkNearOldest()
{
    const QScrollBar *bar = verticalScrollBar();
    // Only when there is something to scroll: a short history is not "near the top" by itself.
    if (m_model->rowCount() > 0 && bar->maximum() > 0 && bar->value() <= 200)
        emit nearOldest();
}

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
    if (!index.isValid() || m_model->messageAtRow(row).isSystem() || m_model->messageAtRow(row).isDeleted) {
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
        return;
    }
    m_actionsIndex = index;
    const ChatMessage &m = m_model->messageAtRow(row);
    const bool own = m.authorId && !m_model->currentUserId().isEmpty() && *m.authorId == m_model->currentUserId();
    m_edit->setVisible(own);
    m_delete->setVisible(own);
    const QString who = MessageBubble::authorLabel(m);
    m_actions->setAccessibleDescription(QStringLiteral("for the message of ") + who);
    m_actions->adjustSize();
    placeActions();
}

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
    placeActions();
}

void MessageListView::resizeEvent(QResizeEvent *event)
{
    const bool atBottom = isAtBottom();
    const QScopedValueRollback adjusting(m_adjusting, true);
    QListView::resizeEvent(event);
    if (atBottom) {
        doItemsLayout();
        scrollToNewest();
    }
    placeActions();
}

bool MessageListView::viewportEvent(QEvent *event)
{
    const bool handled = QListView::viewportEvent(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
        placeActions();
    return handled;
}

void MessageListView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        m_model->clearLayouts();
        viewport()->update();
    }
    QListView::changeEvent(event);
}
