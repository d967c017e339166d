/*
 * Lays out a page heading as a row: a column holding the title and subtitle takes the free width,
 * and the action widgets follow at the right, centred vertically. The subtitle label always
 * exists, and its visibility follows whether it has text. The title's headline font is reapplied
 * on every palette change, so it follows the current theme.
 */
#include "widgets/AdaptivePageHeader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "config/AppTheme.h"

AdaptivePageHeader::AdaptivePageHeader(const QString &title, const QString &subtitle, const QList<QWidget *> &actions,
                                       QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AdaptivePageHeader"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(title);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    // The theme's headline style is applied over the label's current font, so any properties the
    // style does not set are kept.
    m_title->setFont(ThemeData::current().headlineMedium.font(m_title->font()));
    texts->addWidget(m_title);
    m_subtitle = new QLabel;
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setProperty("textStyle", QStringLiteral("bodyMedium"));
    texts->addWidget(m_subtitle);
    // Stretch 1 on the text column pushes the actions to the right edge.
    row->addLayout(texts, 1);
    for (QWidget *action : actions)
        row->addWidget(action, 0, Qt::AlignVCenter);
    setSubtitle(subtitle);   // once the label has its parent: shown alone it would be a window
}

void AdaptivePageHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    // An empty subtitle hides the label, so it takes no space under the title.
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void AdaptivePageHeader::changeEvent(QEvent *event)
{
    // The title font is reapplied on a palette change, so the headline style follows a theme
    // switch.
    if (event->type() == QEvent::PaletteChange)
        m_title->setFont(ThemeData::current().headlineMedium.font(m_title->font()));
    QWidget::changeEvent(event);
}
