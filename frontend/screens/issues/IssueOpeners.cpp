/*
 * Holds one detail opener and one creation opener in function-local statics, which the setters
 * replace. openDetail and openCreate forward to whichever opener is registered when they are
 * called, and resolve to false at once when it is empty.
 */
#include "screens/issues/IssueOpeners.h"

namespace issue_openers {
namespace {
DetailOpener &detailOpener()
{
    static DetailOpener opener;
    return opener;
}
CreateOpener &createOpener()
{
    static CreateOpener opener;
    return opener;
}
} // namespace

void setDetailOpener(DetailOpener opener)
{
    detailOpener() = std::move(opener);
}

void setCreateOpener(CreateOpener opener)
{
    createOpener() = std::move(opener);
}

QCoro::Task<bool> openDetail(QWidget *context, QString issueId, QString organizationId, QString projectId)
{
    const DetailOpener opener = detailOpener();   // a copy: registration may change while it is open
    if (!opener)
        co_return false;
    co_return co_await opener(context, issueId, organizationId, projectId);
}

QCoro::Task<bool> openCreate(QWidget *context, QString organizationId, QString projectId)
{
    // Copied for the same reason as the detail opener, so the awaited call keeps its own function
    // alive even if a new one is registered meanwhile.
    const CreateOpener opener = createOpener();
    if (!opener)
        co_return false;
    co_return co_await opener(context, organizationId, projectId);
}

} // namespace issue_openers
