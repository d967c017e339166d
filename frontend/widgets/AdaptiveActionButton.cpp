/*
 * A fixed-size QPushButton that paints itself: a rounded fill for its kind, an icon or spinner on
 * the left, then the label. Every state setter goes through refresh(). refresh() recomputes the
 * enabled state, the spinner's colour and visibility and the accessible description, then
 * repaints. sizeHint, resizeEvent and paintEvent share the padding, icon and gap constants, which
 * keeps the spinner and the label lined up with the icon slot.
 */
#include "widgets/AdaptiveActionButton.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/Icons.h"

namespace {
constexpr int kPadH = 12;
constexpr int kIconSize = 16;
constexpr int kGap = 6;
} // namespace

AdaptiveActionButton::AdaptiveActionButton(const QString &iconName, const QString &label,
                                           std::function<void()> onPressed, QWidget *parent)
    : QPushButton(label, parent), m_iconName(iconName), m_onPressed(std::move(onPressed)),
      m_spinner(new AdaptiveProgressIndicator(kIconSize / 2.0 - 1, this))
{
    setObjectName(QStringLiteral("AdaptiveActionButton"));
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    m_spinner->hide();
    connect(this, &QPushButton::clicked, this, [this] {
        // Presses are also ignored here while loading or when no handler is set.
        if (!m_loading && m_onPressed)
            m_onPressed();
    });
    refresh();
}

void AdaptiveActionButton::setOnPressed(std::function<void()> onPressed)
{
    m_onPressed = std::move(onPressed);
    refresh();
}

void AdaptiveActionButton::setLoading(bool loading)
{
    m_loading = loading;
    refresh();
}

void AdaptiveActionButton::setPrimary(bool primary)
{
    m_primary = primary;
    refresh();
}

void AdaptiveActionButton::setDestructive(bool destructive)
{
    m_destructive = destructive;
    refresh();
}

void AdaptiveActionButton::refresh()
{
    // A std::function converts to false when empty, so a button without a handler is disabled as
    // well as a loading one.
    setEnabled(!m_loading && m_onPressed);
    m_spinner->setColor(foregroundColor());
    m_spinner->setVisible(m_loading);
    setAccessibleDescription(m_loading ? QStringLiteral("Busy") : QString());
    update();
}

QColor AdaptiveActionButton::fillColor() const
{
    const ThemeData &t = ThemeData::current();
    if (m_destructive)
        return t.error;
    if (m_primary)
        return t.primary;
    return t.neutralButtonFill;   // 0xFF2B2523 dark, 0xFFF5F3F1 light
}

QColor AdaptiveActionButton::foregroundColor() const
{
    if (m_destructive || m_primary)
        return Qt::white;
    return ThemeData::current().neutralButtonText;   // 0xFFF5F5F5 dark, 0xFF1B1B1B light
}

QFont AdaptiveActionButton::labelFont() const
{
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize AdaptiveActionButton::sizeHint() const
{
    // Example: a label 50 pixels wide gives 12*2 + 16 + 6 + 50 = 96 pixels wide and kHeight tall.
    return {kPadH * 2 + kIconSize + kGap + QFontMetrics(labelFont()).horizontalAdvance(text()), kHeight};
}

void AdaptiveActionButton::resizeEvent(QResizeEvent *event)
{
    // Centres the spinner in the 16-pixel icon slot; a 14-pixel spinner sits at x = 12 + 1 = 13.
    m_spinner->move(kPadH + (kIconSize - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
    QPushButton::resizeEvent(event);
}

void AdaptiveActionButton::changeEvent(QEvent *event)
{
    // The fill is read at paint time, but the spinner keeps its own colour, so it has to be
    // updated here.
    if (event->type() == QEvent::PaletteChange)
        m_spinner->setColor(foregroundColor());   // the neutral kind follows the brightness
    QPushButton::changeEvent(event);
}

void AdaptiveActionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without an action the button is drawn faded; while loading it keeps its colours.
    if (!isEnabled() && !m_loading)
        p.setOpacity(0.5);
    QColor fill = fillColor();
    // Pressed darkens the fill by a factor of 112. Hover uses lighter(115) on dark or coloured
    // fills, but lighter(97) on a light neutral fill, which actually darkens it slightly.
    if (isEnabled() && isDown())
        fill = fill.darker(112);
    else if (isEnabled() && underMouse())
        fill = fill.lighter(ThemeData::current().dark || m_primary || m_destructive ? 115 : 97);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(path, fill);
    // The focus ring is drawn inset by one pixel with a smaller radius, so it stays inside the
    // fill.
    if (hasFocus() && isEnabled()) {
        p.setPen(QPen(ThemeData::current().primary, 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }

    const QColor fg = foregroundColor();
    // While loading the icon is not drawn, because the spinner occupies its slot.
    if (!m_loading)
        p.drawPixmap(kPadH, (height() - kIconSize) / 2, icons::pixmap(m_iconName, fg, kIconSize, devicePixelRatioF()));
    p.setFont(labelFont());
    p.setPen(fg);
    // The label starts after the icon slot and gap even while loading, so it does not shift when
    // the spinner appears.
    const QRect textRect(kPadH + kIconSize + kGap, 0, width() - (kPadH * 2 + kIconSize + kGap), height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
}
