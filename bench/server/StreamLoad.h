#pragma once

// Shared by the server benchmarks: the server program as a child process, raw loopback stream
// clients (thousands of watchers are cheaper as bare sockets than as HTTP client objects), REST read
// load from keep-alive clients, failures counted by cause, and a percentile.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace stream_load {

using Clock = std::chrono::steady_clock;

// Opens an event stream on 127.0.0.1:port; the socket, or -1 when it cannot connect or send.
inline int openStream(int port, const std::string &path) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t idx = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(idx, v.size() - 1)];
}

inline double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// A keep-alive REST client that sends each request in one segment. Without TCP_NODELAY the body
// of a POST waits behind its headers for the server's delayed acknowledgement (about 40 ms), a
// stall of the load generator that would be counted as the server's.
inline std::unique_ptr<httplib::Client> restClient(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_url_encode(false);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    return c;
}

// Failures by cause, for the printed figures.
struct Failures {
    std::mutex mutex;
    std::map<std::string, long> byCause;
    void add(const std::string &cause, long n = 1) {
        if (n <= 0) return;
        std::lock_guard lock(mutex);
        byCause[cause] += n;
    }
    long total() {
        std::lock_guard lock(mutex);
        long n = 0;
        for (auto &[c, k] : byCause) n += k;
        return n;
    }
    std::string text() {
        std::lock_guard lock(mutex);
        std::string out;
        for (auto &[c, k] : byCause) out += (out.empty() ? "" : ", ") + std::to_string(k) + " " + c;
        return out.empty() ? "none" : out;
    }
};

// velmora-server as a child process on a free loopback port, its console drained so that it never
// blocks on a full pipe. With `pinCpu0` it runs on CPU 0 only.
class ServerChild {
public:
    ServerChild() = default;
    ServerChild(const ServerChild &) = delete;
    ServerChild &operator=(const ServerChild &) = delete;
    ~ServerChild() { stop(); }

    // `args` follow "--port 0"; false (the console so far in `console`) when it does not come up.
    bool start(const std::string &program, const std::vector<std::string> &args, bool pinCpu0 = false,
               std::chrono::seconds wait = std::chrono::seconds(60)) {
        int pipefd[2];
        if (pipe(pipefd) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        std::vector<std::string> all = {program, "--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipefd[1]);
        if (rc != 0) {
            pid_ = -1;
            close(pipefd[0]);
            return false;
        }
        out_ = pipefd[0];
        if (pinCpu0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            if (sched_setaffinity(pid_, sizeof one, &one) != 0) return false;
        }
        std::regex listening("listening on http://[^:]+:(\\d+)");
        auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            console.append(buf, static_cast<std::size_t>(n));
            std::smatch m;
            if (std::regex_search(console, m, listening)) {
                port = std::stoi(m[1]);
                drain_ = std::thread([fd = out_] {
                    char b[4096];
                    while (read(fd, b, sizeof b) > 0) {
                    }
                });
                return true;
            }
        }
        return false;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (drain_.joinable()) drain_.join();
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    int port = 0;
    std::string console;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread drain_;
};

// The demo owner's session in the demo workspace, and the first project and issue there.
struct Workspace {
    httplib::Headers auth;  // the bearer token and the workspace header
    std::string project, issue, issuesPath;
};

inline std::optional<Workspace> signIn(int port, const std::string &code) {
    using Json = nlohmann::json;
    auto api = restClient(port);
    auto post = [&](const std::string &path, const Json &body) {
        auto r = api->Post(("/api/v1" + path).c_str(), body.dump(), "application/json");
        return r ? Json::parse(r->body, nullptr, false) : Json();
    };
    Workspace w;
    // The id of the first record a list read gives, or "".
    auto firstId = [&](const std::string &path) -> std::string {
        auto r = api->Get(path.c_str(), w.auth);
        Json j = r ? Json::parse(r->body, nullptr, false) : Json();
        if (!j.is_object() || !j["data"].is_array() || j["data"].empty() || !j["data"][0].is_object()) return "";
        return j["data"][0].value("id", "");
    };
    post("/auth/request-otp/", {{"email", "owner@example.com"}});
    Json verified = post("/auth/verify-otp/", {{"email", "owner@example.com"}, {"otp", code}});
    if (!verified.is_object() || !verified["data"].is_object()) return std::nullopt;
    w.auth = {{"Authorization", "Bearer " + verified["data"].value("access_token", "")}};
    std::string org = firstId("/api/v1/organizations/");
    if (org.empty()) return std::nullopt;
    w.auth.emplace("X-Organization-ID", org);
    w.project = firstId("/api/v1/projects/");
    w.issuesPath = "/api/v1/projects/" + w.project + "/issues/?page=1&page_size=25";
    w.issue = firstId(w.issuesPath);
    if (w.project.empty() || w.issue.empty()) return std::nullopt;
    return w;
}

// A project's event location with the client's query.
inline std::string eventsPath(const std::string &project) {
    return "/rtdb/project_events/" + project + ".json?orderBy=%22%24key%22&limitToLast=1";
}

struct ReadResult {
    std::vector<double> latencies;  // ms, one per successful read
    std::shared_ptr<Failures> failed = std::make_shared<Failures>();
    long failures() const { return failed->total(); }
    double perSecond(std::chrono::milliseconds duration) const {
        return static_cast<double>(latencies.size()) / std::chrono::duration<double>(duration).count();
    }
};

// GET `path` from `threads` keep-alive clients for `duration`.
inline ReadResult restReads(int port, const std::string &path, const httplib::Headers &auth,
                            std::chrono::milliseconds duration, int threads = 2) {
    ReadResult result;
    std::mutex mutex;
    std::vector<std::thread> readers;
    auto end = Clock::now() + duration;
    for (int t = 0; t < threads; ++t) {
        readers.emplace_back([&] {
            auto c = restClient(port);
            std::vector<double> mine;
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                auto r = c->Get(path.c_str(), auth);
                if (r && r->status == 200) mine.push_back(msSince(t0));
                else if (r) result.failed->add("HTTP " + std::to_string(r->status));
                else result.failed->add(httplib::to_string(r.error()));
            }
            std::lock_guard lock(mutex);
            result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
        });
    }
    for (auto &t : readers) t.join();
    return result;
}

// `n` streams on one location and a thread that reads them all: it counts first snapshots and notes,
// per write, when each stream received the text "<marker><k>-end" (write k).
class FanoutReader {
public:
    FanoutReader(int port, const std::string &path, int n, int writes, std::string marker)
        : n_(n), writes_(writes), marker_(std::move(marker)),
          arrival_(static_cast<std::size_t>(writes), std::vector<Clock::time_point>(static_cast<std::size_t>(n))),
          arrived_(static_cast<std::size_t>(writes), 0) {
        for (int i = 0; i < n; ++i) fds_.push_back(openStream(port, path));
        thread_ = std::thread([this] { run(); });
    }
    ~FanoutReader() { stop(); }
    FanoutReader(const FanoutReader &) = delete;
    FanoutReader &operator=(const FanoutReader &) = delete;

