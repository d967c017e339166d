/*
 * Builds the notification center: a header with a selection toggle and "Mark all read", a bar for
 * bulk actions, All/Unread/Read filter chips, and a content slot holding a paged list of
 * NotificationTile rows. _loadNotifications fetches page one under a LoadState ticket and bumps
 * m_listGeneration, so a pending _loadMore answer for the previous list is dropped. _loadMore
 * appends its tiles in place instead of rebuilding. Selection is kept in m_selectionMode and
 * m_selected as ids, and refreshSelection pushes it to the header, the bar and every tile in
 * m_tiles. Each mutation awaits the service, then reloads from page one and updates the unread
 * count through m_onCount.
 */
#include "screens/notifications/NotificationCenterScreen.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/notifications/NotificationTile.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/FilterChip.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"

namespace {
// The context string passed to detach for every full reload started through startLoad.
const QString kLoadContext = QStringLiteral("Load notifications error: ");

struct TypeIcon
{
    const char *type;
    const char *icon;
};
// Notification type strings matched exactly against each entry; types not listed here get the
// fallback icon in _notificationIcon.
constexpr TypeIcon kTypeIcons[] = {
    {"issue_assigned", "assignment_ind"}, {"issue_updated", "edit_note"},       {"issue_commented", "comment"},
    {"mention", "alternate_email"},       {"project_created", "create_new_folder"}, {"member_invited", "person_add"},
};
} // namespace

