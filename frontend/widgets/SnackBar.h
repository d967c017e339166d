#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <QTimer>

class QLabel;

// How a message reads: the theme's neutral bar, or white text on red (a failure) or green (done).
enum class SnackTone { normal, error, success };

// The application's transient message: a floating bar over the bottom of a window, shown for four
// seconds. A window shows at most one; a new one replaces the one showing.
class SnackBar : public QFrame
{
    Q_OBJECT
public:
    static constexpr int kDurationMs = 4000;

    static constexpr QRgb kErrorFill = 0xFFF44336;
    static constexpr QRgb kSuccessFill = 0xFF4CAF50;

    QString text() const;
    SnackTone tone() const { return m_tone; }
    // The snack bar showing in the window of `anyWidgetInWindow`, or nullptr.
    static SnackBar *current(QWidget *anyWidgetInWindow);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void showSnackBar(QWidget *anyWidgetInWindow, const QString &text, SnackTone tone);
    SnackBar(QWidget *window, const QString &text, SnackTone tone);
    void place();
    void dismiss();

    QLabel *m_label;
    QTimer m_timer;
    SnackTone m_tone;
};

// Shows `text` in a snack bar over the window that holds `anyWidgetInWindow`.
void showSnackBar(QWidget *anyWidgetInWindow, const QString &text, SnackTone tone = SnackTone::normal);
