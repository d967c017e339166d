#include "http/Server.h"

#include "http/StreamPump.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace vs::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Request line and headers together; far above what any client sends.
constexpr std::size_t kMaxHeadBytes = 64u << 10;
// The longest request line or header line the HTTP library takes.
constexpr std::size_t kMaxHeadLine = std::max<std::size_t>(CPPHTTPLIB_REQUEST_URI_MAX_LENGTH, CPPHTTPLIB_HEADER_MAX_LENGTH);

// The HTTP library answers a client that accepts Brotli with Brotli at its highest quality, which
// costs about 300 ms for a 500 KB JSON answer (a board of 1,000 cards) against a few ms for gzip.
// Dropping "br" from the request's accepted codings leaves gzip for every client that offers both.
void preferGzip(httplib::Request &req) {
    auto it = req.headers.find("Accept-Encoding");
    if (it == req.headers.end() || it->second.find("br") == std::string::npos) return;
    std::string kept;
    std::size_t start = 0;
    while (start <= it->second.size()) {
        std::size_t end = it->second.find(',', start);
        if (end == std::string::npos) end = it->second.size();
        std::string token = it->second.substr(start, end - start);
        const auto first = token.find_first_not_of(" \t");
        token = first == std::string::npos ? std::string() : token.substr(first);
        // The library looks for "br" anywhere in the value, so any coding that holds it goes.
        if (!token.empty() && token.find("br") == std::string::npos) kept += (kept.empty() ? "" : ", ") + token;
        start = end + 1;
    }
    it->second = kept;
}

// Grows on demand up to a ceiling instead of starting a fixed number of threads: a keep-alive
// connection holds its thread while it waits for its next request, so a busy server needs many, an
// idle one only a few. An event stream gives its thread back once its head is sent (StreamPump).
// Threads stay until shutdown.
class ElasticPool : public httplib::TaskQueue {
public:
    explicit ElasticPool(std::size_t maxThreads) : max_(maxThreads) {}

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(fn));
        // idle_ counts threads not running a job, including ones still starting; a job beyond them
        // needs a new thread, or it would wait behind streams that never end.
        if (jobs_.size() > idle_ && threads_.size() < max_) {
            ++idle_;
            threads_.emplace_back([this] { work(); });
        }
        cv_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_) t.join();
        threads_.clear();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            --idle_;
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
            ++idle_;
        }
    }

    std::size_t max_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

std::string addressText(const sockaddr_storage &ss, int &port) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (ss.ss_family == AF_INET) {
        auto *in = reinterpret_cast<const sockaddr_in *>(&ss);
        inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
        port = ntohs(in->sin_port);
    } else if (ss.ss_family == AF_INET6) {
        auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&ss);
        inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
        port = ntohs(in6->sin6_port);
    } else {
        port = -1;
    }
    return buf;
}

std::string peerAddress(int fd, int &port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        port = -1;
        return {};
    }
    return addressText(ss, port);
}

const char *statusMessage(int status) {
    switch (status) {
    case 400: return "Bad request";
    case 401: return "Authentication required";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 408: return "Request timed out";
    case 413: return "Request body too large";
    case 414: return "Request URI too long";
    case 416: return "Range not satisfiable";
    case 431: return "Request header fields too large";
    case 429: return "Too many requests";
    case 503: return "Service unavailable";
    default: return status >= 500 ? "Internal server error" : "Request failed";
    }
}

// One accepted connection, as the thread that serves it sees it. The request's phase decides its
// deadline: the head must arrive within the header time-out; the body, and later the answer, within
// the request time-out and, after a grace period, at the minimum rate: each byte moved earns
// 1/rate s more, so a peer that trickles runs out of time in seconds, whatever the time-out.
// An event stream leaves this thread once its head is written.
struct Connection {
    int fd = -1;
    std::string peer;
    Clock::time_point deadline = Clock::time_point::max();
    bool inHead = false;
    std::size_t headBytes = 0;
    bool headOverflow = false;     // the head passed kMaxHeadBytes: what came after it was not read
    bool requestLineDone = false;  // the head's first line has ended
    bool longHeadLine = false;     // a line of the head is longer than the HTTP library takes
    bool longRequestLine = false;  // ... and it was the first
    std::size_t lineLength = 0;
    bool timedOut = false;
    bool unreadBody = false;  // the body was refused unread: answer, then end the connection
    std::shared_ptr<StreamBody> stream;  // set once a stream's head is written: the pump takes over

