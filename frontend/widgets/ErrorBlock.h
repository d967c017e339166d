#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// A list's failed state, centred: an error icon, one line saying what failed and an outlined
// "Retry" button that runs `onRetry`.
class ErrorBlock : public QWidget
{
    Q_OBJECT
public:
    ErrorBlock(const QString &message, std::function<void()> onRetry, QWidget *parent = nullptr);

    QPushButton *retryButton() const { return m_retry; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QLabel *m_icon;
    QPushButton *m_retry;
};
