/*
 * A label that paints itself as a rounded badge. The colour function given at construction is
 * called on each paint, so the colours can change without rebuilding the pill.
 */
#include "widgets/Pill.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPadH = 8;
constexpr int kPadV = 3;
} // namespace

Pill::Pill(const QString &text, Colors colors, QWidget *parent) : QLabel(text, parent), m_colors(std::move(colors))
{
    setTextFormat(Qt::PlainText);
    QFont f = font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    setFont(f);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Pill::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 2 * kPadH, fm.height() + 2 * kPadV};
}

void Pill::paintEvent(QPaintEvent *)
{
    const auto [fg, fill] = m_colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    const QRectF r(rect());
    // A corner radius of half the height makes both ends full semicircles.
    path.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(path, fill);
    p.setFont(font());
    p.setPen(fg);
    p.drawText(rect(), Qt::AlignCenter, text());
}
