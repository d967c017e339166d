#pragma once

#include <QDialog>
#include <QList>
#include <QString>

// The list of keyboard shortcuts: one row per shortcut, its keys beside what it does, grouped
// under headings. Modal; Esc or "Close" closes it. Every row is read as "keys: what it does".
class ShortcutsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Row
    {
        QString keys;      // as shown: "Ctrl+K"
        QString action;    // "Open the command palette"
        QString group;     // the heading it is listed under
    };

    ShortcutsDialog(QWidget *context, const QList<Row> &rows);
};
