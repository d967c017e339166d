#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "core/LoadState.h"
#include <optional>

#include "models/Project.h"
#include "services/ProjectService.h"

class AdaptiveActionButton;
class CardGridLayout;
class ContentSlot;

// The Projects section: the organization's projects as a grid of cards. A card opens the project's
// overview; "New Project" opens the creation page. Pages that close with true reload the list.
class ProjectListScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kColumnWidth = 320;
    static constexpr int kMaxColumns = 4;
    static constexpr qreal kCardAspect = 2.2;
    static constexpr int kGap = 16;

    explicit ProjectListScreen(QString organizationId, QWidget *parent = nullptr);

    // The shell hands over the new current organization: the list reloads for it.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadProjects();
    QCoro::Task<void> _createProject();
    QCoro::Task<void> _openProject(Project project);
    QWidget *_buildProjectCard(const Project &project);

    static int columnCount(int availableWidth);

    bool isLoading() const { return m_load.loading(); }
    const QList<Project> &projects() const { return m_projects; }
    std::optional<QString> error() const { return m_load.error(); }
    // The grid of the loaded state; nullptr in the other states.
    CardGridLayout *grid() const { return m_grid; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();

    QString m_organizationId;
    ProjectService _service;
    QList<Project> m_projects;
    LoadState m_load;

    AdaptiveActionButton *m_newButton;
    ContentSlot *m_body;
    CardGridLayout *m_grid = nullptr;
};
