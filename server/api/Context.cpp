/*
 * Authenticates requests and validates their input for API handlers. A bearer token is hashed and
 * looked up in a single statement that can also fetch the caller's active membership in the
 * organization named by X-Organization-ID, plus a requested project. userFromAuth turns that row
 * into a User carrying the membership, and requireMember reuses it for the same organization or
 * queries afresh. Rank and permission helpers keep people from granting or acting above their own
 * role. Body checks the whole JSON body once (parsable, an object, no NUL anywhere), and its typed
 * accessors then validate single fields. The response helpers wrap data in a "data" envelope.
 */
#include "api/Context.h"

#include "api/Permissions.h"
#include "util/Util.h"

#include <limits>

namespace vs::api {

namespace {

std::string bearerToken(const http::Request &req) {
    std::string h = req.header("authorization");
    // The scheme is matched case-insensitively and must be followed by a space. A header shorter
    // than seven characters, or any other scheme, yields an empty token.
    if (h.size() < 7 || toLower(h.substr(0, 7)) != "bearer ") return {};
    return trim(h.substr(7));
}

}  // namespace

std::optional<std::string> organizationHeader(const http::Request &req) {
    // A header of only whitespace counts as absent.
    std::string v = trim(req.header("x-organization-id"));
    if (v.empty()) return std::nullopt;
    return v;
}

std::string requireOrganizationHeader(const http::Request &req) {
    auto org = organizationHeader(req);
    if (!org) throw ApiError(400, "The X-Organization-ID header is required");
    return *org;
}

namespace {

// A membership from the columns member id, role name, role permissions, organization owner and role
// priority, starting at `at`.
Membership membershipFrom(const store::Row &row, std::size_t at, const std::string &organizationId,
                          const std::string &userId) {
    Membership m;
    m.memberId = row.str(at);
    m.organizationId = organizationId;
    m.roleName = row.str(at + 1);
    // Ownership is decided by comparing the organization's owner id with the user's id, not by
    // role.
    m.isOwner = row.str(at + 3) == userId;
    // A NULL priority, as when the member has no role, ranks below every role.
    m.rank = rankOf(m.isOwner, row.isNull(at + 4) ? std::nullopt : std::optional(row.integer(at + 4)));
    // Unparsable or non-array permission text gives an empty set, because parseJsonText returns
    // null and permissionKeys ignores non-arrays.
    m.permissions = permissionKeys(parseJsonText(row.str(at + 2)));
    if (m.isOwner) {
        // The owner keeps full access whatever happens to roles, so a workspace can never lock itself out.
        for (const auto &p : permissionCatalogue()) m.permissions.insert(p.key);
    }
    return m;
}

}  // namespace

std::string sessionKey(const http::Request &req) {
    std::string token = bearerToken(req);
    if (token.empty()) throw ApiError(401, "Authentication credentials were not provided");
    // Only the SHA-256 hex of the token is compared with sessions.token_hash. The raw token is
    // never used in a query.
    return sha256Hex(token);
}

std::string liveSessionCondition(int keyParameter) {
    // Example: 3 gives "EXISTS (SELECT 1 FROM sessions gs WHERE gs.token_hash = ?3)". The alias gs
    // avoids clashing with an outer s.
    return "EXISTS (SELECT 1 FROM sessions gs WHERE gs.token_hash = ?" + std::to_string(keyParameter) + ")";
}

store::Statement authStatement(const http::Request &req, const std::optional<std::string> &projectId) {
    std::string key = sessionKey(req);
    auto org = organizationHeader(req);
    // A project asked for comes along in the same row (NULLs when there is none).
    const char *projectColumns = projectId ? ", p.id, p.organization_id, p.name" : "";
    // Parameters are numbered ?1 key, ?2 organization, then the project. The project is ?3 when an
    // organization is named and ?2 when not, which matches its position when appended below.
    std::string projectJoin = projectId ? std::string("LEFT JOIN projects p ON p.id = ?") + (org ? "3 " : "2 ") : "";
    store::Statement st =
        org ? store::Db::statement(
                  // The session and the membership of the organization the request names, in one
                  // statement: with a database server each statement is a round trip.
                  std::string("SELECT u.id, u.email, u.name, m.id, r.name, r.permissions, o.owner_id, r.priority") +
                      projectColumns +
                      " FROM sessions s JOIN users u ON u.id = s.user_id "
                      "LEFT JOIN (members m JOIN organizations o ON o.id = m.organization_id) "
                      "ON m.user_id = u.id AND m.organization_id = ?2 AND m.status = 'active' "
                      "LEFT JOIN roles r ON r.id = m.role_id " +
                      projectJoin + "WHERE s.token_hash = ?1",
                  key, *org)
            : store::Db::statement(std::string("SELECT u.id, u.email, u.name") + projectColumns +
                                       " FROM sessions s JOIN users u ON u.id = s.user_id " + projectJoin +
                                       "WHERE s.token_hash = ?1",
                                   key);
    // Must come last to match the ?2 or ?3 numbering above.
    if (projectId) st.params.emplace_back(*projectId);
    return st;
}

// rows must come from authStatement for the same request, since the header is read again here to
// decide which columns exist. Project columns follow at index 8 with an organization and at index
// 3 without.
User userFromAuth(const http::Request &req, const std::vector<store::Row> &rows) {
    if (rows.empty()) throw ApiError(401, "Invalid or expired token");
    const store::Row &row = rows.front();
    User user{row.str(0), row.str(1), row.str(2)};
    auto org = organizationHeader(req);
    if (!org) return user;
    // The member id is NULL when the LEFT JOIN found no active membership in that organization.
    if (row.isNull(3)) throw ApiError(403, "You are not a member of this workspace");
    user.requestMembership = membershipFrom(row, 3, *org, user.id);
    return user;
}

User requireUser(Context &ctx, const http::Request &req) {
    store::Statement st = authStatement(req);
    return userFromAuth(req, ctx.db.queryParams(st.sql, st.params));
}

Membership requireMember(Context &ctx, const User &user, const std::string &organizationId,
                         std::string_view permission) {
    // The membership read when the request was authenticated serves its later checks of the same
    // organization (one query less per request), except inside a write transaction, where what the
    // write depends on is read again.
    if (user.requestMembership && user.requestMembership->organizationId == organizationId && !ctx.db.mutex().heldHere()) {
        if (!permission.empty()) requirePermission(*user.requestMembership, permission);
        return *user.requestMembership;
    }
    // Same columns, in the order membershipFrom expects starting at 0, as the membership part of
    // authStatement. Only active memberships match.
    auto row = ctx.db.queryOne("SELECT m.id, r.name, r.permissions, o.owner_id, r.priority FROM members m "
                               "JOIN organizations o ON o.id = m.organization_id "
                               "LEFT JOIN roles r ON r.id = m.role_id "
                               "WHERE m.organization_id = ? AND m.user_id = ? AND m.status = 'active'",
                               organizationId, user.id);
    if (!row) throw ApiError(403, "You are not a member of this workspace");
    Membership m = membershipFrom(*row, 0, organizationId, user.id);
    if (!permission.empty()) requirePermission(m, permission);
    return m;
}

void requirePermission(const Membership &m, std::string_view permission) {
    if (!m.can(permission))
        throw ApiError(403, "Your role (" + (m.roleName.empty() ? std::string("none") : m.roleName) +
                                ") does not have the permission \"" + std::string(permission) + "\"");
}

std::set<std::string> permissionKeys(const Json &list) {
    std::set<std::string> out;
    if (list.is_array())
        for (const auto &k : list)
            if (k.is_string()) out.insert(k.get<std::string>());
    return out;
}

std::int64_t rankOf(bool isOwner, std::optional<std::int64_t> rolePriority) {
    // The owner outranks every role, and having no role ranks below all. Example: priorities 10
    // and 3 compare as given, and the owner beats both.
    if (isOwner) return std::numeric_limits<std::int64_t>::max();
    return rolePriority.value_or(std::numeric_limits<std::int64_t>::min());
}

void requireGrantable(const Membership &member, std::int64_t rolePriority, const std::set<std::string> &touched) {
    // Equal rank is allowed. Example: a member ranked 5 may assign a role of priority 5 but not 6.
    if (rolePriority > member.rank)
        throw ApiError(403, "You can only grant, assign or change roles ranked at or below your own");
    if (member.isOwner) return;
    // A non-owner must hold every permission touched, whether added or removed.
    for (const auto &p : touched)
        if (!member.can(p))
            throw ApiError(403, "You cannot grant or take away the permission \"" + p + "\", which your role does not have");
}

void requireOutranks(const Membership &actor, std::int64_t targetRank) {
    // Strictly below: peers of equal rank cannot act on each other, and nobody outranks the
    // owner's maximum rank.
    if (targetRank >= actor.rank) throw ApiError(403, "You can only act on members ranked below you");
}

void checkSameOrganization(const http::Request &req, const std::string &recordOrganization, const char *notFound) {
    auto org = organizationHeader(req);
    // A record from another organization is reported as not found rather than forbidden. Without
    // the header nothing is checked.
    if (org && *org != recordOrganization) throw ApiError(404, notFound);
}

namespace {

// Whether any text in `value` (strings and member names, at any depth) holds a NUL character: SQLite
// would keep it, PostgreSQL cannot store it, so it is refused before either sees it. A loop, not
// recursion: a body may nest as deep as its size allows.
bool holdsNul(const nlohmann::json &value) {
    // Holds pointers into value. These stay valid because value is only read while the stack is in
    // use.
    std::vector<const nlohmann::json *> pending{&value};
    while (!pending.empty()) {
        const nlohmann::json *v = pending.back();
        pending.pop_back();
        if (v->is_string()) {
            if (v->get_ref<const std::string &>().find('\0') != std::string::npos) return true;
        } else if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                if (it.key().find('\0') != std::string::npos) return true;
                pending.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (const auto &e : *v) pending.push_back(&e);
        }
    }
    return false;
}

}  // namespace

