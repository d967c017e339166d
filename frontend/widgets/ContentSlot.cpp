/*
 * Swaps the one child of a margin-free column: setContent retires the old widget and adds the new
 * one, while showLoading and showState build a spinner or an error block and pass it to
 * setContent.
 */
#include "widgets/ContentSlot.h"

#include <QVBoxLayout>

#include "core/LoadState.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ErrorBlock.h"

ContentSlot::ContentSlot(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void ContentSlot::setContent(QWidget *content)
{
    // m_content is a QPointer, so if the old widget was already deleted elsewhere it reads as null
    // and this branch is skipped.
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

bool ContentSlot::showState(const LoadState &state, const QString &errorTitle, std::function<void()> onRetry)
{
    if (state.loading()) {
        showLoading();
        return true;
    }
    if (state.error()) {
        setContent(new ErrorBlock(errorTitle, std::move(onRetry)));
        return true;
    }
    // Neither loading nor failed: the current content stays, and the caller fills the slot.
    return false;
}
