/*
 * Declares a widget for one project that keeps the project, a list of activity entries and a
 * loading flag, alongside a project service and an activity service for its coroutine loading,
 * editing and archiving. The three tasks and read accessors for the state, the app bar and the
 * menu are public, so callers can drive and inspect the screen; the private helpers build the
 * content and one row per activity entry.
 */
#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include "models/Activity.h"
#include "models/Project.h"
#include "services/ActivityService.h"
#include "services/ProjectService.h"

class AdaptiveAppBar;
class ContentSlot;
class IconButton;
class QMenu;
class QToolButton;

// One project: name, description, creator, creation date, status and its recent activity. The
// project can be edited in place and archived; archiving closes the page with true.
class ProjectOverviewScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxActivity = 20;
    static constexpr int kMaxWidth = 800;

    // The organization id and the project are taken by value and kept as the screen's own state.
    ProjectOverviewScreen(QString organizationId, Project project, QWidget *parent = nullptr);

    QCoro::Task<void> _loadData();
    QCoro::Task<void> _editProject();
    QCoro::Task<void> _archiveProject();
    // Static, so a chip depends only on its icon name and text, not on the screen's state.
    static QWidget *_infoChip(const QString &iconName, const QString &text);

    const Project &project() const { return _project; }
    const QList<ActivityLog> &activity() const { return m_activity; }
    bool isLoading() const { return m_loading; }
    AdaptiveAppBar *appBar() const { return m_appBar; }
    QMenu *menu() const { return m_menu; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildContent() const;
    QWidget *buildActivityRow(const ActivityLog &entry) const;

    QString m_organizationId;
    Project _project;
    ProjectService _projectService;
    ActivityService _activityService;
    QList<ActivityLog> m_activity;
    // Starts true, so isLoading reports true from construction until something clears it.
    bool m_loading = true;

    AdaptiveAppBar *m_appBar;
    IconButton *m_editButton;
    QToolButton *m_menuButton;
    QMenu *m_menu;
    ContentSlot *m_body;
};
