#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>

class QWidget;

// How the issue list and the board open an issue's detail and the creation page. The screens that
// implement those register here at start-up, so the list and the board depend only on this seam.
namespace issue_openers {

// Shows the detail of `issueId` over `context` and resolves when it closes: true when something was
// changed there, however it was closed (close button, a click outside, the dismiss key).
using DetailOpener =
    std::function<QCoro::Task<bool>(QWidget *context, QString issueId, QString organizationId, QString projectId)>;
// Shows the creation page for `projectId` and resolves when it closes: true when an issue was created.
using CreateOpener = std::function<QCoro::Task<bool>(QWidget *context, QString organizationId, QString projectId)>;

void setDetailOpener(DetailOpener opener);
void setCreateOpener(CreateOpener opener);

// Opens through the registered opener; false at once when none is registered.
QCoro::Task<bool> openDetail(QWidget *context, QString issueId, QString organizationId, QString projectId);
QCoro::Task<bool> openCreate(QWidget *context, QString organizationId, QString projectId);

} // namespace issue_openers
