/*
 * A modal overlay covers the host widget with a scrim and shows a card holding a search field and
 * a list of results. Callers send entries one kind at a time through setGroup. The model keeps
 * them grouped in Kind order and exposes a list of row indices into them, filtered and ranked by
 * fuzzy score for the current query. The delegate draws each row as an icon, a title with its
 * matched letters in bold, and a dimmed kind and detail on the right. The field never loses focus:
 * the palette's event filter on it moves, opens or closes, a filter on the host keeps the overlay
 * sized to it, and each model change ends in afterModelChange, which picks the current row and
 * announces it.
 */
#include "widgets/CommandPalette.h"

#include <QAccessible>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "config/AppTheme.h"
#include "widgets/Icons.h"

QString PaletteEntry::kindLabel(Kind kind)
{
    switch (kind) {
    case Kind::Section: return QStringLiteral("Section");
    case Kind::Workspace: return QStringLiteral("Workspace");
    case Kind::Project: return QStringLiteral("Project");
    case Kind::Issue: return QStringLiteral("Issue");
    case Kind::ChatRoom: return QStringLiteral("Chat room");
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

QString PaletteEntry::accessibleName() const
{
    return kindLabel(kind) + QStringLiteral(": ") + title;
}

// ---------------------------------------------------------------------------------------------
// Model

void CommandPaletteModel::setGroup(PaletteEntry::Kind kind, const QList<PaletteEntry> &entries)
{
    // Drops every item of this kind and places the new entries just before the first item of a
    // later kind, so the groups stay in enum order. Example: with Section and Project items, a
    // Workspace group goes in when the loop reaches the first Project item. Titles are prepared
    // once here, so filtering never prepares them again.
    std::vector<Item> next;
    next.reserve(m_items.size() + size_t(entries.size()));
    bool inserted = false;
    auto insert = [&] {
        for (const PaletteEntry &e : entries)
            next.push_back({e, fuzzy::prepare(e.title)});
        inserted = true;
    };
    for (Item &item : m_items) {
        if (item.entry.kind == kind)
            continue;
        if (!inserted && item.entry.kind > kind)
            insert();
        next.push_back(std::move(item));
    }
    // No item of a later kind exists, so the group goes at the end.
    if (!inserted)
        insert();
    m_items = std::move(next);
    // A full rescore is needed because the old row indices point into the old item list.
    refilter(false);
}

void CommandPaletteModel::setQuery(const QString &query)
{
    m_query = query;
    const QString folded = fuzzy::foldQuery(query);
    // The same folded query with rows already listed changes nothing; with no rows it filters
    // again, which is the case right after construction.
    if (folded == m_folded && !m_rows.empty())
        return;
    // When the new query extends the previous non-empty one, only the rows that matched before are
    // scored.
    const bool narrowing = !m_folded.isEmpty() && folded.startsWith(m_folded);
    m_folded = folded;
    refilter(narrowing);
}

void CommandPaletteModel::refilter(bool narrowing)
{
    beginResetModel();
    // An empty query lists every item in stored order, so the list shows the kind groups.
    if (m_folded.isEmpty()) {
        m_rows.resize(m_items.size());
        for (size_t i = 0; i < m_items.size(); ++i)
            m_rows[i] = int(i);
    } else {
        std::vector<std::pair<int, int>> scored;   // (score, item)
        auto consider = [&](int i) {
            if (const std::optional<int> s = fuzzy::score(m_folded, m_items[size_t(i)].prepared))
                scored.emplace_back(*s, i);
        };
        if (narrowing) {
            for (int i : m_rows)
                consider(i);
        } else {
            for (size_t i = 0; i < m_items.size(); ++i)
                consider(int(i));
        }
        // Best first; equal scores keep the listing order (sections, workspaces, projects, ...).
        std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) {
            // Example: scores 7, 9 and 7 for items 0, 1 and 2 give the rows 1, 0, 2.
            return a.first != b.first ? a.first > b.first : a.second < b.second;
        });
        m_rows.resize(scored.size());
        for (size_t i = 0; i < scored.size(); ++i)
            m_rows[i] = scored[i].second;
    }
    // The reset drops the views' selection; the palette sets the current row again in
    // afterModelChange.
    endResetModel();
    // Without an assistive client the view sends no reset to the accessibility layer, whose cached
    // rows would then stay those of the old rows; drop them so a later reader sees the new ones.
    if (!QAccessible::isActive())
        for (QObject *view : std::as_const(m_views))
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(view))
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(iface));
}

