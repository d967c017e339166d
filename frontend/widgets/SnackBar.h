#pragma once

#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;

// The application's transient message: a floating bar over the bottom of a window, shown for four
// seconds. A window shows at most one; a new one replaces the one showing.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 4000;

    QString text() const;
    // The snack bar showing in the window of `anyWidgetInWindow`, or nullptr.
    static SnackBar *current(QWidget *anyWidgetInWindow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void showSnackBar(QWidget *anyWidgetInWindow, const QString &text);
    SnackBar(QWidget *window, const QString &text);
    void place();
    void dismiss();

    QLabel *m_label;
    QTimer m_timer;
};

// Shows `text` in a snack bar over the window that holds `anyWidgetInWindow`.
void showSnackBar(QWidget *anyWidgetInWindow, const QString &text);
