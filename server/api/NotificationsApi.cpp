/*
 * Lets a signed-in user list, count, mark read and delete their own notifications, and register or
 * drop push tokens for their account. Listing, counting and marking all read share kScope, which
 * binds the user as ?1 and the optional workspace header as ?2. Routes on one notification first
 * confirm ownership with ownNotification inside their transaction.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Records.h"
#include "util/Util.h"

namespace vs::api {

namespace {

// Notifications are the user's own; with a workspace named, only that workspace's (and those of no
// workspace) are in view.
const char *const kScope = "n.user_id = ?1 AND (?2 IS NULL OR n.organization_id = ?2 OR n.organization_id IS NULL)";

// Returns the id only when the notification belongs to the user, so another user's notification
// gets the same 404 as a missing one.
std::string ownNotification(Context &ctx, const User &user, const std::string &id) {
    auto row = ctx.db.queryOne("SELECT id FROM notifications WHERE id = ? AND user_id = ?", id, user.id);
    if (!row) throw ApiError(404, "Notification not found");
    return row->str(0);
}

}  // namespace

void registerNotificationRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/notifications/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        auto org = organizationHeader(req);
        std::optional<std::int64_t> read;
        // "true" selects read (1) and "false" unread (0); without the parameter ?3 is null and
        // both are listed.
        if (auto r = req.queryValue("read")) {
            if (*r == "true") read = 1;
            else if (*r == "false") read = 0;
            else throw ApiError(400, "\"read\" must be true or false");
        }
        // page starts at 1; page_size defaults to 25 and is capped at 100.
        std::int64_t page = queryInt(req, "page", 1, 1, 1000000);
        std::int64_t pageSize = queryInt(req, "page_size", 25, 1, 100);
        // Newest first with rowid breaking ties; the offset is (page - 1) * pageSize, so page 3 of
        // size 25 skips 50 rows.
        auto rows = ctx.db.query(kNotificationSelect + "WHERE " + kScope +
                                     " AND (?3 IS NULL OR n.read = ?3) ORDER BY n.created_at DESC, n.rowid DESC "
                                     "LIMIT ?4 OFFSET ?5",
                                 user.id, org, read, pageSize, (page - 1) * pageSize);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(notificationJson(r));
        sendData(res, list);
    });

    router.add("GET", "/api/v1/notifications/unread-count/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Same scope binding as the list: user as ?1, workspace header as ?2.
        auto row = ctx.db.queryOne(std::string("SELECT COUNT(*) FROM notifications n WHERE ") + kScope + " AND n.read = 0",
                                   user.id, organizationHeader(req));
        sendData(res, Json::object({{"count", row->integer(0)}}));
    });

    router.add("POST", "/api/v1/notifications/read-all/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req, true);
        Tx tx(ctx.db);
        std::vector<std::string> ids;
        // The unread ids in scope are collected inside the transaction and marked together;
        // "updated" reports how many were found.
        for (const auto &r : ctx.db.query(std::string("SELECT n.id FROM notifications n WHERE ") + kScope + " AND n.read = 0",
                                          user.id, organizationHeader(req)))
            ids.push_back(r.str(0));
        markNotificationsRead(ctx, tx, ids);
        tx.commit();
        sendData(res, Json::object({{"updated", static_cast<std::int64_t>(ids.size())}}));
    });

    router.add("POST", "/api/v1/notifications/{}/read/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req, true);
        Tx tx(ctx.db);
        std::string id = ownNotification(ctx, user, req.param(0));
        markNotificationsRead(ctx, tx, {id});
        // Reread after marking so the response shows the new read state.
        Json out = notificationById(ctx, id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/notifications/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Tx tx(ctx.db);
        std::string id = ownNotification(ctx, user, req.param(0));
        ctx.db.exec("DELETE FROM notifications WHERE id = ?", id);
        tx.commit();
        sendNoContent(res);
    });

    router.add("POST", "/api/v1/notifications/push-token/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string token = trim(body.requiredString("token", 4096));
        std::string platform = trim(body.optString("platform", 32).value_or("unknown"));
        std::string now = nowIso();
        // Registering a token this user already has only updates its platform; the stored
        // created_at stays the first one.
        ctx.db.exec("INSERT INTO push_tokens (user_id, token, platform, created_at) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT(user_id, token) DO UPDATE SET platform = excluded.platform",
                    user.id, token, platform, now);
        sendData(res, Json::object({{"token", token}, {"platform", platform}, {"created_at", now}}), 201);
    });

    router.add("DELETE", "/api/v1/notifications/push-token/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // exec returns the number of deleted rows, so zero means this user has no such token.
        if (ctx.db.exec("DELETE FROM push_tokens WHERE user_id = ? AND token = ?", user.id, req.param(0)) == 0)
            throw ApiError(404, "Push token not found");
        sendNoContent(res);
    });
}

}  // namespace vs::api
