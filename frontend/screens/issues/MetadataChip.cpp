/*
 * Builds a rounded, faintly tinted frame that holds an icon, a caption and one caller-supplied
 * control side by side. It recolours its parts from the current theme: once in the constructor,
 * then again on every palette change.
 */
#include "screens/issues/MetadataChip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

MetadataChip::MetadataChip(const QString &iconName, const QString &caption, QWidget *control, QWidget *parent)
    : QFrame(parent), m_iconName(iconName), m_control(control)
{
    setObjectName(QStringLiteral("MetadataChip"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 6, 4);
    row->setSpacing(6);
    m_icon = new QLabel;
    m_caption = new QLabel(caption);
    // The caption's mnemonic moves focus to the control, and adding the control to the layout
    // makes it a child of the chip.
    m_caption->setBuddy(control);
    row->addWidget(m_icon);
    row->addWidget(m_caption);
    row->addWidget(control);
    applyTheme();
}

void MetadataChip::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    QColor fill = t.onSurface;
    // Fill and border are the onSurface colour at 4% and 12% opacity. They are written as
    // #AARRGGBB, so the alpha reaches the style sheet.
    fill.setAlphaF(0.04);
    QColor border = t.onSurface;
    border.setAlphaF(0.12);
    // Its own style sheet changes its palette: set it only when it differs, or the change repeats.
    const QString css = QStringLiteral("QFrame#MetadataChip { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb));
    if (styleSheet() != css)
        setStyleSheet(css);
    // The icon is a 16 px pixmap rendered for this widget's device pixel ratio in the theme
    // colour, so a theme change has to render it again.
    m_icon->setPixmap(icons::pixmap(m_iconName, t.onSurfaceVariant, 16, devicePixelRatioF()));
    m_caption->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(t.onSurfaceVariant.name()));
}

void MetadataChip::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QFrame::changeEvent(event);
}
