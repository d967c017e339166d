#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include "models/Organization.h"

class IconButton;

// The members as a list model: one row per member, in server order.
class MemberListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { EmailRole = Qt::UserRole + 1, RoleLabelRole, InitialRole, MemberIdRole };

    using QAbstractListModel::QAbstractListModel;

    void setMembers(QList<OrganizationMember> members);
    const QList<OrganizationMember> &members() const { return m_members; }
    const OrganizationMember &member(int row) const { return m_members.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // "Pending Invite" for a member without a name.
    static QString displayName(const OrganizationMember &m);
    // The pill's text: the role's name, "Member" when it has none.
    static QString roleLabel(const OrganizationMember &m);
    // The avatar's letter: the display name's first character upper-cased; "?" for a pending invite.
    static QString initial(const OrganizationMember &m);

private:
    QList<OrganizationMember> m_members;
};

// Paints a member as a card: the avatar (when avatars are on), the name in bold, the address, the
// role pill, and room at the right for the actions button.
class MemberDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 80;   // a 72 card and the gap under it
    static constexpr int kActionsWidth = 48;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static QRect cardRect(const QRect &itemRect);
};

// The list of member cards. One real actions button ("more" icon) sits on the card under the mouse,
// or on the current card for the keyboard, and opens the member's menu; the context-menu key and a
// right click open it too.
class MemberListView : public QListView
{
    Q_OBJECT
public:
    explicit MemberListView(MemberListModel *model, QWidget *parent = nullptr);

    IconButton *actionsButton() const { return m_actions; }
    // The row the actions button stands for; -1 when hidden.
    int actionsRow() const { return m_actionsIndex.isValid() ? m_actionsIndex.row() : -1; }
    // Puts the actions button on `row`.
    void showActionsFor(int row);

Q_SIGNALS:
    // The member's menu was asked for at `globalPos`.
    void menuRequested(int row, const QPoint &globalPos);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void placeActions();

    MemberListModel *m_model;
    IconButton *m_actions;
    QPersistentModelIndex m_actionsIndex;
};
