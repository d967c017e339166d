#pragma once

#include <QWidget>

class QFrame;
class QScrollArea;

// The sign-in screens' card: centred, at most 420 wide, in the surface colour with a one-pixel
// outline-variant border and a soft shadow, scrolling vertically when the window is too low.
class AdaptiveAuthLayout : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxCardWidth = 420;

    explicit AdaptiveAuthLayout(QWidget *child, QWidget *parent = nullptr);

    QFrame *card() const { return m_card; }
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    QFrame *m_card;
    QScrollArea *m_scroll;
};