// A linear search over the visible rows. It returns -1 when the entry has been filtered out or
// replaced.
int CommandPaletteModel::rowOf(PaletteEntry::Kind kind, const QString &id) const
{
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const PaletteEntry &e = m_items[size_t(m_rows[row])].entry;
        if (e.kind == kind && e.id == id)
            return int(row);
    }
    return -1;
}

int CommandPaletteModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: no valid parent has any rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CommandPaletteModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Item &item = m_items[size_t(m_rows[size_t(index.row())])];
    switch (role) {
    case Qt::DisplayRole:
        return item.entry.title;
    case Qt::AccessibleTextRole:
        return item.entry.accessibleName();
    case Qt::AccessibleDescriptionRole:
    // Assistive technology reads the entry's detail as its description.
    case DetailRole:
        return item.entry.detail;
    case KindRole:
        return PaletteEntry::kindLabel(item.entry.kind);
    case IconRole:
        return item.entry.icon;
    // The matched positions are worked out again on each request instead of being stored with the
    // rows.
    case MatchPositionsRole: {
        QList<int> positions;
        fuzzy::score(m_folded, item.prepared, &positions);
        return QVariant::fromValue(positions);
    }
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Delegate

QSize CommandPaletteDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Every row has the same fixed height, which the palette also uses to size the list and to
    // count a page.
    return {option.rect.width(), kRowHeight};
}

void CommandPaletteDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ThemeData &theme = ThemeData::current();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // Rows are inset 6 px at the sides and 2 px at the top and bottom, so the rounded highlights
    // of neighbouring rows stay apart.
    const QRect row = option.rect.adjusted(6, 2, -6, -2);
    if (option.state & QStyle::State_Selected) {
        QColor fill = theme.primary;
        fill.setAlphaF(0.14);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(row, 8, 8);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = theme.onSurface;
        fill.setAlphaF(0.05);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(row, 8, 8);
    }

    // Draws the icon pixmap at the device's pixel ratio, or at 1.0 when the painter has no device.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const QString icon = index.data(CommandPaletteModel::IconRole).toString();
    const QColor iconColor = (option.state & QStyle::State_Selected) ? theme.primary : theme.onSurfaceVariant;
    if (!icon.isEmpty())
        p->drawPixmap(QPoint(row.left() + 10, row.center().y() - 10), icons::pixmap(icon, iconColor, 20, dpr));
    // The title starts at the same x whether or not there is an icon, so titles line up.
    int x = row.left() + 42;

    // Kind and detail at the right, dimmed; drawn apart, as each is read apart (name, description).
    QFont small = option.font;
    small.setPixelSize(12);
    const QFontMetrics smallMetrics(small);
    p->setFont(small);
    p->setPen(theme.onSurfaceVariant);
    int right = row.right() - 12;
    // Draws right to left: each text ends at `right`, which then moves left by the text's width.
    // The kind ends up rightmost, then the separator, then the detail.
    auto drawLeftOf = [&](const QString &text) {
        const int w = smallMetrics.horizontalAdvance(text);
        p->drawText(QRect(right - w, row.top(), w + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
        right -= w;
    };
    drawLeftOf(index.data(CommandPaletteModel::KindRole).toString());
    const QString detail = index.data(CommandPaletteModel::DetailRole).toString();
    if (!detail.isEmpty()) {
        drawLeftOf(QStringLiteral("  \u00b7  "));
        // The detail never takes more than a third of the row.
        drawLeftOf(smallMetrics.elidedText(detail, Qt::ElideRight, std::max(0, row.width() / 3)));
    }
    // The total width taken by the kind and detail block.
    const int rightWidth = row.right() - 12 - right;

    // The title, its matched letters in bold.
    QFont normal = option.font;
    normal.setPixelSize(14);
    QFont bold = normal;
    bold.setWeight(QFont::Bold);
    // Ends the title 12 px before the kind and detail block begins.
    const int titleRight = row.right() - 24 - rightWidth;
    const QString title = QFontMetrics(normal).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                          std::max(0, titleRight - x));
    const QList<int> matched = index.data(CommandPaletteModel::MatchPositionsRole).value<QList<int>>();
    // The elision is measured in the normal font, but bold runs are wider, so the clip keeps them
    // out of the block on the right.
    p->setClipRect(QRect(x, row.top(), std::max(0, titleRight - x), row.height()));
    p->setPen(theme.onSurface);
    qsizetype start = 0;
    // Match positions index the full title, so an ellipsis added by elision at the end is never
    // drawn bold.
    auto isMatched = [&](qsizetype i) { return matched.contains(int(i)) && !(title.endsWith(QChar(0x2026)) && i == title.size() - 1); };
    // Splits the title into runs of equal boldness and draws each run in its font, moving x by the
    // run's width. Example: "Inbox" with the matches 0 and 1 draws "In" in bold, then "box".
    while (start < title.size()) {
        const bool on = isMatched(start);
        qsizetype end = start + 1;
        while (end < title.size() && isMatched(end) == on)
            ++end;
        const QString run = title.mid(start, end - start);
        const QFont &font = on ? bold : normal;
        p->setFont(font);
        const int w = QFontMetrics(font).horizontalAdvance(run);
        p->drawText(QRect(x, row.top(), w + 1, row.height()), Qt::AlignVCenter | Qt::AlignLeft, run);
        x += w;
        start = end;
    }
    p->restore();
}

