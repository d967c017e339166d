#include "widgets/GradientBackground.h"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include "config/AppTheme.h"

namespace {
QColor withAlpha(QColor c, qreal opacity)
{
    c.setAlphaF(opacity);
    return c;
}

void paintGlow(QPainter &p, QPointF centre, qreal radius, const QColor &color)
{
    QRadialGradient g(centre, radius);
    g.setColorAt(0.0, color);
    g.setColorAt(1.0, withAlpha(color, 0.0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}
} // namespace

GradientBackground::GradientBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setChild(child);
}

void GradientBackground::setChild(QWidget *child)
{
    if (m_child == child)
        return;
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

QColor GradientBackground::glowColor1()
{
    const ThemeData &t = ThemeData::current();
    return withAlpha(t.primary, t.dark ? 0.08 : 0.05);
}

QColor GradientBackground::glowColor2()
{
    const ThemeData &t = ThemeData::current();
    return withAlpha(t.primary, t.dark ? 0.12 : 0.08);
}

void GradientBackground::renderLayer()
{
    const qreal dpr = devicePixelRatioF();
    m_layer = QPixmap(size() * dpr);
    m_layer.setDevicePixelRatio(dpr);
    // Composited over the page colour into an opaque picture: faint glows on a transparent layer
    // would lose most of their precision and show rings.
    m_layer.fill(m_layerBackground);
    QPainter p(&m_layer);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = width(), h = height(), l = std::max(w, h);
    paintGlow(p, {0.15 * w, 0.5 * h}, 0.4 * l, m_layerColor1);
    paintGlow(p, {0.85 * w, 0.3 * h}, 0.4 * l, m_layerColor2);
    ++m_renderCount;
}

void GradientBackground::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor c1 = glowColor1(), c2 = glowColor2(), bg = ThemeData::current().background;
    // The glow layer is drawn again only when a colour (or the page size) changes.
    if (c1 != m_layerColor1 || c2 != m_layerColor2 || bg != m_layerBackground
        || m_layer.deviceIndependentSize().toSize() != size()) {
        m_layerColor1 = c1;
        m_layerColor2 = c2;
        m_layerBackground = bg;
        renderLayer();
    }
    p.drawPixmap(0, 0, m_layer);
}

void GradientBackground::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
    QWidget::changeEvent(event);
}