Body::Body(const http::Request &req, bool allowEmpty) {
    // A body that is empty or only whitespace becomes an empty object when allowEmpty is set.
    if (trim(req.body).empty()) {
        if (allowEmpty) {
            j_ = nlohmann::json::object();
            return;
        }
        throw ApiError(400, "Request body must be a JSON object");
    }
    // Parsing without exceptions returns a discarded value on malformed input instead of throwing.
    j_ = nlohmann::json::parse(req.body, nullptr, false);
    if (j_.is_discarded()) throw ApiError(400, "Malformed JSON in request body");
    if (!j_.is_object()) throw ApiError(400, "Request body must be a JSON object");
    // Top-level members are checked one by one so the error can name the offending member.
    for (auto it = j_.begin(); it != j_.end(); ++it) {
        if (it.key().find('\0') != std::string::npos)
            throw ApiError(400, "Member names in the request body must not contain a NUL character");
        if (holdsNul(it.value())) throw ApiError(400, "\"" + it.key() + "\" must not contain a NUL character");
    }
}

bool Body::has(const char *key) const {
    auto it = j_.find(key);
    // An explicit null counts as absent here. isExplicitNull tells the two apart, for callers that
    // treat null as clearing a value.
    return it != j_.end() && !it->is_null();
}

bool Body::isExplicitNull(const char *key) const {
    auto it = j_.find(key);
    return it != j_.end() && it->is_null();
}

