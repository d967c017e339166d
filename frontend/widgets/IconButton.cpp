/*
 * A fixed 34-pixel tool button. applyTheme rebuilds its icon from the stored name in the
 * on-surface colour at construction, on setIconAndTooltip and on each palette change.
 */
#include "widgets/IconButton.h"

#include <QEvent>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

IconButton::IconButton(const QString &iconName, const QString &tooltip, QWidget *parent)
    : QToolButton(parent), m_iconName(iconName)
{
    setProperty("variant", QStringLiteral("icon"));
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setIconSize(QSize(20, 20));
    setFixedSize(34, 34);
    applyTheme();
}

void IconButton::setIconAndTooltip(const QString &iconName, const QString &tooltip)
{
    m_iconName = iconName;
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    applyTheme();
}

void IconButton::applyTheme()
{
    // icons::icon makes 1x and 2x pixmaps, here at 20 pixels to match the icon size.
    setIcon(icons::icon(m_iconName, ThemeData::current().onSurface, 20));
}

void IconButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QToolButton::changeEvent(event);
}
