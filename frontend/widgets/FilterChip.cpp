/*
 * Draws a checkable chip by hand. The constructor sets the text, font and a fixed size policy, and
 * sizeHint always reserves room for the check mark. The enter and leave handlers track hovering,
 * and paintEvent reads the checked, hovered and focus state on each repaint.
 */
#include "widgets/FilterChip.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

namespace {
constexpr int kHeight = 32;
constexpr int kPadH = 14;
constexpr int kCheck = 16;
constexpr int kCheckGap = 6;
} // namespace

FilterChip::FilterChip(const QString &label, QWidget *parent) : QAbstractButton(parent)
{
    setText(label);
    setAccessibleName(label);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    setFont(f);
}

QSize FilterChip::sizeHint() const
{
    // Worked: text 50 px wide gives 50 + 28 + 16 + 6 = 100 by 32.
    const QFontMetrics fm(font());
    // The width of the chosen state, so choosing a chip does not move its neighbours.
    return {fm.horizontalAdvance(text()) + 2 * kPadH + kCheck + kCheckGap, kHeight};
}

void FilterChip::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    // Repaints so the hover tint appears; leaveEvent does the same to remove it.
    update();
    QAbstractButton::enterEvent(event);
}

void FilterChip::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void FilterChip::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp with
    // antialiasing.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    const bool on = isChecked();
    QColor fill = on ? t.primary : t.onSurface;
    // Checked: 12% primary. Unchecked and hovered: 5% on-surface. Otherwise the fill is fully
    // transparent.
    fill.setAlphaF(on ? 0.12 : (m_hovered ? 0.05 : 0.0));
    p.fillPath(path, fill);
    p.setPen(QPen(on ? t.primary : (hasFocus() ? t.primary : t.outline), 1));
    p.drawPath(path);

    const QColor fg = on ? t.primary : t.onSurface;
    const QFontMetrics fm(font());
    const int textWidth = fm.horizontalAdvance(text());
    const int content = textWidth + (on ? kCheck + kCheckGap : 0);
    // The content is centred. At width 100 with 50 px text, x is 25 unchecked and 14 checked
    // (content 72), which equals the side padding.
    int x = (width() - content) / 2;
    if (on) {
        p.drawPixmap(x, (height() - kCheck) / 2, icons::pixmap(QStringLiteral("check"), fg, kCheck, devicePixelRatioF()));
        x += kCheck + kCheckGap;
    }
    p.setFont(font());
    p.setPen(fg);
    p.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