std::string Body::requiredString(const char *key, std::size_t maxLen, bool allowEmpty) const {
    if (!has(key)) throw ApiError(400, std::string("\"") + key + "\" is required");
    // Because has() ruled out absent and null, optString here either throws or returns a value.
    auto v = optString(key, maxLen, allowEmpty);
    return *v;
}

std::optional<std::string> Body::optString(const char *key, std::size_t maxLen, bool allowEmpty) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ApiError(400, std::string("\"") + key + "\" must be a string");
    auto s = it->get<std::string>();
    // Emptiness is judged after trimming, but the string is returned untrimmed, and its length is
    // counted in raw bytes.
    if (!allowEmpty && trim(s).empty()) throw ApiError(400, std::string("\"") + key + "\" must not be empty");
    if (s.size() > maxLen)
        throw ApiError(400, std::string("\"") + key + "\" is too long (at most " + std::to_string(maxLen) + " bytes)");
    return s;
}

std::optional<bool> Body::optBool(const char *key) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw ApiError(400, std::string("\"") + key + "\" must be a boolean");
    return it->get<bool>();
}

std::optional<std::int64_t> Body::optInt(const char *key, std::int64_t min, std::int64_t max) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) throw ApiError(400, std::string("\"") + key + "\" must be an integer");
    // Unsigned values above max are refused before the conversion to int64, which cannot represent
    // values above INT64_MAX.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
        throw ApiError(400, std::string("\"") + key + "\" is out of range");
    auto v = it->get<std::int64_t>();
    if (v < min || v > max) throw ApiError(400, std::string("\"") + key + "\" is out of range");
    return v;
}

