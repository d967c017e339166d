#pragma once

#include "http/Http.h"
#include "realtime/Hub.h"
#include "store/Database.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vs::api {

using Json = nlohmann::ordered_json;
using Tx = store::Db::Transaction;
using http::ApiError;

struct Config {
    std::string uploadsDir;
    std::size_t maxUploadBytes = 25u << 20;
    std::optional<std::string> fixedOtp;
    int otpTtlSeconds = 600;
    int otpMaxAttempts = 5;
    std::string defaultHost = "127.0.0.1:8787";  // for absolute URLs when a request names no Host
    bool allowPrivateWebhooks = false;            // webhooks may reach loopback and private addresses
};

struct Context {
    store::Db &db;
    realtime::Hub &hub;
    Config config;
    std::function<void()> wakeWebhooks;  // tells the delivery worker that deliveries were committed
};

// A user's active membership of one organization, with the permissions of its role.
struct Membership {
    std::string memberId;
    std::string organizationId;
    std::string roleName;
    std::set<std::string> permissions;
    bool isOwner = false;  // the organization's owner (creator)
    // The role's priority; the owner outranks every role. A member may grant, assign and edit only
    // roles ranked at or below this, and only permissions they hold themselves.
    std::int64_t rank = 0;
    bool can(std::string_view permission) const { return permissions.count(std::string(permission)) > 0; }
};

struct User {
    std::string id;
    std::string email;
    std::string name;
    // The membership of the organization the request names, as read when it was authenticated.
    std::optional<Membership> requestMembership{};
};

// --- Authentication and authorization -------------------------------------------------------
// 401 unless the request carries "Authorization: Bearer <token>" of a live session. When the request
// names an organization in "X-Organization-ID", the user must also be an active member (403).
User requireUser(Context &ctx, const http::Request &req);
// The same in two halves, for a request that sends its reads to the database in one batch: the
// statement (401 at once without a token), and the user from its rows. With `projectId`, the
// statement also reads that project: its id, workspace and name follow the user's columns (see
// projectFromAuth).
store::Statement authStatement(const http::Request &req, const std::optional<std::string> &projectId = std::nullopt);
User userFromAuth(const http::Request &req, const std::vector<store::Row> &rows);
// What identifies the request's session in the database (401 without a token).
std::string sessionKey(const http::Request &req);
// For the data statements of such a batch: true only for a live session (its key in parameter
// `keyParameter`). The data is never sent before the checks pass; this keeps a request without a
// session from having it read at all.
std::string liveSessionCondition(int keyParameter);
std::optional<std::string> organizationHeader(const http::Request &req);
// The organization named by "X-Organization-ID"; 400 when missing.
std::string requireOrganizationHeader(const http::Request &req);
// 403 unless the user is an active member of the organization and (when given) its role grants
// `permission`.
Membership requireMember(Context &ctx, const User &user, const std::string &organizationId,
                         std::string_view permission = {});
// 403 unless the membership's role grants `permission`.
void requirePermission(const Membership &m, std::string_view permission);
// Every route that gives, changes or takes a role (invite, role create, edit and delete) passes here:
// 403 unless `member` ranks at or above `rolePriority` and holds each permission in `touched` (the
// permissions the route grants, adds or takes away). The owner holds every permission.
void requireGrantable(const Membership &member, std::int64_t rolePriority, const std::set<std::string> &touched = {});
// Every route that acts on another member's membership (removal) passes here: 403 unless `actor`
// ranks strictly above the member, whose rank is `targetRank` (see rankOf). A member of equal rank is
// a peer, not a subordinate; the owner outranks everyone, so nobody acts on the owner this way.
void requireOutranks(const Membership &actor, std::int64_t targetRank);
// The permission keys a role's stored list names (its strings; anything else is skipped).
std::set<std::string> permissionKeys(const Json &list);
// A member's rank: the owner's above every role; otherwise the role's priority, the lowest without one.
std::int64_t rankOf(bool isOwner, std::optional<std::int64_t> rolePriority);
// For a record reached by its own id: when the request names another organization than the record's,
// the record is not found in that workspace (404 with `notFound`).
void checkSameOrganization(const http::Request &req, const std::string &recordOrganization, const char *notFound);

// --- Request bodies ----------------------------------------------------------------------------
// The request body as a JSON object: 400 when malformed or not an object, or when any text in it (a
// member name or a string at any depth) holds a NUL character, which PostgreSQL cannot store. Its size
// was checked against the route's cap before it was read.
class Body {
public:
    explicit Body(const http::Request &req, bool allowEmpty = false);
    bool has(const char *key) const;  // present and not null
    std::string requiredString(const char *key, std::size_t maxLen, bool allowEmpty = false) const;
    std::optional<std::string> optString(const char *key, std::size_t maxLen, bool allowEmpty = true) const;
    std::optional<bool> optBool(const char *key) const;
    std::optional<std::int64_t> optInt(const char *key, std::int64_t min, std::int64_t max) const;
    std::optional<std::vector<std::string>> optStringArray(const char *key, std::size_t maxItems) const;
    bool isExplicitNull(const char *key) const;
    const nlohmann::json &json() const { return j_; }

private:
    nlohmann::json j_;
};

// --- Answers -----------------------------------------------------------------------------------
void sendData(http::Response &res, const Json &data, int status = 200);
void sendNoContent(http::Response &res);
std::string dump(const Json &j);
Json parseJsonText(const std::string &text);  // stored JSON text; null when unreadable

// "http://host" as the client reached us, for absolute URLs in records.
std::string publicBase(const Context &ctx, const http::Request &req);
std::string fileUrl(const std::string &base, const std::optional<std::string> &fileId);

// Query integer in [min, max]; absent gives `fallback`; anything else is a 400.
std::int64_t queryInt(const http::Request &req, const char *key, std::int64_t fallback, std::int64_t min, std::int64_t max);

}  // namespace vs::api
