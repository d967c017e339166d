/*
 * Draws a ring of eight ticks, with a step counter naming the brightest one. A timer runs only
 * while the widget is shown; each timeout advances the step by one and repaints, and paintEvent
 * fades each tick by how far it lags behind that step. The widget has a fixed size derived from
 * its radius and passes mouse events through to whatever lies under it.
 */
#include "widgets/AdaptiveProgressIndicator.h"

#include <QPainter>
#include <cmath>

#include "config/AppTheme.h"
#include "widgets/Accessibility.h"

AdaptiveProgressIndicator::AdaptiveProgressIndicator(qreal radius, QWidget *parent)
    : QWidget(parent), m_radius(radius)
{
    a11y::installInterfaces();
    setAccessibleName(QStringLiteral("Loading"));
    // Mouse events pass through, so a spinner laid over a button does not block its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Fixed at 2 × radius rounded up; for example, radius 9 gives 18 × 18.
    setFixedSize(sizeHint());
    // One step per tick: the timer only wakes eight times a second, and only while shown.
    m_timer.setInterval(1000 / kTicks);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // With eight ticks the timer fires every 125 ms, so the head takes one second to go
        // around.
        m_step = (m_step + 1) % kTicks;
        update();
    });
}

void AdaptiveProgressIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QColor AdaptiveProgressIndicator::color() const
{
    // An invalid (unset) colour falls back to the theme's primary, read at paint time, so it
    // follows theme changes.
    return m_color.isValid() ? m_color : ThemeData::current().primary;
}

QSize AdaptiveProgressIndicator::sizeHint() const
{
    const int d = int(std::ceil(m_radius * 2));
    return {d, d};
}

void AdaptiveProgressIndicator::showEvent(QShowEvent *event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void AdaptiveProgressIndicator::hideEvent(QHideEvent *event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void AdaptiveProgressIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    // Ticks thicken with the radius but are never thinner than 1.5 px; radius 10 gives about 2.2
    // px.
    const qreal tickWidth = std::max<qreal>(1.5, m_radius / 4.5);
    const qreal inner = m_radius * 0.5;
    // The outer end is pulled in by half the pen width, so the round cap stays inside the widget.
    const qreal outer = m_radius - tickWidth / 2;
    const QColor base = color();
    for (int i = 0; i < kTicks; ++i) {
        // The head tick is full strength; the ones behind it fade to 30 %.
        const int age = (m_step - i + kTicks) % kTicks;
        QColor c = base;
        // The age is how many steps a tick trails the head. Age 0 keeps the full alpha, and age 7
        // drops it to 1 − 0.7 = 30 %.
        c.setAlphaF(base.alphaF() * (1.0 - 0.7 * age / (kTicks - 1)));
        p.setPen(QPen(c, tickWidth, Qt::SolidLine, Qt::RoundCap));
        // Tick 0 is at the top; with y pointing down, increasing i moves clockwise.
        const qreal angle = 2 * M_PI * i / kTicks - M_PI / 2;
        p.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                   QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
    }
}
