/*
 * Shows one organization's projects. The constructor builds a header with a New Project button and
 * a ContentSlot body, then starts _loadProjects. Each load takes a ticket from m_load, stores the
 * fetched list in m_projects and calls rebuild. rebuild chooses between the load-state view, an
 * empty state and a CardGridLayout of cards made by _buildProjectCard. Cards, the New button and
 * the empty state's button push an overview or creation page through Navigator and reload when
 * that page closes with true. setOrganizationId switches both the field and the service before
 * reloading.
 */
#include "screens/projects/ProjectListScreen.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "screens/projects/CreateProjectScreen.h"
#include "screens/projects/ProjectOverviewScreen.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/CardGridLayout.h"
#include "widgets/ClickableCard.h"
#include "widgets/ContentSlot.h"
#include "widgets/ElidedLabel.h"
#include "widgets/EmptyState.h"
#include "widgets/ScreenLayout.h"
#include "widgets/StatusBadge.h"
#include "widgets/TintedTile.h"

ProjectListScreen::ProjectListScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("ProjectListScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);
    m_newButton = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New Project"),
                                           [this] { detach(_createProject(), QStringLiteral("Create project error: ")); });
    m_newButton->setPrimary(true);
    outer->addWidget(new AdaptivePageHeader(QStringLiteral("Projects"), QString(), {m_newButton}));
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    rebuild();
    detach(_loadProjects(), QStringLiteral("Load projects error: "));
}

int ProjectListScreen::columnCount(int availableWidth)
{
    // Uses the same kColumnWidth and kMaxColumns that rebuild passes to CardGridLayout.
    return CardGridLayout::columnsFor(availableWidth, kColumnWidth, kMaxColumns);
}

void ProjectListScreen::setOrganizationId(QString organizationId)
{
    // Handing over the current organization again starts no reload.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _service.organizationId = organizationId;
    detach(_loadProjects(), QStringLiteral("Load projects error: "));
}

void ProjectListScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &ProjectListScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> ProjectListScreen::_loadProjects()
{
    QPointer<ProjectListScreen> guard(this);
    // Only the latest load may change the screen: an answer for an earlier organization is dropped.
    const int ticket = m_load.begin();
    // The body is redrawn at once for the state begin has just set.
    rebuild();
    // A local copy of the service is used for the awaited call, so a later setOrganizationId does
    // not change a request that is already running.
    const ProjectService service = _service;
    auto outcome = co_await attempt(service.getProjects());
    // A destroyed screen also ends the call here, with nothing touched.
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // On failure m_projects keeps the previous list, and only the error is passed to m_load.
    if (outcome)
        m_projects = *outcome;
    m_load.finish(ticket, outcome.error);
    rebuild();
}

QCoro::Task<void> ProjectListScreen::_createProject()
{
    QPointer<ProjectListScreen> guard(this);
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    // The creation page is built for the organization that is current when the button is pressed.
    auto *page = new CreateProjectScreen(m_organizationId);
    const QVariant result = co_await nav->push(page);
    if (!guard)
        co_return;
    // Any result other than true, including going back without one, leaves the list as it is.
    if (result.toBool())
        co_await _loadProjects();
}

QCoro::Task<void> ProjectListScreen::_openProject(Project project)
{
    QPointer<ProjectListScreen> guard(this);
    Navigator *nav = Navigator::of(this);
    if (!nav)
        co_return;
    auto *page = new ProjectOverviewScreen(m_organizationId, project);
    const QVariant result = co_await nav->push(page);
    if (!guard)
        co_return;
    // An archived project closes its overview with true, which reloads the list; after an edit
    // alone the overview closes without true, so the list stays as it is.
    if (result.toBool())
        co_await _loadProjects();
}

QWidget *ProjectListScreen::_buildProjectCard(const Project &project)
{
    auto *card = new ClickableCard;
    card->setObjectName(QStringLiteral("ProjectCard"));
    card->setAccessibleName(project.name);
    connect(card, &ClickableCard::clicked, this,
            [this, project] { detach(_openProject(project), QStringLiteral("Open project error: ")); });
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 14);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(TintedTile::letter(TintedTile::initialOf(project.name), std::nullopt, 32, 8));
    auto *name = new ElidedLabel(project.name);
    name->setObjectName(QStringLiteral("ProjectCardName"));
    name->setProperty("textStyle", QStringLiteral("titleMedium"));
    name->setStyleSheet(QStringLiteral("font-weight: 700;"));
    top->addWidget(name, 1);
    top->addWidget(StatusBadge::projectStatus(project.status));
    column->addLayout(top);

    if (!project.description.isEmpty()) {
        column->addSpacing(10);
        auto *description = new ElidedLabel(project.description, 2);
        description->setProperty("textStyle", QStringLiteral("bodyMedium"));
        column->addWidget(description);
    }
    // The stretch keeps the creator line at the bottom of the card, whether or not there is a
    // description.
    column->addStretch(1);

    auto *creator = new ElidedLabel(project.createdByName);
    creator->setProperty("textStyle", QStringLiteral("bodySmall"));
    column->addWidget(creator);
    return card;
}

void ProjectListScreen::rebuild()
{
    // m_grid is cleared first, so grid() returns nullptr in every state except the loaded grid.
    m_grid = nullptr;
    // When showState reports that it has filled the body, nothing else is built, and its retry
    // action starts a new load.
    if (m_body->showState(m_load, QStringLiteral("Failed to load projects"),
                          [this] { detach(_loadProjects(), QStringLiteral("Load projects error: ")); }))
        return;
    if (m_projects.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("folder_open"), QStringLiteral("No projects yet"),
                                          QStringLiteral("Create your first project to get started"),
                                          QStringLiteral("Create Project"),
                                          [this] { detach(_createProject(), QStringLiteral("Create project error: ")); }));
        return;
    }
    auto *gridHost = new QWidget;
    gridHost->setObjectName(QStringLiteral("ProjectGrid"));
    auto *layout = new QVBoxLayout(gridHost);
    layout->setContentsMargins(0, 0, 0, 24);
    m_grid = new CardGridLayout(kColumnWidth, kMaxColumns, kCardAspect, kGap);
    // std::as_const keeps the loop from detaching the shared QList.
    for (const Project &project : std::as_const(m_projects))
        m_grid->addWidget(_buildProjectCard(project));
    layout->addLayout(m_grid);
    layout->addStretch();
    m_body->setContent(screen_layout::scrollPage(gridHost));
}
