#pragma once

class QWidget;

// What a section screen offers the shell's keyboard shortcuts: the field Ctrl+F focuses and what
// Ctrl+N creates. A screen implements the parts it has; the shell asks the screen it shows.
class ShortcutTarget
{
public:
    virtual ~ShortcutTarget() = default;

    // The screen's search field, or nullptr when it has none (or none is shown now).
    virtual QWidget *shortcutSearchField() const { return nullptr; }
    // Starts creating the screen's kind of item (an issue, a room); false when there is nothing to
    // create here now.
    virtual bool shortcutCreate() { return false; }
};
