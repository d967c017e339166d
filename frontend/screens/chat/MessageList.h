#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <functional>

#include "models/Chat.h"
#include "screens/chat/MessageBubble.h"

class IconButton;
class MessageListView;
class QFrame;

// The loaded history of a room. The messages are held newest first (index 0 is the newest), as the
// room view pages them; rows run the other way, oldest at the top, as the list shows them.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { SeparatorRole = Qt::UserRole + 1, MessageIdRole };

    explicit MessageListModel(QObject *parent = nullptr);

    void setCurrentUserId(QString id) { m_currentUserId = std::move(id); }
    QString currentUserId() const { return m_currentUserId; }

    const QList<ChatMessage> &messages() const { return m_messages; }
    const ChatMessage &messageAtRow(int row) const { return m_messages.at(m_messages.size() - 1 - row); }
    int rowOfIndex(int index) const { return int(m_messages.size()) - 1 - index; }
    int indexOf(const QString &id) const;
    bool contains(const QString &id) const { return indexOf(id) >= 0; }

    void setMessages(QList<ChatMessage> messages);
    // Older messages, newest first, after the oldest held (at the top of the list).
    void appendOlder(const QList<ChatMessage> &older);
    // Newer messages, newest first, before the newest held (at the bottom of the list).
    void prependNewer(const QList<ChatMessage> &newer);
    // A message not held, at the place its time gives it among the held ones (a tie goes by id); one
    // whose time does not read goes to the newest end.
    void insertInPlace(const ChatMessage &message);
    // Replaces the message with the same id; false when none is held.
    bool replace(const ChatMessage &message);
    // Applies a live copy of a held message: the pinned mark, and, when the copy says it was
    // edited, its text and the edited mark; what only the REST answer carries (reactions, reply
    // preview) stays. False when the message is not held (or is held as deleted).
    bool applyLive(const ChatMessage &live);
    // Removes every message with that id; how many were removed.
    int removeId(const QString &id);

    // The date separator shown above the message at `index` (newest-first), "" when none.
    QString separatorAt(int index) const;
    // The date that separator stands for; invalid when none.
    QDate separatorDateAt(int index) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The cached layout of the row at `width`, computed when the message, its separator or the
    // width changed.
    const MessageBubble::Layout &layoutFor(int row, int width, const QFont &font) const;
    void clearLayouts()
    {
        m_layouts.clear();
        m_shaped.clear();
    }

private:
    void _touchRowsAroundIndex(int index);
    static QList<QDate> datesOf(const QList<ChatMessage> &messages);

    struct CachedLayout
    {
        MessageBubble::Layout layout;
        QDate separatorDate;
    };

    QList<ChatMessage> m_messages;
    QList<QDate> m_dates;   // the local date of each message, parsed once; parallel to m_messages
    QString m_currentUserId;
    mutable QHash<QString, CachedLayout> m_layouts;   // by message id
    static constexpr int kShapedKept = 200;
    mutable QList<QString> m_shaped;                  // ids whose layout keeps its text, oldest first
};

// Sizes and paints a row through MessageBubble.
class MessageDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    MessageDelegate(MessageListModel *model, MessageListView *view);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    MessageListModel *m_model;
    MessageListView *m_view;
};

// The history as a list: newest at the bottom, kept where the user reads while older pages come in
// above and new messages below. The action toolbar (React, Reply, Edit, Pin, Delete; Edit and
// Delete only for the user's own messages) floats over the message under the mouse, or the current
// one for the keyboard; a click on a reaction chip toggles that reaction.
class MessageListView : public QListView
{
    Q_OBJECT
public:
    enum class Action { react, reply, edit, pin, del };

    explicit MessageListView(MessageListModel *model, QWidget *parent = nullptr);

    MessageListModel *messageModel() const { return m_model; }
    // The row the toolbar stands for; -1 when hidden.
    int actionsRow() const { return m_actionsIndex.isValid() ? m_actionsIndex.row() : -1; }
    void showActionsFor(int row);
    QWidget *actionsBar() const;
    bool isAtBottom() const;
    void scrollToNewest();
    // The chip rectangle of `emoji` on `row`, in viewport coordinates; null when none.
    QRect chipRect(int row, const QString &emoji) const;
    // Rows are laid out only at the width they are shown at: a hidden view (a room's history
    // behind its loading state, not yet given its place) answers a uniform estimate, noted here,
    // and lays the rows out once for real when shown.
    bool laysOutRows() const { return isVisible(); }
    void noteEstimated() const { m_estimated = true; }
    static constexpr int kEstimatedRowHeight = 60;

Q_SIGNALS:
    void actionTriggered(MessageListView::Action action, const QString &messageId);
    // A reaction chip was clicked: `own` says whether the user had reacted with it.
    void reactionClicked(const QString &messageId, const QString &emoji, bool own);
    // The view came within 200 pixels of the oldest loaded message.
    void nearOldest();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex &parent, int start, int end) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;
    bool viewportEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void placeActions();
    // The reader's place: the first message at the top of the viewport and its offset from it,
    // or, at the bottom, the bottom itself. Rows that change above or below keep it in place.
    void _captureAnchor(int skipFirst = -1, int skipLast = -1);
    void _restoreAnchor();
    void _checkNearOldest();

    MessageListModel *m_model;
    QFrame *m_actions;
    IconButton *m_edit;
    IconButton *m_delete;
    QPersistentModelIndex m_actionsIndex;
    int m_hoverRow = -1;
    bool m_wasAtBottom = true;
    QString m_anchorId;
    int m_anchorOffset = 0;
    bool m_adjusting = false;
    mutable bool m_estimated = false;
};
