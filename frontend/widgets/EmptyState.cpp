/*
 * Builds a centred column of icon, title, message and optional button, then colours the icons from
 * the current theme. applyTheme runs once from the constructor and again on each palette change,
 * because the pixmaps are drawn in fixed colours and would not follow the palette otherwise.
 * m_iconName is kept so that the large icon can be redrawn.
 */
#include "widgets/EmptyState.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

namespace {
constexpr int kIconSize = 64;
}

EmptyState::EmptyState(const QString &iconName, const QString &title, const QString &message,
                       const QString &actionLabel, std::function<void()> onAction, QWidget *parent)
    : QWidget(parent), m_iconName(iconName)
{
    setObjectName(QStringLiteral("EmptyState"));
    auto *column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);

    m_icon = new QLabel;
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto *titleLabel = new QLabel(title);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setProperty("textStyle", QStringLiteral("titleMedium"));
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto *messageLabel = new QLabel(message);
    messageLabel->setTextFormat(Qt::PlainText);
    messageLabel->setAlignment(Qt::AlignCenter);
    messageLabel->setWordWrap(true);
    messageLabel->setMaximumWidth(420);
    messageLabel->setProperty("textStyle", QStringLiteral("bodyMedium"));
    column->addWidget(messageLabel, 0, Qt::AlignHCenter);

    // Both a label and a callable are needed; without either, m_button stays null, which
    // applyTheme and actionButton rely on.
    if (!actionLabel.isEmpty() && onAction) {
        column->addSpacing(24);
        m_button = new QPushButton(actionLabel);
        m_button->setProperty("variant", QStringLiteral("filled"));
        m_button->setAccessibleName(actionLabel);
        m_button->setCursor(Qt::PointingHandCursor);
        // The lambda holds its own copy of onAction, so the callable lives as long as the
        // connection.
        connect(m_button, &QPushButton::clicked, this, [onAction] { onAction(); });
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    applyTheme();
}

void EmptyState::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    QColor faint = t.onSurface;
    // The large icon is onSurface at a quarter of its opacity.
    faint.setAlphaF(0.25);
    // The widget's device pixel ratio is passed along with the 64-pixel size.
    m_icon->setPixmap(icons::pixmap(m_iconName, faint, kIconSize, devicePixelRatioF()));
    if (m_button)
        m_button->setIcon(icons::icon(QStringLiteral("add"), t.onPrimary, 18));
}

void EmptyState::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    // The base handler still runs for every change, palette changes included.
    QWidget::changeEvent(event);
}
