/*
 * Builds the centred card used by the sign-in screens. The caller's widget goes inside a padded
 * card, and the card sits in a CardHost that paints its shadow. The host sits between two equal
 * stretches in a column, and the column lives in a frameless, transparent scroll area that fills
 * this widget. The scroll area scrolls only vertically, so the card keeps the window's width (up
 * to the maximum) and scrolls only when the window is too short.
 */
#include "widgets/AdaptiveAuthLayout.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config/AppTheme.h"

namespace {
constexpr int kShadowExtent = 18;   // how far the shadow reaches past the card
// The margin must hold the whole shadow: it reaches 18 px past the card and is shifted 4 px down,
// so 22 px at the bottom, which fits within 24.
constexpr int kOuterMargin = 24;

// Holds the card and paints its soft shadow: rounded rings fading outwards, offset slightly down.
class CardHost : public QWidget
{
public:
    explicit CardHost(QFrame *card) : m_card(card)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kOuterMargin, kOuterMargin, kOuterMargin, kOuterMargin);
        row->addStretch(0);
        // The card takes all the width it can, up to its maximum; past 420 px the two zero-stretch
        // spacers split what is left, which keeps the card centred.
        row->addWidget(card, 1);
        row->addStretch(0);
        card->setMaximumWidth(AdaptiveAuthLayout::kMaxCardWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The card's geometry is already in this host's coordinates, because the layout made the
        // card its child.
        const QRectF r = QRectF(m_card->geometry()).translated(0, 4);
        const qreal radius = ThemeData::current().card.radius;
        // Dark themes need a much stronger shadow to show against a dark background.
        const qreal strength = ThemeData::current().dark ? 0.22 : 0.07;
        p.setPen(Qt::NoPen);
        // Rings are drawn from the widest to the narrowest, so the alphas pile up towards the
        // card's edge.
        for (int i = kShadowExtent; i >= 1; --i) {
            const qreal falloff = 1.0 - qreal(i) / kShadowExtent;
            QColor c = QColor(0, 0, 0);
            // Squaring the falloff makes the fade soft. With i = 18 the falloff is 0, so the ring
            // is invisible. With i = 1 the falloff is about 0.94, giving alpha 0.07 × 0.89 / 4 ≈
            // 0.016 in light mode.
            c.setAlphaF(strength * falloff * falloff / 4);
            QPainterPath path;
            path.addRoundedRect(r.adjusted(-i, -i, i, i), radius + i, radius + i);
            p.fillPath(path, c);
        }
    }

private:
    QFrame *m_card;
};
} // namespace

AdaptiveAuthLayout::AdaptiveAuthLayout(QWidget *child, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("AdaptiveAuthLayout"));
    m_card = new QFrame;
    m_card->setObjectName(QStringLiteral("AuthCard"));
    m_card->setProperty("card", true);
    // A Maximum vertical policy keeps the card at its content's height instead of letting it grow
    // to fill the column.
    m_card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto *cardLayout = new QVBoxLayout(m_card);
    cardLayout->setContentsMargins(32, 32, 32, 32);
    // A null child is accepted and leaves an empty card.
    if (child)
        cardLayout->addWidget(child);

    // Centred both ways; the stretches give way when the card is taller than the window.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("AuthContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    column->addWidget(new CardHost(m_card));
    column->addStretch(1);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("AuthScroll"));
    // The content follows the viewport's width; the vertical bar appears only once the stretches
    // have shrunk to nothing.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Transparent backgrounds let the page's own background show around the card.
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea#AuthScroll, QWidget#AuthContent { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(content);
    content->setAutoFillBackground(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);
}
