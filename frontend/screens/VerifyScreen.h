#pragma once

#include <QCoroTask>
#include <QWidget>

#include "core/AuthService.h"

class AdaptiveAppBar;
class AdaptiveButton;
class AdaptiveTextField;
class QLabel;

// Takes the one-time code sent to `email`; an accepted code stores the session and opens the shell
// in place of everything before it.
class VerifyScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kCodeLength = 6;

    explicit VerifyScreen(QString email, QWidget *parent = nullptr);

    QCoro::Task<void> _handleVerify();

    QString email() const { return m_email; }
    bool isBusy() const { return m_isLoading; }
    AdaptiveTextField *codeField() const { return m_otpController; }
    AdaptiveAppBar *appBar() const { return m_appBar; }

protected:
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setBusy(bool busy);
    void applyTheme();

    QString m_email;
    AuthService m_authService;
    AdaptiveTextField *m_otpController;
    AdaptiveButton *m_button;
    AdaptiveAppBar *m_appBar;
    QLabel *m_icon;
    QLabel *m_headline;
    bool m_isLoading = false;
};
