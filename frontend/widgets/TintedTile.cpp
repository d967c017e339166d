/*
 * Paints a fixed-size square tile. The tile is a rounded rectangle filled with its colour at the
 * given alpha, with an icon pixmap or the label text drawn on top in the full colour, centred. The
 * two factories differ only in which of icon name and letter they leave empty.
 */
#include "widgets/TintedTile.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

TintedTile::TintedTile(QString iconName, const QString &letter, std::optional<QColor> color, int size, int radius,
                       qreal tintAlpha, QWidget *parent)
    : QLabel(letter, parent), m_iconName(std::move(iconName)), m_color(color), m_radius(radius), m_tintAlpha(tintAlpha)
{
    setTextFormat(Qt::PlainText);
    setFixedSize(size, size);
    // A translucent background lets the parent show through outside the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
}

TintedTile *TintedTile::icon(const QString &iconName, std::optional<QColor> color, int size, int radius,
                             qreal tintAlpha, QWidget *parent)
{
    return new TintedTile(iconName, QString(), color, size, radius, tintAlpha, parent);
}

TintedTile *TintedTile::letter(const QString &letter, std::optional<QColor> color, int size, int radius,
                               qreal tintAlpha, QWidget *parent)
{
    return new TintedTile(QString(), letter, color, size, radius, tintAlpha, parent);
}

QString TintedTile::initialOf(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
}

QColor TintedTile::color() const
{
    // The colour is read at each paint, so a tile without its own colour picks up a changed theme
    // on its next repaint.
    return m_color.value_or(ThemeData::current().primary);
}

void TintedTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor fg = color();
    QColor tint = fg;
    tint.setAlphaF(m_tintAlpha);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    p.fillPath(path, tint);
    const int side = width();
    if (!m_iconName.isEmpty()) {
        // For a 40-pixel tile the icon is 22 pixels, drawn at 9,9.
        const int iconSize = side * 11 / 20;
        const QPixmap pm = icons::pixmap(m_iconName, fg, iconSize, devicePixelRatioF());
        p.drawPixmap((side - iconSize) / 2, (side - iconSize) / 2, pm);
        return;
    }
    QFont f = font();
    // A 40-pixel tile gets 17-pixel text. At 22 pixels or less, side * 7 / 16 falls below 10, so
    // the floor of 10 applies.
    f.setPixelSize(std::max(10, side * 7 / 16));
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter, text());
}
