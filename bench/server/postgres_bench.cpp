// velmora-server on SQLite beside PostgreSQL, in one run, and two servers sharing one PostgreSQL
// database. For each store: the demo workspace, 200 streams on one project's event location, 100
// comments written one after another (write -> event at every subscriber: median and 99th
// percentile), then REST issue-page reads from two client threads for 3 s (reads per second, p99).
// Then the two-instance case: streams on server B, writes through server A.
//
// PostgreSQL comes from the PG* environment; without one the program runs itself again under
// pg_virtualenv (a throw-away cluster). Everything talks to 127.0.0.1 only and is bounded in time.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "StreamLoad.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using stream_load::percentile;

constexpr int kStreams = 200;
constexpr int kWrites = 100;
constexpr auto kReadPhase = std::chrono::seconds(3);
const char *kCode = "424242";

class Server {
public:
    ~Server() { stop(); }
    bool start(const std::string &program, const std::string &dataDir, const std::string &db, bool seed) {
        std::filesystem::create_directories(dataDir);
        int pipefd[2];
        if (pipe(pipefd) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        std::vector<std::string> args = {program, "--port", "0", "--data-dir", dataDir, "--db", db, "--otp-code", kCode,
                                         "--max-streams", "1000", "--max-connections-per-address", "1000"};
        if (seed) args.push_back("--seed-demo");
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipefd[1]);
        if (rc != 0) return false;
        out_ = pipefd[0];
        std::string text;
        std::regex listening("listening on http://[^:]+:(\\d+)");
        auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            std::smatch m;
            if (std::regex_search(text, m, listening)) {
                port = std::stoi(m[1]);
                drain_ = std::thread([fd = out_] {
                    char b[4096];
                    while (read(fd, b, sizeof b) > 0) {
                    }
                });
                return true;
            }
        }
        std::cerr << text;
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

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::thread drain_;
};

struct Workspace {
    httplib::Headers auth;
    std::string project, issue, issuesPath;
};

std::optional<Workspace> signIn(int port) {
    httplib::Client api("127.0.0.1", port);
    auto post = [&](const std::string &path, const Json &body) {
        auto r = api.Post(("/api/v1" + path).c_str(), body.dump(), "application/json");
        return r ? Json::parse(r->body, nullptr, false) : Json();
    };
    post("/auth/request-otp/", {{"email", "owner@example.com"}});
    Json verified = post("/auth/verify-otp/", {{"email", "owner@example.com"}, {"otp", kCode}});
    if (!verified.is_object() || !verified["data"].is_object()) return std::nullopt;
    Workspace w;
    w.auth = {{"Authorization", "Bearer " + verified["data"].value("access_token", "")}};
    auto get = [&](const std::string &path) {
        auto r = api.Get(path.c_str(), w.auth);
        return r ? Json::parse(r->body, nullptr, false) : Json();
    };
    Json orgs = get("/api/v1/organizations/");
    if (!orgs.is_object() || orgs["data"].empty()) return std::nullopt;
    w.auth.emplace("X-Organization-ID", orgs["data"][0]["id"].get<std::string>());
    w.project = get("/api/v1/projects/")["data"][0]["id"];
    w.issuesPath = "/api/v1/projects/" + w.project + "/issues/?page=1&page_size=25";
    w.issue = get(w.issuesPath)["data"][0]["id"];
    return w;
}

struct Fanout {
    double median = 0, p99 = 0;
    int delivered = 0;  // writes that reached every subscriber
};

// kStreams streams on `streamPort`, kWrites comments through `writePort`.
Fanout fanout(int streamPort, int writePort, const Workspace &w) {
    std::vector<int> fds;
    std::string path = "/rtdb/project_events/" + w.project + ".json?orderBy=%22%24key%22&limitToLast=1";
    for (int i = 0; i < kStreams; ++i) fds.push_back(stream_load::openStream(streamPort, path));
    std::vector<std::vector<Clock::time_point>> arrival(kWrites, std::vector<Clock::time_point>(kStreams));
    std::vector<int> arrived(kWrites, 0);
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0};
    std::thread reader([&] {
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        std::vector<std::string> buffers(kStreams);
        std::vector<std::size_t> scanned(kStreams, 0);
        std::vector<bool> snap(kStreams, false);
        const std::string marker = "pg-bench-";
        char buf[65536];
        while (!stop) {
            if (poll(polls.data(), polls.size(), 100) <= 0) continue;
            auto now = Clock::now();
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                ssize_t n = recv(polls[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    polls[i].fd = -1;
                    continue;
                }
                auto &b = buffers[i];
                b.append(buf, static_cast<std::size_t>(n));
                if (!snap[i] && b.find("\"path\":\"/\"") != std::string::npos) {
                    snap[i] = true;
                    ++snapshots;
                }
                for (std::size_t pos; (pos = b.find(marker, scanned[i])) != std::string::npos;) {
                    std::size_t end = b.find("-end", pos);
                    if (end == std::string::npos) break;
                    int k = std::atoi(b.c_str() + pos + marker.size());
                    scanned[i] = end;
                    if (k >= 0 && k < kWrites) {
                        std::lock_guard lock(mutex);
                        arrival[k][i] = now;
                        if (++arrived[k] == kStreams) cv.notify_all();
                    }
                }
            }
        }
    });
    auto waitStart = Clock::now();
    while (snapshots < kStreams && Clock::now() - waitStart < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Fanout result;
    std::vector<double> pairs;
    httplib::Client api("127.0.0.1", writePort);
    api.set_keep_alive(true);
    for (int k = 0; k < kWrites && snapshots == kStreams; ++k) {
        auto t0 = Clock::now();
        auto r = api.Post(("/api/v1/issues/" + w.issue + "/comments/").c_str(), w.auth,
                          Json{{"body", "pg-bench-" + std::to_string(k) + "-end"}}.dump(), "application/json");
        if (!r || r->status != 201) break;
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived[k] == kStreams; })) break;
        for (const auto &t : arrival[k]) pairs.push_back(std::chrono::duration<double, std::milli>(t - t0).count());
        ++result.delivered;
    }
    stop = true;
    reader.join();
    for (int fd : fds)
        if (fd >= 0) close(fd);
    result.median = percentile(pairs, 0.5);
    result.p99 = percentile(pairs, 0.99);
    return result;
}

