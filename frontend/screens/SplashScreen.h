#pragma once

#include <QCoroTask>
#include <QWidget>

#include "core/AuthService.h"

class QLabel;

// The home page: the application's mark on the decorated background while the session is checked.
// Two seconds after it is first shown it replaces itself with the login screen or the shell.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDelayMs = 2000;

    explicit SplashScreen(QWidget *parent = nullptr);

    // The session check that runs two seconds after the page is first shown.
    QCoro::Task<void> _checkAuth();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyTheme();
    // Still the page the user sees: alive and the top of its navigator.
    bool isCurrentPage() const;

    AuthService m_authService;
    QLabel *m_icon;
    QLabel *m_title;
    bool m_checkStarted = false;
};
