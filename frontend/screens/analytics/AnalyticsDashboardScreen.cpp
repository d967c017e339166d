/*
 * Builds the Analytics screen: a header with 7/14/30-day segments and a refresh button, then a
 * ContentSlot body that shows either a loading state or a scroll page with three sections.
 * _loadData copies the service settings, starts the organization, personal and team requests
 * together, and passes each through orEmpty, so a failed request becomes an empty object. A load
 * stores its figures only if it is still the newest, which m_generation tracks. rebuild redraws
 * the body from the stored figures whenever the loading state, the data or the palette changes.
 * Changing the organization or the days starts a new load.
 */
#include "screens/analytics/AnalyticsDashboardScreen.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "widgets/ContentSlot.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"
#include "widgets/TintedTile.h"

using namespace screen_layout;

namespace {
// One metric card: its label, the key and fallback key handed to AnalyticsService::figure, the
// icon name and the tint.
struct Metric
{
    const char *label;
    const char *key;
    const char *fallbackKey;
    const char *icon;
    QRgb color;
};

// Each row becomes one card in the Organization Overview, in this order.
constexpr Metric kOrganizationMetrics[] = {
    {"Total Projects", "project_count", "total_projects", "folder", 0xFF2196F3},
    {"Total Issues", "issue_count", "total_issues", "bug_report", 0xFFFF9800},
    {"Open Issues", "open_issues", "open_issue_count", "error_outline", 0xFFF44336},
    {"Resolved Issues", "resolved_issues", "done_issues", "check_circle_outline", 0xFF4CAF50},
    {"Members", "member_count", "total_members", "people", 0xFF9C27B0},
};

constexpr Metric kPersonalMetrics[] = {
    {"My Issues", "total_issues", "assigned_issues", "assignment", 0xFF2196F3},
    {"Completed", "completed_issues", "done_issues", "task_alt", 0xFF4CAF50},
    {"In Progress", "in_progress_issues", "in_progress", "pending", 0xFFFF9800},
    {"Comments", "total_comments", "comment_count", "comment", 0xFF009688},
};

// The tint of every card in the plain-figure team block (branch 3 of buildTeamBlock).
constexpr QRgb kTeamMetricColor = 0xFF3F51B5;
// updateSegments pairs kDays[i] with m_segments[i], so the buttons are created in this order and
// the two must stay the same length; the default m_days of 7 selects the first.
constexpr int kDays[] = {7, 14, 30};

// A request that fails for whatever reason shows as an empty figure set.
QCoro::Task<Json> orEmpty(QCoro::Task<Json> request, QString what)
{
    // Only exceptions derived from std::exception are caught and logged with the `what` prefix;
    // any other kind still propagates out of the await.
    try {
        Json figures = co_await std::move(request);
        co_return figures;
    } catch (const std::exception &e) {
        debugLog(what + errorText(e));
    }
    // With an empty object, metricBlock shows whatever figure() returns for absent keys, and
    // buildTeamBlock takes its "nothing at all" branch.
    co_return Json::object();
}

// The fixed kCardWidth makes every card the same width, so FlowLayout wraps them into even
// columns; the label doubles as the card's accessible name.
QWidget *metricCard(const QString &label, const QString &value, const QString &iconName, QRgb color)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("MetricCard"));
    card->setAccessibleName(label);
    card->setFixedWidth(AnalyticsDashboardScreen::kCardWidth);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    column->addWidget(TintedTile::icon(iconName, QColor(color), 36, 9));
    column->addSpacing(12);
    auto *valueLabel = styledLabel(value, "headlineMedium");
    valueLabel->setObjectName(QStringLiteral("MetricValue"));
    valueLabel->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(valueLabel);
    column->addSpacing(2);
    auto *name = styledLabel(label, "bodyMedium");
    name->setObjectName(QStringLiteral("MetricLabel"));
    column->addWidget(name);
    return card;
}

// One card per Metric in [begin, end), kept in table order, in a wrapping layout with 16 px
// spacing.
QWidget *metricBlock(const Metric *begin, const Metric *end, const Json &figures)
{
    auto *block = new QWidget;
    auto *flow = new FlowLayout(16, block);
    for (const Metric *m = begin; m != end; ++m)
        flow->addWidget(metricCard(QString::fromLatin1(m->label), AnalyticsService::figure(figures, m->key, m->fallbackKey),
                                   QString::fromLatin1(m->icon), m->color));
    return block;
}
} // namespace