struct Reads {
    double perSecond = 0, p99 = 0;
};

Reads restReads(int port, const Workspace &w) {
    std::vector<double> all;
    std::mutex mutex;
    std::vector<std::thread> threads;
    auto end = Clock::now() + kReadPhase;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_keep_alive(true);
            std::vector<double> mine;
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                auto r = c.Get(w.issuesPath.c_str(), w.auth);
                if (r && r->status == 200) mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            }
            std::lock_guard lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    for (auto &t : threads) t.join();
    return {static_cast<double>(all.size()) / std::chrono::duration<double>(kReadPhase).count(), percentile(all, 0.99)};
}

}  // namespace

int main(int argc, char **argv) {
    std::string program = argc > 1 ? argv[1] : VELMORA_SERVER_BINARY;
    signal(SIGPIPE, SIG_IGN);
    if (!std::getenv("PGHOST") && !std::getenv("VELMORA_BENCH_PG")) {
        // No PostgreSQL named: run again inside a throw-away cluster.
        setenv("VELMORA_BENCH_PG", "1", 1);
        std::vector<std::string> args = {"pg_virtualenv", argv[0], program};
        std::vector<char *> av;
        for (auto &a : args) av.push_back(a.data());
        av.push_back(nullptr);
        execvp("pg_virtualenv", av.data());
        std::cerr << "bench-server-postgres: needs PostgreSQL (PG* variables) or pg_virtualenv\n";
        return 1;
    }
    std::string dbName = "velmora_bench_" + std::to_string(getpid());
    if (std::system(("createdb " + dbName).c_str()) != 0) {
        std::cerr << "bench-server-postgres: createdb failed\n";
        return 1;
    }
    auto base = std::filesystem::temp_directory_path() / ("velmora-pg-bench-" + std::to_string(getpid()));
    int exitCode = 0;
    struct Figures {
        Fanout fan;
        Reads reads;
    };
    std::vector<std::pair<std::string, Figures>> rows;
    Fanout twoInstances;
    const std::string pgUrl = "postgresql:///" + dbName;
    for (const std::string store : {"SQLite", "PostgreSQL"}) {
        Server server;
        std::string db = store == "SQLite" ? "sqlite:" + (base / "sqlite" / "velmora.db").string() : pgUrl;
        if (!server.start(program, (base / store).string(), db, true)) {
            std::cerr << "could not start the server on " << store << "\n";
            exitCode = 1;
            break;
        }
        auto w = signIn(server.port);
        if (!w) {
            std::cerr << "could not sign in on " << store << "\n";
            exitCode = 1;
            break;
        }
        Figures f{fanout(server.port, server.port, *w), restReads(server.port, *w)};
        rows.emplace_back(store, f);
        if (f.fan.delivered < kWrites) exitCode = 1;
        if (store == "PostgreSQL") {
            // A second server on the same database: streams there, writes through the first.
            Server b;
            if (!b.start(program, (base / "second").string(), pgUrl, false)) {
                std::cerr << "could not start the second server\n";
                exitCode = 1;
                break;
            }
            twoInstances = fanout(b.port, server.port, *w);
            if (twoInstances.delivered < kWrites) exitCode = 1;
        }
    }
    std::printf("velmora-server on SQLite and PostgreSQL (loopback, %d streams on one location, %d writes)\n", kStreams,
                kWrites);
    for (const auto &[store, f] : rows)
        std::printf("  %-10s write -> event median %.2f ms, p99 %.2f ms (%d/%d delivered); issue page reads %.0f/s, p99 %.2f ms\n",
                    store.c_str(), f.fan.median, f.fan.p99, f.fan.delivered, kWrites, f.reads.perSecond, f.reads.p99);
    if (rows.size() == 2) {
        const auto &s = rows[0].second, &p = rows[1].second;
        double readRatio = p.reads.perSecond > 0 ? s.reads.perSecond / p.reads.perSecond : 0;
        double eventRatio = s.fan.p99 > 0 ? p.fan.p99 / s.fan.p99 : 0;
        std::printf("  PostgreSQL vs SQLite: reads %.2fx slower, event p99 %.2fx (target within 2x: %s)\n", readRatio,
                    eventRatio, readRatio <= 2 && eventRatio <= 2 ? "met" : "MISSED");
        std::printf("  two servers, streams on B, writes on A: median %.2f ms, p99 %.2f ms (%d/%d delivered; target p99 <= 20 ms: %s)\n",
                    twoInstances.median, twoInstances.p99, twoInstances.delivered, kWrites,
                    twoInstances.p99 <= 20 ? "met" : "MISSED");
    }
    std::filesystem::remove_all(base);
    std::system(("dropdb --if-exists " + dbName).c_str());
    return exitCode;
}
