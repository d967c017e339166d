/*
 * Builds the dashboard page: a header with a refresh button, and a ContentSlot body that shows
 * either a loading state or the loaded page. _loadData starts the analytics request and the
 * projects request together. It stores both results and calls rebuild, dropping any answer that a
 * newer load has overtaken. rebuild regenerates the whole body from m_loading, m_figures and
 * m_projects; palette changes also trigger it. Project cards and the empty card hand off to
 * Navigator pages.
 */
#include "screens/DashboardScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/CardGridLayout.h"
#include "widgets/ClickableCard.h"
#include "widgets/ContentSlot.h"
#include "widgets/ElidedLabel.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/ScreenLayout.h"
#include "widgets/TintedTile.h"

using namespace screen_layout;

namespace {
constexpr QRgb kActiveGreen = 0xFF10B981;

// Describes one figure card: its caption, the dashboard keys its value is read from, its icon
// name, and its tint.
struct StatCard
{
    const char *label;
    const char *key;
    const char *fallbackKey;   // nullptr: the value is the number of projects
    const char *icon;
    QRgb color;
};

// In this order, left to right.
constexpr StatCard kStatCards[] = {
    {"Projects", nullptr, nullptr, "folder_open", 0xFF3B82F6},
    {"Total Issues", "total_issues", "issue_count", "check_circle_outline", 0xFFF59E0B},
    {"Open Issues", "open_issues", "open_issue_count", "error_outline", 0xFFEF4444},
    {"Members", "member_count", "total_members", "people_outline", 0xFF10B981},
};

// A failed request shows as missing figures or no projects; the reason goes to the debug log only.
QCoro::Task<Json> figuresOrEmpty(AnalyticsService service)
{
    // A failure is absorbed here, so one failed request never stops the other one or the load.
    try {
        Json figures = co_await service.getOrgDashboard();
        co_return figures;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Dashboard figures error: ") + errorText(e));
    }
    // An empty object gives the figure lookups no keys to find.
    co_return Json::object();
}

QCoro::Task<QList<Project>> projectsOrEmpty(ProjectService service)
{
    try {
        QList<Project> projects = co_await service.getProjects();
        co_return projects;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Dashboard projects error: ") + errorText(e));
    }
    co_return QList<Project>();
}

// Stacks an icon tile, the value in bold, and the caption. The caption also names the card for
// accessibility.
QWidget *statCard(const StatCard &def, const QString &value)
{
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("StatCard"));
    card->setAccessibleName(QString::fromLatin1(def.label));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    column->addWidget(TintedTile::icon(QString::fromLatin1(def.icon), QColor(def.color), 40, 10));
    column->addSpacing(16);
    auto *valueLabel = styledLabel(value, "headlineMedium");
    valueLabel->setObjectName(QStringLiteral("StatValue"));
    valueLabel->setStyleSheet(QStringLiteral("font-weight: 700;"));
    column->addWidget(valueLabel);
    column->addSpacing(2);
    column->addWidget(styledLabel(QString::fromLatin1(def.label), "bodyMedium"));
    return card;
}
} // namespace

// Both services are built for the same organization, and each gets its own AuthService for the API
// base URL.
DashboardScreen::DashboardScreen(QString organizationId, QString organizationName, QWidget *parent)
    : QWidget(parent),
      m_organizationId(organizationId),
      m_organizationName(std::move(organizationName)),
      _analyticsService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId),
      _projectService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("DashboardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { detach(_loadData(), QStringLiteral("Dashboard error: ")); });
    m_header = new AdaptivePageHeader(QStringLiteral("Dashboard"), m_organizationName, {refresh});
    outer->addWidget(m_header);
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    // The first rebuild runs while m_loading is still true, so the body shows the loading state
    // until the first load ends.
    rebuild();
    detach(_loadData(), QStringLiteral("Dashboard error: "));
}

int DashboardScreen::columnCount(int availableWidth)
{
    return CardGridLayout::columnsFor(availableWidth, kColumnWidth, kMaxColumns);
}

