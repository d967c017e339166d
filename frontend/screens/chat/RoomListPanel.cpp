/*
 * Builds the chat screen's room column: a header with refresh and create buttons, an online-count
 * line, a search field and a scrollable list of RoomTile widgets. Rooms arrive through setRooms,
 * are filtered by the search text and split into a channels section and a direct-messages section,
 * and every rebuild throws away and recreates all tiles. A tile click passes that tile's own copy
 * of the room to the onSelect callback. Colours are baked into style sheets when widgets are
 * built, so a switch between dark and light themes triggers a fresh rebuild.
 */
#include "screens/chat/RoomListPanel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "widgets/Accessibility.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/ElidedLabel.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/ScreenLayout.h"

namespace {
QColor mutedText()
{
    return ThemeData::current().onSurfaceVariant;
}

// Makes a fixed-size label showing a themed icon; the caller owns it once it is added to a layout.
QLabel *glyph(const QString &icon, const QColor &color, int size)
{
    auto *l = new QLabel;
    l->setPixmap(icons::pixmap(icon, color, size));
    l->setFixedSize(size, size);
    return l;
}
} // namespace

// --- tile ---

QString RoomTile::unreadText(qint64 count)
{
    // Zero or negative counts give an empty string; 100 and above collapse to "99+", so 7 gives
    // "7", 99 gives "99" and 150 gives "99+".
    if (count < 1)
        return {};
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

RoomTile::RoomTile(const ChatRoom &room, bool selected, QWidget *parent)
    : ClickableCard(parent), m_room(room), m_selected(selected)
{
    setObjectName(QStringLiteral("RoomTile"));
    setProperty("card", false);
    setAccessibleName(room.name);
    // The description parts are gathered in a fixed order (selected, then kind, then unread) and
    // joined into one accessible description.
    QStringList description;
    if (selected)
        description << QStringLiteral("selected");
    // A direct message is only described as such; the "private" word is reserved for non-DM rooms,
    // matching the lock icon further down.
    if (room.isDM())
        description << QStringLiteral("direct message");
    else if (room.isPrivate())
        description << QStringLiteral("private");
    if (room.unreadCount > 0)
        description << unreadText(room.unreadCount) + QStringLiteral(" unread");
    setAccessibleDescription(a11y::joinDescription(description));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    // The selected tile draws its mark in the stronger onSurface colour; other tiles use the muted
    // variant colour.
    const QColor markColor = selected ? ThemeData::current().onSurface : mutedText();
    if (room.isDM()) {
        row->addWidget(glyph(QStringLiteral("person"), markColor, 16));
    } else {
        auto *hash = new QLabel(QStringLiteral("#"));
        hash->setObjectName(QStringLiteral("RoomMark"));
        hash->setFixedWidth(16);
        hash->setAlignment(Qt::AlignCenter);
        // The colour is written into the style sheet now, so it does not follow a later theme
        // change until the panel rebuilds the tile.
        hash->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(markColor.name()));
        row->addWidget(hash);
    }
    auto *name = new ElidedLabel(room.name);
    name->setObjectName(QStringLiteral("RoomTileName"));
    name->setStyleSheet(room.unreadCount > 0 ? QStringLiteral("font-weight: 600;") : QStringLiteral("font-weight: 400;"));
    // Stretch factor 1 lets the name take all spare width and elide, keeping the pill and lock at
    // their natural size on the right.
    row->addWidget(name, 1);
    if (room.unreadCount > 0) {
        // The colour lambda reads the current theme each time it runs rather than capturing a
        // colour now.
        auto *pill = new Pill(unreadText(room.unreadCount), [] {
            return std::pair<QColor, QColor>(Qt::white, ThemeData::current().primary);
        });
        pill->setObjectName(QStringLiteral("UnreadPill"));
        pill->setAccessibleName(unreadText(room.unreadCount) + QStringLiteral(" unread"));
        row->addWidget(pill);
    }
    if (room.isPrivate() && !room.isDM()) {
        auto *lock = glyph(QStringLiteral("lock"), mutedText(), 14);
        lock->setObjectName(QStringLiteral("PrivateLock"));
        lock->setAccessibleName(QStringLiteral("Private"));
        row->addWidget(lock);
    }
    // The tile's background is set once here; afterwards only palette changes call applyTheme
    // again.
    applyTheme();
}

