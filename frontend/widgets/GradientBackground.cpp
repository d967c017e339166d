#include "widgets/GradientBackground.h"

#include <QEvent>
#include <QPainter>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <QVBoxLayout>

#include "config/AppTheme.h"

namespace {
QColor withAlpha(QColor c, qreal opacity)
{
    c.setAlphaF(opacity);
    return c;
}

struct Glow
{
    qreal cx, cy, radius;
    QColor color;
};

// 4x4 ordered-dither thresholds.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int channel(qreal v, qreal dither)
{
    return std::clamp(int(std::floor(v * 255.0 + 0.5 + dither)), 0, 255);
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
    // Each glow is a radial gradient from its colour at the centre to transparent at the rim, laid
    // over the page colour. It is computed per pixel and dithered: the glows are so faint that plain
    // 8-bit steps would show as rings.
    const qreal dpr = devicePixelRatioF();
    const QSize device = (QSizeF(size()) * dpr).toSize();
    QImage image(device, QImage::Format_RGB32);
    const qreal w = width(), h = height(), l = std::max(w, h);
    const Glow glows[] = {{0.15 * w, 0.5 * h, 0.4 * l, m_layerColor1}, {0.85 * w, 0.3 * h, 0.4 * l, m_layerColor2}};
    const qreal bgR = m_layerBackground.redF(), bgG = m_layerBackground.greenF(), bgB = m_layerBackground.blueF();
    for (int y = 0; y < device.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const qreal fy = (y + 0.5) / dpr;
        for (int x = 0; x < device.width(); ++x) {
            const qreal fx = (x + 0.5) / dpr;
            qreal r = bgR, g = bgG, b = bgB;
            for (const Glow &glow : glows) {
                const qreal dx = fx - glow.cx, dy = fy - glow.cy;
                const qreal d2 = dx * dx + dy * dy;
                if (glow.radius <= 0 || d2 >= glow.radius * glow.radius)
                    continue;
                const qreal a = glow.color.alphaF() * (1.0 - std::sqrt(d2) / glow.radius);
                r += (glow.color.redF() - r) * a;
                g += (glow.color.greenF() - g) * a;
                b += (glow.color.blueF() - b) * a;
            }
            const qreal dither = (kBayer[y & 3][x & 3] + 0.5) / 16.0 - 0.5;
            line[x] = qRgb(channel(r, dither), channel(g, dither), channel(b, dither));
        }
    }
    m_layer = QPixmap::fromImage(image);
    m_layer.setDevicePixelRatio(dpr);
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
