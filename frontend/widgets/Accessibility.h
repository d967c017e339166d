#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// How the shared controls present themselves to assistive technology (screen readers, and the
// accessibility tree that black-box tests drive). The rule for every widget is in docs/decisions.md:
// every control has a name, every value a widget paints is readable, and a clickable card or row
// is a button with a press action.
namespace a11y {

// Installs the accessible interfaces of the shared controls: a `ClickableCard` (and every class
// derived from it) is a button whose press action clicks it; an `AdaptiveProgressIndicator` is a
// busy progress indicator. Idempotent; the controls call it when they are created.
void installInterfaces();

// An accessible description made of the non-empty parts, joined by ", " ("selected, 20 unread").
QString joinDescription(const QStringList &parts);

} // namespace a11y