// onCount may be empty, and every call site checks it before calling.
NotificationCenterScreen::NotificationCenterScreen(QString organizationId, CountCallback onCount, QWidget *parent)
    : QWidget(parent)
    , m_organizationId(organizationId)
    , m_onCount(std::move(onCount))
    , _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("NotificationCenterScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Notifications"));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch();
    m_selectToggle = new IconButton(QStringLiteral("checklist"), QStringLiteral("Select multiple"));
    connect(m_selectToggle, &QToolButton::clicked, this, &NotificationCenterScreen::toggleSelectionMode);
    header->addWidget(m_selectToggle);
    m_markAll = new QPushButton(QStringLiteral("Mark all read"));
    m_markAll->setProperty("variant", QStringLiteral("text"));
    m_markAll->setAccessibleName(QStringLiteral("Mark all read"));
    m_markAll->setCursor(Qt::PointingHandCursor);
    connect(m_markAll, &QPushButton::clicked, this, [this] { detach(_markAllRead(), QStringLiteral("Mark all read: ")); });
    header->addWidget(m_markAll);
    outer->addLayout(header);

    m_selectionBar = new QFrame;
    m_selectionBar->setObjectName(QStringLiteral("SelectionBar"));
    auto *bar = new QHBoxLayout(m_selectionBar);
    bar->setContentsMargins(14, 8, 10, 8);
    bar->setSpacing(8);
    m_selectedCount = new QLabel;
    m_selectedCount->setObjectName(QStringLiteral("SelectedCount"));
    m_selectedCount->setTextFormat(Qt::PlainText);
    m_selectedCount->setStyleSheet(QStringLiteral("font-weight: 600;"));
    bar->addWidget(m_selectedCount);
    bar->addStretch();
    auto *bulkRead = new AdaptiveActionButton(QStringLiteral("done_all"), QStringLiteral("Mark read"),
                                              [this] { detach(_bulkMarkRead(), QStringLiteral("Bulk mark read: ")); });
    bar->addWidget(bulkRead);
    auto *bulkDelete = new AdaptiveActionButton(QStringLiteral("delete"), QStringLiteral("Delete"),
                                                [this] { detach(_bulkDelete(), QStringLiteral("Bulk delete: ")); });
    bulkDelete->setDestructive(true);
    bar->addWidget(bulkDelete);
    m_selectionBar->hide();
    outer->addWidget(m_selectionBar);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    auto *group = new QButtonGroup(this);
    // Order matters: setReadFilter checks the chips by index against a values array in this same
    // order, so the two lists must stay aligned.
    const std::pair<const char *, std::optional<bool>> filters[] = {
        {"All", std::nullopt}, {"Unread", false}, {"Read", true}};
    for (const auto &[label, value] : filters) {
        auto *chip = new FilterChip(QString::fromLatin1(label));
        // The initial m_readFilter decides which chip starts checked. The button group is
        // exclusive by default, so only one chip stays checked.
        chip->setChecked(value == m_readFilter);
        group->addButton(chip);
        // Before C++20 a structured binding cannot be captured directly, hence the init-capture
        // copy of value.
        connect(chip, &QAbstractButton::clicked, this, [this, value = value] { setReadFilter(value); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    chips->addStretch();
    outer->addLayout(chips);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);

    // The avatars come and go with the interface setting.
    connect(&AppSettings::instance(), &AppSettings::changed, this, [this] {
        // Only after a finished, error-free load is the list rebuilt for the new setting;
        // otherwise the body is left as it is.
        if (!m_load.loading() && !m_load.error())
            rebuild();
    });
    rebuild();
    startLoad();
}

// The same id is a no-op. The service's copy is updated before the reload, because every request
// copies _service.
void NotificationCenterScreen::setOrganizationId(QString organizationId)
{
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _service.organizationId = organizationId;
    startLoad();
}

void NotificationCenterScreen::changeEvent(QEvent *event)
{
    // rebuild runs only when a finished list is on screen. refreshSelection runs either way, so
    // the selection bar tint and the mark-all icon take the new primary colour.
    if (event->type() == QEvent::PaletteChange) {
        QPointer<NotificationCenterScreen> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self && !self->m_load.loading() && !self->m_load.error())
                    self->rebuild();
                if (self)
                    self->refreshSelection();
            },
            Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void NotificationCenterScreen::startLoad()
{
    detach(_loadNotifications(), kLoadContext);
}

// An exact, case-sensitive match against the table; any other type gets "notifications".
QString NotificationCenterScreen::_notificationIcon(const QString &type)
{
    for (const TypeIcon &t : kTypeIcons)
        if (type == QLatin1String(t.type))
            return QString::fromLatin1(t.icon);
    return QStringLiteral("notifications");
}

// Resets paging before the request. m_loadingMore is set false so a pending "Load more" no longer
// blocks, and the generation bump makes that pending call discard its answer when it arrives.
QCoro::Task<void> NotificationCenterScreen::_loadNotifications()
{
    QPointer<NotificationCenterScreen> guard(this);
    const int ticket = m_load.begin();
    ++m_listGeneration;
    m_page = 1;
    m_hasMore = true;
    m_loadingMore = false;
    rebuild();
    const NotificationService service = _service;
    // The filter is captured now, so changing it mid-request affects only the next load, which
    // bumps the ticket anyway.
    const std::optional<bool> filter = m_readFilter;
    auto outcome = co_await attempt(service.getNotifications(1, filter));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    if (outcome) {
        m_notifications = *outcome;
        // A full page keeps "Load more" and a shorter one removes it. When the total is an exact
        // multiple of pageSize, the last "Load more" returns an empty page, and only then does the
        // button go away.
        m_hasMore = outcome->size() >= NotificationService::pageSize;
    }
    m_load.finish(ticket, outcome.error);
    rebuild();
}

QCoro::Task<void> NotificationCenterScreen::_loadMore()
{
    // Guards against a second click while a page is pending and against asking after the last
    // page.
    if (!m_hasMore || m_loadingMore)
        co_return;
    QPointer<NotificationCenterScreen> guard(this);
    // The generation, not the LoadState ticket, ties this answer to the list it was requested for;
    // any full reload in between invalidates it.
    const int generation = m_listGeneration;
    m_loadingMore = true;
    // Swaps the button for a spinner while the page is pending.
    refreshLoadMore();
    const NotificationService service = _service;
    // m_page advances only on success, so after a failure the button reappears and retries the
    // same page number.
    const int next = m_page + 1;
    const std::optional<bool> filter = m_readFilter;
    auto outcome = co_await attempt(service.getNotifications(next, filter));
    if (!guard || generation != m_listGeneration)
        co_return;
    m_loadingMore = false;
    if (outcome) {
        m_page = next;
        m_notifications += *outcome;
        m_hasMore = outcome->size() >= NotificationService::pageSize;
        // Appends in place, so the existing tiles and their selection state stay as they are.
        addTiles(*outcome);
    }
    refreshLoadMore();
}

// On error a snack bar is shown, but only if the screen still exists. On success the list reloads
// from page one, dropping any later pages already loaded, and the unread count is fetched
// separately.
QCoro::Task<void> NotificationCenterScreen::_markRead(QString id)
{
    QPointer<NotificationCenterScreen> guard(this);
    const NotificationService service = _service;
    try {
        co_await service.markRead(id);
    } catch (const std::exception &e) {
        if (guard)
            showSnackBar(this, QStringLiteral("Error: ") + errorText(e), SnackTone::error);
        co_return;
    }
    if (!guard)
        co_return;
    startLoad();
    detach(_updateCount(), QStringLiteral("Unread count: "));
}

QCoro::Task<void> NotificationCenterScreen::_markAllRead()
{
    QPointer<NotificationCenterScreen> guard(this);
    const NotificationService service = _service;
    try {
        co_await service.markAllRead();
    } catch (const std::exception &e) {
        if (guard)
            showSnackBar(this, QStringLiteral("Error: ") + errorText(e), SnackTone::error);
        co_return;
    }
    if (!guard)
        co_return;
    startLoad();
    // The count is set to zero directly instead of being asked of the server.
    if (m_onCount)
        m_onCount(0);
}

// A failed count request is ignored, leaving the shell's count as it was.
QCoro::Task<void> NotificationCenterScreen::_updateCount()
{
    QPointer<NotificationCenterScreen> guard(this);
    const NotificationService service = _service;
    auto outcome = co_await attempt(service.getUnreadCount());
    if (guard && outcome && m_onCount)
        m_onCount(*outcome);
}

QCoro::Task<void> NotificationCenterScreen::_bulkMarkRead()
{
    QPointer<NotificationCenterScreen> guard(this);
    const NotificationService service = _service;
    // The ids are copied first, so selection changes during the awaits do not alter the loop.
    // Requests run one after another.
    const QStringList ids = m_selected;
    for (const QString &id : ids) {
        co_await attempt(service.markRead(id));   // one failure does not stop the rest
        if (!guard)
            co_return;
    }
    // Selection mode ends and the list reloads whether or not any request succeeded.
    m_selectionMode = false;
    m_selected.clear();
    refreshSelection();
    startLoad();
    detach(_updateCount(), QStringLiteral("Unread count: "));
}

QCoro::Task<void> NotificationCenterScreen::_bulkDelete()
{
    QPointer<NotificationCenterScreen> guard(this);
    // The count in the question is taken from the selection when the dialog opens.
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(
        this, QStringLiteral("Delete Notifications"),
        QStringLiteral("Delete %1 notification(s)?").arg(m_selected.size()), QStringLiteral("Delete"));
    if (!guard || !confirmed)
        co_return;
    const NotificationService service = _service;
    // Copied after confirmation, so the deletions cover the selection as it is when the dialog
    // closes.
    const QStringList ids = m_selected;
    for (const QString &id : ids) {
        co_await attempt(service.deleteNotification(id));
        if (!guard)
            co_return;
    }
    m_selectionMode = false;
    m_selected.clear();
    refreshSelection();
    startLoad();
    detach(_updateCount(), QStringLiteral("Unread count: "));
}

// The chips are checked here too, because the call may not come from a chip click. The list always
// reloads, even when the filter is unchanged.
void NotificationCenterScreen::setReadFilter(std::optional<bool> read)
{
    m_readFilter = read;
    const std::optional<bool> values[] = {std::nullopt, false, true};
    for (int i = 0; i < m_chips.size(); ++i)
        m_chips[i]->setChecked(values[i] == read);
    startLoad();
}

// Both entering and leaving selection mode clear the selection, so the bar stays hidden until a
// tile is picked.
void NotificationCenterScreen::toggleSelectionMode()
{
    m_selectionMode = !m_selectionMode;
    m_selected.clear();
    refreshSelection();
}

// Enters selection mode with only the pressed tile selected; a long press while already selecting
// is ignored.
void NotificationCenterScreen::longPress(const QString &id)
{
    if (m_selectionMode)
        return;
    m_selectionMode = true;
    m_selected = {id};
    refreshSelection();
}

// Outside selection mode a tap does nothing here.
void NotificationCenterScreen::tapTile(const QString &id)
{
    if (m_selectionMode)
        setSelected(id, !m_selected.contains(id));
}

// Keeps m_selected free of duplicates, in the order tiles were picked.
void NotificationCenterScreen::setSelected(const QString &id, bool selected)
{
    if (selected && !m_selected.contains(id))
        m_selected.append(id);
    else if (!selected)
        m_selected.removeAll(id);
    refreshSelection();
}

// The selection toggle appears only for a loaded, non-empty list. The mark-all icon is recreated
// on each call so it takes the current primary colour.
void NotificationCenterScreen::refreshHeader()
{
    const bool loaded = !m_load.loading() && !m_load.error();
    m_selectToggle->setVisible(loaded && !m_notifications.isEmpty());
    if (m_selectionMode)
        m_selectToggle->setIconAndTooltip(QStringLiteral("close"), QStringLiteral("Cancel selection"));
    else
        m_selectToggle->setIconAndTooltip(QStringLiteral("checklist"), QStringLiteral("Select multiple"));
    m_markAll->setIcon(icons::icon(QStringLiteral("done_all"), ThemeData::current().primary, 18));
    m_markAll->setVisible(!m_selectionMode);
}

// The bar shows only when at least one tile is selected, e.g. "3 selected". The loop covers only
// the tiles in m_tiles, which is empty between a rebuild and the next buildList.
void NotificationCenterScreen::refreshSelection()
{
    refreshHeader();
    const bool showBar = m_selectionMode && !m_selected.isEmpty();
    if (showBar) {
        const QString text = QString::number(m_selected.size()) + QStringLiteral(" selected");
        m_selectedCount->setText(text);
        m_selectionBar->setAccessibleName(text);
        QColor tint = ThemeData::current().primary;
        tint.setAlphaF(0.08);
        m_selectionBar->setStyleSheet(QStringLiteral("QFrame#SelectionBar { background-color: %1; border-radius: 10px; }")
                                          .arg(tint.name(QColor::HexArgb)));
    }
    m_selectionBar->setVisible(showBar);
    for (NotificationTile *tile : std::as_const(m_tiles)) {
        tile->setSelectionMode(m_selectionMode);
        tile->setSelected(m_selected.contains(tile->notification().id));
    }
}

// Clearing m_rows and m_tiles comes first: the old tiles go away with the old content, and a null
// m_rows makes addTiles and refreshLoadMore do nothing until buildList creates a new layout.
// refreshSelection runs once for the header and again to sync the new tiles.
void NotificationCenterScreen::rebuild()
{
    m_rows = nullptr;
    m_tiles.clear();
    refreshSelection();
    if (m_body->showState(m_load, QStringLiteral("Failed to load notifications"), [this] { startLoad(); }))
        return;
    if (m_notifications.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("notifications_off"), QStringLiteral("No notifications"),
                                          QStringLiteral("You're all caught up!")));
        return;
    }
    m_body->setContent(buildList());
    refreshSelection();
}

