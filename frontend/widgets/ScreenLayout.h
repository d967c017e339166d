#pragma once

#include <QString>

class QFrame;
class QLabel;
class QScrollArea;
class QWidget;

// Small building blocks the screens share.
namespace screen_layout {

// A plain-text label in one of the theme's named text styles.
QLabel *styledLabel(const QString &text, const char *textStyle);

// A one-pixel horizontal divider in the theme's divider colour.
QFrame *divider();

// `page` in a frameless vertical scroll area that gives it the full width.
QScrollArea *scrollPage(QWidget *page);

} // namespace screen_layout
