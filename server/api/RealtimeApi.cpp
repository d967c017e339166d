#include "api/Api.h"
#include "util/Util.h"

#include <vector>

namespace vs::api {

namespace {

std::vector<std::string> segmentsOf(const std::string &path) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= path.size();) {
        auto j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The session token of a realtime read: "Authorization: Bearer", which our client sends, else the
// streaming protocol's "auth" query parameter. Neither is ever logged.
std::optional<std::string> realtimeToken(const http::Request &req) {
    std::string h = trim(req.header("authorization"));
    if (h.size() > 7 && toLower(h.substr(0, 7)) == "bearer ") return trim(h.substr(7));
    if (auto auth = req.queryValue("auth"); auth && !auth->empty()) return *auth;
    return std::nullopt;
}

// Who may read one realtime location, decided from its shape and the records it names:
//   project_events/{project}                    anyone, while the project exists
//   orgs/{org}/rooms/{room}/messages|typing     anyone for a public room; for a private or direct room
//                                               a live session of an active member of the workspace
//                                               with chat.view who is in the room
//   orgs/{org}/presence                         a live session of an active member with chat.view
//   user_notifications/{user}                   a live session of that user
// A path below one of these follows its rule; anything else is refused. A refused read answers 401
// without a live session, 403 when the session's user has no right to the workspace or the location,
// and 404 when the record does not exist (or, for a room, is not one the user may see).
class LocationCheck {
public:
    LocationCheck(Context &ctx, const http::Request &req) : ctx_(ctx), req_(req) {}

    // The watcher to register; `watcher.userId` is set for a location that needs a credential.
    realtime::Watcher check(const std::string &path) {
        realtime::Watcher w;
        w.address = req_.remoteAddress;
        // Read before any right is checked: a revocation from here on ends the stream (see Hub::open).
        w.checkedAt = ctx_.hub.revocations();
        auto segs = segmentsOf(path);
        const auto n = segs.size();
        if (n >= 2 && segs[0] == "project_events") {
            if (!ctx_.db.queryOne("SELECT 1 FROM projects WHERE id = ?", segs[1])) throw ApiError(404, "Not found");
            return w;
        }
        if (n >= 2 && segs[0] == "user_notifications") {
            User user = session(w);
            if (user.id != segs[1]) throw ApiError(403, "Permission denied");
            return w;
        }
        if (n >= 3 && segs[0] == "orgs" && segs[2] == "presence") {
            User user = session(w);
            requireMember(ctx_, user, segs[1], "chat.view");
            return w;
        }
        if (n >= 5 && segs[0] == "orgs" && segs[2] == "rooms" && (segs[4] == "messages" || segs[4] == "typing")) {
            auto room = ctx_.db.queryOne("SELECT room_type FROM chat_rooms WHERE id = ? AND organization_id = ?", segs[3],
                                         segs[1]);
            if (room && room->str(0) == "public") return w;
            // Without a session a missing room looks like a private one, so ids cannot be probed.
            User user = session(w);
            requireMember(ctx_, user, segs[1], "chat.view");
            if (!room || !ctx_.db.queryOne("SELECT 1 FROM chat_room_members WHERE room_id = ? AND user_id = ?", segs[3],
                                           user.id))
                throw ApiError(404, "Room not found");
            return w;
        }
        // The root, a whole collection (every project, a workspace's rooms) or a made-up place.
        throw ApiError(401, "Permission denied");
    }

private:
    User session(realtime::Watcher &w) {
        auto token = realtimeToken(req_);
        if (!token) throw ApiError(401, "Authentication credentials were not provided");
        std::string key = sha256Hex(*token);
        auto row = ctx_.db.queryOne("SELECT u.id, u.email, u.name FROM sessions s JOIN users u ON u.id = s.user_id "
                                    "WHERE s.token_hash = ?",
                                    key);
        if (!row) throw ApiError(401, "Invalid or expired token");
        w.userId = row->str(0);
        w.sessionKey = key;
        return User{row->str(0), row->str(1), row->str(2)};
    }

    Context &ctx_;
    const http::Request &req_;
};

}  // namespace

void registerRealtimeRoutes(http::Router &router, Context &ctx) {
    router.add("GET", "/rtdb/{*}", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        std::string raw = req.param(0);
        const std::string suffix = ".json";
        if (raw.size() < suffix.size() || raw.compare(raw.size() - suffix.size(), suffix.size(), suffix) != 0)
            throw ApiError(404, "Not found: realtime paths end in .json");
        std::string path = realtime::normalizePath(std::string_view(raw).substr(0, raw.size() - suffix.size()));
        realtime::Query query = realtime::parseQuery(req.query);
        realtime::Watcher watcher = LocationCheck(ctx, req).check(path);
        if (req.header("accept").find("text/event-stream") != std::string::npos) {
            res.status = 200;
            res.stream = ctx.hub.subscribe(path, query, watcher);
            return;
        }
        res.status = 200;
        res.contentType = "application/json";
        res.body = dump(ctx.hub.read(path, query));
    });
}

}  // namespace vs::api