// m_rows must be set before addTiles, which otherwise returns at once.
QWidget *NotificationCenterScreen::buildList()
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 24);
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("NotificationList"));
    m_rows = new QVBoxLayout(card);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    addTiles(m_notifications);
    pageLayout->addWidget(card);
    pageLayout->addStretch();
    return screen_layout::scrollPage(page);
}

// Appends the tiles of `list` (a reload shows the first page, "Load more" adds the next) and puts
// the "Load more" row back at the end.
void NotificationCenterScreen::addTiles(const QList<AppNotification> &list)
{
    // There is no list to add to while the body shows a state view or the empty message.
    if (!m_rows)
        return;
    dropLoadMore();
    const bool showAvatars = AppSettings::instance().showAvatars();
    for (const AppNotification &n : list) {
        // A divider goes before every tile except the first. dropLoadMore has already run, so the
        // old "Load more" row and its divider are not counted.
        if (m_rows->count() > 0)
            m_rows->addWidget(screen_layout::divider());
        auto *tile = new NotificationTile(n, showAvatars);
        tile->setSelectionMode(m_selectionMode);
        tile->setSelected(m_selected.contains(n.id));
        const QString id = n.id;
        connect(tile, &NotificationTile::clicked, this, [this, id] { tapTile(id); });
        connect(tile, &NotificationTile::longPressed, this, [this, id] { longPress(id); });
        connect(tile, &NotificationTile::checkToggled, this, [this, id](bool on) { setSelected(id, on); });
        connect(tile, &NotificationTile::markReadRequested, this,
                [this, id] { detach(_markRead(id), QStringLiteral("Mark read: ")); });
        m_rows->addWidget(tile);
        m_tiles.insert(id, tile);
    }
    refreshLoadMore();
}

