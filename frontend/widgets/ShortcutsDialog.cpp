/*
 * Builds a modal dialog from the given rows. It has a bold heading, a two-column grid of keys and
 * actions inside a frameless, vertically scrolling area, and a Close button. Rows are laid out in
 * the order given. A group heading is inserted each time a row's group differs from the row before
 * it, so callers must pass the rows already sorted by group.
 */
#include "widgets/ShortcutsDialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

ShortcutsDialog::ShortcutsDialog(QWidget *context, const QList<Row> &rows)
    : QDialog(context ? context->window() : nullptr)
{
    setObjectName(QStringLiteral("ShortcutsDialog"));
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    setModal(true);
    setMinimumWidth(460);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto *heading = new QLabel(windowTitle());
    heading->setObjectName(QStringLiteral("DialogTitle"));
    QFont f = heading->font();
    f.setWeight(QFont::DemiBold);
    f.setPixelSize(17);
    heading->setFont(f);
    outer->addWidget(heading);

    auto *body = new QWidget;
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(6);
    // Only the action column stretches, so the keys column stays as wide as its widest entry.
    grid->setColumnStretch(1, 1);
    QString group;
    int line = 0;
    for (const Row &row : rows) {
        if (row.group != group) {
            group = row.group;
            auto *title = new QLabel(group);
            title->setProperty("textStyle", QStringLiteral("titleSmall"));
            // Every heading after the first gets 10 px of space above it to separate it from the
            // previous group.
            title->setContentsMargins(0, line == 0 ? 0 : 10, 0, 2);
            grid->addWidget(title, line++, 0, 1, 2);
        }
        auto *keys = new QLabel(row.keys);
        keys->setObjectName(QStringLiteral("ShortcutKeys"));
        keys->setTextFormat(Qt::PlainText);
        keys->setStyleSheet(QStringLiteral("font-weight: 600;"));
        // Example: "Ctrl+K: Open the command palette", so the pair is announced as one item.
        keys->setAccessibleName(row.keys + QStringLiteral(": ") + row.action);
        auto *action = new QLabel(row.action);
        action->setObjectName(QStringLiteral("ShortcutAction"));
        action->setTextFormat(Qt::PlainText);
        action->setWordWrap(true);
        grid->addWidget(keys, line, 0, Qt::AlignVCenter);
        grid->addWidget(action, line, 1);
        ++line;
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(body);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Autofill is turned off on both the viewport and the body so the dialog's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area asks for the body's full height plus 4 px, capped at 520 px. Short lists
    // therefore show without a scrollbar, and longer lists scroll.
    scroll->setMinimumHeight(std::min(520, body->sizeHint().height() + 4));
    outer->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setDefault(true);
    // Close accepts the dialog. Esc goes through QDialog's own reject.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    actions->addWidget(close);
    outer->addLayout(actions);
}
