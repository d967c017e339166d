#pragma once

#include <chrono>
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

// The body of a long-lived response (server-sent events). The HTTP layer calls next() in a loop on the
// connection's thread and writes whatever it yields; finished() is called once when the response ends
// for any reason (the stream ended, the client went away, the server stops).
class StreamBody {
public:
    virtual ~StreamBody() = default;
    // Waits at most `wait` for output. Returns false when the stream is over; `out` may stay empty.
    virtual bool next(std::string &out, std::chrono::milliseconds wait) = 0;
    virtual void finished() = 0;
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<StreamBody> stream;  // when set, body is ignored and the stream is sent chunked
};

using Handler = std::function<void(Request &, Response &)>;

// Routes by path segments: "{}" matches one non-empty segment (captured into Request::params), "{*}"
// matches the rest of the path. A trailing "/" in the request path is optional.
class Router {
public:
    void add(std::string method, std::string pattern, Handler handler);
    // Fills the response; unmatched paths give 404, matched paths with another method 405.
    void dispatch(Request &req, Response &res) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

std::string errorBody(std::string_view message);
void setError(Response &res, int status, std::string_view message);

}  // namespace vs::http
