#pragma once

#include <QComboBox>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "models/Project.h"
#include "services/ProjectService.h"

// The project box of the issue list and the board: the organization's projects, the one shown, and
// the read that fills them. The screen places, names and sizes the box and decides what a load or a
// pick leads to; a user's pick is only reported, the screen confirms it with select().
class ProjectChooser : public QComboBox
{
    Q_OBJECT
public:
    explicit ProjectChooser(ProjectService service, QWidget *parent = nullptr);

    void setOrganizationId(const QString &organizationId) { m_service.organizationId = organizationId; }

    // Reads the projects; the first one is selected when none is. Only the latest read is answered,
    // with loaded() or failed().
    QCoro::Task<void> load();
    // True until the first read is answered; later reads keep what is shown meanwhile.
    bool isLoading() const { return m_loading; }
    const QList<Project> &projects() const { return m_projects; }
    const std::optional<QString> &selected() const { return m_selected; }
    // Shows `projectId` as the selection; emits nothing.
    void select(const QString &projectId);

Q_SIGNALS:
    void loaded();
    void failed(QString error);
    void picked(QString projectId);

private:
    void refresh();

    ProjectService m_service;
    QList<Project> m_projects;
    std::optional<QString> m_selected;
    bool m_loading = true;
    int m_ticket = 0;
};