// ---------------------------------------------------------------------------------------------
// Palette

CommandPalette::CommandPalette(QWidget *host)
    : QWidget(host)
    , m_model(new CommandPaletteModel(this))
{
    setObjectName(QStringLiteral("CommandPalette"));
    setAccessibleName(QStringLiteral("Command palette"));
    // The overlay stays hidden until open() is called.
    hide();

    m_card = new QFrame(this);
    m_card->setObjectName(QStringLiteral("PaletteCard"));
    m_card->setProperty("dialog", true);
    auto *column = new QVBoxLayout(m_card);
    column->setContentsMargins(12, 12, 12, 10);
    column->setSpacing(8);

    auto *fieldRow = new QHBoxLayout;
    fieldRow->setSpacing(8);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("PaletteSearch"));
    m_field->setPlaceholderText(QStringLiteral("Search sections, workspaces, projects, issues and rooms"));
    m_field->setAccessibleName(m_field->placeholderText());
    m_field->setClearButtonEnabled(false);
    m_field->setMaxLength(200);
    // The key handling is in eventFilter, because the field keeps the focus.
    m_field->installEventFilter(this);
    fieldRow->addWidget(m_field, 1);
    column->addLayout(fieldRow);

    auto *results = new QWidget;
    m_results = new QStackedLayout(results);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("PaletteResults"));
    m_list->setAccessibleName(QStringLiteral("Results"));
    m_list->setModel(m_model);
    // Registers the list, so refilter can drop its cached accessibility rows.
    m_model->addView(m_list);
    m_list->setItemDelegate(new CommandPaletteDelegate(m_list));
    m_list->setUniformItemSizes(true);
    m_list->setFocusPolicy(Qt::NoFocus);   // the field keeps the focus; the arrows move the rows
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    // Hover state reaches the delegate as State_MouseOver only with this attribute.
    m_list->viewport()->setAttribute(Qt::WA_Hover);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    // The fixed height keeps the card the same size whatever the number of results.
    m_list->setFixedHeight(kVisibleRows * CommandPaletteDelegate::kRowHeight);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        setCurrentRow(index.row());
        activateCurrent();
    });
    m_results->addWidget(m_list);
    m_noMatches = new QLabel(QStringLiteral("No matches"));
    m_noMatches->setObjectName(QStringLiteral("PaletteNoMatches"));
    m_noMatches->setAlignment(Qt::AlignCenter);
    m_noMatches->setProperty("textStyle", QStringLiteral("bodyMedium"));
    m_results->addWidget(m_noMatches);
    column->addWidget(results);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("PaletteStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_status->hide();
    column->addWidget(m_status);

    m_hint = new QLabel(QStringLiteral("\u2191\u2193 to move  \u00b7  Enter to open  \u00b7  Esc to close"));
    m_hint->setObjectName(QStringLiteral("PaletteHint"));
    m_hint->setProperty("textStyle", QStringLiteral("bodySmall"));
    column->addWidget(m_hint);

    connect(m_field, &QLineEdit::textChanged, this, &CommandPalette::onQueryEdited);
    host->installEventFilter(this);
    setGeometry(host->rect());
    // Shows the "No matches" page for the empty model.
    afterModelChange(std::nullopt);
}

