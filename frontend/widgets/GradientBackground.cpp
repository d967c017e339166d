/*
 * Renders the themed page background behind one child widget. paintEvent compares the current
 * theme's glow and page colours and the widget size with those of the cached layer. It calls
 * renderLayer only when one of them differs, then draws the cached pixmap. changeEvent schedules a
 * repaint on palette or style changes so that this comparison runs. setChild swaps the single
 * child in the zero-margin layout.
 */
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

// 4x4 ordered-dither thresholds.
constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

} // namespace

GradientBackground::GradientBackground(QWidget *child, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setChild(child);
}

void GradientBackground::setChild(QWidget *child)
{
    // Setting the current child again does nothing. A replaced child is deleted later, not at
    // once.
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
    // Alpha is 0.08 on a dark theme and 0.05 on a light one; glowColor2 uses 0.12 and 0.08.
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
    // 8-bit steps would show as rings. Plain floats and per-row spans keep a full window to a few
    // milliseconds, so resizing stays smooth.
    const qreal dpr = devicePixelRatioF();
    // The image is sized in device pixels while the glows are placed in logical coordinates, and
    // scale maps back. Example: a 1000x600 page gives radius 400 (0.4 of the longer side), with
    // centres at (150, 300) and (850, 180).
    const QSize device = (QSizeF(size()) * dpr).toSize();
    QImage image(device, QImage::Format_RGB32);
    const float w = float(width()), h = float(height()), l = std::max(w, h);
    struct Plain
    {
        float cx, cy, radius, r, g, b, a;
    };
    auto plain = [](float cx, float cy, float radius, const QColor &c) {
        return Plain{cx, cy, radius, float(c.redF()), float(c.greenF()), float(c.blueF()), float(c.alphaF())};
    };
    const Plain glows[] = {plain(0.15f * w, 0.5f * h, 0.4f * l, m_layerColor1),
                           plain(0.85f * w, 0.3f * h, 0.4f * l, m_layerColor2)};
    const float bgR = float(m_layerBackground.redF()), bgG = float(m_layerBackground.greenF()),
                bgB = float(m_layerBackground.blueF());
    const float scale = 1.0f / float(dpr);
    float ditherTable[4][4];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            ditherTable[i][j] = (kBayer[i][j] + 0.5f) / 16.0f - 0.5f + 0.5f;   // rounding offset folded in
    auto channel8 = [](float v, float d) { return std::clamp(int(v * 255.0f + d), 0, 255); };

    for (int y = 0; y < device.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const float fy = (y + 0.5f) * scale;
        const float *dither = ditherTable[y & 3];
        // The columns each glow reaches on this row.
        int from[2], to[2];
        for (int k = 0; k < 2; ++k) {
            const Plain &g = glows[k];
            const float dy = fy - g.cy;
            // This is the half-chord of the circle at this row. With radius 400 and dy 240, span
            // is 320, so only columns within 320 logical pixels of the centre are visited.
            const float span2 = g.radius * g.radius - dy * dy;
            if (g.radius <= 0 || g.a <= 0 || span2 <= 0) {
                from[k] = to[k] = 0;
                continue;
            }
            const float span = std::sqrt(span2);
            from[k] = std::max(0, int(std::floor((g.cx - span) / scale)));
            to[k] = std::min(device.width(), int(std::ceil((g.cx + span) / scale)) + 1);
        }
        for (int x = 0; x < device.width(); ++x) {
            float r = bgR, g = bgG, b = bgB;
            const float fx = (x + 0.5f) * scale;
            for (int k = 0; k < 2; ++k) {
                if (x < from[k] || x >= to[k])
                    continue;
                const Plain &glow = glows[k];
                const float dx = fx - glow.cx, dy = fy - glow.cy;
                const float d2 = dx * dx + dy * dy;
                if (d2 >= glow.radius * glow.radius)
                    continue;
                // Opacity falls linearly from the glow's alpha at the centre to zero at the
                // radius. The second glow is blended over the first.
                const float a = glow.a * (1.0f - std::sqrt(d2) / glow.radius);
                r += (glow.r - r) * a;
                g += (glow.g - g) * a;
                b += (glow.b - b) * a;
            }
            const float d = dither[x & 3];
            line[x] = qRgb(channel8(r, d), channel8(g, d), channel8(b, d));
        }
    }
    m_layer = QPixmap::fromImage(image);
    // Setting the device pixel ratio lets drawPixmap at (0,0) cover the logical size, and makes
    // deviceIndependentSize match size() for the cache check.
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