// Builds the header, then the body. It selects the starting segment and shows the loading state,
// because m_loading starts true. Then it starts the first load.
AnalyticsDashboardScreen::AnalyticsDashboardScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("AnalyticsDashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(styledLabel(QStringLiteral("Analytics"), "headlineMedium"));
    header->addStretch();
    auto *segmented = new QHBoxLayout;
    segmented->setSpacing(4);
    for (int value : kDays) {
        auto *segment = new QPushButton(QStringLiteral("%1d").arg(value));
        segment->setAccessibleName(segment->text());
        segment->setCheckable(true);
        // Exclusivity is not left to Qt: clicking a checked segment toggles it off, but setDays
        // then calls updateSegments, which checks it again.
        segment->setAutoExclusive(false);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setMinimumWidth(52);
        connect(segment, &QPushButton::clicked, this, [this, value] { setDays(value); });
        m_segments.append(segment);
        segmented->addWidget(segment);
    }
    header->addLayout(segmented);
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"));
    // Reloads with the current organization and days; nothing else changes.
    connect(refresh, &QToolButton::clicked, this, [this] { detach(_loadData(), QStringLiteral("Analytics error: ")); });
    header->addWidget(refresh);
    outer->addLayout(header);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    // Runs before rebuild so the 7d segment is already filled on first paint.
    updateSegments();
    rebuild();
    detach(_loadData(), QStringLiteral("Analytics error: "));
}

void AnalyticsDashboardScreen::setOrganizationId(QString organizationId)
{
    // An unchanged id returns early and starts no reload.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    // _service must be updated as well, because _loadData copies _service rather than reading
    // m_organizationId.
    _service.organizationId = organizationId;
    detach(_loadData(), QStringLiteral("Analytics error: "));
}

void AnalyticsDashboardScreen::setDays(int days)
{
    m_days = days;
    updateSegments();
    detach(_loadData(), QStringLiteral("Analytics error: "));
}

void AnalyticsDashboardScreen::updateSegments()
{
    // Exactly one segment is selected: the current number of days.
    for (int i = 0; i < m_segments.size(); ++i) {
        QPushButton *segment = m_segments.at(i);
        const bool selected = kDays[i] == m_days;
        segment->setChecked(selected);
        segment->setProperty("variant", selected ? QStringLiteral("filled") : QStringLiteral("neutral"));
        // Unpolish and polish make the style sheet re-read the changed "variant" property; without
        // them the old look stays.
        segment->style()->unpolish(segment);
        segment->style()->polish(segment);
    }
}

void AnalyticsDashboardScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &AnalyticsDashboardScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> AnalyticsDashboardScreen::_loadData()
{
    // The widget can be destroyed during any await; the guard is checked after each one before
    // members are touched.
    QPointer<AnalyticsDashboardScreen> guard(this);
    // Loads started earlier still run to their end, but only the latest one is shown: an older answer
    // (another organization, other days) would be wrong under the current header.
    const int generation = ++m_generation;
    m_loading = true;
    rebuild();
    // Copies are taken so that a later setOrganizationId or setDays cannot change requests already
    // in flight.
    const AnalyticsService service = _service;
    const int days = m_days;
    // All three are under way before any is awaited; the view changes once, after the last.
    QCoro::Task<Json> orgTask = orEmpty(service.getOrgDashboard(), QStringLiteral("Analytics dashboard error: "));
    QCoro::Task<Json> myTask = orEmpty(service.getMyProductivity(), QStringLiteral("Analytics productivity error: "));
    QCoro::Task<Json> teamTask = orEmpty(service.getTeamActivity(days), QStringLiteral("Analytics team error: "));
    // Awaiting in sequence does not delay the other two requests; each one finishes on its own and
    // is only collected here.
    Json org = co_await std::move(orgTask);
    if (!guard)
        co_return;
    Json mine = co_await std::move(myTask);
    if (!guard)
        co_return;
    Json team = co_await std::move(teamTask);
    // Example: setDays(14) then setDays(30) give generations 2 and 3. Generation 2 is dropped
    // whenever it finishes, even if it finishes first, because m_generation is then 3.
    if (!guard || generation != m_generation)
        co_return;
    m_orgFigures = std::move(org);
    m_myFigures = std::move(mine);
    m_teamFigures = std::move(team);
    // This is the only place m_loading is cleared, so a superseded load never ends the loading
    // state early.
    m_loading = false;
    rebuild();
}

void AnalyticsDashboardScreen::rebuild()
{
    // Each call replaces the body's content, so the page is built fresh from the stored figures
    // every time.
    if (m_loading)
        m_body->showLoading();
    else
        m_body->setContent(buildLoaded());
}

// Lays out three titled sections. The team title shows m_days, which matches the shown data
// because only the newest load, started with those days, is ever stored.
QWidget *AnalyticsDashboardScreen::buildLoaded() const
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("AnalyticsContent"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);

    auto title = [column](const QString &text) {
        column->addWidget(styledLabel(text, "titleLarge"));
        column->addSpacing(12);
    };
    title(QStringLiteral("Organization Overview"));
    column->addWidget(metricBlock(std::begin(kOrganizationMetrics), std::end(kOrganizationMetrics), m_orgFigures));
    column->addSpacing(28);
    title(QStringLiteral("My Productivity"));
    column->addWidget(metricBlock(std::begin(kPersonalMetrics), std::end(kPersonalMetrics), m_myFigures));
    column->addSpacing(28);
    title(QStringLiteral("Team Activity (Last %1 days)").arg(m_days));
    column->addWidget(buildTeamBlock());
    column->addStretch();
    return scrollPage(page);
}

