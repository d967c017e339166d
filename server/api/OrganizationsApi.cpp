/*
 * Creates workspaces with their starting roles, owner membership, labels and payment categories,
 * and serves the workspace routes: listing the caller's workspaces, renaming, setting the avatar,
 * listing, inviting and removing members, and the activity feed. Each changing route opens a
 * transaction, checks the caller's membership and permission with requireMember inside it, writes,
 * logs activity and rereads the result before commit. Inviting checks the role being granted
 * against the inviter with requireGrantable, and removal checks rank with requireOutranks. Removal
 * also ends the person's private-room memberships and live streams in the workspace.
 */
#include "api/Api.h"
#include "api/Events.h"
#include "api/Webhooks.h"
#include "api/Permissions.h"
#include "api/Records.h"
#include "util/Util.h"

namespace vs::api {

namespace {

// One label copied into every new workspace.
struct DefaultLabel {
    const char *name;
    const char *color;
    const char *description;
};

// The labels createOrganization inserts, one row each, in this order.
const DefaultLabel kDefaultLabels[] = {
    {"Bug", "#EF4444", "Something does not work"},
    {"Feature", "#3B82F6", "New functionality"},
    {"Improvement", "#10B981", "Better behaviour of something that works"},
    {"Documentation", "#8B5CF6", "Guides, references and comments"},
    {"Urgent", "#F59E0B", "Needs attention now"},
};

// Tries the slug of the name, then appends -2, -3 and so on until no organization uses it: if the
// base slug and base-2 are taken, the result is base-3.
std::string uniqueSlug(Context &ctx, const std::string &name) {
    std::string base = slugify(name);
    std::string slug = base;
    for (int n = 2; ctx.db.queryOne("SELECT 1 FROM organizations WHERE slug = ?", slug); ++n)
        slug = base + "-" + std::to_string(n);
    return slug;
}

}  // namespace

// Inserts the workspace and what it starts with: one role per defaultRoles entry with its
// permissions stored as a JSON array, an active membership for the owner in the role named
// "Owner", the default labels and payment categories, and a creation activity. It opens no
// transaction itself; the POST route runs it inside one, so a failure there leaves none of these
// rows.
std::string createOrganization(Context &ctx, const User &owner, const std::string &name) {
    std::string id = newUuid();
    std::string now = nowIso();
    ctx.db.exec("INSERT INTO organizations (id, name, slug, owner_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
                id, name, uniqueSlug(ctx, name), owner.id, now, now);
    std::string ownerRole;
    for (const auto &role : defaultRoles()) {
        std::string roleId = newUuid();
        Json perms = Json::array();
        for (const auto &p : role.permissions) perms.push_back(p);
        ctx.db.exec("INSERT INTO roles (id, organization_id, name, priority, permissions, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    roleId, id, role.name, role.priority, dump(perms), now);
        // Kept so the owner's membership row can point at the Owner role.
        if (std::string(role.name) == "Owner") ownerRole = roleId;
    }
    ctx.db.exec("INSERT INTO members (id, organization_id, user_id, email, role_id, status, joined_at, created_at) "
                "VALUES (?, ?, ?, ?, ?, 'active', ?, ?)",
                newUuid(), id, owner.id, owner.email, ownerRole, now, now);
    for (const auto &l : kDefaultLabels)
        ctx.db.exec("INSERT INTO labels (id, organization_id, name, color, description, created_at) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    newUuid(), id, l.name, l.color, l.description, now);
    seedPaymentCategories(ctx, id);
    logActivity(ctx, id, std::nullopt, owner.id, "created", "organization", id, Json::object({{"name", name}}));
    return id;
}

void registerOrganizationRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/api/v1/organizations/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Only active memberships count, so pending invitations do not list a workspace; order
        // follows when the user joined.
        auto rows = ctx.db.query(kOrganizationSelect +
                                     "JOIN members m ON m.organization_id = o.id "
                                     "WHERE m.user_id = ? AND m.status = 'active' ORDER BY m.created_at, o.created_at",
                                 user.id);
        std::string base = publicBase(ctx, req);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(organizationJson(base, r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/organizations/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string name = trim(body.requiredString("name", 100));
        Tx tx(ctx.db);
        std::string id = createOrganization(ctx, user, name);
        Json out = organizationById(ctx, publicBase(ctx, req), id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("PATCH", "/api/v1/organizations/{}/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const std::string &orgId = req.param(0);
        Body body(req);
        std::string name = trim(body.requiredString("name", 100));
        Tx tx(ctx.db);
        // Checked inside the transaction so the permission still holds when the write happens.
        requireMember(ctx, user, orgId, "org.update");
        ctx.db.exec("UPDATE organizations SET name = ?, updated_at = ? WHERE id = ?", name, nowIso(), orgId);
        logActivity(ctx, orgId, std::nullopt, user.id, "updated", "organization", orgId, Json::object({{"name", name}}));
        Json out = organizationById(ctx, publicBase(ctx, req), orgId);
        tx.commit();
        sendData(res, out);
    });

    router.add("POST", "/api/v1/organizations/{}/avatar/", http::BodyCap::Upload, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const std::string &orgId = req.param(0);
        const http::UploadedFile *file = findUpload(req, "avatar");
        if (!file) throw ApiError(400, "Upload the picture as the form field \"avatar\"");
        // Size and content are checked and the file staged before the transaction opens; only
        // recording it happens inside.
        if (file->content.size() > ctx.config.maxUploadBytes)
            throw ApiError(413, "File too large (limit " + std::to_string(ctx.config.maxUploadBytes) + " bytes)");
        if (!looksLikeImage(file->content)) throw ApiError(400, "The picture must be a PNG, JPEG, GIF or WebP image");
        StagedUpload upload(ctx, *file, guessContentType(file->filename, ""));
        Tx tx(ctx.db);
        requireMember(ctx, user, orgId, "org.update");
        auto old = ctx.db.queryOne("SELECT avatar_file_id FROM organizations WHERE id = ?", orgId);
        std::string fileId = upload.record(tx);
        ctx.db.exec("UPDATE organizations SET avatar_file_id = ?, updated_at = ? WHERE id = ?", fileId, nowIso(), orgId);
        // The old file is deleted only after the organization points at the new one, and only if
        // it had one.
        if (old && !old->isNull(0)) deleteFiles(ctx, tx, {old->str(0)});
        logActivity(ctx, orgId, std::nullopt, user.id, "updated", "organization", orgId,
                    Json::object({{"field", "avatar"}}));
        Json out = organizationById(ctx, publicBase(ctx, req), orgId);
        tx.commit();
        sendData(res, out);
    });

    router.add("GET", "/api/v1/organizations/{}/members/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        requireMember(ctx, user, req.param(0), "member.view");
        auto rows = ctx.db.query(kMemberSelect + "WHERE m.organization_id = ? ORDER BY m.created_at, m.rowid",
                                 req.param(0));
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(memberJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/organizations/{}/members/", http::BodyCap::Json, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const std::string orgId = req.param(0);
        Body body(req);
        // Lowercased so the duplicate check and the account lookup match whatever case was typed.
        std::string email = toLower(trim(body.requiredString("email", 254)));
        std::string roleName = trim(body.requiredString("role", 100));
        if (!isValidEmail(email)) throw ApiError(400, "Enter a valid email address");
        Tx tx(ctx.db);
        Membership inviter = requireMember(ctx, user, orgId, "member.invite");
        auto role = ctx.db.queryOne("SELECT id, name, priority, permissions FROM roles WHERE organization_id = ? AND name = ?",
                                    orgId, roleName);
        if (!role) throw ApiError(400, "Unknown role \"" + roleName + "\"");
        // Holding "member.invite" is not enough for the Owner role; only the owner may hand it
        // out.
        if (roleName == "Owner" && !inviter.isOwner)
            throw ApiError(403, "Only the workspace owner can grant the Owner role");
        // Inviting grants every permission of the role, so the inviter must hold each one.
        requireGrantable(inviter, role->integer(2), permissionKeys(parseJsonText(role->str(3))));
        // One row per email per workspace: an active member and a pending invitation are both
        // refused, each with its own message.
        if (auto existing = ctx.db.queryOne("SELECT status FROM members WHERE organization_id = ? AND email = ?", orgId, email))
            throw ApiError(400, email + (existing->str(0) == "active" ? " is already a member of this workspace"
                                                                       : " has already been invited"));
        auto invitee = ctx.db.queryOne("SELECT id FROM users WHERE email = ?", email);
        auto org = ctx.db.queryOne("SELECT name FROM organizations WHERE id = ?", orgId);
        // An empty name is used if the workspace row is not found.
        std::string orgName = org ? org->str(0) : "";
        std::string memberId = newUuid();
        std::string now = nowIso();
        std::string message;
        if (invitee) {
            // Existing accounts join at once; the notification tells them where they were added.
            ctx.db.exec("INSERT INTO members (id, organization_id, user_id, email, role_id, status, joined_at, "
                        "created_at) VALUES (?, ?, ?, ?, ?, 'active', ?, ?)",
                        memberId, orgId, invitee->str(0), email, role->str(0), now, now);
            // The text names the inviter, or their email when their name is empty.
            notify(ctx, tx, invitee->str(0), orgId, "member_invited", "You were added to " + orgName,
                   (user.name.empty() ? user.email : user.name) + " added you to " + orgName + " as " + roleName,
                   Json::object({{"organization_id", orgId}, {"member_id", memberId}}));
            message = email + " was added to the workspace";
        } else {
            // Without an account the row has no user, no join time and status 'invited'.
            ctx.db.exec("INSERT INTO members (id, organization_id, user_id, email, role_id, status, joined_at, "
                        "created_at) VALUES (?, ?, NULL, ?, ?, 'invited', NULL, ?)",
                        memberId, orgId, email, role->str(0), now);
            message = "Invitation sent to " + email + "; it takes effect when they register";
        }
        logActivity(ctx, orgId, std::nullopt, user.id, "invited", "member", memberId,
                    Json::object({{"email", email}, {"role", roleName}}));
        Json data = memberById(ctx, memberId);
        data["message"] = message;
        // The webhook carries the member as reread, the same shape as the response body.
        webhookEvent(ctx, tx, orgId, "member.invited", Json::object({{"member", memberById(ctx, memberId)}}));
        tx.commit();
        sendData(res, data, 201);
    });

    router.add("DELETE", "/api/v1/organizations/{}/members/{}/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        const std::string orgId = req.param(0), memberId = req.param(1);
        Tx tx(ctx.db);
        Membership remover = requireMember(ctx, user, orgId, "member.remove");
        auto row = ctx.db.queryOne("SELECT m.user_id, m.email, o.owner_id, r.priority FROM members m "
                                   "JOIN organizations o ON o.id = m.organization_id "
                                   "LEFT JOIN roles r ON r.id = m.role_id "
                                   "WHERE m.id = ? AND m.organization_id = ?",
                                   memberId, orgId);
        if (!row) throw ApiError(404, "Member not found");
        // user_id is null for an invitation not yet taken up, so such a row never matches the
        // owner.
        std::optional<std::string> removedUser = row->optStr(0);
        bool isOwner = removedUser && *removedUser == row->str(2);
        if (isOwner) throw ApiError(400, "The workspace owner cannot be removed");
        // Leaving is always open; anyone else must rank below the remover.
        if (removedUser != user.id)
            requireOutranks(remover, rankOf(false, row->isNull(3) ? std::nullopt : std::optional(row->integer(3))));
        ctx.db.exec("DELETE FROM members WHERE id = ?", memberId);
        // Private rooms are joined per person: a removed member leaves them, so an invitation later does
        // not bring back what was said there meanwhile. Direct conversations keep both people.
        if (removedUser)
            ctx.db.exec("DELETE FROM chat_room_members WHERE user_id = ? AND room_id IN "
                        "(SELECT id FROM chat_rooms WHERE organization_id = ? AND room_type = 'private')",
                        *removedUser, orgId);
        // Their streams of the workspace's private rooms and presence end; opened again, they are refused.
        if (removedUser) ctx.hub.revoke(tx, *removedUser, std::nullopt, "orgs/" + orgId);
        logActivity(ctx, orgId, std::nullopt, user.id, "removed", "member", memberId,
                    Json::object({{"email", row->str(1)}}));
        webhookEvent(ctx, tx, orgId, "member.removed", Json::object({{"member_id", memberId}, {"email", row->str(1)}}));
        tx.commit();
        sendNoContent(res);
    });

    router.add("GET", "/api/v1/organizations/{}/activity/", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        requireMember(ctx, user, req.param(0), "org.view");
        // Newest first, at most 100 entries, further limited by activityVisibleTo for the caller
        // bound as ?2.
        auto rows = ctx.db.query(kActivitySelect + "WHERE a.organization_id = ?1 AND " + activityVisibleTo(2) +
                                     " ORDER BY a.created_at DESC, a.rowid DESC LIMIT 100",
                                 req.param(0), user.id);
        Json list = Json::array();
        for (const auto &r : rows) list.push_back(activityJson(r));
        sendData(res, list);
    });
}

}  // namespace vs::api
