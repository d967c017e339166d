/*
 * Manages a workspace's webhook subscriptions and queues their deliveries. Routes list, create,
 * show and delete subscriptions and list their delivery records; each reads the workspace from the
 * request header, requires webhook.view or webhook.manage, and scopes every lookup by organization
 * id. webhookEvent is called by other handlers inside their own transaction: for each active
 * subscription naming the event it inserts a pending webhook_deliveries row carrying the full
 * payload. It then arranges for ctx.wakeWebhooks to run once that transaction commits, so the
 * sending happens elsewhere.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Webhooks.h"
#include "util/Util.h"
#include "webhooks/DeliveryWorker.h"

#include <algorithm>

namespace vs::api {

namespace {

// Length caps handed to the body readers for the url, description and secret fields.
constexpr std::size_t kUrlMax = 2048;
constexpr std::size_t kDescriptionMax = 500;
constexpr std::size_t kSecretMax = 256;
// Creation is refused once a workspace already has this many webhooks.
constexpr std::int64_t kWebhooksPerWorkspace = 50;

// The secret column is left out, so no record built from this head can expose it.
const std::string kWebhookSelect =
    "SELECT w.id, w.url, w.events, w.is_active, w.description, w.created_at, w.updated_at FROM webhooks w ";

// The record never carries the secret.
Json webhookJson(const store::Row &r) {
    // Stored events text that does not parse to an array is reported as an empty list.
    Json events = parseJsonText(r.str(2));
    Json j = Json::object();
    j["id"] = r.str(0);
    j["url"] = r.str(1);
    j["events"] = events.is_array() ? events : Json::array();
    j["is_active"] = r.integer(3) != 0;
    j["description"] = r.str(4);
    j["created_at"] = r.str(5);
    j["updated_at"] = r.str(6);
    return j;
}

Json deliveryJson(const store::Row &r) {
    Json j = Json::object();
    j["id"] = r.str(0);
    j["event_type"] = r.str(1);
    j["status"] = r.str(2);
    // Response code, delivery time and error are NULL until an attempt records them, and are
    // reported as null.
    j["response_status_code"] = r.isNull(3) ? Json() : Json(r.integer(3));
    j["attempt_count"] = r.integer(4);
    j["created_at"] = r.str(5);
    j["delivered_at"] = r.isNull(6) ? Json() : Json(r.str(6));
    j["error_message"] = r.isNull(7) ? Json() : Json(r.str(7));
    return j;
}

// The webhook of the request's workspace; 404 when it is unknown there.
std::string loadWebhook(Context &ctx, const std::string &orgId, const std::string &id) {
    // Succeeds only when the webhook exists in this workspace; the id is returned unchanged for
    // the caller to use.
    if (!ctx.db.queryOne("SELECT 1 FROM webhooks WHERE id = ? AND organization_id = ?", id, orgId))
        throw ApiError(404, "Webhook not found");
    return id;
}

// Rejects unknown names with a 400, drops repeats while keeping first-seen order, and refuses an
// empty result: ["issue.created","issue.created"] gives ["issue.created"].
Json eventList(const std::vector<std::string> &names) {
    const auto &known = webhookEventNames();
    Json out = Json::array();
    for (const auto &n : names) {
        if (std::find(known.begin(), known.end(), n) == known.end()) throw ApiError(400, "Unknown event \"" + n + "\"");
        if (std::find(out.begin(), out.end(), Json(n)) == out.end()) out.push_back(n);
    }
    if (out.empty()) throw ApiError(400, "Choose at least one event");
    return out;
}

}  // namespace

const std::vector<std::string> &webhookEventNames() {
    // Built once, on first call, and returned by reference afterwards.
    static const std::vector<std::string> names = {
        "issue.created",   "issue.updated",   "issue.deleted",   "issue.assigned", "issue.commented",
        "project.created", "project.updated", "project.deleted", "member.invited", "member.removed",
        "kanban.moved",    "attendance.check_in", "attendance.check_out",
    };
    return names;
}

void webhookEvent(Context &ctx, Tx &tx, const std::string &organizationId, const std::string &event, Json data) {
    // Filtering by event happens in C++: each subscription's events text is parsed, and one whose
    // text is not an array or lacks the event is skipped.
    auto subscriptions =
        ctx.db.query("SELECT id, events FROM webhooks WHERE organization_id = ? AND is_active = 1", organizationId);
    bool queued = false;
    for (const auto &s : subscriptions) {
        Json wanted = parseJsonText(s.str(1));
        if (!wanted.is_array() || std::find(wanted.begin(), wanted.end(), Json(event)) == wanted.end()) continue;
        // Each delivery gets its own id, which is also put into the payload as delivery_id, so one
        // event sent to two subscriptions produces two distinct payloads.
        std::string id = newUuid();
        std::string now = nowIso();
        Json payload = Json::object();
        payload["event"] = event;
        payload["delivery_id"] = id;
        payload["workspace_id"] = organizationId;
        payload["timestamp"] = now;
        payload["data"] = data;
        // next_attempt_at is set from nowMs, so the delivery is due at once; created_at holds ISO
        // text.
        ctx.db.exec("INSERT INTO webhook_deliveries (id, webhook_id, event_type, payload, status, attempt_count, "
                    "next_attempt_at, created_at) VALUES (?, ?, ?, ?, 'pending', 0, ?, ?)",
                    id, s.str(0), event, dump(payload), nowMs(), now);
        queued = true;
    }
    // The wake is registered only if something was queued and a wake callback is set, and it runs
    // only on commit, so the worker is not woken for rows a rollback would discard.
    if (queued && ctx.wakeWebhooks) tx.onCommit(ctx.wakeWebhooks);
}

void registerWebhookRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/integrations/webhooks/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "webhook.view");
        Json list = Json::array();
        for (const auto &r : ctx.db.query(kWebhookSelect + "WHERE w.organization_id = ? ORDER BY w.created_at DESC, w.rowid DESC", orgId))
            list.push_back(webhookJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/integrations/webhooks/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Body body(req);
        // The URL is trimmed after the length check and then parsed; parseUrl fills error when it
        // fails.
        std::string url = trim(body.requiredString("url", kUrlMax));
        std::string error;
        auto target = webhooks::parseUrl(url, error);
        if (!target) throw ApiError(400, error);
        // refusedHost returns a reason to refuse the host, or an empty string; the config flag
        // decides whether private hosts are allowed.
        if (std::string refused = webhooks::refusedHost(target->host, ctx.config.allowPrivateWebhooks); !refused.empty())
            throw ApiError(400, refused);
        // Checking for the key first means the optional from optStringArray can be dereferenced on
        // the next line.
        if (!body.has("events")) throw ApiError(400, "Choose at least one event");
        Json events = eventList(*body.optStringArray("events", 50));
        std::string description = trim(body.optString("description", kDescriptionMax).value_or(""));
        std::optional<std::string> secret = body.optString("secret", kSecretMax);
        // An empty secret is treated as none and stored as NULL.
        if (secret && secret->empty()) secret.reset();
        bool active = body.optBool("is_active").value_or(true);

        // The count and the insert share one transaction; with the limit of 50 and a check of >=,
        // the 50th webhook is accepted and the 51st refused.
        Tx tx(ctx.db);
        requireMember(ctx, user, orgId, "webhook.manage");
        auto count = ctx.db.queryOne("SELECT COUNT(*) FROM webhooks WHERE organization_id = ?", orgId);
        if (count && count->integer(0) >= kWebhooksPerWorkspace)
            throw ApiError(400, "A workspace can have at most " + std::to_string(kWebhooksPerWorkspace) + " webhooks");
        std::string id = newUuid();
        std::string now = nowIso();
        ctx.db.exec("INSERT INTO webhooks (id, organization_id, url, events, description, secret, is_active, created_by, "
                    "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    id, orgId, url, dump(events), description, secret, active, user.id, now, now);
        // The secret stays out of the activity log.
        logActivity(ctx, orgId, std::nullopt, user.id, "created", "webhook", id, Json::object({{"url", url}}));
        // The row was just inserted in this transaction, so it is read back and dereferenced
        // without a check.
        auto row = ctx.db.queryOne(kWebhookSelect + "WHERE w.id = ?", id);
        Json out = webhookJson(*row);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("GET", "/api/v1/integrations/webhooks/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "webhook.view");
        auto row = ctx.db.queryOne(kWebhookSelect + "WHERE w.id = ? AND w.organization_id = ?", req.param(0), orgId);
        if (!row) throw ApiError(404, "Webhook not found");
        sendData(res, webhookJson(*row));
    });

    router.add("DELETE", "/api/v1/integrations/webhooks/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Tx tx(ctx.db);
        requireMember(ctx, user, orgId, "webhook.manage");
        std::string id = loadWebhook(ctx, orgId, req.param(0));
        // The url is read before the delete so the activity entry can record it.
        auto url = ctx.db.queryOne("SELECT url FROM webhooks WHERE id = ?", id);
        // Its deliveries go with it (foreign key), pending ones included.
        ctx.db.exec("DELETE FROM webhooks WHERE id = ?", id);
        logActivity(ctx, orgId, std::nullopt, user.id, "deleted", "webhook", id, Json::object({{"url", url->str(0)}}));
        tx.commit();
        sendNoContent(res);
    });

    router.add("GET", "/api/v1/integrations/webhooks/{}/deliveries/", http::BodyCap::None,
               [&ctx](http::Request &req, http::Response &res) {
                   User user = requireUser(ctx, req);
                   std::string orgId = requireOrganizationHeader(req);
                   requireMember(ctx, user, orgId, "webhook.view");
                   std::string id = loadWebhook(ctx, orgId, req.param(0));
                   // page_size defaults to 100 and is held between 1 and 500.
                   std::int64_t limit = queryInt(req, "page_size", 100, 1, 500);
                   Json list = Json::array();
                   // Newest deliveries first, with rowid breaking ties between rows created in the
                   // same instant.
                   for (const auto &r : ctx.db.query("SELECT id, event_type, status, response_status_code, attempt_count, "
                                                     "created_at, delivered_at, error_message FROM webhook_deliveries "
                                                     "WHERE webhook_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
                                                     id, limit))
                       list.push_back(deliveryJson(r));
                   sendData(res, list);
               });
}

}  // namespace vs::api