    // Transfer phase (body, answer): the rate rule's state.
    Clock::time_point start{}, limit{};
    Clock::duration grace{};
    std::uint64_t moved = 0;
    std::size_t rate = 0;  // 0: only the time-out

    void head(Clock::duration timeout) {
        inHead = true;
        headBytes = 0;
        headOverflow = requestLineDone = longHeadLine = longRequestLine = false;
        lineLength = 0;
        rate = 0;
        deadline = Clock::now() + timeout;
    }

    void transfer(Clock::duration timeout, Clock::duration graceTime, std::size_t minRate) {
        inHead = false;
        start = Clock::now();
        limit = start + timeout;
        grace = graceTime;
        moved = 0;
        rate = minRate;
        deadline = rate ? std::min(limit, start + grace) : limit;
    }

    void transferred(std::size_t n) {
        if (rate == 0 || n == 0) return;
        moved += n;
        auto earned = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(moved) / double(rate)));
        deadline = std::min(limit, start + grace + earned);
    }

    // Bytes of the head as they are handed to the HTTP library, to tell a long request line from long
    // headers.
    void sawHead(const char *p, std::size_t n) {
        headBytes += n;
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\n') {
                requestLineDone = true;
                lineLength = 0;
            } else if (++lineLength > kMaxHeadLine) {
                longHeadLine = true;
                longRequestLine = longRequestLine || !requestLineDone;
            }
        }
    }
};

// Handlers run on the thread that serves their connection.
thread_local Connection *current = nullptr;

// The library's socket stream, with the connection's deadline and head limit on every read and write.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(Connection &conn, Clock::duration ioTimeout) : conn_(conn), io_(ioTimeout) {}

    bool buffered() const { return off_ < len_; }

    bool is_readable() const override { return buffered() || wait(POLLIN); }

    bool is_writable() const override { return wait(POLLOUT) && alive(); }

    ssize_t read(char *ptr, size_t size) override {
        if (conn_.inHead && conn_.headBytes >= kMaxHeadBytes) {
            // Looks like the end of the input to the library, which then answers the line or headers
            // it has as too long (see the error handler) instead of dropping the connection unanswered.
            conn_.headOverflow = true;
            return 0;
        }
        if (!buffered()) {
            if (!wait(POLLIN)) return -1;
            ssize_t n;
            do n = ::recv(conn_.fd, buf_, sizeof buf_, 0);
            while (n < 0 && errno == EINTR);
            if (n <= 0) return n;
            off_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, len_ - off_);
        if (conn_.inHead) n = std::min(n, kMaxHeadBytes - conn_.headBytes);
        std::memcpy(ptr, buf_ + off_, n);
        off_ += n;
        if (conn_.inHead) conn_.sawHead(ptr, n);
        else conn_.transferred(n);
        return static_cast<ssize_t>(n);
    }

    // Never blocks past the deadline: a peer that stops reading would otherwise hold a blocking send
    // (and its thread) for as long as it likes.
    ssize_t write(const char *ptr, size_t size) override {
        for (;;) {
            if (!is_writable()) return -1;
            ssize_t n;
            do n = ::send(conn_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n > 0) conn_.transferred(static_cast<std::size_t>(n));
            return n;
        }
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { ip = peerAddress(conn_.fd, port); }

    void get_local_ip_and_port(std::string &ip, int &port) const override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (getsockname(conn_.fd, reinterpret_cast<sockaddr *>(&ss), &len) == 0) ip = addressText(ss, port);
    }

    socket_t socket() const override { return conn_.fd; }

private:
    // Waits for the socket within both the per-operation time-out and the phase's deadline.
    bool wait(short events) const {
        auto now = Clock::now();
        auto until = std::min(now + io_, conn_.deadline);
        if (until <= now) {
            conn_.timedOut = conn_.deadline <= now;
            return false;
        }
        auto ms = std::chrono::duration_cast<milliseconds>(until - now).count() + 1;
        pollfd p{conn_.fd, events, 0};
        int rc;
        do rc = ::poll(&p, 1, static_cast<int>(ms));
        while (rc < 0 && errno == EINTR);
        if (rc == 0 && conn_.deadline <= Clock::now()) conn_.timedOut = true;
        return rc > 0;
    }

    // As the library decides: a peer whose socket reads end-of-file is gone.
    bool alive() const {
        pollfd p{conn_.fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        char c;
        return ::recv(conn_.fd, &c, 1, MSG_PEEK) > 0;
    }

    Connection &conn_;
    Clock::duration io_;
    char buf_[4096];
    std::size_t off_ = 0, len_ = 0;
};