QWidget *AnalyticsDashboardScreen::buildTeamBlock() const
{
    const ThemeData &t = ThemeData::current();
    const Json &team = m_teamFigures;

    // 1. Nothing at all.
    if (!team.is_object() || team.empty()) {
        auto *card = new QFrame;
        card->setProperty("card", true);
        card->setObjectName(QStringLiteral("NoTeamDataCard"));
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(24, 32, 24, 32);
        column->setAlignment(Qt::AlignCenter);
        auto *icon = new QLabel;
        // The pixmap is rendered at the widget's device pixel ratio so it stays sharp on
        // high-density screens.
        icon->setPixmap(icons::pixmap(QStringLiteral("group"), t.bodySmall.color, 40, devicePixelRatioF()));
        icon->setFixedSize(40, 40);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addSpacing(8);
        column->addWidget(styledLabel(QStringLiteral("No team activity data available"), "bodyMedium"), 0, Qt::AlignHCenter);
        return card;
    }

    // 2. A member table, from "members" or else "team_members".
    const Json *members = nullptr;
    // The first present, non-null key wins: "members": null falls through to "team_members". A
    // non-array "members" stops the search and then fails the array check below, which sends it to
    // branch 3.
    for (const char *key : {"members", "team_members"}) {
        auto it = team.find(key);
        if (it != team.end() && !it->is_null()) {
            members = &*it;
            break;
        }
    }
    // An empty member array also falls through to branch 3.
    if (members && members->is_array() && !members->empty()) {
        auto *card = new QFrame;
        card->setProperty("card", true);
        card->setObjectName(QStringLiteral("TeamTable"));
        auto *column = new QVBoxLayout(card);
        // The 1 px margin keeps the rows inside the card's border; the heading's 11 px top corners
        // follow the card's rounding.
        column->setContentsMargins(1, 1, 1, 1);
        column->setSpacing(0);
        const QStringList headings = {QStringLiteral("Member"), QStringLiteral("Issues"), QStringLiteral("Completed"),
                                      QStringLiteral("Comments")};
        auto addRow = [column](const QStringList &cells, bool heading) {
            auto *row = new QWidget;
            row->setObjectName(heading ? QStringLiteral("TeamTableHeading") : QStringLiteral("TeamTableRow"));
            if (heading) {
                QColor tint = ThemeData::current().primary;
                tint.setAlphaF(0.08);
                row->setAttribute(Qt::WA_StyledBackground);
                row->setStyleSheet(QStringLiteral("QWidget#TeamTableHeading { background-color: %1; "
                                                  "border-top-left-radius: 11px; border-top-right-radius: 11px; }")
                                       .arg(tint.name(QColor::HexArgb)));
            }
            auto *grid = new QHBoxLayout(row);
            grid->setContentsMargins(16, 10, 16, 10);
            grid->setSpacing(12);
            for (int i = 0; i < cells.size(); ++i) {
                auto *cell = styledLabel(cells.at(i), heading ? "titleSmall" : "bodyMedium");
                if (heading)
                    cell->setStyleSheet(QStringLiteral("font-weight: 600;"));
                else if (i == 0)
                    cell->setProperty("textStyle", QStringLiteral("bodyLarge"));
                // The member-name column gets stretch 2 and each number column stretch 1.
                grid->addWidget(cell, i == 0 ? 2 : 1);
            }
            column->addWidget(row);
        };
        addRow(headings, true);
        // A shared empty object, so an element that is not an object produces a row of absent
        // figures.
        const Json none = Json::object();
        for (const Json &member : *members) {
            // An element that is not an object has none of the figures.
            const Json &m = member.is_object() ? member : none;
            column->addWidget(divider());
            addRow({AnalyticsService::figure(m, "name", "user_name"), AnalyticsService::figure(m, "total_issues", "issue_count"),
                    AnalyticsService::figure(m, "completed", "done"), AnalyticsService::figure(m, "comments", "comment_count")},
                   false);
        }
        return card;
    }

    // 3. One card per plain figure, in the map's order.
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("TeamMetrics"));
    auto *flow = new FlowLayout(16, block);
    // Only number and string values become cards; nested objects and arrays are skipped. Example:
    // "open_issues": 4 becomes a card labelled "open issues" with the value text of 4.
    for (auto it = team.begin(); it != team.end(); ++it) {
        if (!it.value().is_number() && !it.value().is_string())
            continue;
        const QString label = toQString(it.key()).replace(QLatin1Char('_'), QLatin1Char(' '));
        flow->addWidget(metricCard(label, jsonToText(it.value()), QStringLiteral("analytics"), kTeamMetricColor));
    }
    return block;
}
