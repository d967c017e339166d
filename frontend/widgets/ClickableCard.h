#pragma once

#include <QFrame>

// A card (the theme's card frame) that acts as one button: a click, Return, Enter or Space while it
// has focus, or the press action of assistive technology emits clicked(). To assistive technology
// it is a button; its accessible name is given by the caller.
class ClickableCard : public QFrame
{
    Q_OBJECT
public:
    explicit ClickableCard(QWidget *parent = nullptr);

    // What a press does: emits clicked() when the card is enabled.
    void click();

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_pressed = false;
};
