/*
 * Builds the activity feed: a header with a refresh button over a content slot that shows the load
 * state, an empty message, or a scrolling card with one row per entry. Every load goes through
 * _loadActivity, which takes a ticket from m_load, awaits a copy of the service and applies the
 * answer only while that ticket is still current. Each state change ends in rebuild, which
 * recreates the whole body from m_load and m_entries. Rows take their icon and tint from the first
 * table keyword the action contains, and their time from _formatTimestamp. Settings and palette
 * changes also rebuild.
 */
#include "screens/notifications/ActivityFeedScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimeZone>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/IconButton.h"
#include "widgets/ScreenLayout.h"
#include "widgets/TintedTile.h"

namespace {
// One row of the keyword table: the substring to look for, the icon name and the tile colour used
// when it matches.
struct ActionStyle
{
    const char *keyword;
    const char *icon;
    QRgb color;
};

// Tested in this order; the first keyword the action contains wins.
constexpr ActionStyle kActionStyles[] = {
    {"create", "add_circle_outline", 0xFF4CAF50},
    {"update", "edit", 0xFF2196F3},
    {"delete", "delete", 0xFFF44336},
    {"assign", "person_add", 0xFF9C27B0},
    {"move", "swap_horiz", 0xFF9E9E9E},
    {"comment", "comment", 0xFF9E9E9E},
};
// The icon and colour used when no keyword in the table matches the action.
constexpr const char *kDefaultIcon = "history";
constexpr QRgb kDefaultColor = 0xFF9E9E9E;
// The colour of every timestamp label; it does not follow the theme.
constexpr QRgb kGrey = 0xFF9E9E9E;

// Linear, case-sensitive search, so "Update" matches nothing and falls back to the defaults, while
// "create_and_assign" matches "create" because that entry comes first. The returned pointer points
// into the static table.
const ActionStyle *styleFor(const QString &action)
{
    for (const ActionStyle &s : kActionStyles)
        if (action.contains(QLatin1String(s.keyword), Qt::CaseSensitive))
            return &s;
    return nullptr;
}

// Tries the form with milliseconds first, then plain ISO. Nullopt means neither parsed, and the
// caller falls back to the raw text.
std::optional<QDateTime> parseIso(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed;
}
} // namespace

// The service is built with the same organization id as m_organizationId; setOrganizationId later
// changes both together. rebuild runs before the first load starts, so the body has content at
// once.
ActivityFeedScreen::ActivityFeedScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("ActivityFeedScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("Activity Feed"));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch();
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { detach(_loadActivity(), QStringLiteral("Activity error: ")); });
    header->addWidget(refresh);
    outer->addLayout(header);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    // The avatars come and go with the interface setting.
    connect(&AppSettings::instance(), &AppSettings::changed, this, &ActivityFeedScreen::rebuild);
    rebuild();
    detach(_loadActivity(), QStringLiteral("Activity error: "));
}

// The same id is a no-op, so a repeated hand-over does not refetch. The service's copy of the id
// is updated before the load, because the load copies _service.
void ActivityFeedScreen::setOrganizationId(QString organizationId)
{
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _service.organizationId = organizationId;
    detach(_loadActivity(), QStringLiteral("Activity error: "));
}

