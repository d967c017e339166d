/*
 * Builds the failed-state block once in the constructor: the icon, message and Retry button are
 * stacked and centred in a vertical layout, and applyTheme draws the icon's pixmap. changeEvent
 * calls applyTheme again on each palette change, so the icon follows the theme's error colour.
 */
#include "widgets/ErrorBlock.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

ErrorBlock::ErrorBlock(const QString &message, std::function<void()> onRetry, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);
    m_icon = new QLabel;
    m_icon->setFixedSize(48, 48);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto *text = new QLabel(message);
    // Plain text, so a message that contains markup is shown as written.
    text->setTextFormat(Qt::PlainText);
    text->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    m_retry = new QPushButton(QStringLiteral("Retry"));
    m_retry->setProperty("variant", QStringLiteral("outlined"));
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, [onRetry = std::move(onRetry)] {
        // An empty std::function is skipped, so a block made without a callback has a button that
        // does nothing.
        if (onRetry)
            onRetry();
    });
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    applyTheme();
}

void ErrorBlock::applyTheme()
{
    m_icon->setPixmap(icons::pixmap(QStringLiteral("error_outline"), ThemeData::current().error, 48, devicePixelRatioF()));
}

void ErrorBlock::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}