    int opened() const { return static_cast<int>(std::count_if(fds_.begin(), fds_.end(), [](int fd) { return fd >= 0; })); }
    int snapshots() const { return snapshots_; }
    bool waitForSnapshots(std::chrono::milliseconds wait) {
        auto end = Clock::now() + wait;
        while (snapshots_ < n_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return snapshots_ == n_;
    }
    // Waits until write k reached every stream; then its arrival times, else nothing.
    bool waitForWrite(int k, std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, wait, [&] { return arrived_[static_cast<std::size_t>(k)] == n_; });
    }
    int arrived(int k) {
        std::lock_guard lock(mutex_);
        return arrived_[static_cast<std::size_t>(k)];
    }
    std::vector<Clock::time_point> arrivals(int k) {
        std::lock_guard lock(mutex_);
        return arrival_[static_cast<std::size_t>(k)];
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int &fd : fds_)
            if (fd >= 0) close(fd), fd = -1;
    }

private:
    void run() {
        std::vector<pollfd> polls;
        for (int fd : fds_) polls.push_back({fd, POLLIN, 0});
        std::vector<std::string> buffers(fds_.size());
        std::vector<std::size_t> scanned(fds_.size(), 0);
        std::vector<bool> snap(fds_.size(), false);
        std::vector<char> buf(65536);
        while (!stop_) {
            if (poll(polls.data(), polls.size(), 100) <= 0) continue;
            auto now = Clock::now();
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].fd < 0 || !(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = recv(polls[i].fd, buf.data(), buf.size(), 0);
                if (got <= 0) {
                    polls[i].fd = -1;
                    continue;
                }
                auto &b = buffers[i];
                b.append(buf.data(), static_cast<std::size_t>(got));
                if (!snap[i] && b.find("\"path\":\"/\"") != std::string::npos) {
                    snap[i] = true;
                    ++snapshots_;
                }
                for (std::size_t pos; (pos = b.find(marker_, scanned[i])) != std::string::npos;) {
                    std::size_t end = b.find("-end", pos);
                    if (end == std::string::npos) break;
                    int k = std::atoi(b.c_str() + pos + marker_.size());
                    scanned[i] = end;
                    if (k >= 0 && k < writes_) {
                        std::lock_guard lock(mutex_);
                        auto &at = arrival_[static_cast<std::size_t>(k)][i];
                        if (at != Clock::time_point{}) continue;  // counted once per stream
                        at = now;
                        if (++arrived_[static_cast<std::size_t>(k)] == n_) cv_.notify_all();
                    }
                }
                if (scanned[i] > (1u << 20)) {
                    b.erase(0, scanned[i]);
                    scanned[i] = 0;
                }
            }
        }
    }

    int n_, writes_;
    std::string marker_;
    std::vector<int> fds_;
    std::vector<std::vector<Clock::time_point>> arrival_;
    std::vector<int> arrived_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> stop_{false};
    std::atomic<int> snapshots_{0};
    std::thread thread_;
};

}  // namespace stream_load
