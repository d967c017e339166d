/*
 * Registers the HTTP routes for issues and for their comments, subtasks and attachments, plus the
 * workspace label list. Write handlers share one order: requireUser, read and bound the request
 * body, open a Tx, load the project or issue through a loader that also checks a named permission,
 * change rows, then record activity and a project event (and, for some routes, webhook events and
 * notifications), and commit before sending the response. The helpers in the anonymous namespace
 * check values against the database (board columns, labels, assignees), compute bottom-of-column
 * positions and pick who gets notified. The issue list instead sends the session check and the
 * page queries as one read batch.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Webhooks.h"
#include "api/Records.h"
#include "util/Util.h"

#include <algorithm>
#include <set>

namespace vs::api {

namespace {

// Length caps handed to the body readers; kTitleMax also bounds subtask titles.
constexpr std::size_t kTitleMax = 500;
constexpr std::size_t kDescriptionMax = 200000;
// Comment bodies are capped before trimming, so surrounding whitespace counts toward the limit.
constexpr std::size_t kCommentMax = 20000;

// Notification text falls back to the email when the user has no name.
std::string displayName(const User &u) { return u.name.empty() ? u.email : u.name; }

// The four accepted priorities, checked by the list filter, create and update.
bool isPriority(const std::string &p) { return p == "low" || p == "medium" || p == "high" || p == "critical"; }

// Display text for notifications; a status key outside these five, such as one a custom column
// stands for, is shown as its raw key.
std::string statusLabel(const std::string &s) {
    if (s == "todo") return "To Do";
    if (s == "in_progress") return "In Progress";
    if (s == "review") return "Review";
    if (s == "done") return "Done";
    if (s == "blocked") return "Blocked";
    return s;
}

// Upper-cases only the first character, so "critical" becomes "Critical"; the empty check keeps
// out[0] from being read on an empty string.
std::string priorityLabel(const std::string &p) {
    if (p.empty()) return p;
    std::string out = p;
    // Anything but an ASCII a to z, including the first byte of a multibyte UTF-8 character, is
    // left unchanged.
    out[0] = static_cast<char>(out[0] >= 'a' && out[0] <= 'z' ? out[0] - 'a' + 'A' : out[0]);
    return out;
}

// An issue's status must be one a column of its board stands for, or the issue would vanish from it.
void requireColumnStatus(Context &ctx, const std::string &projectId, const std::string &status) {
    // The match on status_key is exact, so "Done" does not match a column keyed "done"; the
    // rejected value is echoed in the 400 message.
    if (!ctx.db.queryOne("SELECT 1 FROM kanban_columns WHERE project_id = ? AND status_key = ?", projectId, status))
        throw ApiError(400, "No column of this project's board stands for the status \"" + status + "\"");
}

// Gives the slot just below the last issue of one project column. With positions 0, 1 and 4 it
// returns 5, and for an empty column MAX is NULL, so COALESCE yields 0.
std::int64_t bottomPosition(Context &ctx, const std::string &projectId, const std::string &status) {
    auto row = ctx.db.queryOne("SELECT COALESCE(MAX(position) + 1, 0) FROM issues WHERE project_id = ? AND status = ?",
                               projectId, status);
    // An aggregate without GROUP BY returns a row even for an empty column; the 0 fallback covers
    // a missing row all the same.
    return row ? row->integer(0) : 0;
}

// Returns the ids de-duplicated in first-seen order, so [a, b, a] gives [a, b]. It throws 400 at
// the first id that is not a label of this organization, and an empty list gives an empty result.
std::vector<std::string> checkLabels(Context &ctx, const std::string &orgId, const std::vector<std::string> &ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto &id : ids) {
        // insert reports false in second when the id was already seen, and that repeat is skipped.
        if (!seen.insert(id).second) continue;
        if (!ctx.db.queryOne("SELECT 1 FROM labels WHERE id = ? AND organization_id = ?", id, orgId))
            throw ApiError(400, "Unknown label \"" + id + "\"");
        out.push_back(id);
    }
    return out;
}

// Replaces the whole label set. All existing rows go first, then each label is inserted with
// position 0, 1, 2 in list order, so an empty list clears the labels. Callers pass the output of
// checkLabels, which holds no duplicates.
void setLabels(Context &ctx, const std::string &issueId, const std::vector<std::string> &labels) {
    ctx.db.exec("DELETE FROM issue_labels WHERE issue_id = ?", issueId);
    int pos = 0;
    for (const auto &l : labels)
        ctx.db.exec("INSERT INTO issue_labels (issue_id, label_id, position) VALUES (?, ?, ?)", issueId, l, pos++);
}

// Only a member row of this organization whose status is 'active' qualifies; a missing row or any
// other status gives 400.
void checkAssignee(Context &ctx, const std::string &orgId, const std::string &userId) {
    if (!ctx.db.queryOne("SELECT 1 FROM members WHERE organization_id = ? AND user_id = ? AND status = 'active'", orgId,
                         userId))
        throw ApiError(400, "The assignee must be an active member of this workspace");
}

// Creator and assignee, minus the actor and anyone already told.
std::vector<std::string> watchers(const IssueRef &issue, const std::optional<std::string> &assignee,
                                  const std::string &actorId, const std::set<std::string> &exclude) {
    // Creator first, then assignee. A creator who is also the assignee is listed once, and empty
    // ids are skipped.
    std::vector<std::string> out;
    // The creator is wrapped in an optional so that both candidates share one type in the braced
    // list.
    for (const auto &candidate : {std::optional<std::string>(issue.createdBy), assignee}) {
        if (!candidate || candidate->empty() || *candidate == actorId || exclude.count(*candidate)) continue;
        if (std::find(out.begin(), out.end(), *candidate) == out.end()) out.push_back(*candidate);
    }
    return out;
}

// A comment with its author and the parent issue loaded for the current user, used by the comment
// edit and delete routes.
struct CommentRef {
    std::string id;
    std::string authorId;
    IssueRef issue;
};

// Gives 404 for an unknown id, then loads the parent issue with only "issue.view", so authorship
// or delete rights must be checked by the caller. The selected columns are id, issue_id,
// author_id, in that order.
CommentRef loadComment(Context &ctx, Tx &tx, const http::Request &req, const User &user, const std::string &commentId) {
    auto row = ctx.db.queryOne("SELECT id, issue_id, author_id FROM comments WHERE id = ?", commentId);
    if (!row) throw ApiError(404, "Comment not found");
    return {row->str(0), row->str(2), loadIssue(ctx, tx, req, user, row->str(1), "issue.view")};
}

// A subtask id with its parent issue, loaded under "issue.update".
struct SubtaskRef {
    std::string id;
    IssueRef issue;
};

// Because the parent issue is loaded with "issue.update", editing or deleting any subtask needs
// update rights on that issue.
SubtaskRef loadSubtask(Context &ctx, Tx &tx, const http::Request &req, const User &user, const std::string &subtaskId) {
    auto row = ctx.db.queryOne("SELECT id, issue_id FROM subtasks WHERE id = ?", subtaskId);
    if (!row) throw ApiError(404, "Subtask not found");
    return {row->str(0), loadIssue(ctx, tx, req, user, row->str(1), "issue.update")};
}

// Sends one notification to the creator and to the assignee passed in, skipping the actor; nobody
// else is excluded. With what "status" and value "In Progress" the body reads "<actor> changed the
// status of <title> to In Progress".
void notifyStatusOrPriority(Context &ctx, Tx &tx, const IssueRef &issue, const std::optional<std::string> &assignee,
                            const User &actor, const std::string &what, const std::string &value) {
    for (const auto &uid : watchers(issue, assignee, actor.id, {}))
        notify(ctx, tx, uid, issue.organizationId, "issue_updated", "Issue updated: " + issue.title,
               displayName(actor) + " changed the " + what + " of " + issue.title + " to " + value,
               Json::object({{"issue_id", issue.id}, {"project_id", issue.projectId}}));
}

// Goes straight to the given user; the data carries the issue and project ids.
void notifyAssigned(Context &ctx, Tx &tx, const IssueRef &issue, const std::string &assignee, const User &actor) {
    notify(ctx, tx, assignee, issue.organizationId, "issue_assigned", "Issue assigned: " + issue.title,
           displayName(actor) + " assigned " + issue.title + " to you",
           Json::object({{"issue_id", issue.id}, {"project_id", issue.projectId}}));
}

}  // namespace

// Each handler captures ctx by reference, so ctx must outlive the router and every request it
// serves.
void registerIssueRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/projects/{}/issues/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        // The session with the project, and the page, go to the database as one batch (one round trip
        // with a database server); the page is used only once the checks on the first have passed. A
        // bad query is answered after them too, so a request without a session still gets 401.
        std::vector<store::Statement> batch = {authStatement(req, req.param(0))};
        // Holds a validation error until the auth rows have been checked, as the comment above
        // explains.
        std::optional<ApiError> invalid;
        try {
            std::optional<std::string> status = req.queryValue("status");
            std::optional<std::string> priority = req.queryValue("priority");
            std::optional<std::string> search = req.queryValue("search");
            // Status is only bounded in length here; a value no issue has just gives an empty
            // page.
            if (status && (status->empty() || status->size() > 64)) throw ApiError(400, "\"status\" is not a valid status");
            if (priority && !isPriority(*priority))
                throw ApiError(400, "\"priority\" must be one of low, medium, high, critical");
            std::optional<std::string> pattern;
            // The length check runs on the raw value, before trim.
            if (search) {
                if (search->size() > 200) throw ApiError(400, "\"search\" is too long (at most 200 characters)");
                std::string escaped;
                for (char c : trim(*search)) {
                    // Escapes the LIKE wildcards and the escape character itself to match ESCAPE
                    // '\', so "50%_off" becomes the pattern "%50\%\_off%".
                    if (c == '%' || c == '_' || c == '\\') escaped += '\\';
                    escaped += c;
                }
                // A search of only whitespace leaves pattern empty, which binds NULL and turns the
                // text filter off.
                if (!escaped.empty()) pattern = "%" + escaped + "%";
            }
            // Pages follow one total order (newest first, ties by insertion), so they never reorder; an
            // issue created between two page reads shifts the later pages by one, and the client drops
            // the repeat.
            std::int64_t page = queryInt(req, "page", 1, 1, 1000000);
            std::int64_t pageSize = queryInt(req, "page_size", 25, 1, 100);
            // Parameters are numbered: ?1 project, ?2 status, ?3 priority, ?4 pattern, ?5 limit,
            // ?6 offset, and ?7 the session key used by liveSessionCondition(7). The bind order in
            // both statements below must follow this numbering, and an empty optional binds NULL,
            // which disables its filter.
            const std::string onPage = "WHERE i.project_id = ?1 AND " + liveSessionCondition(7) +
                                       " AND (?2 IS NULL OR i.status = ?2) "
                                       "AND (?3 IS NULL OR i.priority = ?3) "
                                       "AND (?4 IS NULL OR i.title LIKE ?4 ESCAPE '\\' OR i.description_text LIKE ?4 ESCAPE '\\') "
                                       "ORDER BY i.created_at DESC, i.rowid DESC LIMIT ?5 OFFSET ?6";
            const std::string &project = req.param(0);
            // With page 3 and page_size 25 this skips 50 rows; at the upper bounds, 999999 × 100,
            // it stays far inside int64.
            std::int64_t offset = (page - 1) * pageSize;
            const std::string key = sessionKey(req);
            // This statement becomes rows[1].
            batch.push_back(
                store::Db::statement(kIssueSelect + onPage, project, status, priority, pattern, pageSize, offset, key));
            // The label query reuses the same filtered, ordered and limited subquery, so its rows
            // (rows[2]) belong exactly to the issues on this page.
            batch.push_back(store::Db::statement(kIssueLabelSelect + "WHERE il.issue_id IN (SELECT i.id FROM issues i " +
                                                     onPage + ") " + kIssueLabelOrder,
                                                 project, status, priority, pattern, pageSize, offset, key));
        } catch (const ApiError &e) {
            invalid = e;
        }
        // If validation failed, the batch holds only the auth statement; the throw below comes
        // before rows[1] or rows[2] would be read.
        auto rows = ctx.db.readBatch(batch);
        User user = userFromAuth(req, rows[0]);
        // The membership found in the auth row must grant "issue.view" on the project.
        projectFromAuth(ctx, req, user, rows[0], "issue.view");
        if (invalid) throw *invalid;
        sendData(res, issuesJson(rows[1], rows[2]));
    });

    router.add("POST", "/api/v1/projects/{}/issues/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // The length cap applies before trimming; the trimmed title is what is stored.
        std::string title = trim(body.requiredString("title", kTitleMax));
        std::string description = body.optString("description", kDescriptionMax).value_or("");
        std::string priority = body.optString("priority", 20).value_or("medium");
        if (!isPriority(priority)) throw ApiError(400, "\"priority\" must be one of low, medium, high, critical");
        std::string status = body.optString("status", 64, false).value_or("todo");
        auto labelIds = body.optStringArray("label_ids", 50);
        auto assignee = body.optString("assigned_to", 64, false);
        Tx tx(ctx.db);
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "issue.create");
        // The assign permission is needed only when assigned_to is sent at all.
        if (assignee) requirePermission(p.member, "issue.assign");
        requireColumnStatus(ctx, p.id, status);
        // Duplicate label ids are dropped; an unknown one fails the whole request.
        std::vector<std::string> labels = labelIds ? checkLabels(ctx, p.organizationId, *labelIds) : std::vector<std::string>{};
        if (assignee) checkAssignee(ctx, p.organizationId, *assignee);
        std::string id = newUuid();
        std::string now = nowIso();
        // The new issue goes to the bottom of the column it starts in.
        ctx.db.exec("INSERT INTO issues (id, project_id, title, description, status, priority, position, assigned_to, "
                    "created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    id, p.id, title, description, status, priority, bottomPosition(ctx, p.id, status), assignee, user.id,
                    now, now);
        setLabels(ctx, id, labels);
        logActivity(ctx, p.organizationId, p.id, user.id, "created", "issue", id, Json::object({{"title", title}}));
        // Read back after the labels are written, so the JSON used for the webhook and the
        // response includes them.
        Json issue = issueById(ctx, id);
        projectEvent(ctx, tx, p.id, "issue_created", Json::object({{"issue_id", id}}));
        webhookEvent(ctx, tx, p.organizationId, "issue.created", Json::object({{"issue", issue}}));
        if (assignee) {
            // Built from the values just inserted rather than reread, for the notification below.
            IssueRef ref{id, p.id, p.organizationId, title, status, priority, assignee, user.id, p.member};
            logActivity(ctx, p.organizationId, p.id, user.id, "assigned", "issue", id,
                        Json::object({{"assigned_to", *assignee}}));
            projectEvent(ctx, tx, p.id, "issue_assigned", Json::object({{"issue_id", id}, {"assigned_to", *assignee}}));
            webhookEvent(ctx, tx, p.organizationId, "issue.assigned",
                         Json::object({{"issue_id", id}, {"project_id", p.id}, {"assigned_to", *assignee}}));
            // notifyAssigned is given this user as the actor.
            notifyAssigned(ctx, tx, ref, *assignee, user);
        }
        // Every write above, events and notifications included, is committed together here; the
        // 201 follows only after the commit.
        tx.commit();
        sendData(res, issue, 201);
    });

    router.add("GET", "/api/v1/issues/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // This loadIssue overload takes no Tx, since the route only reads.
        IssueRef issue = loadIssue(ctx, req, user, req.param(0), "issue.view");
        sendData(res, issueById(ctx, issue.id));
    });

    router.add("PATCH", "/api/v1/issues/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        auto title = body.optString("title", kTitleMax, false);
        auto description = body.optString("description", kDescriptionMax);
        auto status = body.optString("status", 64, false);
        auto priority = body.optString("priority", 20);
        auto labelIds = body.optStringArray("label_ids", 50);
        // A key that is present, whether as a string or as an explicit null, counts as an assignee
        // change request; null means unassign and leaves assignee empty.
        bool assignTouched = body.has("assigned_to") || body.isExplicitNull("assigned_to");
        auto assignee = body.optString("assigned_to", 64, false);
        // A null title is rejected because every issue keeps a title.
        if (body.isExplicitNull("title")) throw ApiError(400, "\"title\" must be a string");
        if (priority && !isPriority(*priority))
            throw ApiError(400, "\"priority\" must be one of low, medium, high, critical");
        // A body with none of the known fields is rejected before any database work.
        if (!title && !description && !status && !priority && !labelIds && !assignTouched)
            throw ApiError(400, "Nothing to update");

        Tx tx(ctx.db);
        // Loading needs only view rights; the rights for each kind of change are checked just
        // below, so a change of assignee alone needs "issue.assign" but not "issue.update".
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "issue.view");
        if (title || description || status || priority || labelIds) requirePermission(issue.member, "issue.update");
        if (assignTouched) requirePermission(issue.member, "issue.assign");
        std::string now = nowIso();
        Json changed = Json::array();
        // Sending the current status or priority again counts as no change, so the issue keeps its
        // position and no one is notified.
        bool statusChanged = status && *status != issue.status;
        bool priorityChanged = priority && *priority != issue.priority;
        if (title) {
            // Title and description are written and listed in changed even when the value equals
            // the stored one.
            ctx.db.exec("UPDATE issues SET title = ? WHERE id = ?", trim(*title), issue.id);
            changed.push_back("title");
        }
        if (description) {
            ctx.db.exec("UPDATE issues SET description = ? WHERE id = ?", *description, issue.id);
            changed.push_back("description");
        }
        if (statusChanged) {
            // The column check runs only for a real change, so an unchanged status passes even if
            // its column no longer exists.
            requireColumnStatus(ctx, issue.projectId, *status);
            // Moving to another status by PATCH puts the issue at the bottom of the new column.
            ctx.db.exec("UPDATE issues SET status = ?, position = ? WHERE id = ?", *status,
                        bottomPosition(ctx, issue.projectId, *status), issue.id);
            changed.push_back("status");
        }
        if (priorityChanged) {
            ctx.db.exec("UPDATE issues SET priority = ? WHERE id = ?", *priority, issue.id);
            changed.push_back("priority");
        }
        if (labelIds) {
            setLabels(ctx, issue.id, checkLabels(ctx, issue.organizationId, *labelIds));
            changed.push_back("labels");
        }
        // Compares optionals, so an issue assigned to u1 with assigned_to null gives assignee
        // empty, which differs, and the issue is unassigned; null on an unassigned issue changes
        // nothing.
        bool assigneeChanged = assignTouched && assignee != issue.assignedTo;
        if (assigneeChanged) {
            // Only a new assignee is checked for active membership; clearing needs no check.
            if (assignee) checkAssignee(ctx, issue.organizationId, *assignee);
            ctx.db.exec("UPDATE issues SET assigned_to = ? WHERE id = ?", assignee, issue.id);
        }
        // updated_at is touched on every accepted PATCH, even one that changes no stored value.
        ctx.db.exec("UPDATE issues SET updated_at = ? WHERE id = ?", now, issue.id);
        // The in-memory title is refreshed so the notifications below name the new title.
        if (title) issue.title = trim(*title);

        // changed never lists the assignee, which gets its own activity, event and webhook below.
        if (!changed.empty()) {
            Json meta = Json::object({{"fields", changed}});
            if (statusChanged) {
                // issue.status still holds the stored value from before this update, since issue
                // is not reloaded.
                meta["from"] = issue.status;
                meta["to"] = *status;
            }
            logActivity(ctx, issue.organizationId, issue.projectId, user.id, "updated", "issue", issue.id, meta);
            projectEvent(ctx, tx, issue.projectId, "issue_updated",
                         Json::object({{"issue_id", issue.id}, {"fields", changed}}));
        }
        // Notifications go to the assignee as it will be after commit, so a newly assigned user
        // hears about status and priority changes made in the same request.
        std::optional<std::string> currentAssignee = assigneeChanged ? assignee : issue.assignedTo;
        if (statusChanged) notifyStatusOrPriority(ctx, tx, issue, currentAssignee, user, "status", statusLabel(*status));
        if (priorityChanged)
            notifyStatusOrPriority(ctx, tx, issue, currentAssignee, user, "priority", priorityLabel(*priority));
        if (assigneeChanged) {
            logActivity(ctx, issue.organizationId, issue.projectId, user.id, assignee ? "assigned" : "unassigned",
                        "issue", issue.id, Json::object({{"assigned_to", assignee ? Json(*assignee) : Json()}}));
            projectEvent(ctx, tx, issue.projectId, "issue_assigned",
                         Json::object({{"issue_id", issue.id}, {"assigned_to", assignee ? Json(*assignee) : Json()}}));
            // Only an assignment notifies; clearing the assignee tells no one.
            if (assignee) notifyAssigned(ctx, tx, issue, *assignee, user);
            webhookEvent(ctx, tx, issue.organizationId, "issue.assigned",
                         Json::object({{"issue_id", issue.id},
                                       {"project_id", issue.projectId},
                                       {"assigned_to", assignee ? Json(*assignee) : Json()}}));
        }
        // Read after all updates so the webhook and the response show the final state.
        Json out = issueById(ctx, issue.id);
        if (!changed.empty())
            webhookEvent(ctx, tx, issue.organizationId, "issue.updated", Json::object({{"issue", out}, {"fields", changed}}));
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/issues/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "issue.delete");
        // The attached file ids are read before the issue row is deleted, so the list does not
        // depend on what that delete does to the attachment rows.
        std::vector<std::string> files;
        for (const auto &r : ctx.db.query("SELECT file_id FROM attachments WHERE issue_id = ?", issue.id))
            files.push_back(r.str(0));
        ctx.db.exec("DELETE FROM issues WHERE id = ?", issue.id);
        deleteFiles(ctx, tx, files);
        // The title comes from the loaded issue, because the row no longer exists.
        logActivity(ctx, issue.organizationId, issue.projectId, user.id, "deleted", "issue", issue.id,
                    Json::object({{"title", issue.title}}));
        projectEvent(ctx, tx, issue.projectId, "issue_deleted", Json::object({{"issue_id", issue.id}}));
        webhookEvent(ctx, tx, issue.organizationId, "issue.deleted",
                     Json::object({{"issue_id", issue.id}, {"project_id", issue.projectId}, {"title", issue.title}}));
        tx.commit();
        sendNoContent(res);
    });

    router.add("POST", "/api/v1/issues/{}/move/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string to = body.requiredString("to_column", 64);
        // With no position given, the issue goes to the top slot, 0.
        std::int64_t position = body.optInt("position", 0, 1000000).value_or(0);
        Tx tx(ctx.db);
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "kanban.move");
        requireColumnStatus(ctx, issue.projectId, to);
        // The moved issue takes the given place; the ones at or after it move down by one.
        ctx.db.exec("UPDATE issues SET position = position + 1 WHERE project_id = ? AND status = ? AND position >= ? "
                    "AND id != ?",
                    issue.projectId, to, position, issue.id);
        // The same update serves moves within a column and moves between columns.
        ctx.db.exec("UPDATE issues SET status = ?, position = ?, updated_at = ? WHERE id = ?", to, position, nowIso(),
                    issue.id);
        logActivity(ctx, issue.organizationId, issue.projectId, user.id, "moved", "issue", issue.id,
                    Json::object({{"title", issue.title}, {"from", issue.status}, {"to", to}}));
        projectEvent(ctx, tx, issue.projectId, "issue_moved",
                     Json::object({{"issue_id", issue.id}, {"from", issue.status}, {"to_column", to}, {"position", position}}));
        // Activity, event and webhook are always written, but watchers are told only when the
        // column changes.
        if (to != issue.status) notifyStatusOrPriority(ctx, tx, issue, issue.assignedTo, user, "status", statusLabel(to));
        Json out = issueById(ctx, issue.id);
        webhookEvent(ctx, tx, issue.organizationId, "kanban.moved",
                     Json::object({{"issue", out}, {"from", issue.status}, {"to_column", to}, {"position", position}}));
        tx.commit();
        sendData(res, out);
    });

    // --- Comments ---
    router.add("GET", "/api/v1/issues/{}/comments/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        IssueRef issue = loadIssue(ctx, req, user, req.param(0), "issue.view");
        // Newest first, with the insertion order of the rows breaking equal timestamps.
        auto rows = ctx.db.query(kCommentSelect + "WHERE c.issue_id = ? ORDER BY c.created_at DESC, c.rowid DESC",
                                 issue.id);
        // Computed from the request and passed to commentJson for every row.
        std::string base = publicBase(ctx, req);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(commentJson(base, r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/issues/{}/comments/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string text = trim(body.requiredString("body", kCommentMax));
        // The base is taken before the transaction opens and reused for the new comment's JSON.
        std::string base = publicBase(ctx, req);
        Tx tx(ctx.db);
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "issue.comment");
        std::string id = newUuid();
        // updated_at stays NULL until the edit route sets it.
        ctx.db.exec("INSERT INTO comments (id, issue_id, author_id, body, created_at, updated_at) "
                    "VALUES (?, ?, ?, ?, ?, NULL)",
                    id, issue.id, user.id, text, nowIso());
        // Read as a sentence by the feeds: "Max Member commented on" + "issue".
        logActivity(ctx, issue.organizationId, issue.projectId, user.id, "commented on", "issue", issue.id,
                    Json::object({{"comment_id", id}, {"title", issue.title}}));
        Json comment = commentById(ctx, base, id);
        projectEvent(ctx, tx, issue.projectId, "comment_added", comment);
        webhookEvent(ctx, tx, issue.organizationId, "issue.commented",
                     Json::object({{"issue_id", issue.id}, {"project_id", issue.projectId}, {"comment", comment}}));

        // Length is counted in bytes: a text over 120 bytes keeps a 117-byte prefix plus "...", so
        // the snippet is at most 120 bytes.
        std::string snippet = text.size() > 120 ? utf8Prefix(text, 117) + "..." : text;
        // Users notified as mentioned go in here so the watcher pass below does not notify them a
        // second time.
        std::set<std::string> told;
        Json data = Json::object({{"issue_id", issue.id}, {"project_id", issue.projectId}, {"comment_id", id}});
        for (const auto &uid : mentionedUsers(ctx, issue.organizationId, text)) {
            // A user who mentions themselves is not notified.
            if (uid == user.id) continue;
            notify(ctx, tx, uid, issue.organizationId, "mention", displayName(user) + " mentioned you",
                   "On " + issue.title + ": " + snippet, data);
            told.insert(uid);
        }
        // Creator and assignee get a comment notification unless they wrote it or were already
        // mentioned.
        for (const auto &uid : watchers(issue, issue.assignedTo, user.id, told))
            notify(ctx, tx, uid, issue.organizationId, "issue_commented", "New comment on " + issue.title,
                   displayName(user) + ": " + snippet, data);
        tx.commit();
        sendData(res, comment, 201);
    });

    router.add("PATCH", "/api/v1/comments/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // The new body goes through the same trim and cap as a new comment.
        std::string text = trim(body.requiredString("body", kCommentMax));
        Tx tx(ctx.db);
        CommentRef c = loadComment(ctx, tx, req, user, req.param(0));
        // loadComment checked only view rights; editing is limited to the author, whatever the
        // role.
        if (c.authorId != user.id) throw ApiError(403, "Only the author can edit this comment");
        // Setting updated_at here is what marks a comment as edited.
        ctx.db.exec("UPDATE comments SET body = ?, updated_at = ? WHERE id = ?", text, nowIso(), c.id);
        logActivity(ctx, c.issue.organizationId, c.issue.projectId, user.id, "updated", "comment", c.id,
                    Json::object({{"issue_id", c.issue.id}}));
        Json comment = commentById(ctx, publicBase(ctx, req), c.id);
        projectEvent(ctx, tx, c.issue.projectId, "comment_updated",
                     Json::object({{"issue_id", c.issue.id}, {"comment", comment}}));
        tx.commit();
        sendData(res, comment);
    });

    router.add("DELETE", "/api/v1/comments/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        CommentRef c = loadComment(ctx, tx, req, user, req.param(0));
        // Either the author or a member allowed "issue.delete" may remove a comment.
        if (c.authorId != user.id && !c.issue.member.can("issue.delete"))
            throw ApiError(403, "Only the author can delete this comment");
        ctx.db.exec("DELETE FROM comments WHERE id = ?", c.id);
        logActivity(ctx, c.issue.organizationId, c.issue.projectId, user.id, "deleted", "comment", c.id,
                    Json::object({{"issue_id", c.issue.id}}));
        projectEvent(ctx, tx, c.issue.projectId, "comment_deleted",
                     Json::object({{"issue_id", c.issue.id}, {"comment_id", c.id}}));
        tx.commit();
        sendNoContent(res);
    });

    // --- Subtasks ---
    router.add("GET", "/api/v1/issues/{}/subtasks/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        IssueRef issue = loadIssue(ctx, req, user, req.param(0), "issue.view");
        // Position orders the list; equal positions fall back to creation time, then insertion
        // order.
        auto rows = ctx.db.query(kSubtaskSelect + "WHERE s.issue_id = ? ORDER BY s.position, s.created_at, s.rowid",
                                 issue.id);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(subtaskJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/issues/{}/subtasks/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string title = trim(body.requiredString("title", kTitleMax));
        Tx tx(ctx.db);
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "issue.update");
        // An aggregate without GROUP BY always returns one row, so pos is set; the new subtask
        // goes after the last one, or at 0 for the first.
        auto pos = ctx.db.queryOne("SELECT COALESCE(MAX(position) + 1, 0) FROM subtasks WHERE issue_id = ?", issue.id);
        std::string id = newUuid();
        std::string now = nowIso();
        ctx.db.exec("INSERT INTO subtasks (id, issue_id, title, is_completed, position, created_at, updated_at) "
                    "VALUES (?, ?, ?, 0, ?, ?, ?)",
                    id, issue.id, title, pos->integer(0), now, now);
        logActivity(ctx, issue.organizationId, issue.projectId, user.id, "created", "subtask", id,
                    Json::object({{"issue_id", issue.id}, {"title", title}}));
        // Subtask changes reach the board as issue_updated events carrying the subtask id.
        projectEvent(ctx, tx, issue.projectId, "issue_updated", Json::object({{"issue_id", issue.id}, {"subtask_id", id}}));
        Json out = subtaskById(ctx, id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("PATCH", "/api/v1/subtasks/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        auto title = body.optString("title", kTitleMax, false);
        auto done = body.optBool("is_completed");
        // The position is written as given, without shifting the other subtasks, so two subtasks
        // can share a slot and the list falls back to creation order for them.
        auto position = body.optInt("position", 0, 1000000);
        // An explicit false for is_completed still counts as an update, since only the optionals
        // are tested.
        if (!title && !done && !position) throw ApiError(400, "Nothing to update");
        Tx tx(ctx.db);
        SubtaskRef s = loadSubtask(ctx, tx, req, user, req.param(0));
        if (title) ctx.db.exec("UPDATE subtasks SET title = ? WHERE id = ?", trim(*title), s.id);
        if (done) ctx.db.exec("UPDATE subtasks SET is_completed = ? WHERE id = ?", *done, s.id);
        if (position) ctx.db.exec("UPDATE subtasks SET position = ? WHERE id = ?", *position, s.id);
        ctx.db.exec("UPDATE subtasks SET updated_at = ? WHERE id = ?", nowIso(), s.id);
        // The action word follows is_completed when it is sent: true gives "completed" and false
        // gives "reopened", even alongside a title change; otherwise "updated".
        logActivity(ctx, s.issue.organizationId, s.issue.projectId, user.id,
                    done ? (*done ? "completed" : "reopened") : "updated", "subtask", s.id,
                    Json::object({{"issue_id", s.issue.id}}));
        projectEvent(ctx, tx, s.issue.projectId, "issue_updated", Json::object({{"issue_id", s.issue.id}, {"subtask_id", s.id}}));
        Json out = subtaskById(ctx, s.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/subtasks/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        SubtaskRef s = loadSubtask(ctx, tx, req, user, req.param(0));
        // Deleting leaves the positions of the remaining subtasks as they are.
        ctx.db.exec("DELETE FROM subtasks WHERE id = ?", s.id);
        logActivity(ctx, s.issue.organizationId, s.issue.projectId, user.id, "deleted", "subtask", s.id,
                    Json::object({{"issue_id", s.issue.id}}));
        projectEvent(ctx, tx, s.issue.projectId, "issue_updated", Json::object({{"issue_id", s.issue.id}, {"subtask_id", s.id}}));
        tx.commit();
        sendNoContent(res);
    });

    // --- Attachments ---
    router.add("GET", "/api/v1/issues/{}/attachments/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        IssueRef issue = loadIssue(ctx, req, user, req.param(0), "issue.view");
        // Oldest first, the reverse of the comment order.
        auto rows = ctx.db.query(kAttachmentSelect + "WHERE a.issue_id = ? ORDER BY a.created_at, a.rowid", issue.id);
        std::string base = publicBase(ctx, req);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(attachmentJson(base, r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/issues/{}/attachments/", http::BodyCap::Upload, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const http::UploadedFile *file = findUpload(req, "file");
        // Only the multipart field named "file" is read.
        if (!file) throw ApiError(400, "Upload the file as the multipart form field \"file\"");
        // The size limit is enforced before the upload is staged or the transaction opened, and
        // the 413 message states it in bytes.
        if (file->content.size() > ctx.config.maxUploadBytes)
            throw ApiError(413, "File too large (limit " + std::to_string(ctx.config.maxUploadBytes) + " bytes)");
        // The upload is staged before the transaction and before the issue permission check; it
        // becomes a file row only through record(tx) below.
        StagedUpload upload(ctx, *file, guessContentType(file->filename, file->contentType));
        Tx tx(ctx.db);
        IssueRef issue = loadIssue(ctx, tx, req, user, req.param(0), "issue.update");
        // The file is recorded in the same transaction as the attachment row.
        std::string fileId = upload.record(tx);
        std::string id = newUuid();
        ctx.db.exec("INSERT INTO attachments (id, issue_id, file_id, uploaded_by, created_at) VALUES (?, ?, ?, ?, ?)", id,
                    issue.id, fileId, user.id, nowIso());
        logActivity(ctx, issue.organizationId, issue.projectId, user.id, "created", "attachment", id,
                    Json::object({{"issue_id", issue.id}, {"filename", file->filename}}));
        projectEvent(ctx, tx, issue.projectId, "issue_updated",
                     Json::object({{"issue_id", issue.id}, {"attachment_id", id}}));
        Json out = attachmentById(ctx, publicBase(ctx, req), id);
        tx.commit();
        sendData(res, out, 201);
    });

    // --- Labels ---
    router.add("GET", "/api/v1/labels/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // The organization comes from a request header, not from the path, and the user must hold
        // "org.view" in it.
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "org.view");
        // Labels are listed oldest first, with insertion order breaking ties.
        auto rows = ctx.db.query(kLabelSelect + "WHERE l.organization_id = ? ORDER BY l.created_at, l.rowid", orgId);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(labelJson(r));
        sendData(res, list);
    });
}

}  // namespace vs::api
