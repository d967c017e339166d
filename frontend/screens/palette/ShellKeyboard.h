#pragma once

#include <QCoroTask>
#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

#include "models/Project.h"
#include "widgets/CommandPalette.h"
#include "widgets/NavSection.h"
#include "widgets/ShortcutsDialog.h"

class DesktopShell;
class QShortcut;

// The shell's keyboard: Ctrl+K opens the command palette, Ctrl+1 … Ctrl+9 go to the first nine
// sidebar sections, Ctrl+N creates in the shown screen, Ctrl+F focuses its search field and Ctrl+/
// lists the shortcuts. None fires while a modal dialog or the palette is open, while the shell is
// covered by a page or still loading, or where the focused widget binds the same keys itself (the
// rich-text editor's Ctrl+K is its link).
//
// The palette lists the sections and workspaces at once and adds the projects, the newest issues
// of the first projects and the chat rooms as they load; a load that fails is named under the
// list and the rest stays usable.
class ShellKeyboard : public QObject
{
    Q_OBJECT
public:
    // Projects whose first page of issues the palette reads, and how many of the newest it lists.
    static constexpr int kIssueProjects = 10;
    static constexpr int kRecentIssues = 50;

    explicit ShellKeyboard(DesktopShell *shell);

    // The sections Ctrl+1 … Ctrl+9 open, in sidebar order.
    static const QList<NavSection> &numberedSections();
    // Every shortcut, as the list shows it.
    static QList<ShortcutsDialog::Row> shortcutRows();

    CommandPalette *palette() const { return m_palette; }
    ShortcutsDialog *shortcutsDialog() const { return m_shortcutsDialog; }

    void openPalette();
    void showShortcuts();
    // Opens what a palette entry names and moves the focus there.
    void activate(const PaletteEntry &entry);
    // Reads the palette's projects, issues and rooms for the current workspace; answers of an
    // earlier opening or another workspace are dropped.
    QCoro::Task<void> loadEntries();

private:
    QShortcut *add(const QKeySequence &keys, std::function<void()> action);
    bool blocked() const;
    void updateEditorConflicts(QWidget *focus);
    void goToSection(NavSection section);
    void focusContent();
    void focusInto(QWidget *content);
    void createHere();
    void focusSearch();

    DesktopShell *m_shell;
    CommandPalette *m_palette;
    QList<QShortcut *> m_shortcuts;
    QPointer<ShortcutsDialog> m_shortcutsDialog;
    QHash<QString, Project> m_projects;   // what the palette's project entries open
    int m_loadTicket = 0;
};
