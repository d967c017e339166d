#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP vocabulary of the server. Only http/*.cpp knows the HTTP library; the API layer sees these
// plain types.
namespace vs::http {

// An error the client caused or may see: becomes {"error": message} with the given status.
class ApiError : public std::runtime_error {
public:
    ApiError(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

struct UploadedFile {
    std::string field;
    std::string filename;
    std::string contentType;
    std::string content;
};

struct Request {
    std::string method;
    std::string path;
    std::string remoteAddress;                       // the peer's IP address, for per-client limits
    std::vector<std::string> params;                 // path segments captured by "{}" in the route
    std::multimap<std::string, std::string> query;   // decoded query pairs
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    std::vector<UploadedFile> files;
    bool multipart = false;

    std::string header(std::string_view lowerName) const;
    bool hasHeader(std::string_view lowerName) const;
    std::optional<std::string> queryValue(std::string_view key) const;
    const std::string &param(std::size_t i) const { return params.at(i); }
};

// The body of a long-lived response (server-sent events). Once its head is sent, the connection is
// handed to the HTTP layer's stream pump, which holds no thread per stream: it writes what take()
// yields whenever the body signals, and finished() is called once when the response ends for any
// reason (the stream ended, the client went away, the server stops).
class StreamBody {
public:
    virtual ~StreamBody() = default;
    // Called once before any take(); the body calls `ready` (from any thread, cheaply) whenever output
    // is waiting or the stream is over. The pump also calls take() about once a second on its own, so
    // that a body can emit keep-alives.
    virtual void attach(std::function<void()> ready) = 0;
    // Appends the output waiting now to `out` without blocking. False when the stream is over (the
    // last output, if any, is in `out`).
    virtual bool take(std::string &out) = 0;
    virtual void finished() = 0;
};

// A response body that stays on disk: the HTTP layer reads it in small pieces as the socket takes
// them, so an answer costs the same memory whatever the file's size. It serves one byte range of it
// (206) when asked for one; a request for several gets the whole file.
class FileBody {
public:
    // The open file, or nullptr when it cannot be opened.
    static std::shared_ptr<FileBody> open(const std::string &path);
    ~FileBody();
    FileBody(const FileBody &) = delete;
    FileBody &operator=(const FileBody &) = delete;
    std::uint64_t size() const { return size_; }
    // Up to `len` bytes from `offset`; 0 at the end, -1 on an error.
    long read(std::uint64_t offset, char *buf, std::size_t len) const;

private:
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<StreamBody> stream;  // when set, body is ignored and the stream is sent chunked
    std::shared_ptr<FileBody> file;      // when set (and no stream), body is ignored and the file is sent
};

using Handler = std::function<void(Request &, Response &)>;

// The largest body a route takes, declared where the route is registered. The HTTP layer compares it
// with the declared length before it reads any of the body, and counts again while reading (a chunked
// body declares no length); beyond it the answer is 413 and the body is never held in memory.
enum class BodyCap {
    None,    // no body: GET, DELETE
    Small,   // 4 KiB: the sign-in and registration forms, which anyone may post
    Json,    // the JSON limit (--max-body-kb)
    Upload,  // the upload limit (--max-upload-kb) plus multipart framing; only these parse multipart
};

struct BodyLimits {
    std::size_t json = 1u << 20;
    std::size_t upload = 25u << 20;
};

// Routes by path segments: "{}" matches one non-empty segment (captured into Request::params), "{*}"
// matches the rest of the path. A trailing "/" in the request path is optional.
class Router {
public:
    struct Route {
        std::string method;
        std::string pattern;
        std::vector<std::string> segments;
        BodyCap cap;
        std::size_t maxBody;  // bytes, from cap and the limits
        Handler handler;
    };

    explicit Router(BodyLimits limits = {});
    void add(std::string method, std::string pattern, BodyCap cap, Handler handler);
    // The route for the request, with its path parameters captured; nullptr with the status to answer
    // (404 for an unknown path, 405 for a known path with another method) otherwise.
    const Route *find(Request &req, int &status) const;
    // Runs the route's handler: an ApiError becomes its status and message, anything else a logged 500.
    void run(const Route &route, Request &req, Response &res) const;
    // find + run, for a request whose body is already in place.
    void dispatch(Request &req, Response &res) const;
    const std::vector<Route> &routes() const { return routes_; }
    const BodyLimits &limits() const { return limits_; }

private:
    BodyLimits limits_;
    std::vector<Route> routes_;
};

// Bytes of multipart framing allowed on top of the upload limit.
constexpr std::size_t kMultipartSlack = 64u << 10;
constexpr std::size_t kSmallBody = 4u << 10;

std::string errorBody(std::string_view message);
void setError(Response &res, int status, std::string_view message);

}  // namespace vs::http
