/*
 * Paints a primary button, which runs a stored callback when clicked and shows a centred spinner
 * while it is loading. All state changes go through refresh(), which derives the enabled state,
 * spinner visibility and accessible description from two inputs: the loading flag and whether a
 * callback is set. paintEvent then chooses the fill in a fixed order: loading, disabled, pressed,
 * hovered, normal.
 */
#include "widgets/AdaptiveButton.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/AdaptiveProgressIndicator.h"

namespace {
// Linear blend of each colour channel from base towards over, keeping base's alpha. For example,
// amount 0.12 towards black leaves each channel at 88 % of base.
QColor mix(const QColor &base, const QColor &over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount, base.alphaF());
}
} // namespace

AdaptiveButton::AdaptiveButton(const QString &label, std::function<void()> onPressed, QWidget *parent)
    : QPushButton(label, parent), m_onPressed(std::move(onPressed)), m_spinner(new AdaptiveProgressIndicator(9, this))
{
    setObjectName(QStringLiteral("AdaptiveButton"));
    setAccessibleName(label);
    // The width expands to fill the row, while the height stays fixed at kHeight.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_spinner->setColor(Qt::white);
    m_spinner->hide();
    connect(this, &QPushButton::clicked, this, [this] {
        // Disabled buttons get no clicks; the check also covers a programmatic click().
        if (!m_loading && m_onPressed)
            m_onPressed();
    });
    refresh();
}

void AdaptiveButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    refresh();
}

void AdaptiveButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    refresh();
}

void AdaptiveButton::refresh()
{
    // A button with no callback is disabled just like a loading one, so a press can never reach an
    // empty function.
    setEnabled(!m_loading && m_onPressed);
    m_spinner->setVisible(m_loading);
    setAccessibleDescription(m_loading ? QStringLiteral("Busy") : QString());
    update();
}

QColor AdaptiveButton::disabledFill(bool dark)
{
    return dark ? QColor(118, 118, 128, 46) : QColor(116, 116, 128, 20);
}

QSize AdaptiveButton::sizeHint() const
{
    QFont f = font();
    f.setPixelSize(15);
    // The label's width at the 15 px paint size, plus 20 px on each side; the height is always 44.
    return {QFontMetrics(f).horizontalAdvance(text()) + 40, kHeight};
}

QSize AdaptiveButton::minimumSizeHint() const
{
    // The button can shrink to a square, because paintEvent elides the label to fit.
    return {kHeight, kHeight};
}

void AdaptiveButton::resizeEvent(QResizeEvent *event)
{
    // Re-centres the spinner on every resize; with radius 9 the spinner is 18 px, so on a 44 px
    // height it sits at y = 13.
    m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    QPushButton::resizeEvent(event);
}

void AdaptiveButton::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal radius = t.raisedButton.radius;

    // Loading is checked before the disabled state, because a loading button is also disabled and
    // would otherwise get the grey fill.
    QColor fill;
    if (m_loading)
        fill = t.primary;   // the white spinner must stay visible while the button is busy
    else if (!isEnabled())
        fill = disabledFill(t.dark);
    else if (isDown())
        fill = mix(t.primary, Qt::black, 0.12);
    else if (underMouse())
        fill = mix(t.primary, Qt::white, 0.08);
    else
        fill = t.primary;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, fill);

    if (hasFocus() && isEnabled()) {
        QColor ring = t.onPrimary;
        ring.setAlphaF(0.7);
        p.setPen(QPen(ring, 2));
        // The ring is inset 3 px, and its radius is reduced by 2 so it follows the outer curve; it
        // appears only on an enabled button that has focus.
        p.drawRoundedRect(r.adjusted(3, 3, -3, -3), radius - 2, radius - 2);
    }
    if (m_loading)
        return;   // the spinner stands in for the label

    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    QColor label = t.onPrimary;
    if (!isEnabled()) {
        label = t.onSurface;
        label.setAlphaF(0.38);
    }
    p.setPen(label);
    // 12 px are kept clear on each side before the label is cut with an ellipsis.
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, width() - 24);
    p.drawText(r, Qt::AlignCenter, shown);
}
