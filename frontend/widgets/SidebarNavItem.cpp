/*
 * Paints a sidebar entry by hand: a rounded highlight, an outline or filled icon, an elided label
 * and a count pill. The highlight's strength is held in m_fill, a value from 0 to 1 that
 * m_fillAnimation moves over 200 ms when selection changes. Collapsed mode draws only a centred
 * icon and shows the label as a tooltip. Compact mode shrinks the height, icon and font. Each
 * state setter stores its value and then calls update(). The setters that change size also call
 * updateGeometry().
 */
#include "widgets/SidebarNavItem.h"

#include <QPainter>
#include <QPainterPath>

#include "config/AppTheme.h"
#include "widgets/Accessibility.h"
#include "widgets/Icons.h"

SidebarNavItem::SidebarNavItem(QString outlineIcon, QString filledIcon, QString label, QWidget *parent)
    : QAbstractButton(parent)
    , m_outlineIcon(std::move(outlineIcon))
    , m_filledIcon(std::move(filledIcon))
    , m_label(std::move(label))
{
    setText(m_label);
    setAccessibleName(m_label);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_fillAnimation.setDuration(200);
    // Each animation step stores the new fill and repaints, so the fill fades in or out smoothly.
    connect(&m_fillAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_fill = v.toReal();
        update();
    });
}

void SidebarNavItem::setSelected(bool selected, bool animated)
{
    // Setting the same state again returns here, so it neither restarts the fade nor resends the
    // description.
    if (selected == m_selected)
        return;
    m_selected = selected;
    updateAccessibleDescription();
    m_fillAnimation.stop();
    if (animated) {
        // The fade starts from the current fill, not from 0 or 1. Reversing the selection in
        // mid-fade therefore continues from the fill already reached.
        m_fillAnimation.setStartValue(m_fill);
        m_fillAnimation.setEndValue(selected ? 1.0 : 0.0);
        m_fillAnimation.start();
    } else {
        m_fill = selected ? 1.0 : 0.0;
    }
    update();
}

void SidebarNavItem::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    // The tooltip is only set while collapsed, because that is when the label is not painted.
    setToolTip(collapsed ? m_label : QString());
    updateGeometry();
    update();
}

void SidebarNavItem::setCompact(bool compact)
{
    m_compact = compact;
    updateGeometry();
    update();
}

void SidebarNavItem::setBadgeCount(qint64 count)
{
    if (count == m_badge)
        return;
    m_badge = count;
    updateAccessibleDescription();
    update();
}

QString SidebarNavItem::countText() const
{
    // Zero or negative counts give no text. Counts from 100 up become "99+". Example: 20 gives
    // "20", and 150 gives "99+".
    if (m_badge <= 0)
        return {};
    return m_badge >= 100 ? QStringLiteral("99+") : QString::number(m_badge);
}

QString SidebarNavItem::badgeText() const
{
    // The collapsed rail has no room for the pill, but the accessible description still uses
    // countText.
    return m_collapsed ? QString() : countText();
}

// A screen reader hears the count the pill shows, also in the narrow rail that hides the pill.
void SidebarNavItem::updateAccessibleDescription()
{
    const QString count = countText();
    setAccessibleDescription(a11y::joinDescription(
        {m_selected ? QStringLiteral("selected") : QString(), count.isEmpty() ? QString() : count + QStringLiteral(" unread")}));
}

QSize SidebarNavItem::sizeHint() const
{
    // The collapsed width of 40 px fits a centred 20 px icon. The expanded item has a 200 px hint
    // but can still grow, because its horizontal size policy is Expanding.
    return {m_collapsed ? 40 : 200, m_compact ? 32 : 38};
}

void SidebarNavItem::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarNavItem::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarNavItem::paintEvent(QPaintEvent *)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the antialiased rounded edge inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor fill = t.sidebarSelectedFill;
    // The fill's alpha is the theme alpha scaled by the fade. Example: a theme alpha of 0.2 at
    // m_fill 0.5 paints with 0.1.
    fill.setAlphaF(fill.alphaF() * m_fill);
    // Hovering an unselected item replaces the fill with 60 % of the selected alpha. A selected
    // item keeps its own fill when hovered.
    if (m_hovered && !m_selected) {
        QColor hover = t.sidebarSelectedFill;
        hover.setAlphaF(hover.alphaF() * 0.6);
        fill = hover;
    }
    // Nothing is drawn when the resulting alpha is zero, for example when the item is unselected,
    // not hovered and faded out.
    if (fill.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(r, 8, 8);
        p.fillPath(path, fill);
    }

    const QColor textColor = m_selected ? t.onSurface : t.bodyMedium.color;
    const int iconSize = m_compact ? 18 : 20;
    const QString iconName = m_selected ? m_filledIcon : m_outlineIcon;
    const QColor iconColor = m_selected ? t.primary : t.bodyMedium.color;
    // When collapsed, the icon is centred in the rail. Otherwise it sits 12 px in from the left.
    const int iconX = m_collapsed ? (width() - iconSize) / 2 : 12;
    p.drawPixmap(iconX, (height() - iconSize) / 2, icons::pixmap(iconName, iconColor, iconSize, devicePixelRatioF()));
    if (m_collapsed)
        return;

    QFont f = font();
    f.setPixelSize(m_compact ? 13 : 14);
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(textColor);
    int right = width() - 10;
    const QString pill = badgeText();
    if (!pill.isEmpty()) {
        QFont pf = f;
        pf.setPixelSize(11);
        pf.setWeight(QFont::DemiBold);
        // The pill is the text width plus 12 px of padding, and at least 20 px wide, so a single
        // digit still gets a round pill. It is 18 px tall and vertically centred, with its right
        // edge 10 px from the item's right edge.
        const int pw = std::max(20, QFontMetrics(pf).horizontalAdvance(pill) + 12);
        const QRectF pr(right - pw, (height() - 18) / 2.0, pw, 18);
        QPainterPath pp;
        pp.addRoundedRect(pr, 9, 9);
        p.fillPath(pp, t.primary);
        p.setFont(pf);
        p.setPen(Qt::white);
        p.drawText(pr, Qt::AlignCenter, pill);
        p.setFont(f);
        p.setPen(textColor);
        // The label then stops 8 px short of the pill.
        right = int(pr.left()) - 8;
    }
    const int textX = iconX + iconSize + 12;
    const QRect textRect(textX, 0, right - textX, height());
    // The label is elided with "…" to fit between the icon and either the pill or the right
    // padding.
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(m_label, Qt::ElideRight, textRect.width()));
}