void CommandPalette::open()
{
    // Stores the widget to give focus back to on dismiss, unless the focus is already inside the
    // palette; a null focus is stored too, and dismiss then falls back to the host.
    QWidget *focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus))
        m_returnFocus = focus;
    // A fresh session: the top row stays current until the user moves.
    m_userMoved = false;
    m_field->clear();
    // Setting the query explicitly covers a field that was already empty, where clear() emits no
    // textChanged.
    m_model->setQuery(QString());
    afterModelChange(std::nullopt);
    setGeometry(parentWidget()->rect());
    // Runs after the overlay takes the host's size, because cardRect uses the overlay's own width
    // and height.
    placeCard();
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
}

void CommandPalette::dismiss()
{
    // Does nothing when already hidden, so a second Escape or click does not move the focus again.
    if (!isVisible())
        return;
    hide();
    QWidget *back = m_returnFocus;
    // Focus goes back only to a widget that is still visible and enabled; otherwise the host takes
    // it.
    if (back && back->isVisible() && back->isEnabled())
        back->setFocus(Qt::OtherFocusReason);
    else
        parentWidget()->setFocus(Qt::OtherFocusReason);
}

void CommandPalette::setGroup(PaletteEntry::Kind kind, const QList<PaletteEntry> &entries)
{
    std::optional<std::pair<PaletteEntry::Kind, QString>> keep;
    // The current entry is kept only if the user moved to it. Otherwise the top row stays current
    // and follows the new ranking.
    if (m_userMoved)
        if (const std::optional<PaletteEntry> current = currentEntry())
            keep = std::make_pair(current->kind, current->id);
    m_model->setGroup(kind, entries);
    afterModelChange(keep);
}

void CommandPalette::setStatus(const QString &text)
{
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    // Showing or hiding the status line changes the card's height hint, so the card is placed
    // again.
    placeCard();
}

std::optional<PaletteEntry> CommandPalette::currentEntry() const
{
    const int row = currentRow();
    if (row < 0)
        return std::nullopt;
    return m_model->entry(row);
}

int CommandPalette::currentRow() const
{
    const QModelIndex current = m_list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CommandPalette::onQueryEdited(const QString &text)
{
    m_userMoved = false;
    m_model->setQuery(text);
    afterModelChange(std::nullopt);
}

void CommandPalette::afterModelChange(std::optional<std::pair<PaletteEntry::Kind, QString>> keep)
{
    int row = keep ? m_model->rowOf(keep->first, keep->second) : -1;
    // If the kept entry is no longer listed, the first row becomes current and the top row is
    // followed again.
    if (row < 0) {
        row = m_model->rowCount() > 0 ? 0 : -1;
        m_userMoved = false;
    }
    m_results->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget *>(m_list) : m_noMatches);
    setCurrentRow(row);
}

void CommandPalette::setCurrentRow(int row)
{
    if (row < 0) {
        m_list->selectionModel()->clear();
    } else {
        const QModelIndex index = m_model->index(row);
        // ClearAndSelect leaves exactly one row selected, and scrollTo keeps it in view.
        m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
        m_list->scrollTo(index);
    }
    announce();
}

void CommandPalette::moveBy(int rows)
{
    const int count = m_model->rowCount();
    if (count == 0)
        return;
    // With no current row, moving counts from row 0. The result is clamped, not wrapped: with 5
    // rows, PageDown from row 3 with a page of 8 lands on row 4.
    const int from = std::max(0, currentRow());
    m_userMoved = true;
    setCurrentRow(std::clamp(from + rows, 0, count - 1));
}

