/*
 * Turns a list of workspace members into painted cards with a single floating actions button.
 * MemberListModel holds the members, replaced all at once by setMembers, and answers display,
 * accessibility, tooltip and custom roles from them. MemberDelegate reads those roles to draw each
 * row as a fixed-height card. MemberListView moves one IconButton onto the hovered or current
 * card, places it again after scrolling, resizing, showing or relayout, and emits menuRequested
 * with a row and a global position when the button, a right click or the context-menu key asks for
 * a member's menu. A model reset drops the button's row and hides it.
 */
#include "screens/organizations/MemberList.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "config/AppTheme.h"
#include "core/AppSettings.h"
#include "widgets/IconButton.h"

namespace {
const QString kPending = QStringLiteral("Pending Invite");
constexpr int kAvatar = 40;
constexpr int kPad = 16;
} // namespace

void MemberListModel::setMembers(QList<OrganizationMember> members)
{
    beginResetModel();
    m_members = std::move(members);
    endResetModel();
}

int MemberListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root has rows, so any valid parent reports none.
    return parent.isValid() ? 0 : int(m_members.size());
}

QString MemberListModel::displayName(const OrganizationMember &m)
{
    return m.userName.isEmpty() ? kPending : m.userName;
}

QString MemberListModel::roleLabel(const OrganizationMember &m)
{
    return m.roleName.value_or(QStringLiteral("Member"));
}

QString MemberListModel::initial(const OrganizationMember &m)
{
    const QString name = displayName(m);
    // The pending case is found by comparing with the placeholder text; otherwise the letter comes
    // from the shown name, e.g. "alice" gives "A".
    return name == kPending ? QStringLiteral("?") : name.left(1).toUpper();
}

QVariant MemberListModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes and rows past the end of the list give an empty QVariant.
    if (!index.isValid() || index.row() >= m_members.size())
        return {};
    const OrganizationMember &m = m_members.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return displayName(m);
    case Qt::AccessibleDescriptionRole:
        return m.userEmail + QStringLiteral(", ") + roleLabel(m);
    case Qt::ToolTipRole:
        return m.userEmail;
    case EmailRole:
        return m.userEmail;
    case RoleLabelRole:
        return roleLabel(m);
    case InitialRole:
        return initial(m);
    case MemberIdRole:
        return m.id;
    default:
        return {};
    }
}

QRect MemberDelegate::cardRect(const QRect &itemRect)
{
    // Shrinks the right edge by 1 and the bottom by (80 - 72) + 1 = 9, leaving the gap under the
    // card; an 80-pixel item at y 0 yields a card whose bottom row is y 70. placeActions uses the
    // same rectangle, so the button lines up with the painted card.
    return itemRect.adjusted(0, 0, -1, -(kRowHeight - 72) - 1);
}

QSize MemberDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, which matches setUniformItemSizes in the view.
    return {option.rect.width(), kRowHeight};
}

void MemberDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemeData &t = ThemeData::current();
    // Saved and restored so the pens, brushes and fonts set below do not carry over to the next
    // row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = cardRect(option.rect);
    QPainterPath path;
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), t.card.radius, t.card.radius);
    p->fillPath(path, t.card.fill);
    // Hover states arrive only because the view turns on mouse tracking and WA_Hover on its
    // viewport.
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = t.onSurface;
        hover.setAlphaF(0.03);
        p->fillPath(path, hover);
    }
    // The primary-coloured border needs both focus and selection; either alone keeps the normal
    // border.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected);
    p->setPen(QPen(focused ? t.primary : t.card.border, 1));
    p->drawPath(path);

    int x = card.left() + kPad;
    const int midY = card.center().y();
    // Read on every paint; the view repaints when AppSettings changes, so toggling takes effect at
    // once.
    if (AppSettings::instance().showAvatars()) {
        const QRect avatar(x, midY - kAvatar / 2, kAvatar, kAvatar);
        QColor tint = t.primary;
        tint.setAlphaF(0.12);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawEllipse(avatar);
        QFont f = option.font;
        f.setPixelSize(16);
        f.setWeight(QFont::Bold);
        p->setFont(f);
        p->setPen(t.primary);
        p->drawText(avatar, Qt::AlignCenter, index.data(MemberListModel::InitialRole).toString());
        // With avatars the text starts 54 pixels further right: the 40-pixel circle plus a
        // 14-pixel gap.
        x += kAvatar + 14;
    }

    // The pill at the right, before the actions button.
    const QString role = index.data(MemberListModel::RoleLabelRole).toString();
    QFont pillFont = option.font;
    pillFont.setPixelSize(11);
    pillFont.setWeight(QFont::DemiBold);
    const QFontMetrics pm(pillFont);
    const int pillW = pm.horizontalAdvance(role) + 16;
    const int pillH = pm.height() + 6;
    // The pill's right edge stops kActionsWidth short of the card's right edge, leaving the slot
    // in which placeActions centres the button.
    const QRect pill(card.right() - kActionsWidth - pillW, midY - pillH / 2, pillW, pillH);
    QColor pillFill = t.primary;
    pillFill.setAlphaF(0.1);
    QPainterPath pillPath;
    pillPath.addRoundedRect(QRectF(pill), pillH / 2.0, pillH / 2.0);
    p->fillPath(pillPath, pillFill);
    p->setFont(pillFont);
    p->setPen(t.primary);
    p->drawText(pill, Qt::AlignCenter, role);

    // The text gets the room from x to 12 pixels before the pill, clamped at 0 so a very narrow
    // card gives no negative width.
    const int textWidth = std::max(0, pill.left() - 12 - x);
    QFont nameFont = option.font;
    nameFont.setPixelSize(14);
    nameFont.setWeight(QFont::Bold);
    const QFontMetrics nm(nameFont);
    p->setFont(nameFont);
    p->setPen(t.onSurface);
    const QString name = nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
    // The name sits just above the card's vertical middle and the address just below it, at midY +
    // 2.
    p->drawText(QRect(x, midY - nm.height() - 1, textWidth, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
    QFont mailFont = option.font;
    mailFont.setPixelSize(13);
    const QFontMetrics mm(mailFont);
    p->setFont(mailFont);
    p->setPen(t.bodyMedium.color);
    const QString mail = mm.elidedText(index.data(MemberListModel::EmailRole).toString(), Qt::ElideRight, textWidth);
    p->drawText(QRect(x, midY + 2, textWidth, mm.height()), Qt::AlignLeft | Qt::AlignVCenter, mail);
    p->restore();
}

MemberListView::MemberListView(MemberListModel *model, QWidget *parent) : QListView(parent), m_model(model)
{
    setObjectName(QStringLiteral("MemberList"));
    setAccessibleName(QStringLiteral("Members"));
    setModel(model);
    setItemDelegate(new MemberDelegate(this));
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));

    // A child of the viewport, so its position is in viewport coordinates like visualRect; hidden
    // until a row is chosen.
    m_actions = new IconButton(QStringLiteral("more_vert"), QStringLiteral("Member actions"), viewport());
    m_actions->hide();
    connect(m_actions, &QToolButton::clicked, this, [this] {
        // Only acts while the stored index still names a row; the menu is anchored at the button's
        // bottom-left corner.
        if (m_actionsIndex.isValid())
            Q_EMIT menuRequested(m_actionsIndex.row(), m_actions->mapToGlobal(QPoint(0, m_actions->height())));
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // A reset makes stored rows meaningless, so the button waits for the mouse or the current
        // row to pick one again.
        m_actionsIndex = QPersistentModelIndex();
        m_actions->hide();
    });
    // Avatars come and go with the interface setting.
    connect(&AppSettings::instance(), &AppSettings::changed, viewport(), qOverload<>(&QWidget::update));
}

void MemberListView::showActionsFor(int row)
{
    const QModelIndex index = m_model->index(row, 0);
    m_actionsIndex = index;
    // A row out of range gives an invalid index, which hides the button and makes actionsRow
    // return -1.
    if (!index.isValid()) {
        m_actions->hide();
        return;
    }
    m_actions->setAccessibleName(QStringLiteral("Actions for ") + MemberListModel::displayName(m_model->member(row)));
    placeActions();
}

void MemberListView::placeActions()
{
    if (!m_actionsIndex.isValid()) {
        m_actions->hide();
        return;
    }
    const QRect card = MemberDelegate::cardRect(visualRect(m_actionsIndex));
    const QSize s = m_actions->size();
    // Centres the button in the actions slot and on the card's middle; e.g. a 32-wide button lands
    // 40 pixels left of the card's right edge.
    m_actions->move(card.right() - MemberDelegate::kActionsWidth + (MemberDelegate::kActionsWidth - s.width()) / 2,
                    card.center().y() - s.height() / 2);
    // A card scrolled fully out of the viewport hides the button instead of leaving it on another
    // card.
    m_actions->setVisible(card.intersects(viewport()->rect()));
}

void MemberListView::mouseMoveEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only a move onto a different card moves the button; moving over empty space leaves it on the
    // last card.
    if (index.isValid() && index != m_actionsIndex)
        showActionsFor(index.row());
    QListView::mouseMoveEvent(event);
}

void MemberListView::contextMenuEvent(QContextMenuEvent *event)
{
    // A menu opened from the keyboard uses the current row and is anchored at that card's centre
    // rather than at a mouse position.
    const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid())
        return;
    event->accept();
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                   : viewport()->mapToGlobal(visualRect(index).center());
    Q_EMIT menuRequested(index.row(), at);
}

void MemberListView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QListView::currentChanged(current, previous);
    // Keyboard navigation carries the button with the current row.
    if (current.isValid())
        showActionsFor(current.row());
}

void MemberListView::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves every card, so the button is moved with them.
    placeActions();
}

void MemberListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    placeActions();
}

bool MemberListView::viewportEvent(QEvent *event)
{
    const bool handled = QListView::viewportEvent(event);
    // Showing and relayout change visualRect, so the button is placed again after either.
    if (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)
        placeActions();
    return handled;
}
