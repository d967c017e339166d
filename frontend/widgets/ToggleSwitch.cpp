/*
 * Draws a check box as a pill-shaped track with a round knob. The knob sits left when unchecked
 * and right when checked. Colours come from the current theme, are dimmed when the switch is
 * disabled, and a ring is drawn when it has focus.
 */
#include "widgets/ToggleSwitch.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"

ToggleSwitch::ToggleSwitch(QWidget *parent) : QCheckBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ToggleSwitch::sizeHint() const
{
    // The extra two pixels on each side hold the focus ring, which is drawn 1.5 pixels outside the
    // track.
    return {kTrackWidth + 4, kTrackHeight + 4};
}

bool ToggleSwitch::hitButton(const QPoint &pos) const
{
    // A click at any point in the widget toggles it, not only in the style's indicator area.
    return rect().contains(pos);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const bool on = isChecked();
    QColor trackColor = on ? t.primary : t.outline;
    QColor knobColor = on ? t.onPrimary : (t.dark ? t.onSurface : QColor(Qt::white));
    if (!isEnabled()) {
        trackColor.setAlphaF(0.38);
        knobColor.setAlphaF(on ? 0.7 : 0.6);
    }
    QPainterPath path;
    path.addRoundedRect(track, kTrackHeight / 2.0, kTrackHeight / 2.0);
    p.fillPath(path, trackColor);
    const qreal knob = kTrackHeight - 6;
    // The knob is 14 pixels across. In a 40-pixel-wide widget the track spans x 2 to 38, so the
    // knob starts at x 5 when off and x 21 when on.
    const qreal x = on ? track.right() - 3 - knob : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(knobColor);
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    if (hasFocus()) {
        QPen focus(t.primary, 1.5);
        p.setPen(focus);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), kTrackHeight / 2.0 + 1.5, kTrackHeight / 2.0 + 1.5);
    }
}
