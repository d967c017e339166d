#pragma once

#include <QString>

class QFrame;
class QLabel;
class QScrollArea;
class QWidget;

// Building blocks shared by the profile and workspace-profile pages.
namespace profile_layout {

// `content` centred in a vertical scroll area, at most `maxWidth` wide.
QScrollArea *centredScrollColumn(QWidget *content, int maxWidth);

// A one-pixel horizontal divider in the theme's divider colour.
QFrame *divider();

// A plain-text label in one of the theme's named text styles.
QLabel *styledLabel(const QString &text, const char *textStyle);

// The label above an input field.
QLabel *fieldLabel(const QString &text);

} // namespace profile_layout
