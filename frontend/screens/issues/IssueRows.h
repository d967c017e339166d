#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTimer>

#include "models/Issue.h"

// The loaded issues as a list model, one row per issue in server order, with the selection state
// the rows draw (a check box in selection mode).
class IssueListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { IssueIdRole = Qt::UserRole + 1, SelectedRole };

    using QAbstractListModel::QAbstractListModel;

    void setIssues(QList<Issue> issues);
    // Appends the issues whose id is not loaded yet; gives how many were added.
    int appendIssues(const QList<Issue> &issues);
    const QList<Issue> &issues() const { return m_issues; }
    const Issue &issue(int row) const { return m_issues.at(row); }
    int rowOf(const QString &issueId) const;

    void setSelection(bool selectionMode, const QStringList &selected);
    bool selectionMode() const { return m_selectionMode; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // What assistive technology reads for a row besides the title: status, priority, assignee,
    // labels, and in selection mode whether it is selected.
    QString description(const Issue &issue) const;

private:
    QList<Issue> m_issues;
    bool m_selectionMode = false;
    QStringList m_selected;
};

// Paints an issue row: in selection mode a check box; the priority marker; the title over the
// status badge and the assignee; at most two label chips; a chevron. Rows are separated by thin
// dividers.
class IssueRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 64;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The rows of the issue list. A click or Enter/Space activates a row (`tapped`); a press held for
// half a second, a right click or the context-menu key is a long press (`longPressed`).
class IssueListView : public QListView
{
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    explicit IssueListView(IssueListModel *model, QWidget *parent = nullptr);

Q_SIGNALS:
    void tapped(int row);
    void longPressed(int row);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    IssueListModel *m_model;
    QTimer m_pressTimer;
    int m_pressedRow = -1;
    bool m_longPressFired = false;
};
