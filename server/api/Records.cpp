/*
 * Turns database rows into the JSON records the API returns. Each k*Select head fixes a column
 * order that the matching *Json reader indexes by position, and the *ById helpers join the two for
 * one id, giving null JSON when no row matches. Issues are built in two steps: the issue rows
 * first, then one query for the labels of all of them, merged by issue id. The load* functions
 * fetch a project or issue, then check the request's workspace and the user's membership with a
 * permission, in that order, before handing back a ProjectRef or IssueRef.
 */
#include "api/Records.h"

#include "util/Util.h"

#include <map>

namespace vs::api {

// organizationJson reads these columns by index 0 to 6, so adding or moving a column here means
// changing the reader to match.
const std::string kOrganizationSelect =
    "SELECT o.id, o.name, o.slug, o.owner_id, o.avatar_file_id, o.created_at, o.updated_at FROM organizations o ";
// The LEFT JOINs keep members whose user_id or role_id matches no row or is NULL; u.name and
// r.name then come back NULL.
const std::string kMemberSelect =
    "SELECT m.id, m.user_id, m.email, u.name, m.role_id, r.name, m.status, m.joined_at, m.created_at FROM members m "
    "LEFT JOIN users u ON u.id = m.user_id LEFT JOIN roles r ON r.id = m.role_id ";
const std::string kRoleSelect = "SELECT r.id, r.name, r.priority, r.permissions, r.created_at FROM roles r ";
const std::string kProjectSelect =
    "SELECT p.id, p.organization_id, p.name, p.description, p.status, p.created_by, u.name, p.created_at, "
    "p.updated_at FROM projects p LEFT JOIN users u ON u.id = p.created_by ";
// users is joined twice under two aliases, ua for the assignee and uc for the creator; the
// assignee join is a LEFT JOIN, so unassigned issues are kept.
const std::string kIssueSelect =
    "SELECT i.id, i.project_id, i.title, i.description, i.status, i.priority, i.position, i.assigned_to, ua.name, "
    "i.created_by, uc.name, i.created_at, i.updated_at FROM issues i "
    "LEFT JOIN users ua ON ua.id = i.assigned_to LEFT JOIN users uc ON uc.id = i.created_by ";
const std::string kLabelSelect = "SELECT l.id, l.name, l.color, l.description, l.created_at FROM labels l ";
// The inner JOIN on users drops any comment whose author_id matches no user row.
const std::string kCommentSelect =
    "SELECT c.id, c.issue_id, c.body, c.author_id, u.name, u.email, u.avatar_file_id, c.created_at, c.updated_at "
    "FROM comments c JOIN users u ON u.id = c.author_id ";
const std::string kSubtaskSelect =
    "SELECT s.id, s.issue_id, s.title, s.is_completed, s.position, s.created_at, s.updated_at FROM subtasks s ";
// The inner JOIN on files drops attachments without a file row; file_id comes last (index 8) and
// is used only to build the URL.
const std::string kAttachmentSelect =
    "SELECT a.id, a.issue_id, f.filename, f.size, f.content_type, a.uploaded_by, u.name, a.created_at, a.file_id "
    "FROM attachments a JOIN files f ON f.id = a.file_id LEFT JOIN users u ON u.id = a.uploaded_by ";
const std::string kNotificationSelect =
    "SELECT n.id, n.notification_type, n.title, n.message, n.read, n.data, n.created_at, n.organization_id "
    "FROM notifications n ";
// The LEFT JOIN keeps entries whose actor is NULL or has no user row; their name and email columns
// then read as NULL.
const std::string kActivitySelect =
    "SELECT a.id, a.actor_id, u.name, u.email, a.action, a.entity_type, a.entity_id, a.metadata, a.created_at, "
    "a.project_id, a.organization_id FROM activity a LEFT JOIN users u ON u.id = a.actor_id ";

namespace {

// Maps a NULL column to JSON null and any other value to its text, for fields the API reports as
// nullable.
Json optText(const store::Row &row, std::size_t i) {
    if (row.isNull(i)) return Json();
    return row.str(i);
}

}  // namespace

Json organizationJson(const std::string &base, const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["name"] = row.str(1);
    j["slug"] = row.str(2);
    j["owner"] = row.str(3);
    // avatar_url is null when the organization has no avatar file; otherwise it is a URL built
    // from the base and the file id.
    j["avatar_url"] = row.isNull(4) ? Json() : Json(fileUrl(base, row.str(4)));
    j["created_at"] = row.str(5);
    j["updated_at"] = row.str(6);
    return j;
}

Json memberJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    // user and role go through optText because they can be NULL, as for a member with no account
    // or no role.
    j["user"] = optText(row, 1);
    j["user_email"] = row.str(2);
    j["user_name"] = row.str(3);
    j["role"] = optText(row, 4);
    j["role_name"] = optText(row, 5);
    j["status"] = row.str(6);
    // A member who has not joined yet (NULL joined_at) reports its created_at here instead, so the
    // field is always a string.
    j["joined_at"] = row.isNull(7) ? row.str(8) : row.str(7);
    return j;
}

