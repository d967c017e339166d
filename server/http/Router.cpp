/*
 * Splits route patterns and request paths into segments, matches them, and runs the chosen
 * handler, turning anything it throws into a JSON error answer. add() fixes each route's byte
 * ceiling from its cap and the limits when it is registered. find() scans routes in registration
 * order, so the first matching route wins, and only that route's captures are moved into the
 * request. run() refuses text holding NUL characters before any handler sees it. The request
 * accessors, the error writers and FileBody's open and positional read are defined here too.
 */
#include "http/Http.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <stdexcept>

namespace vs::http {

namespace {

// Empty segments vanish: "//a///b/" gives {"a","b"}, and "/" or "" give none, so doubled or
// trailing slashes never change a match.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        if (i >= path.size()) break;
        auto j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        out.emplace_back(path.substr(i, j - i));
        i = j;
    }
    return out;
}

// params is cleared on every call because find() reuses one vector across all routes it tries.
bool match(const std::vector<std::string> &pattern, const std::vector<std::string> &segs, std::string_view rawPath,
           std::vector<std::string> &params) {
    params.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Checked before the segment count, so "{*}" may capture nothing: pattern {"files","{*}"}
        // against "/files" captures "", and against "/files/a//b" captures "a//b".
        if (pattern[i] == "{*}") {
            // The rest of the raw path after the first i segments (keeps inner slashes as sent).
            std::size_t pos = 0;
            for (std::size_t k = 0; k < i; ++k) {
                while (pos < rawPath.size() && rawPath[pos] == '/') ++pos;
                while (pos < rawPath.size() && rawPath[pos] != '/') ++pos;
            }
            while (pos < rawPath.size() && rawPath[pos] == '/') ++pos;
            params.emplace_back(rawPath.substr(pos));
            return true;
        }
        if (i >= segs.size()) return false;
        if (pattern[i] == "{}") params.push_back(segs[i]);
        else if (pattern[i] != segs[i]) return false;
    }
    // Without "{*}", extra request segments make the match fail.
    return pattern.size() == segs.size();
}

bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// What is wrong when text the request carries outside its JSON body (path, query and form values,
// headers, upload names) holds a NUL character; nothing otherwise. SQLite would keep the character and
// PostgreSQL cut the text at it ("id%00" finding the record "id"), so neither sees it.
std::optional<std::string> nulRefusal(const Request &req) {
    if (hasNul(req.path)) return "The path must not contain a NUL character";
    for (const auto &[k, v] : req.query) {
        if (hasNul(k)) return std::string("Query parameter names must not contain a NUL character");
        if (hasNul(v)) return "The query parameter \"" + k + "\" must not contain a NUL character";
    }
    for (const auto &[k, v] : req.headers)
        if (hasNul(v)) return "The header \"" + k + "\" must not contain a NUL character";
    for (const auto &f : req.files)
        if (hasNul(f.field) || hasNul(f.filename) || hasNul(f.contentType))
            return std::string("Upload field names, file names and types must not contain a NUL character");
    return std::nullopt;
}

}  // namespace

// Returns the first header of that name, and an empty string when there is none; hasHeader() tells
// an absent header from an empty one.
std::string Request::header(std::string_view lowerName) const {
    for (const auto &[k, v] : headers)
        if (k == lowerName) return v;
    return {};
}

bool Request::hasHeader(std::string_view lowerName) const {
    for (const auto &[k, v] : headers)
        if (k == lowerName) return true;
    return false;
}

std::optional<std::string> Request::queryValue(std::string_view key) const {
    // When a key repeats, only one of its values comes back; the multimap still holds them all.
    auto it = query.find(std::string(key));
    if (it == query.end()) return std::nullopt;
    return it->second;
}

std::string errorBody(std::string_view message) {
    nlohmann::ordered_json j;
    j["error"] = std::string(message);
    // Compact output; invalid UTF-8 in the message is replaced instead of throwing, so text taken
    // from a request can still be reported.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void setError(Response &res, int status, std::string_view message) {
    res.status = status;
    res.contentType = "application/json";
    res.body = errorBody(message);
    // Dropping the stream makes the error body the answer even when a handler had already set a
    // stream.
    res.stream.reset();
}

Router::Router(BodyLimits limits) : limits_(limits) {}

void Router::add(std::string method, std::string pattern, BodyCap cap, Handler handler) {
    // The HTTP layer reads bodies only for the methods that carry one.
    if ((method == "GET" || method == "HEAD" || method == "OPTIONS") && cap != BodyCap::None)
        throw std::logic_error(method + " " + pattern + " cannot take a body");
    std::size_t maxBody = 0;
    switch (cap) {
    case BodyCap::None: maxBody = 0; break;
    case BodyCap::Small: maxBody = kSmallBody; break;
    case BodyCap::Json: maxBody = limits_.json; break;
    // With the default limits this is 26214400 + 65536 = 26279936 bytes.
    case BodyCap::Upload: maxBody = limits_.upload + kMultipartSlack; break;
    }
    auto segments = splitPath(pattern);
    routes_.push_back(Route{std::move(method), std::move(pattern), std::move(segments), cap, maxBody, std::move(handler)});
}

const Router::Route *Router::find(Request &req, int &status) const {
    auto segs = splitPath(req.path);
    bool pathMatched = false;
    std::vector<std::string> params;
    for (const auto &route : routes_) {
        if (!match(route.segments, segs, req.path, params)) continue;
        // HEAD requests are served by the GET route of the same path.
        bool methodOk = route.method == req.method || (route.method == "GET" && req.method == "HEAD");
        if (!methodOk) {
            // A later route may have the same path with this method, so the scan goes on,
            // remembering that the path exists for a 405.
            pathMatched = true;
            continue;
        }
        req.params = std::move(params);
        return &route;
    }
    status = pathMatched ? 405 : 404;
    return nullptr;
}

void Router::run(const Route &route, Request &req, Response &res) const {
    // A refused request never reaches the handler.
    if (auto refusal = nulRefusal(req)) return setError(res, 400, *refusal);
    try {
        route.handler(req, res);
    } catch (const ApiError &e) {
        setError(res, e.status(), e.what());
    } catch (const std::exception &e) {
        // Only the log carries the exception text; the client sees the generic message.
        std::cerr << "internal error on " << req.method << ' ' << req.path << ": " << e.what() << std::endl;
        setError(res, 500, "Internal server error");
    }
}

std::shared_ptr<FileBody> FileBody::open(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Anything but a regular file, such as a directory, is refused, so size() is the file's
    // length.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // make_shared cannot reach the private constructor.
    return std::shared_ptr<FileBody>(new FileBody(fd, static_cast<std::uint64_t>(st.st_size)));
}

FileBody::~FileBody() { ::close(fd_); }

long FileBody::read(std::uint64_t offset, char *buf, std::size_t len) const {
    ssize_t n;
    // pread leaves the descriptor's offset alone, so reads at different offsets need no shared
    // position; interrupted reads are retried.
    do n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

void Router::dispatch(Request &req, Response &res) const {
    int status = 0;
    // find() sets status only when it returns nullptr.
    if (const Route *route = find(req, status)) return run(*route, req, res);
    setError(res, status, status == 405 ? "Method not allowed" : "Not found");
}

}  // namespace vs::http
