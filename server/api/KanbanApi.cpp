/*
 * Serves a project's kanban board and edits its columns, where each column stands for one issue
 * status and holds the project's issues whose status equals its status key. The board GET sends
 * the session check and the column, issue and label reads as one batch, then groups issues under
 * columns with boardFrom. Each column route opens one transaction, checks "kanban.manage" on the
 * project, changes rows, logs activity and rereads the column with columnJson before commit.
 * Column positions are kept as 0..n-1: later columns shift up on insert, the other columns are
 * renumbered around a moved column, and all are renumbered after a delete.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Records.h"
#include "util/Util.h"

#include <map>

namespace vs::api {

namespace {

// boardFrom reads these columns by index: 0 id, 1 name, 2 status key, 3 position, 4 created_at.
// The trailing space lets a WHERE clause be appended directly.
const std::string kColumnSelect = "SELECT c.id, c.name, c.status_key, c.position, c.created_at FROM kanban_columns c ";

// Issues within a column sort by position, then creation time, with rowid breaking exact ties so
// the order is stable between reads.
const std::string kBoardIssueOrder = "ORDER BY i.position, i.created_at, i.rowid";

// Columns with the issues whose status each stands for, in board order.
Json boardFrom(const std::vector<store::Row> &columns, const Json &issues) {
    // Issues are bucketed by their "status" text and keep the order they arrive in; an issue whose
    // status matches no column's key is in no bucket that gets read, so it does not appear on the
    // board.
    std::map<std::string, Json> byStatus;
    for (const auto &issue : issues) {
        auto &list = byStatus[issue["status"].get<std::string>()];
        // operator[] creates a null entry for a status seen for the first time, so it becomes an
        // empty array before the first push.
        if (list.is_null()) list = Json::array();
        list.push_back(issue);
    }
    Json out = Json::array();
    for (const auto &c : columns) {
        Json j = Json::object();
        j["id"] = c.str(0);
        j["name"] = c.str(1);
        j["status"] = c.str(2);
        j["position"] = c.integer(3);
        j["created_at"] = c.str(4);
        auto it = byStatus.find(c.str(2));
        // A column with no issues still gets an empty "issues" array, not a missing key.
        j["issues"] = it == byStatus.end() ? Json::array() : it->second;
        out.push_back(std::move(j));
    }
    return out;
}

// One column of the board, with its issues (only those of its status are read).
Json columnJson(Context &ctx, const std::string &projectId, const std::string &columnId) {
    auto columns = ctx.db.query(kColumnSelect + "WHERE c.id = ?", columnId);
    // Issues are chosen through a subquery on the column's current status key, so after a rename
    // earlier in the same transaction the response lists the issues under the new status.
    auto issueRows = ctx.db.query(kIssueSelect + "WHERE i.project_id = ? AND i.status = "
                                                 "(SELECT status_key FROM kanban_columns WHERE id = ?) " +
                                      kBoardIssueOrder,
                                  projectId, columnId);
    // Takes the single column row; the caller must pass an existing column id, since an empty
    // result leaves nothing at index 0.
    return boardFrom(columns, issuesJson(ctx, issueRows)).at(0);
}

// The fields of a column row that the edit and delete routes use.
struct ColumnRef {
    std::string id;
    std::string name;
    std::string status;
};

// The lookup is limited to the given project, so a column id from another project is the same 404
// as a missing one.
ColumnRef loadColumn(Context &ctx, const std::string &projectId, const std::string &columnId) {
    auto row = ctx.db.queryOne("SELECT id, name, status_key FROM kanban_columns WHERE id = ? AND project_id = ?",
                               columnId, projectId);
    if (!row) throw ApiError(404, "Column not found");
    return {row->str(0), row->str(1), row->str(2)};
}

// Derives the status key from the column name and refuses it when empty or when another column of
// the project already has that key; create passes an empty exceptColumn, rename passes the
// column's own id so keeping its status does not clash with itself. Returns the key.
std::string checkColumnName(Context &ctx, const std::string &projectId, const std::string &name,
                            const std::string &exceptColumn) {
    std::string status = columnStatus(name);
    if (status.empty()) throw ApiError(400, "\"name\" must not be empty");
    if (ctx.db.queryOne("SELECT 1 FROM kanban_columns WHERE project_id = ? AND status_key = ? AND id != ?", projectId,
                        status, exceptColumn))
        throw ApiError(400, "This board already has a column for the status \"" + status + "\"");
    return status;
}

}  // namespace

void registerKanbanRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/projects/{}/kanban/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        // The session, the project and the whole board go to the database as one batch: one state of
        // it, in one round trip with a database server. The board is used only once the checks pass.
        const std::string &project = req.param(0);
        // The auth statement goes first so its rows land in rows[0], which userFromAuth and
        // projectFromAuth read.
        store::Statement auth = authStatement(req, project);
        const std::string key = sessionKey(req), live = liveSessionCondition(2);
        // Each board statement binds the project as ?1 and the session key as ?2 and carries the
        // same live-session condition, so its rows are tied to the session the batch checks.
        auto rows = ctx.db.readBatch(
            {std::move(auth),
             store::Db::statement(kColumnSelect + "WHERE c.project_id = ?1 AND " + live + " ORDER BY c.position, c.rowid",
                                  project, key),
             store::Db::statement(kIssueSelect + "WHERE i.project_id = ?1 AND " + live + " " + kBoardIssueOrder, project, key),
             store::Db::statement(kIssueLabelSelect + "WHERE il.issue_id IN (SELECT i.id FROM issues i WHERE i.project_id = ?1 AND " +
                                      live + ") " + kIssueLabelOrder,
                                  project, key)});
        User user = userFromAuth(req, rows[0]);
        projectFromAuth(ctx, req, user, rows[0], "kanban.view");
        // rows[1] are the columns, rows[2] the issues and rows[3] their labels, in the order the
        // statements were listed.
        sendData(res, boardFrom(rows[1], issuesJson(rows[2], rows[3])));
    });

    router.add("POST", "/api/v1/projects/{}/kanban/columns/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string name = trim(body.requiredString("name", 100));
        auto position = body.optInt("position", 0, 10000);
        Tx tx(ctx.db);
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "kanban.manage");
        std::string status = checkColumnName(ctx, p.id, name, "");
        auto count = ctx.db.queryOne("SELECT COUNT(*) FROM kanban_columns WHERE project_id = ?", p.id)->integer(0);
        // Example: with 3 columns at 0..2, position 1 gives pos 1, a requested 7 is clamped to 3
        // (the end), and no position appends at 3.
        std::int64_t pos = position ? std::min<std::int64_t>(*position, count) : count;
        // Makes room: with pos 1, the columns at 1 and 2 move to 2 and 3 and the new column takes
        // 1.
        ctx.db.exec("UPDATE kanban_columns SET position = position + 1 WHERE project_id = ? AND position >= ?", p.id, pos);
        std::string id = newUuid();
        ctx.db.exec("INSERT INTO kanban_columns (id, project_id, name, status_key, position, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    id, p.id, name, status, pos, nowIso());
        logActivity(ctx, p.organizationId, p.id, user.id, "created", "column", id, Json::object({{"name", name}}));
        // Read back before commit so the response shows the column as this transaction wrote it.
        Json out = columnJson(ctx, p.id, id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("PATCH", "/api/v1/projects/{}/kanban/columns/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        auto name = body.optString("name", 100, false);
        auto position = body.optInt("position", 0, 10000);
        // At least one of name and position is required; either one alone is applied.
        if (!name && !position) throw ApiError(400, "Nothing to update");
        Tx tx(ctx.db);
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "kanban.manage");
        ColumnRef column = loadColumn(ctx, p.id, req.param(1));
        if (name) {
            std::string newName = trim(*name);
            std::string status = checkColumnName(ctx, p.id, newName, column.id);
            // Name and status key are written together; the status changes only when the new name
            // maps to a different key.
            ctx.db.exec("UPDATE kanban_columns SET name = ?, status_key = ? WHERE id = ?", newName, status, column.id);
            if (status != column.status) {
                // The column's issues follow it to the status its new name stands for.
                auto moved = ctx.db.exec("UPDATE issues SET status = ?, updated_at = ? WHERE project_id = ? AND status = ?",
                                         status, nowIso(), p.id, column.status);
                // exec returns the number of changed issues; the event is sent only when at least
                // one moved.
                if (moved > 0)
                    projectEvent(ctx, tx, p.id, "issue_moved",
                                 Json::object({{"column_id", column.id}, {"from", column.status}, {"to_column", status}}));
            }
        }
        if (position) {
            // The other columns in their current order; they are renumbered around the target
            // slot.
            auto rows = ctx.db.query("SELECT id FROM kanban_columns WHERE project_id = ? AND id != ? "
                                     "ORDER BY position, rowid",
                                     p.id, column.id);
            // Clamped to the count of other columns, so any larger value puts the column last.
            std::int64_t target = std::min<std::int64_t>(*position, static_cast<std::int64_t>(rows.size()));
            std::int64_t pos = 0;
            for (const auto &r : rows) {
                // Skips the target slot. Example: others A, B, C with target 1 get 0, 2 and 3, and
                // the moved column takes 1.
                if (pos == target) ++pos;
                ctx.db.exec("UPDATE kanban_columns SET position = ? WHERE id = ?", pos++, r.str(0));
            }
            ctx.db.exec("UPDATE kanban_columns SET position = ? WHERE id = ?", target, column.id);
        }
        logActivity(ctx, p.organizationId, p.id, user.id, "updated", "column", column.id,
                    Json::object({{"name", name ? trim(*name) : column.name}}));
        Json out = columnJson(ctx, p.id, column.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/projects/{}/kanban/columns/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        ProjectRef p = loadProject(ctx, tx, req, user, req.param(0), "kanban.manage");
        ColumnRef column = loadColumn(ctx, p.id, req.param(1));
        // Issue ids are read before the delete so each gets an issue_deleted event and their count
        // goes into the activity.
        auto issues = ctx.db.query("SELECT id FROM issues WHERE project_id = ? AND status = ?", p.id, column.status);
        std::vector<std::string> files;
        // Attachment file ids are gathered now, because the issue rows that link them are deleted
        // next.
        for (const auto &r : ctx.db.query("SELECT a.file_id FROM attachments a JOIN issues i ON i.id = a.issue_id "
                                          "WHERE i.project_id = ? AND i.status = ?",
                                          p.id, column.status))
            files.push_back(r.str(0));
        ctx.db.exec("DELETE FROM issues WHERE project_id = ? AND status = ?", p.id, column.status);
        deleteFiles(ctx, tx, files);
        ctx.db.exec("DELETE FROM kanban_columns WHERE id = ?", column.id);
        // Renumber so positions stay 0..n-1.
        std::int64_t pos = 0;
        for (const auto &r : ctx.db.query("SELECT id FROM kanban_columns WHERE project_id = ? ORDER BY position, rowid", p.id))
            ctx.db.exec("UPDATE kanban_columns SET position = ? WHERE id = ?", pos++, r.str(0));
        logActivity(ctx, p.organizationId, p.id, user.id, "deleted", "column", column.id,
                    Json::object({{"name", column.name}, {"deleted_issues", static_cast<std::int64_t>(issues.size())}}));
        // Events are queued through the transaction after every delete has run.
        for (const auto &r : issues)
            projectEvent(ctx, tx, p.id, "issue_deleted", Json::object({{"issue_id", r.str(0)}, {"column_id", column.id}}));
        tx.commit();
        sendNoContent(res);
    });
}

}  // namespace vs::api
