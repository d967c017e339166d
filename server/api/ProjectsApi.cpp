/*
 * Serves the project endpoints under /api/v1/projects/ and creates projects with their starting
 * kanban columns. Every handler first resolves the caller with requireUser and checks a workspace
 * permission, through requireMember or loadProject, before reading or writing rows. Writing
 * handlers open a Tx, change rows, log activity, emit a webhook event and commit before sending
 * the response. createProject works inside a Tx the caller opened and leaves the commit to that
 * caller.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Webhooks.h"
#include "api/Records.h"
#include "util/Util.h"

namespace vs::api {

namespace {

const char *const kDefaultColumns[] = {"Todo", "In Progress", "Review", "Done", "Blocked"};

// Falls back to the email when the user has no name, so notification text never starts with an
// empty name.
std::string displayName(const User &u) { return u.name.empty() ? u.email : u.name; }

}  // namespace

std::string createProject(Context &ctx, Tx &tx, const User &actor, const std::string &organizationId,
                          const std::string &name, const std::string &description) {
    std::string id = newUuid();
    // One timestamp serves created_at and updated_at of the project and created_at of all five
    // columns.
    std::string now = nowIso();
    ctx.db.exec("INSERT INTO projects (id, organization_id, name, description, status, created_by, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, 'active', ?, ?, ?)",
                id, organizationId, name, description, actor.id, now, now);
    int position = 0;
    // position++ hands out 0 to 4 in array order; each column's status_key is derived from its
    // name by columnStatus.
    for (const char *column : kDefaultColumns)
        ctx.db.exec("INSERT INTO kanban_columns (id, project_id, name, status_key, position, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    newUuid(), id, column, columnStatus(column), position++, now);
    logActivity(ctx, organizationId, id, actor.id, "created", "project", id, Json::object({{"name", name}}));
    // The actor is not excluded, so the creator is notified too; members without a linked user are
    // skipped.
    auto members = ctx.db.query("SELECT user_id FROM members WHERE organization_id = ? AND status = 'active' "
                                "AND user_id IS NOT NULL ORDER BY created_at",
                                organizationId);
    for (const auto &m : members)
        notify(ctx, tx, m.str(0), organizationId, "project_created", "New project: " + name,
               displayName(actor) + " created the project " + name, Json::object({{"project_id", id}}));
    return id;
}

void registerProjectRoutes(http::Router &router, Context &ctx) {
    // Newest first, with rowid breaking ties between projects created in the same timestamp.
    router.add("GET", "/api/v1/projects/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "project.view");
        auto rows = ctx.db.query(kProjectSelect + "WHERE p.organization_id = ? ORDER BY p.created_at DESC, p.rowid DESC",
                                 orgId);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(projectJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/projects/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        // The body is read and validated before the transaction opens, so malformed input is
        // refused without one; a missing description is stored as an empty string.
        Body body(req);
        std::string name = trim(body.requiredString("name", 200));
        std::string description = body.optString("description", 20000).value_or("");
        Tx tx(ctx.db);
        requireMember(ctx, user, orgId, "project.create");
        std::string id = createProject(ctx, tx, user, orgId, name, description);
        // Read back inside the same transaction, so the webhook payload and the 201 response carry
        // the same JSON.
        Json out = projectById(ctx, id);
        webhookEvent(ctx, tx, orgId, "project.created", Json::object({{"project", out}}));
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("GET", "/api/v1/projects/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        ProjectRef p = loadProject(ctx, req, user, req.param(0), "project.view");
        sendData(res, projectById(ctx, p.id));
    });

    router.add("PATCH", "/api/v1/projects/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        auto name = body.optString("name", 200, false);
        auto description = body.optString("description", 20000);
        auto status = body.optString("status", 20);
        if (body.isExplicitNull("name")) throw ApiError(400, "\"name\" must be a string");
        if (status && *status != "active" && *status != "archived")
            throw ApiError(400, "\"status\" must be \"active\" or \"archived\"");
        // At least one of name, description and status must be present; an empty object gets 400.
        if (!name && !description && !status) throw ApiError(400, "Nothing to update");
        Tx tx(ctx.db);
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "project.update");
        std::string now = nowIso();
        Json changed = Json::array();
        // Each present field is a separate UPDATE sharing one timestamp, and changed lists them in
        // the order name, description, status. For {"status":"archived"} changed is ["status"] and
        // the activity verb is "archived"; setting "active" logs "updated".
        if (name) {
            ctx.db.exec("UPDATE projects SET name = ?, updated_at = ? WHERE id = ?", trim(*name), now, p.id);
            changed.push_back("name");
        }
        if (description) {
            ctx.db.exec("UPDATE projects SET description = ?, updated_at = ? WHERE id = ?", *description, now, p.id);
            changed.push_back("description");
        }
        if (status) {
            ctx.db.exec("UPDATE projects SET status = ?, updated_at = ? WHERE id = ?", *status, now, p.id);
            changed.push_back("status");
        }
        logActivity(ctx, p.organizationId, p.id, user.id, status && *status == "archived" ? "archived" : "updated",
                    "project", p.id, Json::object({{"fields", changed}}));
        Json out = projectById(ctx, p.id);
        webhookEvent(ctx, tx, p.organizationId, "project.updated", Json::object({{"project", out}, {"fields", changed}}));
        tx.commit();
        sendData(res, out);
    });

    // Removing a project removes its issues, boards and files, and its realtime location: whoever
    // watches it gets "cancel" and the stream ends.
    router.add("DELETE", "/api/v1/projects/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        // Deleting needs both project.update, checked by loadProject, and issue.delete, checked
        // next.
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "project.update");
        requirePermission(p.member, "issue.delete");
        // Must run before the DELETE: once the project's issues are gone the join finds no
        // attachments and their files would be left behind.
        std::vector<std::string> files;
        for (const auto &r : ctx.db.query("SELECT a.file_id FROM attachments a JOIN issues i ON i.id = a.issue_id "
                                          "WHERE i.project_id = ?",
                                          p.id))
            files.push_back(r.str(0));
        ctx.db.exec("DELETE FROM projects WHERE id = ?", p.id);
        deleteFiles(ctx, tx, files);
        // The project id is passed as nullopt because the row no longer exists; the name comes
        // from the ProjectRef loaded before deletion.
        logActivity(ctx, p.organizationId, std::nullopt, user.id, "deleted", "project", p.id,
                    Json::object({{"name", p.name}}));
        // Done inside the transaction, before commit, together with the row deletion.
        ctx.hub.removeLocation(tx, "project_events/" + p.id);
        tx.commit();
        sendNoContent(res);
    });

    router.add("GET", "/api/v1/projects/{}/activity/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        ProjectRef p = loadProject(ctx, req, user, req.param(0), "project.view");
        // Only the 100 most recent entries, newest first, with rowid breaking timestamp ties.
        auto rows = ctx.db.query(kActivitySelect + "WHERE a.project_id = ? ORDER BY a.created_at DESC, a.rowid DESC "
                                                   "LIMIT 100",
                                 p.id);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(activityJson(r));
        sendData(res, list);
    });
}

}  // namespace vs::api
