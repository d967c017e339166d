#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/ApiService.h"
#include "models/Issue.h"
#include "models/Label.h"

// Issues of a project with their comments, subtasks and attachments, and the organization's labels.
class IssueService : public ApiService
{
public:
    using ApiService::ApiService;

    static constexpr int pageSize = 25;

    // One page of issues (page 1 first). Filters that are not given are not sent. A page of
    // `pageSize` issues means more may follow.
    QCoro::Task<QList<Issue>> getIssues(QString projectId, int page, std::optional<QString> priority = std::nullopt,
                                        std::optional<QString> search = std::nullopt,
                                        std::optional<QString> status = std::nullopt) const;
    QCoro::Task<Issue> getIssue(QString issueId) const;
    // "label_ids" is sent only when `labelIds` is given, in its order.
    QCoro::Task<Issue> createIssue(QString projectId, QString title, QString description, QString priority,
                                   std::optional<QStringList> labelIds = std::nullopt) const;
    // `fields` is sent as the body: one of {"status"}, {"priority"}, {"description"}.
    QCoro::Task<Issue> updateIssue(QString issueId, Json fields) const;
    QCoro::Task<void> deleteIssue(QString issueId) const;
    // `toColumn` is a status value; the issue goes to the top of that column.
    QCoro::Task<void> moveIssue(QString issueId, QString toColumn) const;

    QCoro::Task<QList<IssueComment>> getComments(QString issueId) const;
    QCoro::Task<IssueComment> addComment(QString issueId, QString body) const;
    QCoro::Task<IssueComment> updateComment(QString commentId, QString body) const;
    QCoro::Task<void> deleteComment(QString commentId) const;

    QCoro::Task<QList<Subtask>> getSubtasks(QString issueId) const;
    QCoro::Task<Subtask> createSubtask(QString issueId, QString title) const;
    // `fields` is sent as the body, e.g. {"is_completed": true}.
    QCoro::Task<Subtask> updateSubtask(QString subtaskId, Json fields) const;
    QCoro::Task<void> deleteSubtask(QString subtaskId) const;

    QCoro::Task<QList<Attachment>> getAttachments(QString issueId) const;
    // A multipart upload of the file as the part "file". Only 201 is success; a failure carries the
    // answer's "error" or "message", else "Upload failed". Without a stored token nothing is sent
    // and UnauthorizedException is raised; a 401 answer leaves the stored token alone.
    QCoro::Task<Attachment> uploadAttachment(QString issueId, QString filePath) const;

    // The organization's labels (chosen by the organization header).
    QCoro::Task<QList<Label>> getLabels() const;
};
