#include "widgets/AdaptiveProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"

AdaptiveProgressIndicator::AdaptiveProgressIndicator(qreal radius, QWidget *parent)
    : QWidget(parent), m_radius(radius)
{
    setAccessibleName(QStringLiteral("Loading"));
    setFixedSize(sizeHint());
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 6) % 360;
        update();
    });
}

void AdaptiveProgressIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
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
    const QColor color = m_color.isValid() ? m_color : ThemeData::current().primary;
    const qreal stroke = std::max<qreal>(1.5, m_radius / 5.0);
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = color;
    track.setAlphaF(0.18);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(r);
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(r, -m_angle * 16, 100 * 16);
}