// Reads and drops what the peer still sends, for a short while, so that it reads our answer before
// the connection ends instead of a reset.
void lingerAndClose(int fd, milliseconds forHowLong, std::size_t maxBytes) {
    ::shutdown(fd, SHUT_WR);
    auto until = Clock::now() + forHowLong;
    char buf[16384];
    std::size_t dropped = 0;
    while (dropped < maxBytes) {
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::optional<std::uint64_t> declaredLength(const httplib::Request &in, bool &invalid) {
    invalid = false;
    if (!in.has_header("Content-Length")) return std::nullopt;
    std::string v = in.get_header_value("Content-Length");
    if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) {
        invalid = true;
        return std::nullopt;
    }
    return std::stoull(v);
}

bool isChunked(const httplib::Request &in) {
    std::string te = in.get_header_value("Transfer-Encoding");
    for (auto &c : te) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return te.find("chunked") != std::string::npos;
}

std::string tooLargeMessage(std::size_t limit) {
    return "Request body too large (limit " + std::to_string(limit) + " bytes)";
}

// What a Range header asks of a file of `size` bytes. Only a single range is served; a request for
// several (which could name the same bytes again and again) gets the whole file, as a server may.
struct ByteRange {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    std::uint64_t from = 0, count = 0;
};

ByteRange byteRange(std::string_view value, std::uint64_t size) {
    auto trimmed = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    };
    // Digits only; saturates instead of overflowing.
    auto number = [](std::string_view v, std::uint64_t &out) {
        if (v.empty()) return false;
        out = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return false;
            out = out > (UINT64_MAX - 9) / 10 ? UINT64_MAX : out * 10 + std::uint64_t(c - '0');
        }
        return true;
    };
    value = trimmed(value);
    if (value.size() < 6 || !std::equal(value.begin(), value.begin() + 6, "bytes=", [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == y;
        }))
        return {};
    std::string_view spec = trimmed(value.substr(6));
    auto dash = spec.find('-');
    if (spec.find(',') != std::string_view::npos || dash == std::string_view::npos) return {};
    std::string_view a = trimmed(spec.substr(0, dash)), b = trimmed(spec.substr(dash + 1));
    std::uint64_t first = 0, last = 0;
    bool hasFirst = number(a, first), hasLast = number(b, last);
    if ((!a.empty() && !hasFirst) || (!b.empty() && !hasLast) || (!hasFirst && !hasLast)) return {};
    ByteRange r;
    if (!hasFirst) {  // the last `last` bytes
        if (last == 0 || size == 0) return {ByteRange::Unsatisfiable};
        r.from = size > last ? size - last : 0;
    } else {
        if (hasLast && last < first) return {};
        if (first >= size) return {ByteRange::Unsatisfiable};
        r.from = first;
    }
    std::uint64_t end = hasFirst && hasLast ? std::min(last, size - 1) : size - 1;
    r.kind = ByteRange::Part;
    r.count = end - r.from + 1;
    return r;
}

// Bytes read from a file per write: what a file answer holds in memory, whatever the file's size.
constexpr std::size_t kFileChunk = 32u << 10;

void sendFile(const httplib::Request &in, const Response &res, httplib::Response &out) {
    auto file = res.file;
    std::uint64_t from = 0, count = file->size();
    out.set_header("Accept-Ranges", "bytes");
    if (res.status == 200 && in.has_header("Range")) {
        ByteRange range = byteRange(in.get_header_value("Range"), file->size());
        if (range.kind == ByteRange::Unsatisfiable) {
            out.status = 416;
            out.set_header("Content-Range", "bytes */" + std::to_string(file->size()));
            out.set_content(errorBody(statusMessage(416)), "application/json");
            return;
        }
        if (range.kind == ByteRange::Part) {
            from = range.from;
            count = range.count;
            out.status = 206;
            out.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(from + count - 1) + "/" +
                                                std::to_string(file->size()));
        }
    }
    if (count == 0) {
        out.set_content(std::string(), res.contentType.c_str());
        return;
    }
    // One piece's buffer for the whole answer.
    auto buf = std::make_shared<std::vector<char>>(static_cast<std::size_t>(std::min<std::uint64_t>(count, kFileChunk)));
    out.set_content_provider(
        static_cast<std::size_t>(count), res.contentType.c_str(),
        [file, from, buf](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            long n = file->read(from + offset, buf->data(), std::min(length, buf->size()));
            // A file that shrank or cannot be read ends the answer short; the client sees the cut.
            return n > 0 && sink.write(buf->data(), static_cast<std::size_t>(n));
        });
}

