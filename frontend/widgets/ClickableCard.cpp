/*
 * A frame that behaves as one button. A left press followed by a release inside the frame, or
 * Return, Enter or Space, goes through click(), and click() emits clicked() only while the card is
 * enabled.
 */
#include "widgets/ClickableCard.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "widgets/Accessibility.h"

ClickableCard::ClickableCard(QWidget *parent) : QFrame(parent)
{
    setProperty("card", true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Installs the accessibility interfaces through which assistive technology sees the card as a
    // button.
    a11y::installInterfaces();
}

void ClickableCard::click()
{
    if (isEnabled())
        Q_EMIT clicked();
}

void ClickableCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
}

void ClickableCard::mouseReleaseEvent(QMouseEvent *event)
{
    // The pressed flag is cleared on every release, so a click needs a left press on the card and
    // a release inside it. Releasing outside cancels the click.
    const bool wasPressed = std::exchange(m_pressed, false);
    if (event->button() == Qt::LeftButton && wasPressed && rect().contains(event->position().toPoint())) {
        event->accept();
        click();
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void ClickableCard::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        event->accept();
        click();
        return;
    }
    QFrame::keyPressEvent(event);
}
