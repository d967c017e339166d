#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "core/Json.h"
#include "models/Project.h"
#include "services/AnalyticsService.h"
#include "services/ProjectService.h"

class AdaptivePageHeader;
class CardGridLayout;
class ContentSlot;

// The workspace's summary: four figures and a grid of its first projects. A project card opens the
// project's overview; without projects an empty card offers to create the first one.
class DashboardScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 300;
    static constexpr int kMaxColumns = 4;
    static constexpr qreal kCellAspect = 2.4;
    static constexpr int kGap = 16;
    static constexpr int kMaxProjects = 8;

    DashboardScreen(QString organizationId, QString organizationName, QWidget *parent = nullptr);

    // A new current organization reloads everything; a new name alone only changes the header.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    void setOrganizationName(QString organizationName);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadData();
    QCoro::Task<void> _createProject();
    QCoro::Task<void> _openProject(Project project);

    static int columnCount(int availableWidth);
    // The status pill's text: the status with its first character in upper case.
    static QString statusPillText(const QString &status);

    bool isLoading() const { return m_loading; }
    const Json &figures() const { return m_figures; }
    const QList<Project> &projects() const { return m_projects; }
    // The project grid of the loaded state; nullptr otherwise or when there is no project.
    CardGridLayout *grid() const { return m_grid; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildLoaded();
    QWidget *buildProjectCard(const Project &project);
    QWidget *buildEmptyCard();

    QString m_organizationId;
    QString m_organizationName;
    AnalyticsService _analyticsService;
    ProjectService _projectService;
    bool m_loading = true;
    int m_generation = 0;
    Json m_figures = Json::object();
    QList<Project> m_projects;

    AdaptivePageHeader *m_header;
    ContentSlot *m_body;
    CardGridLayout *m_grid = nullptr;
};
