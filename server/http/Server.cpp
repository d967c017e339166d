#include "http/Server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace vs::http {

namespace {

// Grows on demand up to a ceiling instead of starting a fixed number of threads: an open event
// stream keeps its connection thread for as long as it lasts, so hundreds of streams need hundreds
// of threads, while an idle server needs only a few. Threads stay until shutdown.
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

// The HTTP library does not hand the socket to a streaming response, and a write to a peer that has
// gone away only fails on the second write after it left. To notice a departed client between
// events, find the connection's socket by its address pair once and watch it for hang-up.
int findConnectionSocket(const httplib::Request &req) {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (auto *ent = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(ent->d_name, &end, 10);
        if (end == ent->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &ll) != 0) continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &pl) != 0) continue;
        int localPort = -1, peerPort = -1;
        addressText(local, localPort);
        std::string peerAddr = addressText(peer, peerPort);
        if (localPort == req.local_port && peerPort == req.remote_port && peerAddr == req.remote_addr) {
            found = static_cast<int>(fd);
            break;
        }
    }
    closedir(dir);
    return found;
}

// Idle keep-alive connections wait up to the keep-alive timeout for a next request and would hold
// shutdown that long. Shutting the read side of every connection accepted on our port makes that wait
// end at once, while answers still being written go out whole.
void endIdleConnections(int port) {
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (auto *ent = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(ent->d_name, &end, 10);
        if (end == ent->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &ll) != 0) continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &pl) != 0) continue;
        int localPort = -1;
        addressText(local, localPort);
        if (localPort == port) ::shutdown(static_cast<int>(fd), SHUT_RD);
    }
    closedir(dir);
}

bool peerHungUp(int fd) {
    if (fd < 0) return false;
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

const char *statusMessage(int status) {
    switch (status) {
    case 400: return "Bad request";
    case 401: return "Authentication required";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 413: return "Request body too large";
    case 414: return "Request URI too long";
    case 416: return "Range not satisfiable";
    case 503: return "Service unavailable";
    default: return status >= 500 ? "Internal server error" : "Request failed";
    }
}

}  // namespace

struct Server::Impl {
    const Router &router;
    ServerOptions options;
    httplib::Server svr;
    int boundPort = 0;
    int listenFd = -1;

    Impl(const Router &r, ServerOptions o) : router(r), options(std::move(o)) {}

    void handle(const httplib::Request &in, httplib::Response &out) {
        Request req;
        req.method = in.method;
        req.path = in.path;
        for (const auto &[k, v] : in.params) req.query.emplace(k, v);
        req.headers.reserve(in.headers.size());
        for (const auto &[k, v] : in.headers) {
            std::string name = k;
            for (auto &c : name)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            req.headers.emplace_back(std::move(name), v);
        }
        req.multipart = in.is_multipart_form_data();
        if (req.multipart) {
            for (const auto &[name, part] : in.files)
                req.files.push_back(UploadedFile{part.name, part.filename, part.content_type, part.content});
        } else {
            req.body = in.body;
        }

        Response res;
        router.dispatch(req, res);

        out.status = res.status;
        for (const auto &[k, v] : res.headers) out.set_header(k, v);
        if (res.stream) {
            out.set_header("Cache-Control", "no-cache");
            auto body = res.stream;
            int fd = findConnectionSocket(in);
            out.set_chunked_content_provider(
                "text/event-stream",
                [body, fd](size_t, httplib::DataSink &sink) {
                    std::string chunk;
                    if (!body->next(chunk, std::chrono::milliseconds(500))) {
                        sink.done();
                        return true;
                    }
                    if (!chunk.empty()) return sink.write(chunk.data(), chunk.size());
                    return !peerHungUp(fd);
                },
                [body](bool) { body->finished(); });
        } else {
            out.set_content(res.body, res.contentType.c_str());
        }
    }
};

Server::Server(const Router &router, ServerOptions options) : impl_(std::make_unique<Impl>(router, std::move(options))) {
    auto &svr = impl_->svr;
    std::size_t maxThreads = impl_->options.maxThreads;
    svr.new_task_queue = [maxThreads] { return new ElasticPool(maxThreads); };
    svr.set_payload_max_length(impl_->options.maxPayloadBytes);
    svr.set_keep_alive_timeout(impl_->options.keepAliveTimeoutSec);
    svr.set_read_timeout(10, 0);
    svr.set_write_timeout(10, 0);
    svr.set_tcp_nodelay(true);
    svr.set_socket_options([impl = impl_.get()](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl->listenFd = sock;
    });

    auto handler = [impl = impl_.get()](const httplib::Request &req, httplib::Response &res) { impl->handle(req, res); };
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Patch(".*", handler);
    svr.Delete(".*", handler);
    svr.Options(".*", handler);

    svr.set_error_handler([](const httplib::Request &, httplib::Response &res) {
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
        int port = impl_->svr.bind_to_any_port(o.host);
        if (port <= 0) throw std::runtime_error("cannot bind to " + o.host);
        impl_->boundPort = port;
        return port;
    }
    if (!impl_->svr.bind_to_port(o.host, o.port))
        throw std::runtime_error("cannot bind to " + o.host + ":" + std::to_string(o.port));
    impl_->boundPort = o.port;
    return o.port;
}

void Server::run() { impl_->svr.listen_after_bind(); }

void Server::stop() {
    impl_->svr.stop();
    if (impl_->boundPort > 0) endIdleConnections(impl_->boundPort);
}

}  // namespace vs::http