std::optional<std::vector<std::string>> Body::optStringArray(const char *key, std::size_t maxItems) const {
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return std::nullopt;
    if (!it->is_array()) throw ApiError(400, std::string("\"") + key + "\" must be an array of strings");
    if (it->size() > maxItems)
        throw ApiError(400, std::string("\"") + key + "\" has too many items (at most " + std::to_string(maxItems) + ")");
    std::vector<std::string> out;
    for (const auto &e : *it) {
        // One non-string element rejects the whole array. An empty array gives an empty vector.
        if (!e.is_string()) throw ApiError(400, std::string("\"") + key + "\" must be an array of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Invalid UTF-8 is replaced instead of throwing, so stored text with bad bytes can still be sent.
std::string dump(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parseJsonText(const std::string &text) {
    auto j = Json::parse(text, nullptr, false);
    // Unparsable text yields a null Json rather than an error.
    return j.is_discarded() ? Json() : j;
}

void sendData(http::Response &res, const Json &data, int status) {
    Json envelope = Json::object();
    envelope["data"] = data;
    res.status = status;
    res.contentType = "application/json";
    res.body = dump(envelope);
}

void sendNoContent(http::Response &res) {
    res.status = 204;
    res.body.clear();
}

std::string publicBase(const Context &ctx, const http::Request &req) {
    std::string host = req.header("host");
    // The Host header is used only if it is under 256 characters, made only of letters, digits and
    // . - : [ ]. Otherwise the configured default host is used. The scheme is always http.
    bool ok = !host.empty() && host.size() < 256;
    for (char c : host) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == ':' || c == '[' || c == ']';
        if (!allowed) ok = false;
    }
    return "http://" + (ok ? host : ctx.config.defaultHost);
}

std::string fileUrl(const std::string &base, const std::optional<std::string> &fileId) {
    // Without an id the result is base + "/files//".
    return base + "/files/" + fileId.value_or("") + "/";
}

std::int64_t queryInt(const http::Request &req, const char *key, std::int64_t fallback, std::int64_t min,
                      std::int64_t max) {
    auto v = req.queryValue(key);
    if (!v) return fallback;
    // At most nine digits keeps stoll within range. Signs are not digits, so "-1" is refused as
    // not an integer before the range check.
    bool digits = !v->empty() && v->size() <= 9;
    for (char c : *v)
        if (c < '0' || c > '9') digits = false;
    if (!digits) throw ApiError(400, std::string("\"") + key + "\" must be an integer");
    auto n = std::stoll(*v);
    if (n < min || n > max)
        throw ApiError(400, std::string("\"") + key + "\" must be between " + std::to_string(min) + " and " +
                                std::to_string(max));
    return n;
}

}  // namespace vs::api