// Takes the "Load more" row out; deleted from the event loop, since its button may be the one that
// is clicking.
void NotificationCenterScreen::dropLoadMore()
{
    // Each QPointer is nulled even if its widget already went away with old content, since a
    // QPointer reads null after deletion.
    for (QPointer<QWidget> *w : {&m_loadMoreRow, &m_loadMoreDivider}) {
        if (*w) {
            (*w)->hide();
            m_rows->removeWidget(*w);
            (*w)->deleteLater();
        }
        *w = nullptr;
    }
}

// Rebuilt from scratch on every call: nothing when there are no more pages, a spinner while a page
// is pending, otherwise the button.
void NotificationCenterScreen::refreshLoadMore()
{
    if (!m_rows)
        return;
    dropLoadMore();
    if (!m_hasMore)
        return;
    m_loadMoreDivider = screen_layout::divider();
    m_rows->addWidget(m_loadMoreDivider);
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("LoadMoreRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 8);
    if (m_loadingMore) {
        auto *spinner = new AdaptiveProgressIndicator;
        spinner->setAccessibleName(QStringLiteral("Loading more notifications"));
        layout->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        auto *more = new QPushButton(QStringLiteral("Load more"));
        more->setProperty("variant", QStringLiteral("text"));
        more->setAccessibleName(QStringLiteral("Load more"));
        more->setCursor(Qt::PointingHandCursor);
        connect(more, &QPushButton::clicked, this, [this] { detach(_loadMore(), QStringLiteral("Load more: ")); });
        layout->addWidget(more, 0, Qt::AlignCenter);
    }
    m_loadMoreRow = row;
    m_rows->addWidget(row);
}