void CommandPalette::activateCurrent()
{
    const std::optional<PaletteEntry> entry = currentEntry();
    if (!entry)
        return;
    // Hides without giving focus back as dismiss does, then emits a copy of the entry.
    hide();
    Q_EMIT activated(*entry);
}

// The focus stays in the field, so the current row is told to assistive technology twice: as the
// list's selection (which names the row) and as the field's description.
void CommandPalette::announce()
{
    const int count = m_model->rowCount();
    const std::optional<PaletteEntry> current = currentEntry();
    // The field describes "No matches", the current entry's name, or nothing when no row is
    // current.
    const QString now = count == 0 ? m_noMatches->text() : current ? current->accessibleName() : QString();
    if (m_field->accessibleDescription() != now)
        m_field->setAccessibleDescription(now);
    m_list->setAccessibleDescription(count == 0 ? m_noMatches->text()
                                                : count == 1 ? QStringLiteral("1 result")
                                                             : QStringLiteral("%1 results").arg(count));
    // The selection event is sent only with a current row, an active assistive client and the
    // palette shown.
    if (!current || !QAccessible::isActive() || !isVisible())
        return;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(m_list);
    QAccessibleTableInterface *table = iface ? iface->tableInterface() : nullptr;
    QAccessibleInterface *cell = table ? table->cellAt(currentRow(), 0) : nullptr;
    if (!cell)
        return;
    QAccessibleEvent event(m_list, QAccessible::Selection);
    // The event names the row by its child index within the list's accessibility interface.
    event.setChild(iface->indexOfChild(cell));
    QAccessible::updateAccessibility(&event);
}

QRect CommandPalette::cardRect() const
{
    // Example: a 1000 px overlay gives min(640, 952) = 640; a 300 px overlay gives max(280, 252) =
    // 280. The card is then centred across.
    const int width = std::min(640, std::max(280, this->width() - 48));
    const int height = m_card->sizeHint().height();
    // An eighth of the way down, raised so at least 16 px stay free below, but never above 16 px.
    // Example: with an 800 px overlay and a 400 px card, min(100, 384) gives 100.
    const int top = std::max(16, std::min(this->height() / 8, this->height() - height - 16));
    return {(this->width() - width) / 2, top, width, height};
}

void CommandPalette::placeCard()
{
    m_card->setGeometry(cardRect());
    update();
}

bool CommandPalette::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placeCard();
        // Returning false lets the host still handle its own resize.
        return false;
    }
    if (watched != m_field || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    // Keys with Ctrl, Alt or Meta pass on untouched, so window shortcuts still work and the field
    // keeps its own editing chords.
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    // A page is the number of rows the viewport shows, at least 1.
    const int page = std::max(1, m_list->viewport()->height() / CommandPaletteDelegate::kRowHeight);
    switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        break;
    default:
        // Any other key goes to the field as typing.
        return false;
    }
    // These keys are the palette's while it is open: no shortcut of the window takes them.
    event->accept();
    // Accepting the ShortcutOverride keeps window shortcuts from taking the key; the KeyPress that
    // follows is handled below.
    if (event->type() == QEvent::ShortcutOverride)
        return true;
    switch (key->key()) {
    case Qt::Key_Up: moveBy(-1); break;
    case Qt::Key_Down: moveBy(1); break;
    case Qt::Key_PageUp: moveBy(-page); break;
    case Qt::Key_PageDown: moveBy(page); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: activateCurrent(); break;
    case Qt::Key_Escape: dismiss(); break;
    default: break;   // Tab stays in the palette: the field is its only stop
    }
    return true;
}

void CommandPalette::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QColor scrim = ThemeData::current().scrim;
    // Falls back to black when the theme has no scrim colour; the scrim is drawn at 32% opacity
    // either way.
    if (!scrim.isValid())
        scrim = Qt::black;
    scrim.setAlphaF(0.32);
    p.fillRect(rect(), scrim);
}

void CommandPalette::mousePressEvent(QMouseEvent *event)
{
    // A press outside the card closes the palette. The press is accepted either way, so it never
    // reaches the widgets under the overlay.
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void CommandPalette::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The scrim colour is read from the theme at paint time, so a palette change only needs a
    // repaint.
    if (event->type() == QEvent::PaletteChange)
        update();
}
