#pragma once

#include "api/Context.h"

namespace vs::api {

// SELECT heads whose rows the *Json readers below expect; callers append WHERE/ORDER clauses.
extern const std::string kOrganizationSelect;
extern const std::string kMemberSelect;
extern const std::string kRoleSelect;
extern const std::string kProjectSelect;
extern const std::string kIssueSelect;
extern const std::string kLabelSelect;
extern const std::string kCommentSelect;
extern const std::string kSubtaskSelect;
extern const std::string kAttachmentSelect;
extern const std::string kNotificationSelect;
extern const std::string kActivitySelect;

Json organizationJson(const std::string &base, const store::Row &row);
Json memberJson(const store::Row &row);
Json roleJson(const store::Row &row);
Json projectJson(const store::Row &row);
Json labelJson(const store::Row &row);
Json commentJson(const std::string &base, const store::Row &row);
Json subtaskJson(const store::Row &row);
Json attachmentJson(const std::string &base, const store::Row &row);
Json notificationJson(const store::Row &row);
Json activityJson(const store::Row &row);
// Issues with their labels (one extra query for the whole list).
Json issuesJson(Context &ctx, const std::vector<store::Row> &rows);
// Issue rows of kIssueSelect with their labels' rows: kIssueLabelSelect, then a WHERE on
// `il.issue_id`, then kIssueLabelOrder.
Json issuesJson(const std::vector<store::Row> &rows, const std::vector<store::Row> &labelRows);
extern const std::string kIssueLabelSelect;
extern const std::string kIssueLabelOrder;

Json profileJson(Context &ctx, const std::string &base, const std::string &userId);
Json organizationById(Context &ctx, const std::string &base, const std::string &id);
Json memberById(Context &ctx, const std::string &id);
Json roleById(Context &ctx, const std::string &id);
Json projectById(Context &ctx, const std::string &id);
Json issueById(Context &ctx, const std::string &id);
Json commentById(Context &ctx, const std::string &base, const std::string &id);
Json subtaskById(Context &ctx, const std::string &id);
Json attachmentById(Context &ctx, const std::string &base, const std::string &id);
Json notificationById(Context &ctx, const std::string &id);

// Records reached by their own id, after the checks every such endpoint makes: 404 when unknown (or
// in another workspace than the one the request names), 403 without membership or permission.
// A handler that writes loads with the overload that takes its transaction, after opening it: the
// record and the member's rights are then read under the lock the writes hold, so a record deleted
// meanwhile is a 404, never a failed write or an event about something gone.
struct ProjectRef {
    std::string id;
    std::string organizationId;
    std::string name;
    Membership member;
};
ProjectRef loadProject(Context &ctx, const http::Request &req, const User &user, const std::string &projectId,
                       std::string_view permission);
// loadProject's checks on the project read by authStatement(req, projectId), whose rows these are.
ProjectRef projectFromAuth(Context &ctx, const http::Request &req, const User &user,
                           const std::vector<store::Row> &authRows, std::string_view permission);
ProjectRef loadProject(Context &ctx, Tx &tx, const http::Request &req, const User &user, const std::string &projectId,
                       std::string_view permission);

struct IssueRef {
    std::string id;
    std::string projectId;
    std::string organizationId;
    std::string title;
    std::string status;
    std::string priority;
    std::optional<std::string> assignedTo;
    std::string createdBy;
    Membership member;
};
IssueRef loadIssue(Context &ctx, const http::Request &req, const User &user, const std::string &issueId,
                   std::string_view permission);
IssueRef loadIssue(Context &ctx, Tx &tx, const http::Request &req, const User &user, const std::string &issueId,
                   std::string_view permission);

// The status a kanban column stands for: "Todo" is "todo"; any other name lower-cased, spaces as "_".
std::string columnStatus(const std::string &name);

}  // namespace vs::api
