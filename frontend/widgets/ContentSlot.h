#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class LoadState;

// Holds the one widget a screen shows for its current state and swaps it when the state changes.
// The old widget is hidden at once and deleted from the event loop, so a button may replace the
// content that holds it from its own click.
class ContentSlot : public QWidget
{
    Q_OBJECT
public:
    explicit ContentSlot(QWidget *parent = nullptr);

    void setContent(QWidget *content);
    // The loading state: a spinner in the middle of the slot.
    void showLoading();
    // Shows the spinner while `state` is loading and an error block with `errorTitle` and "Retry"
    // when it failed; true when it showed either, so the caller fills the slot only when false.
    bool showState(const LoadState &state, const QString &errorTitle, std::function<void()> onRetry);
    QWidget *content() const { return m_content; }

private:
    QPointer<QWidget> m_content;
};
