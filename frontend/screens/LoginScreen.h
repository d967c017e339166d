#pragma once

#include <QCoroTask>
#include <QWidget>

#include "core/AuthService.h"

class AdaptiveButton;
class AdaptiveTextField;
class QLabel;
class QPushButton;

// Asks for the e-mail address and requests a one-time code for it; the verify screen comes next.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    explicit LoginScreen(QWidget *parent = nullptr);

    QCoro::Task<void> _handleLogin();
    QCoro::Task<void> _launchUrl();

    bool isBusy() const { return m_isLoading; }
    AdaptiveTextField *emailField() const { return m_emailController; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void setBusy(bool busy);
    void applyTheme();

    AuthService m_authService;
    AdaptiveTextField *m_emailController;
    AdaptiveButton *m_button;
    QLabel *m_icon;
    QLabel *m_headline;
    bool m_isLoading = false;
};
