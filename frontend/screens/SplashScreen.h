#pragma once

#include <QWidget>

// The home page: the application's mark on the decorated background while the session is checked.
class SplashScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SplashScreen(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    class QLabel *m_icon;
    class QLabel *m_title;
};