Json roleJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["name"] = row.str(1);
    j["priority"] = row.integer(2);
    // Permissions are stored as JSON text; any text that does not parse to an array is reported as
    // an empty list.
    Json perms = parseJsonText(row.str(3));
    j["permissions"] = perms.is_array() ? perms : Json::array();
    j["created_at"] = row.str(4);
    return j;
}

Json projectJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["organization_id"] = row.str(1);
    j["name"] = row.str(2);
    j["description"] = row.str(3);
    j["status"] = row.str(4);
    j["created_by"] = row.str(5);
    j["created_by_name"] = row.str(6);
    j["created_at"] = row.str(7);
    j["updated_at"] = row.str(8);
    return j;
}

Json labelJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["name"] = row.str(1);
    j["color"] = row.str(2);
    j["description"] = row.str(3);
    j["created_at"] = row.str(4);
    return j;
}

Json commentJson(const std::string &base, const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["issue_id"] = row.str(1);
    j["body"] = row.str(2);
    j["author"] = row.str(3);
    j["author_name"] = row.str(4);
    j["author_email"] = row.str(5);
    j["author_avatar_url"] = row.isNull(6) ? Json() : Json(fileUrl(base, row.str(6)));
    j["created_at"] = row.str(7);
    j["updated_at"] = optText(row, 8);
    return j;
}

Json subtaskJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["issue_id"] = row.str(1);
    j["title"] = row.str(2);
    // Stored as an integer flag, so any nonzero value reads as true.
    j["is_completed"] = row.integer(3) != 0;
    j["position"] = row.integer(4);
    j["created_at"] = row.str(5);
    j["updated_at"] = row.str(6);
    return j;
}

Json attachmentJson(const std::string &base, const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["issue_id"] = row.str(1);
    j["filename"] = row.str(2);
    j["file_size"] = row.integer(3);
    j["content_type"] = row.str(4);
    j["uploaded_by"] = row.str(5);
    j["uploaded_by_name"] = row.str(6);
    j["created_at"] = row.str(7);
    // The URL is built from the file id in column 8, not from the attachment id in column 0.
    j["file_url"] = fileUrl(base, row.str(8));
    return j;
}

Json notificationJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["notification_type"] = row.str(1);
    j["title"] = row.str(2);
    j["message"] = row.str(3);
    j["read"] = row.integer(4) != 0;
    Json data = parseJsonText(row.str(5));
    // Stored data that is not a JSON object is reported as {} so clients can always index into it.
    j["data"] = data.is_object() ? data : Json::object();
    j["created_at"] = row.str(6);
    j["organization_id"] = optText(row, 7);
    return j;
}

Json activityJson(const store::Row &row) {
    Json j = Json::object();
    j["id"] = row.str(0);
    j["actor"] = optText(row, 1);
    j["actor_name"] = optText(row, 2);
    j["actor_email"] = optText(row, 3);
    j["action"] = row.str(4);
    j["entity_type"] = row.str(5);
    j["entity_id"] = row.str(6);
    Json meta = parseJsonText(row.str(7));
    j["metadata"] = meta.is_object() ? meta : Json::object();
    j["created_at"] = row.str(8);
    j["project_id"] = optText(row, 9);
    // organization_id is always read as text, while project_id may be NULL for workspace-level
    // activity and goes through optText.
    j["organization_id"] = row.str(10);
    return j;
}

// issue_id comes first so issuesJson can drop it and be left with the five columns of
// kLabelSelect, in the same order labelJson reads.
const std::string kIssueLabelSelect =
    "SELECT il.issue_id, l.id, l.name, l.color, l.description, l.created_at "
    "FROM issue_labels il JOIN labels l ON l.id = il.label_id ";