class GuardedServer;

// Everything the listener and its connection threads share.
struct Core {
    const Router &router;
    ServerOptions options;
    std::unique_ptr<GuardedServer> svr;
    int boundPort = 0;
    int listenFd = -1;

    std::atomic<bool> stopping{false};
    std::mutex connMutex;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::set<int> liveFds;
    // Last, so that it stops (and releases its connections) before the members above go.
    std::unique_ptr<StreamPump> pump;

    Core(const Router &r, ServerOptions o);

    bool admit(int fd, const std::string &peer) {
        std::lock_guard lock(connMutex);
        auto &n = perAddress[peer];
        if (n >= options.maxConnectionsPerAddress) return false;
        ++n;
        liveFds.insert(fd);
        return true;
    }

    void release(int fd, const std::string &peer) {
        std::lock_guard lock(connMutex);
        if (--perAddress[peer] == 0) perAddress.erase(peer);
        liveFds.erase(fd);
    }

    // Reads what is left of the refused connection's request head, then answers 429.
    static void refuse(int fd) {
        auto until = Clock::now() + milliseconds(500);
        std::string head;
        char buf[4096];
        while (head.size() < kMaxHeadBytes && head.find("\r\n\r\n") == std::string::npos) {
            auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            pollfd p{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        std::string body = errorBody("Too many connections from your address; close some and try again");
        std::string answer = "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        lingerAndClose(fd, milliseconds(200), 1u << 20);
    }

    // The route and its body cap, checked before any of the body is read. False with the answer set
    // when the request is refused.
    bool precheck(const httplib::Request &in, Request &req, Response &res, const Router::Route *&route) {
        int status = 0;
        route = router.find(req, status);
        bool invalidLength = false;
        auto length = declaredLength(in, invalidLength);
        bool hasBody = isChunked(in) || invalidLength || (length && *length > 0);
        auto refuseUnread = [&](int code, const std::string &message) {
            setError(res, code, message);
            if (hasBody && current) current->unreadBody = true;
            return false;
        };
        if (!route) return refuseUnread(status, status == 405 ? "Method not allowed" : "Not found");
        if (invalidLength) return refuseUnread(400, "Invalid Content-Length");
        if (hasBody && route->maxBody == 0) return refuseUnread(413, tooLargeMessage(0));
        if (length && *length > route->maxBody) return refuseUnread(413, tooLargeMessage(route->maxBody));
        return true;
    }

    static Request translate(const httplib::Request &in) {
        Request req;
        req.method = in.method;
        req.path = in.path;
        req.remoteAddress = in.remote_addr;
        for (const auto &[k, v] : in.params) req.query.emplace(k, v);
        req.headers.reserve(in.headers.size());
        for (const auto &[k, v] : in.headers) {
            std::string name = k;
            for (auto &c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            req.headers.emplace_back(std::move(name), v);
        }
        return req;
    }

    // Reads the body through the library's reader, counting against the route's cap as it arrives.
    // On failure the answer is set and the connection marked to end.
    bool readBody(const httplib::Request &in, const httplib::ContentReader &reader, const Router::Route &route,
                  Request &req, Response &res) {
        std::size_t total = 0;
        bool tooLarge = false;
        auto count = [&](std::size_t n) {
            total += n;
            tooLarge = total > route.maxBody;
            return !tooLarge;
        };
        bool ok;
        if (route.cap == BodyCap::Upload && in.is_multipart_form_data()) {
            req.multipart = true;
            ok = reader(
                [&](const httplib::MultipartFormData &part) {
                    req.files.push_back(UploadedFile{part.name, part.filename, part.content_type, {}});
                    return true;
                },
                [&](const char *data, size_t len) {
                    if (!count(len) || req.files.empty()) return false;
                    req.files.back().content.append(data, len);
                    return true;
                });
        } else {
            ok = reader([&](const char *data, size_t len) {
                if (!count(len)) return false;
                req.body.append(data, len);
                return true;
            });
        }
        if (ok) {
            if (in.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
                httplib::Params form;
                httplib::detail::parse_query_text(req.body, form);
                for (auto &[k, v] : form) req.query.emplace(k, v);
            }
            return true;
        }
        if (current) current->unreadBody = true;
        if (tooLarge) setError(res, 413, tooLargeMessage(route.maxBody));
        else if (current && current->timedOut) setError(res, 408, "Request timed out");
        else setError(res, 400, "Malformed or incomplete request body");
        return false;
    }

    void handle(const httplib::Request &in, httplib::Response &out, const httplib::ContentReader *reader) {
        Request req = translate(in);
        Response res;
        const Router::Route *route = nullptr;
        if (precheck(in, req, res, route)) {
            bool chunked = isChunked(in);
            bool invalid = false;
            auto length = declaredLength(in, invalid);
            bool hasBody = chunked || (length && *length > 0);
            // Only body methods get a reader, and routes of other methods take no body (precheck).
            if (!hasBody || (reader && readBody(in, *reader, *route, req, res))) router.run(*route, req, res);
        }
        // The answer has its own time to be written, however long the handler took.
        if (current) startTransfer(*current);

        out.status = res.status;
        for (const auto &[k, v] : res.headers) out.set_header(k, v);
        if (current && current->unreadBody) out.set_header("Connection", "close");
        if (res.stream) {
            out.set_header("Cache-Control", "no-cache");
            auto body = res.stream;
            Connection *conn = current;
            // The library writes the head, then asks for the first chunk: instead the body is handed to
            // the connection loop, which gives the socket to the pump. Answering false here ends the
            // library's part of the response without writing anything more.
            out.set_chunked_content_provider(
                "text/event-stream",
                [body, conn](size_t, httplib::DataSink &) {
                    if (conn) conn->stream = body;
                    return false;
                },
                [body, conn](bool) {
                    if (!conn || conn->stream != body) body->finished();  // the head never went out
                });
        } else if (res.file) {
            sendFile(in, res, out);
        } else {
            out.set_content(res.body, res.contentType.c_str());
        }
    }

    void startTransfer(Connection &conn) const {
        conn.transfer(std::chrono::seconds(options.requestTimeoutSec), std::chrono::seconds(options.transferGraceSec),
                      options.minTransferRate);
    }
};

// The library's server with our own loop around each connection: per-address admission, the
// deadlines of Connection, and an end to the connection when a refused body was left unread (it
// would otherwise be parsed as the next request).
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(Core &impl) : impl_(impl) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        int port = -1;
        std::string peer = peerAddress(sock, port);
        if (impl_.stopping || !impl_.admit(sock, peer)) {
            Core::refuse(sock);
            return true;
        }
        const auto &o = impl_.options;
        Connection conn;
        conn.fd = sock;
        conn.peer = peer;
        current = &conn;
        ConnectionStream strm(conn, std::chrono::seconds(o.ioTimeoutSec));
        bool ok = true;
        for (std::size_t left = keep_alive_max_count_; left > 0 && !conn.unreadBody; --left) {
            if (!waitForRequest(strm, std::chrono::seconds(o.keepAliveTimeoutSec))) break;
            conn.head(std::chrono::seconds(o.headerTimeoutSec));
            bool closed = false;
            ok = process_request(strm, left == 1 || impl_.stopping, closed, [&](httplib::Request &req) {
                preferGzip(req);
                // Byte ranges are applied to files only (sendFile): the library would cut them from
                // an answer held in memory, one copy per range however many a client lists.
                req.ranges.clear();
                impl_.startTransfer(conn);
            });
            if (!ok || closed) break;
        }
        current = nullptr;
        if (conn.stream) {
            // The stream's connection stays counted against its address until the pump closes it.
            auto body = conn.stream;
            if (impl_.pump->adopt(sock, body, [core = &impl_, sock, peer] { core->release(sock, peer); })) return true;
            body->finished();
        }
        impl_.release(sock, peer);
        if (conn.unreadBody) {
            lingerAndClose(sock, milliseconds(1000), 16u << 20);
        } else {
            ::shutdown(sock, SHUT_RDWR);
            ::close(sock);
        }
        return ok;
    }

    // Waits for the first byte of the next request, giving up at the keep-alive time-out or shutdown.
    bool waitForRequest(ConnectionStream &strm, Clock::duration idle) {
        if (strm.buffered()) return true;
        auto until = Clock::now() + idle;
        while (!impl_.stopping) {
            auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{strm.socket(), POLLIN, 0};
            int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) return false;
        }
        return false;
    }

