#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QListView>
#include <QPoint>
#include <QStyledItemDelegate>
#include <optional>

#include "models/Kanban.h"

class IconButton;
class QLabel;

// The issue cards of one column as a list model, in server order.
class KanbanCardModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // The column's cards now: an empty model is reset; otherwise rows are removed, inserted, moved
    // and changed one by one, so views keep their current card and scroll position.
    void setIssues(QList<Issue> issues);
    const QList<Issue> &issues() const { return m_issues; }
    const Issue &issue(int row) const { return m_issues.at(row); }
    int rowOf(const QString &issueId) const;
    // Takes the card out (a move starts) and puts one in at `row`.
    std::optional<Issue> takeIssue(const QString &issueId);
    void insertIssue(int row, const Issue &issue);

    // The card being dragged out of this column is drawn faded.
    void setDraggingId(const QString &issueId);
    const QString &draggingId() const { return m_draggingId; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // What assistive technology reads besides the title: priority, assignee and the first label.
    static QString description(const Issue &issue);

private:
    QList<Issue> m_issues;
    QString m_draggingId;
};

// Paints an issue card: a bar in the priority's marker colour beside the title (two lines at
// most), the assignee's initial and name under them, and the first label as a chip at the right.
class KanbanCardDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kCardHeight = 84;
    static constexpr int kGap = 8;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // A title broken into the card's two lines at `width`: the first ends at a space where it can,
    // the second is elided. Kept per title, font and width, so repainting a card measures nothing.
    struct TitleLines
    {
        QString first, second;
    };
    static TitleLines titleLines(const QString &title, const QFont &font, int width);

    // The card alone, `width` wide, as it is painted in a column.
    static void paintCard(QPainter *p, const QRect &card, const Issue &issue, const QFont &baseFont, bool hovered,
                          bool focused);
};

// A column's cards. A press and a move start dragging the card at once (the board draws the copy
// that follows the pointer and finds the column it is dropped on); a click or Enter opens it; the
// context-menu key or a right click offers "Move to" the other columns, and Ctrl+Left/Right moves
// the current card to the neighbouring column.
class KanbanCardList : public QListView
{
    Q_OBJECT
public:
    static constexpr const char *kMimeType = "application/x-velmora-issue";

    KanbanCardList(KanbanCardModel *model, QWidget *parent = nullptr);
    KanbanCardModel *cardModel() const { return m_model; }

Q_SIGNALS:
    void openRequested(const QString &issueId);
    // A drag of `issueId` began at `globalPos`, grabbed `grabOffset` from the card's top left.
    void dragStarted(const QString &issueId, const QPoint &grabOffset, const QPoint &globalPos);
    void dragMoved(const QPoint &globalPos);
    // The button was released at `globalPos` (nothing when the drag was cancelled with Escape).
    void dragFinished(const std::optional<QPoint> &globalPos);
    // Ctrl+Left (-1) or Ctrl+Right (+1) on a card.
    void stepRequested(const QString &issueId, int step);
    void moveMenuRequested(const QString &issueId, const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    KanbanCardModel *m_model;
    QPoint m_pressPos;
    int m_pressedRow = -1;
    bool m_dragging = false;
};

// One column of the board: the header (colour dot, name, number of issues, rename and delete) over
// its cards. The whole column is a drop target for cards.
class KanbanColumnView : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    explicit KanbanColumnView(const KanbanColumn &column, QWidget *parent = nullptr);

    const QString &columnId() const { return m_id; }
    const QString &columnName() const { return m_name; }
    KanbanCardModel *cards() const { return m_model; }
    KanbanCardList *list() const { return m_list; }
    // The column's colour: its known colour, else the theme's primary.
    QColor color() const;
    // New issues for the same column (a reload that kept the columns).
    void setIssues(const QList<Issue> &issues);
    // Shows the number of cards the model holds.
    void refreshCount();
    // While a card is dragged over the column its border turns to the primary colour.
    void setDropHighlight(bool on);
    bool isDropHighlighted() const { return m_dropHighlight; }

Q_SIGNALS:
    void renameRequested();
    void deleteRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyStyle();

    QString m_id;
    QString m_name;
    KanbanCardModel *m_model;
    KanbanCardList *m_list;
    QLabel *m_count = nullptr;
    QWidget *m_dot = nullptr;
    bool m_dropHighlight = false;
    bool m_applyingStyle = false;
};
