/*
 * Fills a combo box with the organization's projects and keeps the chosen id apart from the box's
 * index. load() reads asynchronously and drops answers that are superseded or that arrive after
 * the widget is gone. refresh() rebuilds the items with signals blocked, so only a user's
 * activation emits picked.
 */
#include "screens/issues/ProjectChooser.h"

#include <QPointer>
#include <QSignalBlocker>

#include "config/AppTheme.h"
#include "core/LoadState.h"
#include "widgets/Icons.h"

ProjectChooser::ProjectChooser(ProjectService service, QWidget *parent)
    : QComboBox(parent)
    , m_service(std::move(service))
{
    // activated fires only on user interaction, so programmatic index changes never emit picked.
    // The project id is taken from the item data.
    connect(this, &QComboBox::activated, this, [this](int i) { Q_EMIT picked(itemData(i).toString()); });
}

QCoro::Task<void> ProjectChooser::load()
{
    QPointer<ProjectChooser> guard(this);
    // With loads 1 and 2 in flight, if load 1 answers last its ticket 1 no longer equals m_ticket
    // 2, and it is dropped.
    const int ticket = ++m_ticket;
    const ProjectService service = m_service;
    auto outcome = co_await attempt(service.getProjects());
    if (!guard || ticket != m_ticket)
        co_return;
    m_loading = false;
    if (!outcome) {
        Q_EMIT failed(outcome.error);
        co_return;
    }
    m_projects = *outcome;
    // A selection that is already set is kept even when that project is missing from the new list.
    // refresh then shows no current item.
    if (!m_selected && !m_projects.isEmpty())
        m_selected = m_projects.first().id;
    refresh();
    Q_EMIT loaded();
}

void ProjectChooser::select(const QString &projectId)
{
    m_selected = projectId;
    refresh();
}

void ProjectChooser::refresh()
{
    const QSignalBlocker block(this);
    clear();
    const QIcon folder = icons::icon(QStringLiteral("folder"), ThemeData::current().onSurfaceVariant, 16);
    for (const Project &p : std::as_const(m_projects))
        addItem(folder, p.name, p.id);
    // findData gives -1 for an id that is not listed, which leaves the box with no current item.
    setCurrentIndex(m_selected ? findData(*m_selected) : -1);
}