QString DashboardScreen::statusPillText(const QString &status)
{
    // For example, "active" becomes "Active", "" stays "", and "on hold" becomes "On hold".
    return status.isEmpty() ? status : status.left(1).toUpper() + status.mid(1);
}

void DashboardScreen::setOrganizationId(QString organizationId)
{
    // The same id triggers no reload.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    // The services are retargeted before the load starts, so both requests go to the new
    // organization.
    _analyticsService.organizationId = organizationId;
    _projectService.organizationId = organizationId;
    detach(_loadData(), QStringLiteral("Dashboard error: "));
}

void DashboardScreen::setOrganizationName(QString organizationName)
{
    m_organizationName = std::move(organizationName);
    m_header->setSubtitle(m_organizationName);
}

void DashboardScreen::changeEvent(QEvent *event)
{
    // Queued so the rebuild runs from the event loop after this event is handled, not while the
    // widgets are still taking the palette change.
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &DashboardScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> DashboardScreen::_loadData()
{
    QPointer<DashboardScreen> guard(this);
    // Only the latest load is shown: an older answer may belong to the previous organization.
    const int generation = ++m_generation;
    // Rebuilding with m_loading set swaps the body for the loading state at once.
    m_loading = true;
    rebuild();
    // Both requests are under way before either is awaited.
    QCoro::Task<Json> figuresTask = figuresOrEmpty(_analyticsService);
    QCoro::Task<QList<Project>> projectsTask = projectsOrEmpty(_projectService);
    Json figures = co_await std::move(figuresTask);
    // The screen may have been destroyed while the first request was awaited.
    if (!guard)
        co_return;
    QList<Project> projects = co_await std::move(projectsTask);
    // The generation is checked only after both answers are in; this is the last point at which
    // the state changes.
    if (!guard || generation != m_generation)
        co_return;
    m_figures = std::move(figures);
    m_projects = std::move(projects);
    m_loading = false;
    rebuild();
}

QCoro::Task<void> DashboardScreen::_createProject()
{
    QPointer<DashboardScreen> guard(this);
    // Without a Navigator above this widget, nothing opens.
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    auto *page = new CreateProjectScreen(m_organizationId);
    const QVariant result = co_await nav->push(page);
    if (!guard)
        co_return;
    // A result that converts to true reloads the figures and projects; any other result leaves
    // them as they are.
    if (result.toBool())
        co_await _loadData();
}

QCoro::Task<void> DashboardScreen::_openProject(Project project)
{
    QPointer<DashboardScreen> guard(this);
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    auto *page = new ProjectOverviewScreen(m_organizationId, project);
    // Nothing is reloaded when the overview closes.
    co_await nav->push(page);
    if (!guard)
        co_return;
}

void DashboardScreen::rebuild()
{
    // Reset first: buildLoaded sets it again only in the non-empty branch, so the loading state or
    // an empty list leaves it nullptr.
    m_grid = nullptr;
    if (m_loading)
        m_body->showLoading();
    else
        m_body->setContent(buildLoaded());
}

QWidget *DashboardScreen::buildLoaded()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("DashboardContent"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 24);
    column->setSpacing(0);

    auto *figures = new QHBoxLayout;
    figures->setSpacing(16);
    // Cards with a key read their value from the figures with a fallback key. The Projects card
    // instead counts the loaded list.
    for (const StatCard &def : kStatCards) {
        const QString value = def.key ? AnalyticsService::figure(m_figures, def.key, def.fallbackKey)
                                       : QString::number(m_projects.size());
        figures->addWidget(statCard(def, value), 1);
    }
    column->addLayout(figures);
    column->addSpacing(32);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(styledLabel(QStringLiteral("Recent Projects"), "titleLarge"));
    // The pill shows the total count, not the number of cards shown. With 12 projects it reads 12
    // while the grid holds 8.
    auto *count = new Pill(QString::number(m_projects.size()), [] {
        const ThemeData &t = ThemeData::current();
        QColor fill = t.primary;
        // A 10% alpha gives the pill a faint fill of the text colour.
        fill.setAlphaF(0.1);
        return std::make_pair(t.primary, fill);
    });
    count->setObjectName(QStringLiteral("ProjectCountPill"));
    heading->addWidget(count);
    heading->addStretch();
    column->addLayout(heading);
    column->addSpacing(16);

    if (m_projects.isEmpty()) {
        column->addWidget(buildEmptyCard());
    } else {
        m_grid = new CardGridLayout(kColumnWidth, kMaxColumns, kCellAspect, kGap);
        // Capped at kMaxProjects: 12 projects give 8 cards, and 3 projects give 3.
        const qsizetype shown = std::min<qsizetype>(m_projects.size(), kMaxProjects);
        for (qsizetype i = 0; i < shown; ++i)
            m_grid->addWidget(buildProjectCard(m_projects.at(i)));
        column->addLayout(m_grid);
    }
    column->addStretch();
    return scrollPage(page);
}