void ActivityFeedScreen::changeEvent(QEvent *event)
{
    // Queued, so rebuild runs from the event loop after this event is handled rather than
    // recreating child widgets inside the change event.
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &ActivityFeedScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> ActivityFeedScreen::_loadActivity()
{
    // The widget can be destroyed while the request is pending. The guard then turns null and the
    // coroutine returns without touching members.
    QPointer<ActivityFeedScreen> guard(this);
    // Only the latest load may change the screen: an answer for an earlier organization is dropped.
    const int ticket = m_load.begin();
    // Rebuilding right after begin lets the body reflect the load that has just started.
    rebuild();
    // The request runs on a copy, so a later change to _service cannot affect this request.
    const ActivityService service = _service;
    auto outcome = co_await attempt(service.getActivityLogs(m_organizationId));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // On failure m_entries keeps its previous contents, and the error goes to m_load.finish.
    if (outcome)
        m_entries = *outcome;
    m_load.finish(ticket, outcome.error);
    rebuild();
}

// Uses whole-unit integer division. For example, 9000 seconds gives 150 minutes and then 2 hours,
// which reads "2h ago". A time in the future gives a negative count and reads "Just now". Text
// that does not parse keeps whatever comes before its first "T", or all of it if there is no "T".
QString ActivityFeedScreen::_formatTimestamp(const QString &text, const QDateTime &now)
{
    const std::optional<QDateTime> parsed = parseIso(text);
    if (!parsed)
        return text.section(QLatin1Char('T'), 0, 0);
    const qint64 seconds = parsed->secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1h ago").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7)
        return QStringLiteral("%1d ago").arg(days);
    // The fields as written: an instant with a zone or offset reads in UTC, one without as given.
    const QDateTime shown = parsed->timeSpec() == Qt::LocalTime ? *parsed : parsed->toUTC();
    const QDate d = shown.date();
    const QTime t = shown.time();
    // Day and month are unpadded, the year is padded to four digits, and the hour and minute to
    // two.
    return QStringLiteral("%1/%2/%3 %4:%5")
        .arg(d.day())
        .arg(d.month())
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// Both this and _actionColor call styleFor, so a row's icon and tint always come from the same
// table entry.
QString ActivityFeedScreen::_actionIcon(const QString &action)
{
    const ActionStyle *s = styleFor(action);
    return QString::fromLatin1(s ? s->icon : kDefaultIcon);
}

QColor ActivityFeedScreen::_actionColor(const QString &action)
{
    const ActionStyle *s = styleFor(action);
    return QColor(s ? s->color : kDefaultColor);
}

// When showState reports that it has handled the current load state, nothing more is built; its
// retry callback starts a fresh load. Each call replaces the body entirely, which is how theme
// colours and the avatar setting get reapplied.
void ActivityFeedScreen::rebuild()
{
    if (m_body->showState(m_load, QStringLiteral("Failed to load activity"),
                          [this] { detach(_loadActivity(), QStringLiteral("Activity error: ")); }))
        return;
    if (m_entries.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("timeline"), QStringLiteral("No activity yet"),
                                          QStringLiteral("Activity will appear here as your team works")));
        return;
    }
    m_body->setContent(buildList());
}

// The avatar setting is read once, so all rows of one build agree.
QWidget *ActivityFeedScreen::buildList() const
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 24);
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("ActivityList"));
    auto *list = new QVBoxLayout(card);
    list->setContentsMargins(0, 6, 0, 6);
    list->setSpacing(0);
    const bool showAvatars = AppSettings::instance().showAvatars();
    for (const ActivityLog &entry : m_entries)
        list->addWidget(buildRow(entry, showAvatars));
    pageLayout->addWidget(card);
    pageLayout->addStretch();
    return screen_layout::scrollPage(page);
}

// Actor, action and entity type are HTML-escaped because the title label renders rich text. A
// missing actor reads as "System".
QWidget *ActivityFeedScreen::buildRow(const ActivityLog &entry, bool showAvatar) const
{
    const ThemeData &t = ThemeData::current();
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("ActivityRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 6, 16, 6);
    layout->setSpacing(14);
    if (showAvatar) {
        auto *avatar = TintedTile::icon(_actionIcon(entry.action), _actionColor(entry.action), 32, 16, 0.15);
        avatar->setObjectName(QStringLiteral("ActivityAvatar"));
        layout->addWidget(avatar);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    const QString actor = entry.actorName.value_or(QStringLiteral("System"));
    auto *title = new QLabel(QStringLiteral("<span style=\"font-weight:600\">%1</span> %2 "
                                            "<span style=\"font-weight:500\">%3</span>")
                                 .arg(actor.toHtmlEscaped(), entry.action.toHtmlEscaped(), entry.entityType.toHtmlEscaped()));
    title->setObjectName(QStringLiteral("ActivityTitle"));
    title->setTextFormat(Qt::RichText);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);   // one line, cut at the card's edge
    title->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(t.onSurface.name(QColor::HexArgb)));
    texts->addWidget(title);
    // The default "now" is taken while the row is built, so relative times only advance when the
    // list is rebuilt.
    auto *time = new QLabel(_formatTimestamp(entry.createdAt));
    time->setObjectName(QStringLiteral("ActivityTime"));
    time->setTextFormat(Qt::PlainText);
    time->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QColor(kGrey).name()));
    texts->addWidget(time);
    layout->addLayout(texts, 1);
    return row;
}
