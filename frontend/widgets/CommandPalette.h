#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "widgets/FuzzyMatch.h"

class QLabel;
class QLineEdit;
class QStackedLayout;

// One thing the palette can open.
struct PaletteEntry
{
    // In the order the groups are listed while nothing is typed.
    enum class Kind { Section, Workspace, Project, Issue, ChatRoom };

    Kind kind = Kind::Section;
    QString id;        // what it opens: a section's number, a workspace, project, issue or room id
    QString title;     // what is matched and shown
    QString detail;    // shown dimmed at the right (an issue's project, the current workspace)
    QString context;   // what opening it needs besides the id (an issue's project id)
    QString icon;      // Material icon name

    // "Section", "Workspace", "Project", "Issue", "Chat room".
    static QString kindLabel(Kind kind);
    // What assistive technology reads: the kind and the title, "Project: Website Redesign".
    QString accessibleName() const;
};

// The entries of every group, and the rows that match the query, best first. Typing a longer
// query filters only the rows of the shorter one (a match of "abc" is a match of "ab").
class CommandPaletteModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles { KindRole = Qt::UserRole + 1, DetailRole, IconRole, MatchPositionsRole };

    using QAbstractListModel::QAbstractListModel;

    // Replaces the entries of `kind` (in their given order); the query is applied again.
    void setGroup(PaletteEntry::Kind kind, const QList<PaletteEntry> &entries);
    void setQuery(const QString &query);
    QString query() const { return m_query; }

    int entryCount() const { return int(m_items.size()); }
    const PaletteEntry &entry(int row) const { return m_items[size_t(m_rows[size_t(row)])].entry; }
    // The row showing the entry of that kind and id, or -1.
    int rowOf(PaletteEntry::Kind kind, const QString &id) const;

    // A view whose accessible rows follow each new filtering.
    void addView(QObject *view) { m_views.append(view); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    struct Item
    {
        PaletteEntry entry;
        fuzzy::Prepared prepared;
    };
    void refilter(bool narrowing);

    std::vector<Item> m_items;   // grouped by kind, in kind order
    std::vector<int> m_rows;     // indexes into m_items, best match first
    QString m_query;             // as typed
    QString m_folded;            // as matched
    QList<QObject *> m_views;
};

// Paints a row: the entry's icon, its title with the matched letters in bold, and its kind and
// detail dimmed at the right; the current row is filled.
class CommandPaletteDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int kRowHeight = 40;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The command palette: a search field over a list of what can be opened, laid over `host` with
// the rest dimmed. It is used with the keyboard alone: typing filters, Up/Down and PageUp/PageDown
// move, Enter opens (`activated`), Esc or a click outside closes and gives the focus back to where
// it was. The focus stays in the field; the current row is announced through the list's selection
// and the field's description, and "No matches" is read the same way.
class CommandPalette : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kVisibleRows = 9;

    explicit CommandPalette(QWidget *host);

    // Shows the palette with an empty query and the first row current; remembers the focus.
    void open();
    // Hides it and gives the focus back to the widget that had it when it opened.
    void dismiss();
    bool isOpen() const { return isVisible(); }

    // Replaces the entries of one group; the current entry stays current when it is still listed
    // and the user chose it with the arrows, else the best match is current.
    void setGroup(PaletteEntry::Kind kind, const QList<PaletteEntry> &entries);
    // A line under the list: what is still loading or could not be loaded; empty hides it.
    void setStatus(const QString &text);

    std::optional<PaletteEntry> currentEntry() const;
    int currentRow() const;
    CommandPaletteModel *model() const { return m_model; }
    QLineEdit *field() const { return m_field; }
    QListView *list() const { return m_list; }
    QLabel *noMatches() const { return m_noMatches; }
    QLabel *status() const { return m_status; }

Q_SIGNALS:
    // Enter or a click on a row; the palette has closed, the receiver places the focus.
    void activated(const PaletteEntry &entry);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void setCurrentRow(int row);
    void moveBy(int rows);
    void activateCurrent();
    void onQueryEdited(const QString &text);
    void afterModelChange(std::optional<std::pair<PaletteEntry::Kind, QString>> keep);
    void announce();
    void placeCard();
    QRect cardRect() const;

    CommandPaletteModel *m_model;
    QWidget *m_card;
    QLineEdit *m_field;
    QListView *m_list;
    QLabel *m_noMatches;
    QLabel *m_status;
    QLabel *m_hint;
    QStackedLayout *m_results;
    QPointer<QWidget> m_returnFocus;
    bool m_userMoved = false;   // the arrows chose the current row since the last keystroke
};
