#include "api/Api.h"
#include "api/Chat.h"

#include <algorithm>

namespace vs::api {

void registerRealtimeRoutes(http::Router &router, Context &ctx) {
    // Readers send no credentials (the protocol has none); locations are keyed by random identifiers.
    router.add("GET", "/rtdb/{*}", http::BodyCap::None, [&ctx](http::Request &req, http::Response &res) {
        std::string raw = req.param(0);
        const std::string suffix = ".json";
        if (raw.size() < suffix.size() || raw.compare(raw.size() - suffix.size(), suffix.size(), suffix) != 0)
            throw ApiError(404, "Not found: realtime paths end in .json");
        std::string path = realtime::normalizePath(std::string_view(raw).substr(0, raw.size() - suffix.size()));
        // Every watched location is at least two levels deep ("project_events/{id}"); a shallower read
        // would list everyone's locations and so defeat their unguessable identifiers.
        if (std::count(path.begin(), path.end(), '/') < 1) throw ApiError(401, "Permission denied");
        if (!chatRealtimeReadAllowed(path)) throw ApiError(401, "Permission denied");
        realtime::Query query = realtime::parseQuery(req.query);
        if (req.header("accept").find("text/event-stream") != std::string::npos) {
            auto stream = ctx.hub.subscribe(path, query);
            if (!stream) throw ApiError(503, "Too many open streams; try again later");
            res.status = 200;
            res.stream = std::move(stream);
            return;
        }
        res.status = 200;
        res.contentType = "application/json";
        res.body = dump(ctx.hub.read(path, query));
    });
}

}  // namespace vs::api
