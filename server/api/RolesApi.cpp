/*
 * HTTP routes for a workspace's roles: listing them, listing the permission catalogue, and
 * creating, changing or deleting a role. Each route reads the workspace from the request's
 * organization header and requires membership with org.view or org.manage_roles. Writes parse the
 * body first, then open a transaction and check membership, the role and requireGrantable inside
 * it, so the checks and the writes see the same data. They log an activity and read the stored
 * record back before committing.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Permissions.h"
#include "api/Records.h"
#include "util/Util.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace vs::api {

namespace {

// Roles made in the workspace rank below every built-in one, so anyone who manages roles may hand them out.
constexpr std::int64_t kNewRolePriority = 10;

// Rejects any unknown key with a 400 naming it, and drops repeats while keeping first-seen order:
// ["a","b","a"] gives ["a","b"]. An empty input gives [].
Json permissionList(const std::vector<std::string> &keys) {
    Json out = Json::array();
    std::set<std::string> seen;
    for (const auto &k : keys) {
        if (!isKnownPermission(k)) throw ApiError(400, "Unknown permission \"" + k + "\"");
        if (seen.insert(k).second) out.push_back(k);
    }
    return out;
}

// Keys that one of the lists names and the other does not: what a change grants or takes away.
std::set<std::string> changedPermissions(const Json &before, const Json &after) {
    // With before {x, y} and after {y, z}, the result is {x, z}: x is taken away and z is granted.
    std::set<std::string> a = permissionKeys(before), b = permissionKeys(after), out;
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// permissions holds the stored JSON as parsed, which is not checked to be an array.
struct RoleRef {
    std::string id;
    std::string name;
    std::int64_t priority = 0;
    Json permissions;
};

RoleRef loadRole(Context &ctx, const std::string &orgId, const std::string &roleId) {
    // Matching on organization_id as well makes a role id from another workspace a 404, like an
    // unknown one.
    auto row = ctx.db.queryOne("SELECT id, name, priority, permissions FROM roles WHERE id = ? AND organization_id = ?",
                               roleId, orgId);
    if (!row) throw ApiError(404, "Role not found");
    return {row->str(0), row->str(1), row->integer(2), parseJsonText(row->str(3))};
}

}  // namespace

void registerRoleRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/roles/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        requireMember(ctx, user, orgId, "org.view");
        // Highest priority first; created_at and then rowid break ties, so the order is stable
        // between calls.
        auto rows = ctx.db.query(kRoleSelect + "WHERE r.organization_id = ? ORDER BY r.priority DESC, r.created_at, r.rowid",
                                 orgId);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(roleJson(r));
        sendData(res, list);
    });

    router.add("GET", "/api/v1/roles/permissions/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        requireMember(ctx, user, requireOrganizationHeader(req), "org.view");
        Json list = Json::array();
        for (const auto &p : permissionCatalogue()) {
            std::string key = p.key;
            // The category is the text before the first dot, "org.view" giving "org"; a key
            // without a dot is its own category, because find returns npos and substr then takes
            // the whole key.
            list.push_back(Json::object({{"permission_key", key},
                                         {"permission_description", p.description},
                                         {"category", key.substr(0, key.find('.'))}}));
        }
        sendData(res, list);
    });

    router.add("POST", "/api/v1/roles/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Body body(req);
        // The name is trimmed after the 50-character check.
        std::string name = trim(body.requiredString("name", 50));
        // permissions is optional; when absent the role starts with none.
        Json perms = permissionList(body.optStringArray("permissions", 200).value_or(std::vector<std::string>{}));
        Tx tx(ctx.db);
        Membership member = requireMember(ctx, user, orgId, "org.manage_roles");
        // The creator must be able to grant every requested key at the priority new roles get.
        requireGrantable(member, kNewRolePriority, permissionKeys(perms));
        // Names are compared case-insensitively, so "Editors" clashes with an existing "editors".
        if (ctx.db.queryOne("SELECT 1 FROM roles WHERE organization_id = ? AND lower(name) = lower(?)", orgId, name))
            throw ApiError(400, "A role named \"" + name + "\" already exists");
        std::string id = newUuid();
        ctx.db.exec("INSERT INTO roles (id, organization_id, name, priority, permissions, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    id, orgId, name, kNewRolePriority, dump(perms), nowIso());
        logActivity(ctx, orgId, std::nullopt, user.id, "created", "role", id, Json::object({{"name", name}}));
        // The record is read back inside the transaction, before commit, so the response shows
        // what was stored.
        Json out = roleById(ctx, id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("PATCH", "/api/v1/roles/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Body body(req);
        auto name = body.optString("name", 50, false);
        auto keys = body.optStringArray("permissions", 200);
        // A body with neither field is refused before any transaction is opened.
        if (!name && !keys) throw ApiError(400, "Nothing to update: send \"permissions\" or \"name\"");
        Tx tx(ctx.db);
        Membership member = requireMember(ctx, user, orgId, "org.manage_roles");
        RoleRef role = loadRole(ctx, orgId, req.param(0));
        // The Owner role is recognised by its name alone.
        if (role.name == "Owner") throw ApiError(400, "The Owner role has full access and cannot be modified");
        Json perms = keys ? permissionList(*keys) : Json::array();
        // Taking a permission away from a role's members is as much a change as granting one.
        requireGrantable(member, role.priority, keys ? changedPermissions(role.permissions, perms) : std::set<std::string>{});
        // Permissions are written before the rename checks; if one of those throws, tx.commit is
        // never reached.
        if (keys) ctx.db.exec("UPDATE roles SET permissions = ? WHERE id = ?", dump(perms), role.id);
        if (name) {
            std::string n = trim(*name);
            // An "Admin" role may keep its name, e.g. when only surrounding spaces are trimmed,
            // but cannot take any other name.
            if (role.name == "Admin" && n != "Admin") throw ApiError(400, "The Admin role cannot be renamed");
            // The role itself is excluded, so changing only the case of its own name ("Editors" to
            // "editors") is allowed.
            if (ctx.db.queryOne("SELECT 1 FROM roles WHERE organization_id = ? AND lower(name) = lower(?) AND id != ?",
                                orgId, n, role.id))
                throw ApiError(400, "A role named \"" + n + "\" already exists");
            ctx.db.exec("UPDATE roles SET name = ? WHERE id = ?", n, role.id);
        }
        // The name logged is the one loaded before the update, not a new name from the body.
        logActivity(ctx, orgId, std::nullopt, user.id, "updated", "role", role.id, Json::object({{"name", role.name}}));
        Json out = roleById(ctx, role.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/roles/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        std::string orgId = requireOrganizationHeader(req);
        Tx tx(ctx.db);
        Membership member = requireMember(ctx, user, orgId, "org.manage_roles");
        RoleRef role = loadRole(ctx, orgId, req.param(0));
        // Owner is refused first, then the permission check runs, and only then is Admin refused;
        // a member who may not revoke Admin's keys gets that error rather than the Admin message.
        if (role.name == "Owner") throw ApiError(400, "The Owner role cannot be deleted.");
        // Deleting takes every permission of the role from its members.
        requireGrantable(member, role.priority, permissionKeys(role.permissions));
        if (role.name == "Admin") throw ApiError(400, "The Admin role cannot be deleted.");
        // Members holding the role keep their membership without a role (foreign key sets it to null).
        ctx.db.exec("DELETE FROM roles WHERE id = ?", role.id);
        logActivity(ctx, orgId, std::nullopt, user.id, "deleted", "role", role.id, Json::object({{"name", role.name}}));
        tx.commit();
        sendNoContent(res);
    });
}

}  // namespace vs::api