QWidget *DashboardScreen::buildEmptyCard()
{
    const ThemeData &t = ThemeData::current();
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("NoProjectsCard"));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(24, 40, 24, 40);
    column->setSpacing(0);
    column->setAlignment(Qt::AlignCenter);
    auto *icon = new QLabel;
    // The device pixel ratio keeps the 48 px icon sharp on high-density screens.
    icon->setPixmap(icons::pixmap(QStringLiteral("folder_open"), t.bodySmall.color, 48, devicePixelRatioF()));
    icon->setFixedSize(48, 48);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(styledLabel(QStringLiteral("No projects yet"), "titleMedium"), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *create = new QPushButton(QStringLiteral("Create Project"));
    create->setProperty("variant", QStringLiteral("filled"));
    create->setAccessibleName(QStringLiteral("Create Project"));
    create->setIcon(icons::icon(QStringLiteral("add"), t.onPrimary, 18));
    create->setCursor(Qt::PointingHandCursor);
    // Creating a project goes through _createProject, so a confirmed creation reloads the
    // dashboard.
    connect(create, &QPushButton::clicked, this, [this] { detach(_createProject(), QStringLiteral("Create project error: ")); });
    column->addWidget(create, 0, Qt::AlignHCenter);
    return card;
}

QWidget *DashboardScreen::buildProjectCard(const Project &project)
{
    auto *card = new ClickableCard;
    card->setObjectName(QStringLiteral("DashboardProjectCard"));
    card->setAccessibleName(project.name);
    connect(card, &ClickableCard::clicked, this,
            [this, project] { detach(_openProject(project), QStringLiteral("Open project error: ")); });
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 12);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(TintedTile::letter(TintedTile::initialOf(project.name), std::nullopt, 28, 7));
    auto *name = new ElidedLabel(project.name);
    name->setProperty("textStyle", QStringLiteral("titleMedium"));
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    top->addWidget(name, 1);
    // Only an exact "active" status gets the green pill; every other status uses the theme's muted
    // colours.
    const bool active = project.status == QLatin1String("active");
    auto *pill = new Pill(statusPillText(project.status), [active] {
        const ThemeData &t = ThemeData::current();
        if (active) {
            QColor fill(kActiveGreen);
            fill.setAlphaF(0.1);
            return std::make_pair(QColor(kActiveGreen), fill);
        }
        return std::make_pair(t.onSurfaceVariant, t.surfaceContainerHighest);
    });
    pill->setObjectName(QStringLiteral("StatusPill"));
    top->addWidget(pill);
    column->addLayout(top);

    column->addSpacing(8);
    // Without a description, a stretch takes its place, which keeps the creator line at the bottom
    // of the card.
    if (!project.description.isEmpty()) {
        auto *description = new ElidedLabel(project.description, 2);
        description->setProperty("textStyle", QStringLiteral("bodyMedium"));
        description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(description, 1);
    } else {
        column->addStretch(1);
    }
    column->addSpacing(6);
    auto *creator = new ElidedLabel(project.createdByName);
    creator->setProperty("textStyle", QStringLiteral("bodySmall"));
    column->addWidget(creator);
    return card;
}
