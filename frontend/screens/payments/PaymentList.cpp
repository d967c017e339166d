/*
 * Keeps the payments in a list model, paints each one as a fixed-height row and turns clicks and
 * keys on a row into a request for that row's details. The screen hands the model a whole list at
 * once through setPayments; the view reads every row through the model's roles, and the delegate
 * draws from those roles alone, never from the Payment itself. The delegate lays out each row from
 * right to left, and the title and subtitle get whatever width is left. The view only reports a
 * row index, so the caller reads that payment from the same model.
 */
#include "screens/payments/PaymentList.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/Accessibility.h"
#include "widgets/Icons.h"

namespace {
// kPad is the inset on both sides of a row; kTile is the edge of the square status tile on the
// left.
constexpr int kPad = 16;
constexpr int kTile = 40;
const QString kSeparator = QStringLiteral(" \u00B7 ");
} // namespace

// A full reset, so attached views drop their selection and ask for every row again; there is no
// per-row update.
void PaymentListModel::setPayments(QList<Payment> payments)
{
    beginResetModel();
    m_payments = std::move(payments);
    endResetModel();
}

int PaymentListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : int(m_payments.size());
}

QString PaymentListModel::subtitle(const Payment &p)
{
    // The date is shown as the server's string, not reformatted, so a payment dated "2025-03-05"
    // with no category reads "Uncategorized · 2025-03-05".
    return p.categoryName.value_or(QStringLiteral("Uncategorized")) + kSeparator + p.paymentDate;
}

QVariant PaymentListModel::data(const QModelIndex &index, int role) const
{
    // Rejects indexes that outlived a reset and now point past the end of the list.
    if (!index.isValid() || index.row() >= m_payments.size())
        return {};
    const Payment &p = m_payments.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return p.title;
    case Qt::AccessibleDescriptionRole:
        // Screen readers get the title as the item's text and everything else painted on the row
        // as its description; the receipt part is only filled in when receiptUrl is set.
        return a11y::joinDescription({subtitle(p), payment_display::moneyIn(p.amount, p.currency),
                                      payment_display::statusLabel(p.status),
                                      p.receiptUrl ? QStringLiteral("receipt attached") : QString()});
    case SubtitleRole:
        return subtitle(p);
    case AmountRole:
        return payment_display::moneyIn(p.amount, p.currency);
    case StatusLabelRole:
        return payment_display::statusLabel(p.status);
    case StatusColorRole:
        return payment_display::statusColor(p.status);
    case HasReceiptRole:
        return p.receiptUrl.has_value();
    default:
        return {};
    }
}

QSize PaymentDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same height, and its width follows the view; the view's uniform item sizes
    // rely on this.
    return {option.rect.width(), kRowHeight};
}

void PaymentDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemeData &t = ThemeData::current();
    const QRect r = option.rect;
    // Icons are rendered at the device's pixel ratio so they stay sharp on high-DPI screens; 1.0
    // is used when the painter has no device.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected)) {
        QColor hover = t.onSurface;
        // A faint onSurface wash: 3 % on hover or selection, and 6 % only when the row is both
        // selected and focused.
        hover.setAlphaF((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Selected) ? 0.06 : 0.03);
        p->fillRect(r, hover);
    }
    const QColor statusColor = index.data(PaymentListModel::StatusColorRole).value<QColor>();
    const int midY = r.center().y();

    // The tile: the status colour at 12 % holding a receipt icon in the colour itself.
    const QRect tile(r.left() + kPad, midY - kTile / 2, kTile, kTile);
    QColor tint = statusColor;
    tint.setAlphaF(0.12);
    QPainterPath tilePath;
    tilePath.addRoundedRect(QRectF(tile), 8, 8);
    p->fillPath(tilePath, tint);
    const QPixmap receipt = icons::pixmap(QStringLiteral("receipt"), statusColor, 20, dpr);
    // Subtracting half the 20 px icon from the tile's centre centres the icon in the tile.
    p->drawPixmap(tile.center() - QPoint(10, 10), receipt);

    // right is the left edge of the space still free; each element drawn from here on moves it
    // further left.
    int right = r.right() - kPad;
    if (index.data(PaymentListModel::HasReceiptRole).toBool()) {
        const QPixmap clip = icons::pixmap(QStringLiteral("attach_file"), t.onSurfaceVariant, 18, dpr);
        // An 18 px clip vertically centred on the row, followed by a 12 px gap, so right moves
        // left by 30.
        p->drawPixmap(right - 18, midY - 9, clip);
        right -= 18 + 12;
    }

    // The status label: the colour on itself at 10 %.
    const QString status = index.data(PaymentListModel::StatusLabelRole).toString();
    QFont statusFont = option.font;
    statusFont.setPixelSize(11);
    statusFont.setWeight(QFont::DemiBold);
    const QFontMetrics sm(statusFont);
    // Padding of 8 px on each side and 3 px above and below: a label 40 px wide gives a 56 px
    // pill.
    const int pillW = sm.horizontalAdvance(status) + 16;
    const int pillH = sm.height() + 6;
    const QRect pill(right - pillW, midY - pillH / 2, pillW, pillH);
    QColor pillFill = statusColor;
    pillFill.setAlphaF(0.1);
    QPainterPath pillPath;
    pillPath.addRoundedRect(QRectF(pill), 6, 6);
    p->fillPath(pillPath, pillFill);
    p->setFont(statusFont);
    p->setPen(statusColor);
    p->drawText(pill, Qt::AlignCenter, status);
    right = pill.left() - 16;

    QFont amountFont = option.font;
    amountFont.setPixelSize(15);
    amountFont.setWeight(QFont::DemiBold);
    const QFontMetrics am(amountFont);
    const QString amount = index.data(PaymentListModel::AmountRole).toString();
    const int amountW = am.horizontalAdvance(amount);
    p->setFont(amountFont);
    p->setPen(t.onSurface);
    // The rectangle is exactly the amount's width and spans the full row height, so the amount is
    // vertically centred and ends at right.
    p->drawText(QRect(right - amountW, r.top(), amountW, r.height()), Qt::AlignRight | Qt::AlignVCenter, amount);
    right -= amountW + 16;

    const int x = tile.right() + 14;
    // Clamped at 0 for very narrow rows, where the elided title and subtitle then get no room.
    const int textWidth = std::max(0, right - x);
    QFont titleFont = option.font;
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::Medium);
    const QFontMetrics tm(titleFont);
    p->setFont(titleFont);
    p->setPen(t.onSurface);
    // The title sits just above the row's middle and the subtitle starts 2 px below it, so the
    // pair is centred as one block.
    p->drawText(QRect(x, midY - tm.height() - 1, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    QFont smallFont = option.font;
    smallFont.setPixelSize(12);
    const QFontMetrics smm(smallFont);
    p->setFont(smallFont);
    p->setPen(t.onSurfaceVariant);
    p->drawText(QRect(x, midY + 2, textWidth, smm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                smm.elidedText(index.data(PaymentListModel::SubtitleRole).toString(), Qt::ElideRight, textWidth));

    // A thin divider under every row but the last.
    if (index.row() + 1 < index.model()->rowCount()) {
        p->setPen(QPen(t.outlineVariant, 1));
        p->drawLine(QPointF(r.left() + kPad, r.bottom() + 0.5), QPointF(r.right() - kPad, r.bottom() + 0.5));
    }
    // Restores the font, pen and render hints saved above, so the next row starts clean.
    p->restore();
}

PaymentListView::PaymentListView(PaymentListModel *model, QWidget *parent) : QListView(parent)
{
    setObjectName(QStringLiteral("PaymentList"));
    setAccessibleName(QStringLiteral("Payments"));
    setModel(model);
    setItemDelegate(new PaymentDelegate(this));
    // Uniform sizes let the view use one sizeHint for every row instead of asking each row, which
    // keeps very long lists fast.
    setUniformItemSizes(true);
    // Without mouse tracking the delegate would never see State_MouseOver, and the hover wash
    // would not appear.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The transparent style leaves all row painting, hover included, to the delegate.
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"
                                 "QListView::item { background: transparent; border: none; }"));
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit paymentActivated(index.row());
    });
}

void PaymentListView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // Only a current row activates; otherwise the key falls through to QListView for its usual
        // handling.
        if (currentIndex().isValid()) {
            emit paymentActivated(currentIndex().row());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}