void RoomTile::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    // Only a selected tile gets a faint overlay: white at alpha 20 on dark themes, black at alpha
    // 15 on light ones; unselected tiles stay transparent. HexArgb keeps the alpha, which the
    // default name() would drop.
    const QColor tint = m_selected ? (t.dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 15)) : QColor(Qt::transparent);
    const QString sheet = QStringLiteral("QFrame#RoomTile { background: %1; border: none; border-radius: 8px; }")
                              .arg(tint.name(QColor::HexArgb));
    if (styleSheet() != sheet)   // setting it changes the palette, which calls here again
        setStyleSheet(sheet);
}

void RoomTile::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    ClickableCard::changeEvent(event);
}

// --- panel ---

RoomListPanel::RoomListPanel(std::function<void(const ChatRoom &)> onSelect, std::function<void()> onCreate,
                             std::function<void()> onRefresh, QWidget *parent)
    : QWidget(parent), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("RoomListPanel"));
    // The panel width is fixed at kWidth (260 px), so long room names elide instead of widening
    // the column.
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 14, 12, 8);
    outer->setSpacing(10);

    auto *header = new QHBoxLayout;
    header->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Chat"));
    title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 18px;"));
    header->addWidget(title, 1);
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh rooms"));
    // The callbacks are captured by value and checked, so an empty std::function makes the button
    // do nothing.
    connect(refresh, &QToolButton::clicked, this, [onRefresh] {
        if (onRefresh)
            onRefresh();
    });
    header->addWidget(refresh);
    auto *create = new IconButton(QStringLiteral("add"), QStringLiteral("Create room"));
    connect(create, &QToolButton::clicked, this, [onCreate] {
        if (onCreate)
            onCreate();
    });
    header->addWidget(create);
    outer->addLayout(header);

    m_online = new QLabel;
    m_online->setObjectName(QStringLiteral("OnlineCount"));
    m_online->setProperty("textStyle", QStringLiteral("bodySmall"));
    // Hidden until setOnlineCount reports a positive count.
    m_online->hide();
    outer->addWidget(m_online);

    AdaptiveTextField::Options options;
    options.placeholder = QStringLiteral("Search rooms...");
    options.prefixIcon = QStringLiteral("search");
    m_searchField = new AdaptiveTextField(options);
    m_searchField->setAccessibleName(QStringLiteral("Search rooms"));
    // Every keystroke stores the text and rebuilds the whole list; m_search is the only state the
    // filter reads.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_search = text;
        rebuild();
    });
    outer->addWidget(m_searchField);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_listPage = new QWidget;
    m_listPage->setObjectName(QStringLiteral("RoomList"));
    m_listPage->setStyleSheet(QStringLiteral("QWidget#RoomList { background: transparent; }"));
    m_list = new QVBoxLayout(m_listPage);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(2);
    scroll->setWidget(m_listPage);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    // Records the starting theme so changeEvent reacts only to an actual dark/light flip, not to
    // every palette event.
    m_themeDark = ThemeData::current().dark;
    applyBackground();
    // With no rooms yet this shows the "No rooms yet" placeholder.
    rebuild();
}

void RoomListPanel::applyBackground()
{
    const bool dark = ThemeData::current().dark;
    const QString sheet = QStringLiteral("QWidget#RoomListPanel { background: %1; }")
                              .arg(QColor::fromRgba(dark ? 0xFF1E1B19 : 0xFFF8F6F4).name());
    // Skipping an identical sheet avoids setting the style again, which would raise another
    // palette change, as in RoomTile::applyTheme.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
}