    Core &impl_;
};

Core::Core(const Router &r, ServerOptions o)
    : router(r), options(std::move(o)), svr(std::make_unique<GuardedServer>(*this)),
      pump(std::make_unique<StreamPump>(std::chrono::seconds(options.ioTimeoutSec))) {}

}  // namespace

struct Server::Impl : Core {
    using Core::Core;
};

Server::Server(const Router &router, ServerOptions options) : impl_(std::make_unique<Impl>(router, std::move(options))) {
    auto &svr = *impl_->svr;
    const auto &o = impl_->options;
    std::size_t maxThreads = o.maxThreads;
    svr.new_task_queue = [maxThreads] { return new ElasticPool(maxThreads); };
    // A last line only: every route's own cap is checked before this one could matter.
    svr.set_payload_max_length(std::max(router.limits().upload + kMultipartSlack, router.limits().json));
    svr.set_keep_alive_timeout(o.keepAliveTimeoutSec);
    // The library ends a connection after 5 requests; a client reading page after page would then
    // reconnect all the time and wait in the accept queue behind whatever else is connecting.
    svr.set_keep_alive_max_count(1000);
    svr.set_read_timeout(o.ioTimeoutSec, 0);
    svr.set_write_timeout(o.ioTimeoutSec, 0);
    svr.set_tcp_nodelay(true);
    svr.set_socket_options([impl = impl_.get()](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->listenFd = sock;
    });

    Impl *impl = impl_.get();
    auto plain = [impl](const httplib::Request &req, httplib::Response &res) { impl->handle(req, res, nullptr); };
    auto withBody = [impl](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        impl->handle(req, res, &reader);
    };
    svr.Get(".*", plain);
    svr.Options(".*", plain);
    svr.Post(".*", withBody);
    svr.Put(".*", withBody);
    svr.Patch(".*", withBody);
    svr.Delete(".*", withBody);

    // A client that waits for "100 Continue" before sending its body is refused before sending it.
    svr.set_expect_100_continue_handler([impl](const httplib::Request &in, httplib::Response &out) {
        Request req = Core::translate(in);
        Response res;
        const Router::Route *route = nullptr;
        if (impl->precheck(in, req, res, route)) return 100;
        out.status = res.status;
        out.set_header("Connection", "close");
        out.set_content(res.body, res.contentType.c_str());
        return res.status;
    });
    svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (current && current->inHead) {
            // The head was refused before it was read whole: say why, then end the connection, whose
            // next bytes are the rest of this request.
            if (current->headOverflow || current->longHeadLine) {
                res.status = current->longRequestLine || !current->requestLineDone ? 414 : 431;
                res.body.clear();
            }
            current->unreadBody = true;
            res.set_header("Connection", "close");
        }
        if (res.body.empty()) res.set_content(errorBody(statusMessage(res.status)), "application/json");
    });
    svr.set_exception_handler([](const httplib::Request &req, httplib::Response &res, std::exception_ptr ep) {
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            std::cerr << "internal error on " << req.method << ' ' << req.path << ": " << e.what() << std::endl;
        } catch (...) {
        }
        res.status = 500;
        res.set_content(errorBody("Internal server error"), "application/json");
    });
}

