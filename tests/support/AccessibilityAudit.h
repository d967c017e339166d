#pragma once

// Walks the accessibility tree of a widget the way a screen reader sees it and reports what a
// person using one could not read or operate.

#include <QString>
#include <QStringList>

class QWidget;

namespace a11y_audit {

struct Report
{
    QStringList problems;   // one line each, naming the widget and what is missing
    int interfaces = 0;     // accessible objects visited
    int controls = 0;       // interactive ones among them
    QStringList names;      // "Role: name" of every interactive control, in walk order
};

// Visits every visible accessible object under `root` and checks that
// - every interactive control (button, field, box, tab, link, menu item...) has a name;
// - every button offers the press action;
// - a widget with a pointing-hand cursor (a thing that looks clickable) is a control to assistive
//   technology, not a frame;
// - every text a widget paints itself is readable from its accessible object or its children: its
//   name, description, value or text. Widgets are rendered one by one into a device that records
//   the text they draw, so a painted badge or count that is not exposed is found whatever widget
//   draws it. Icon glyphs (private-use characters) are not text.
Report audit(QWidget *root);

// The texts `widget` itself draws (not its children), as recorded while it paints.
QStringList paintedTexts(QWidget *widget);

} // namespace a11y_audit
