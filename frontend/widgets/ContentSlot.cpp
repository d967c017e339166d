#include "widgets/ContentSlot.h"

#include <QVBoxLayout>

#include "widgets/AdaptiveProgressIndicator.h"

ContentSlot::ContentSlot(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ContentSlot::setContent(QWidget *content)
{
    if (m_content) {
        m_content->hide();
        layout()->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    if (content) {
        layout()->addWidget(content);
        content->show();   // at once, not from the layout's queued show
    }
}

void ContentSlot::showLoading()
{
    auto *centre = new QWidget;
    auto *layout = new QVBoxLayout(centre);
    layout->addWidget(new AdaptiveProgressIndicator, 0, Qt::AlignCenter);
    setContent(centre);
}