Server::~Server() = default;

int Server::bind() {
    int port = bindPort();
    // The library listens with a backlog of 5; hundreds of clients connecting at once (every stream
    // of a board reopening) would overflow it and wait for TCP retransmissions. Listening again on
    // the bound socket raises the backlog.
    if (impl_->listenFd >= 0) ::listen(impl_->listenFd, SOMAXCONN);
    return port;
}

int Server::bindPort() {
    auto &o = impl_->options;
    if (o.port == 0) {
        int port = impl_->svr->bind_to_any_port(o.host);
        if (port <= 0) throw std::runtime_error("cannot bind to " + o.host);
        impl_->boundPort = port;
        return port;
    }
    if (!impl_->svr->bind_to_port(o.host, o.port))
        throw std::runtime_error("cannot bind to " + o.host + ":" + std::to_string(o.port));
    impl_->boundPort = o.port;
    return o.port;
}

void Server::run() { impl_->svr->listen_after_bind(); }

void Server::stop() {
    impl_->stopping = true;
    impl_->svr->stop();
    // Streams first: the hub has ended them, so the pump sends their last chunk and closes them.
    impl_->pump->stop();
    // Connections blocked reading a request end at once; answers being written still go out whole.
    std::lock_guard lock(impl_->connMutex);
    for (int fd : impl_->liveFds) ::shutdown(fd, SHUT_RD);
}

}  // namespace vs::http
