/*
 * A fixed-height bar with a back button on the left and the caller's action widgets on the right.
 * The title label sits outside the layout and is placed by hand in resizeEvent, so it stays
 * centred on the whole bar. Back pops the Navigator found from the context widget, or from the bar
 * itself when there is none. Palette changes recolour the back icon, and the background and
 * divider are painted unless the bar is transparent.
 */
#include "widgets/AdaptiveAppBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

#include "config/AppTheme.h"
#include "core/Navigator.h"
#include "widgets/Icons.h"

AdaptiveAppBar::AdaptiveAppBar(QWidget *context, const QString &title, const QList<QWidget *> &actions, QWidget *parent)
    : QWidget(parent), m_context(context)
{
    setObjectName(QStringLiteral("AdaptiveAppBar"));
    setFixedHeight(kHeight);

    m_back = new QToolButton(this);
    m_back->setProperty("variant", QStringLiteral("icon"));
    m_back->setToolTip(QStringLiteral("Back"));
    m_back->setAccessibleName(QStringLiteral("Back"));
    m_back->setIconSize(QSize(24, 24));
    m_back->setCursor(Qt::PointingHandCursor);
    connect(m_back, &QToolButton::clicked, this, [this] {
        // If the context widget has been destroyed, m_context is null and the lookup starts from
        // the bar instead.
        if (Navigator *nav = Navigator::of(m_context ? m_context.data() : this))
            nav->pop();
    });

    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setProperty("textStyle", QStringLiteral("titleMedium"));

    m_actions = new QWidget(this);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(4);
    for (QWidget *action : actions)
        actionRow->addWidget(action);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 12, 0);
    row->addWidget(m_back);
    row->addStretch();
    row->addWidget(m_actions);
    applyTheme();
}

void AdaptiveAppBar::setTransparent(bool transparent)
{
    m_transparent = transparent;
    update();
}

void AdaptiveAppBar::applyTheme()
{
    m_back->setIcon(icons::icon(QStringLiteral("chevron_left"), ThemeData::current().primary, 24));
}

void AdaptiveAppBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Centred on the whole bar, clear of whichever side is wider.
    const int side = std::max(m_back->geometry().right(), width() - m_actions->geometry().left()) + 8;
    // When the sides overlap on a narrow bar, the width is clamped to zero instead of going
    // negative.
    m_title->setGeometry(side, 0, std::max(0, width() - 2 * side), height());
}

void AdaptiveAppBar::paintEvent(QPaintEvent *)
{
    // A transparent bar paints nothing, so its parent shows through behind the buttons and title.
    if (m_transparent)
        return;
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    p.fillRect(rect(), t.surface);
    p.fillRect(QRect(0, height() - t.dividerThickness, width(), t.dividerThickness), t.divider);
}

void AdaptiveAppBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

AdaptiveAppBar *buildAdaptiveAppBar(QWidget *context, const QString &title, const QList<QWidget *> &actions)
{
    // The bar is created without a parent; whoever inserts it into a layout or widget takes
    // ownership.
    return new AdaptiveAppBar(context, title, actions);
}
