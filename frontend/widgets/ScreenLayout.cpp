/*
 * Helpers that return parentless widgets set up in the screens' common way. The caller adds each
 * one to a layout, and that layout then owns it.
 */
#include "widgets/ScreenLayout.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>

namespace screen_layout {

QLabel *styledLabel(const QString &text, const char *textStyle)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    // The theme picks up the text style through this dynamic property.
    label->setProperty("textStyle", QString::fromLatin1(textStyle));
    return label;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setProperty("divider", QStringLiteral("horizontal"));
    return line;
}

QScrollArea *scrollPage(QWidget *page)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Resizable, so the page is stretched to the viewport's width and only scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

} // namespace screen_layout