void RoomListPanel::changeEvent(QEvent *event)
{
    // Only a change of the dark flag triggers work; other palette changes pass straight through to
    // QWidget.
    if (event->type() == QEvent::PaletteChange && m_themeDark != ThemeData::current().dark) {
        m_themeDark = ThemeData::current().dark;
        applyBackground();
        // The rebuild is queued so tiles are recreated after this event has been delivered, not
        // while Qt is still dispatching it through the widget tree.
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void RoomListPanel::setRooms(const QList<ChatRoom> &rooms, const std::optional<QString> &selectedId)
{
    m_rooms = rooms;
    // The selection is by id, so a selected room missing from the new list simply leaves no tile
    // highlighted.
    m_selectedId = selectedId;
    rebuild();
}

void RoomListPanel::setOnlineCount(int count)
{
    // The text is updated even when hidden; zero or a negative count hides the line.
    m_online->setText(QString::number(count) + QStringLiteral(" online"));
    m_online->setVisible(count > 0);
}

void RoomListPanel::setSearchText(const QString &text)
{
    // This does not touch m_search directly; the textChanged connection made in the constructor
    // stores the text and rebuilds.
    m_searchField->setText(text);
}

QList<ChatRoom> RoomListPanel::_filteredRooms() const
{
    // An empty search returns every room unfiltered, keeping the order given to setRooms.
    if (m_search.isEmpty())
        return m_rooms;
    // Case-insensitive substring match on either name or description: "gen" matches a room named
    // "General" or one whose description mentions "agenda".
    const QString needle = m_search.toLower();
    QList<ChatRoom> out;
    for (const ChatRoom &r : m_rooms)
        if (r.name.toLower().contains(needle) || r.description.toLower().contains(needle))
            out.append(r);
    return out;
}

RoomTile *RoomListPanel::tile(const QString &roomId) const
{
    // Linear search over the current tiles; returns nullptr when the room is filtered out or
    // absent.
    for (RoomTile *t : m_tiles)
        if (t->room().id == roomId)
            return t;
    return nullptr;
}

void RoomListPanel::rebuild()
{
    // Clearing m_tiles first means tile() and tiles() never hand out widgets that are about to be
    // deleted.
    m_tiles.clear();
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Old widgets are hidden at once but deleted later, since a tile may still be emitting
            // clicked when its handler leads back here through setRooms.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<ChatRoom> rooms = _filteredRooms();
    // Distinguishes an empty list from a search with no hits; plain-text format keeps the typed
    // search from being read as rich text.
    if (rooms.isEmpty()) {
        auto *none = new QLabel(m_search.isEmpty() ? QStringLiteral("No rooms yet")
                                                   : QStringLiteral("No rooms match \"") + m_search + QLatin1Char('"'));
        none->setObjectName(QStringLiteral("NoRooms"));
        none->setTextFormat(Qt::PlainText);
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignCenter);
        none->setProperty("textStyle", QStringLiteral("bodySmall"));
        none->setContentsMargins(0, 24, 0, 0);
        m_list->addWidget(none);
        m_list->addStretch();
        return;
    }
    // Adds one captioned section with a count pill followed by its tiles; an empty list adds
    // nothing, so a panel with only DMs shows no channels header.
    const auto section = [this](const QString &caption, const QList<ChatRoom> &list) {
        if (list.isEmpty())
            return;
        auto *head = new QWidget;
        head->setObjectName(QStringLiteral("RoomSection"));
        auto *row = new QHBoxLayout(head);
        row->setContentsMargins(6, 10, 6, 4);
        row->setSpacing(6);
        auto *label = new QLabel(caption);
        label->setStyleSheet(QStringLiteral("font-size: 11px; font-weight: 700; letter-spacing: 1px; color: %1;")
                                 .arg(mutedText().name()));
        row->addWidget(label);
        auto *count = new Pill(QString::number(list.size()), [] {
            const ThemeData &t = ThemeData::current();
            return std::pair<QColor, QColor>(t.onSurfaceVariant, t.surfaceContainerHighest);
        });
        count->setAccessibleName(QString::number(list.size()) + QStringLiteral(" rooms"));
        row->addWidget(count);
        row->addStretch();
        m_list->addWidget(head);
        for (const ChatRoom &room : list) {
            // A tile is selected only when a selection id exists and equals this room's id.
            auto *t = new RoomTile(room, m_selectedId && *m_selectedId == room.id);
            // The lambda holds its own copy of the room, so the callback gets the room as it was
            // at this rebuild.
            connect(t, &ClickableCard::clicked, this, [this, room] {
                if (m_onSelect)
                    m_onSelect(room);
            });
            m_list->addWidget(t);
            m_tiles.append(t);
        }
    };
    QList<ChatRoom> channels, direct;
    // Splits while keeping each group's original order; channels always come before direct
    // messages.
    for (const ChatRoom &r : rooms)
        (r.isDM() ? direct : channels).append(r);
    section(QStringLiteral("CHANNELS"), channels);
    section(QStringLiteral("DIRECT MESSAGES"), direct);
    // The trailing stretch keeps tiles packed at the top when the list is shorter than the scroll
    // area.
    m_list->addStretch();
}

QWidget *RoomListPanel::searchField() const
{
    return m_searchField;
}
