/*
 * Supplies the two openers that the issue list and the board call through issue_openers: the
 * detail modal and the creation page pushed on the navigator. Each answers true only when the
 * caller should reload. registerIssueScreens installs both.
 */
#include "screens/issues/IssueScreens.h"

#include <QVariant>

#include "core/Navigator.h"
#include "screens/issues/CreateIssueScreen.h"
#include "screens/issues/IssueDetailModal.h"
#include "screens/issues/IssueOpeners.h"

namespace issue_openers {

namespace {

// A dismissal without a change gives no result: nothing to reload.
QCoro::Task<bool> openIssueDetail(QWidget *context, QString issueId, QString organizationId, QString projectId)
{
    const std::optional<bool> changed =
        co_await showIssueDetailModal(context, std::move(issueId), std::move(organizationId), std::move(projectId));
    co_return changed.value_or(false);
}

QCoro::Task<bool> openCreateIssue(QWidget *context, QString organizationId, QString projectId)
{
    // Without a navigator above `context` there is nowhere to push the page, so nothing can have
    // been created.
    Navigator *nav = Navigator::of(context);
    if (!nav)
        co_return false;
    const QVariant created = co_await nav->push(new CreateIssueScreen(std::move(organizationId), std::move(projectId)));
    // An empty or non-boolean result from the pushed screen converts to false, meaning no reload.
    co_return created.toBool();
}

} // namespace

void registerIssueScreens()
{
    setDetailOpener(&openIssueDetail);
    setCreateOpener(&openCreateIssue);
}

} // namespace issue_openers
