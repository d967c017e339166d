/*
 * Small widget builders and a notification helper for the profile pages. centredScrollColumn wraps
 * content in a padded, stretch-centred row inside a frameless vertical scroll area. fieldLabel
 * makes a plain-text label that carries a style property. reportChange runs a callback and then
 * notifies the window.
 */
#include "screens/profile/ProfileLayout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include "widgets/SnackBar.h"

namespace profile_layout {

QScrollArea *centredScrollColumn(QWidget *content, int maxWidth)
{
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("CentredColumnHolder"));
    holder->setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(32, 32, 32, 32);
    // The content has stretch factor 1 and the spacers 0, so the content grows up to its maximum
    // width and the spacers share what is left, which centres it.
    row->addStretch(0);
    row->addWidget(content, 1, Qt::AlignTop);
    row->addStretch(0);

    auto *scroll = new QScrollArea;
    // With a resizable widget, the holder follows the viewport's width; because horizontal
    // scrolling is off, narrow windows squeeze the content instead of scrolling it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(holder);
    // The page's own background shows through.
    scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    return scroll;
}

QLabel *fieldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setProperty("fieldLabel", true);
    return label;
}

void reportChange(QWidget *page, std::function<void()> changed, const QString &message)
{
    // The window is captured before `changed` runs, and the QPointer drops the snack bar if the
    // callback destroyed that window.
    QPointer<QWidget> window = page->window();
    if (changed)
        changed();
    if (window)
        showSnackBar(window, message);
}

} // namespace profile_layout