// Sorting by issue, then position, keeps each issue's labels grouped and in their stored order as
// issuesJson appends them.
const std::string kIssueLabelOrder = "ORDER BY il.issue_id, il.position";

Json issuesJson(Context &ctx, const std::vector<store::Row> &rows) {
    // An empty list returns at once, without querying for labels.
    if (rows.empty()) return Json::array();
    Json ids = Json::array();
    for (const auto &r : rows) ids.push_back(r.str(0));
    // All issue ids travel as one JSON array bound to a single placeholder and expanded by
    // SQLite's json_each, so one query serves any number of issues.
    auto labelRows = ctx.db.query(kIssueLabelSelect + "WHERE il.issue_id IN (SELECT value FROM json_each(?)) " +
                                      kIssueLabelOrder,
                                  dump(ids));
    return issuesJson(rows, labelRows);
}

Json issuesJson(const std::vector<store::Row> &rows, const std::vector<store::Row> &labelRows) {
    // Labels are grouped by issue id; a map entry starts as JSON null and is made an array on
    // first use.
    std::map<std::string, Json> labels;
    for (const auto &lr : labelRows) {
        store::Row label;
        // The copied columns skip index 0 (issue_id), so the row lines up with labelJson's indices
        // 0 to 4.
        label.cols.assign(lr.cols.begin() + 1, lr.cols.end());
        auto &list = labels[lr.str(0)];
        if (list.is_null()) list = Json::array();
        list.push_back(labelJson(label));
    }
    Json out = Json::array();
    for (const auto &row : rows) {
        Json j = Json::object();
        j["id"] = row.str(0);
        j["project_id"] = row.str(1);
        j["title"] = row.str(2);
        j["description"] = row.str(3);
        j["status"] = row.str(4);
        j["priority"] = row.str(5);
        j["position"] = row.integer(6);
        j["assigned_to"] = optText(row, 7);
        // The assignee's name is given only when there is an assignee; an unassigned issue gets
        // null for both fields.
        j["assigned_to_name"] = row.isNull(7) ? Json() : Json(row.str(8));
        j["created_by"] = row.str(9);
        j["created_by_name"] = row.str(10);
        auto it = labels.find(row.str(0));
        // An issue with no label rows gets an empty list rather than null.
        j["labels"] = it == labels.end() ? Json::array() : it->second;
        j["created_at"] = row.str(11);
        j["updated_at"] = row.str(12);
        out.push_back(std::move(j));
    }
    return out;
}

Json profileJson(Context &ctx, const std::string &base, const std::string &userId) {
    auto row = ctx.db.queryOne("SELECT id, name, email, avatar_file_id, created_at, updated_at FROM users WHERE id = ?",
                               userId);
    // Unlike the *ById helpers, which give null JSON for an unknown id, a missing user here is a
    // 404 error.
    if (!row) throw ApiError(404, "User not found");
    Json j = Json::object();
    j["id"] = row->str(0);
    j["name"] = row->str(1);
    j["email"] = row->str(2);
    j["avatar_url"] = row->isNull(3) ? Json() : Json(fileUrl(base, row->str(3)));
    j["created_at"] = row->str(4);
    j["updated_at"] = row->str(5);
    return j;
}

Json organizationById(Context &ctx, const std::string &base, const std::string &id) {
    auto row = ctx.db.queryOne(kOrganizationSelect + "WHERE o.id = ?", id);
    // A missing row yields null JSON, leaving the caller to decide whether that is an error.
    return row ? organizationJson(base, *row) : Json();
}

Json memberById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kMemberSelect + "WHERE m.id = ?", id);
    return row ? memberJson(*row) : Json();
}

Json roleById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kRoleSelect + "WHERE r.id = ?", id);
    return row ? roleJson(*row) : Json();
}

Json projectById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kProjectSelect + "WHERE p.id = ?", id);
    return row ? projectJson(*row) : Json();
}

Json issueById(Context &ctx, const std::string &id) {
    // query is used rather than queryOne so the one row can go through issuesJson and get its
    // labels; no row gives null JSON.
    auto rows = ctx.db.query(kIssueSelect + "WHERE i.id = ?", id);
    auto list = issuesJson(ctx, rows);
    return list.empty() ? Json() : list.front();
}

