#pragma once

#include <QString>
#include <functional>

class QLabel;
class QScrollArea;
class QWidget;

// Building blocks shared by the profile and workspace-profile pages.
namespace profile_layout {

// `content` centred in a vertical scroll area, at most `maxWidth` wide.
QScrollArea *centredScrollColumn(QWidget *content, int maxWidth);

// The label above an input field.
QLabel *fieldLabel(const QString &text);

// After a successful change: runs `changed`, then shows `message` in the window of `page`. The
// action may replace the page, so nothing of it is touched after the call.
void reportChange(QWidget *page, std::function<void()> changed, const QString &message);

} // namespace profile_layout