Json commentById(Context &ctx, const std::string &base, const std::string &id) {
    auto row = ctx.db.queryOne(kCommentSelect + "WHERE c.id = ?", id);
    return row ? commentJson(base, *row) : Json();
}

Json subtaskById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kSubtaskSelect + "WHERE s.id = ?", id);
    return row ? subtaskJson(*row) : Json();
}

Json attachmentById(Context &ctx, const std::string &base, const std::string &id) {
    auto row = ctx.db.queryOne(kAttachmentSelect + "WHERE a.id = ?", id);
    return row ? attachmentJson(base, *row) : Json();
}

Json notificationById(Context &ctx, const std::string &id) {
    auto row = ctx.db.queryOne(kNotificationSelect + "WHERE n.id = ?", id);
    return row ? notificationJson(*row) : Json();
}

namespace {

// The project whose id, workspace and name are the columns of `row` from `at` (none: no row, or NULL).
ProjectRef projectAt(Context &ctx, const http::Request &req, const User &user, const store::Row *row, std::size_t at,
                     std::string_view permission) {
    // A missing row or a NULL id column is a 404. The workspace check comes next with the same
    // message, then membership, so a project in another workspace looks the same as one that does
    // not exist.
    if (!row || row->isNull(at)) throw ApiError(404, "Project not found");
    // Columns at, at+1 and at+2 are read as the id, the organization id and the name.
    ProjectRef ref{row->str(at), row->str(at + 1), row->str(at + 2), {}};
    checkSameOrganization(req, ref.organizationId, "Project not found");
    ref.member = requireMember(ctx, user, ref.organizationId, permission);
    return ref;
}

}  // namespace

ProjectRef projectFromAuth(Context &ctx, const http::Request &req, const User &user,
                           const std::vector<store::Row> &authRows, std::string_view permission) {
    const store::Row *row = authRows.empty() ? nullptr : &authRows.front();
    // The project is taken from the last three columns of the first auth row; a row of 5 columns
    // gives at = 2 and reads columns 2, 3 and 4. No rows pass a null row, which is a 404.
    return projectAt(ctx, req, user, row, row ? row->cols.size() - 3 : 0, permission);
}

ProjectRef loadProject(Context &ctx, const http::Request &req, const User &user, const std::string &projectId,
                       std::string_view permission) {
    auto row = ctx.db.queryOne("SELECT id, organization_id, name FROM projects WHERE id = ?", projectId);
    return projectAt(ctx, req, user, row ? &*row : nullptr, 0, permission);
}

IssueRef loadIssue(Context &ctx, const http::Request &req, const User &user, const std::string &issueId,
                   std::string_view permission) {
    auto row = ctx.db.queryOne("SELECT i.id, i.project_id, p.organization_id, i.title, i.status, i.priority, "
                               "i.assigned_to, i.created_by FROM issues i JOIN projects p ON p.id = i.project_id "
                               "WHERE i.id = ?",
                               issueId);
    if (!row) throw ApiError(404, "Issue not found");
    // assigned_to is read with optStr, so an unassigned issue gets an empty optional.
    IssueRef ref{row->str(0), row->str(1), row->str(2), row->str(3), row->str(4), row->str(5), row->optStr(6),
                 row->str(7), {}};
    checkSameOrganization(req, ref.organizationId, "Issue not found");
    ref.member = requireMember(ctx, user, ref.organizationId, permission);
    return ref;
}

// The Tx argument is unused; taking it makes a caller open its transaction before loading, and the
// reads go through the same ctx.db.
ProjectRef loadProject(Context &ctx, Tx &, const http::Request &req, const User &user, const std::string &projectId,
                       std::string_view permission) {
    return loadProject(ctx, req, user, projectId, permission);
}

IssueRef loadIssue(Context &ctx, Tx &, const http::Request &req, const User &user, const std::string &issueId,
                   std::string_view permission) {
    return loadIssue(ctx, req, user, issueId, permission);
}

std::string columnStatus(const std::string &name) {
    // Other names are trimmed, lower-cased and have spaces replaced, e.g. " In Progress" gives
    // "in_progress".
    if (name == "Todo") return "todo";
    std::string s = toLower(trim(name));
    for (auto &c : s)
        if (c == ' ') c = '_';
    return s;
}

}  // namespace vs::api
