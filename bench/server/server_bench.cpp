// Starts velmora-server with demo data on a free loopback port, then measures:
//  1. with 200 streams open on one project's event location, the time from sending a REST write
//     (a new comment) to its event arriving at each subscriber: median and 99th percentile over all
//     (write, subscriber) pairs, and the median time until the last subscriber had it;
//  2. REST reads of an issue page (GET /projects/{id}/issues/?page=1&page_size=25) from two client
//     threads over 3 seconds: reads per second and the 99th percentile of their latency;
//  3. a location holding 1,000 events of 20 KB: the same REST reads with no streams, then while 200
//     streams open on it (with the client's query), read their snapshot and close, again and again;
//     the ratio of the two 99th percentiles shows whether opening streams holds up REST (target: <= 2).
// Everything is bounded in count and time and talks to 127.0.0.1 only.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

#include "StreamLoad.h"

namespace {

using stream_load::percentile;

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kStreams = 200;
constexpr int kWrites = 100;
constexpr auto kWriteTimeout = std::chrono::seconds(5);
constexpr auto kReadPhase = std::chrono::seconds(3);
constexpr int kReaderThreads = 2;
constexpr int kLargeEvents = 1000;
constexpr std::size_t kLargeEventBytes = 20 * 1000;  // a comment's body, at its 20,000-byte cap
const char *kCode = "424242";

struct ServerChild {
    pid_t pid = -1;
    int out = -1;
    int port = 0;
    std::thread drain;
};

bool startServer(ServerChild &child, const std::string &program, const std::string &dataDir) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    std::vector<std::string> args = {program, "--port", "0", "--data-dir", dataDir, "--seed-demo", "--otp-code", kCode,
                                     "--max-streams", "1000", "--max-connections-per-address", "1000",
                                     "--realtime-keep", std::to_string(kLargeEvents)};
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) return false;
    child.out = pipefd[0];
    std::string text;
    std::regex listening("listening on http://[^:]+:(\\d+)");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t n = read(child.out, buf, sizeof buf);
        if (n <= 0) return false;
        text.append(buf, static_cast<std::size_t>(n));
        std::smatch m;
        if (std::regex_search(text, m, listening)) {
            child.port = std::stoi(m[1]);
            // Keep reading the console so the server never blocks on a full pipe.
            child.drain = std::thread([fd = child.out] {
                char b[4096];
                while (read(fd, b, sizeof b) > 0) {
                }
            });
            return true;
        }
    }
    return false;
}

void stopServer(ServerChild &child) {
    if (child.pid > 0) {
        kill(child.pid, SIGTERM);
        int status = 0;
        waitpid(child.pid, &status, 0);
    }
    if (child.drain.joinable()) child.drain.join();
    if (child.out >= 0) close(child.out);
}

struct Subscriber {
    int fd = -1;
    std::string buffer;
    std::size_t scanned = 0;
};

struct ReadResult {
    std::vector<double> latencies;  // ms, one per successful read
    long failures = 0;
};

// GET `path` from kReaderThreads keep-alive clients for `duration`.
ReadResult restReads(int port, const std::string &path, const httplib::Headers &auth, std::chrono::milliseconds duration) {
    ReadResult result;
    std::mutex mutex;
    std::vector<std::thread> readers;
    auto end = Clock::now() + duration;
    for (int t = 0; t < kReaderThreads; ++t) {
        readers.emplace_back([&] {
            httplib::Client c("127.0.0.1", port);
            c.set_url_encode(false);
            c.set_keep_alive(true);
            std::vector<double> mine;
            long failed = 0;
            while (Clock::now() < end) {
                auto t0 = Clock::now();
                auto r = c.Get(path.c_str(), auth);
                if (r && r->status == 200) mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                else ++failed;
            }
            std::lock_guard lock(mutex);
            result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
            result.failures += failed;
        });
    }
    for (auto &t : readers) t.join();
    return result;
}

// Opens kStreams streams on `path` at once, waits for each one's first snapshot and closes them all;
// again until `stop`.
struct StreamChurn {
    std::atomic<bool> stop{false};
    std::atomic<long> opened{0}, snapshots{0}, failures{0}, rounds{0};

    void run(int port, const std::string &path) {
        const std::string marker = "\"path\":\"/\"";
        std::vector<char> buf(65536);
        while (!stop) {
            std::vector<pollfd> fds;
            for (int i = 0; i < kStreams; ++i) {
                int fd = stream_load::openStream(port, path);
                if (fd < 0) {
                    ++failures;
                } else {
                    fds.push_back({fd, POLLIN, 0});
                    ++opened;
                }
            }
            std::vector<std::string> text(fds.size());
            std::vector<int> open;
            for (const auto &p : fds) open.push_back(p.fd);
            std::size_t waiting = fds.size();
            auto deadline = Clock::now() + std::chrono::seconds(10);
            while (waiting > 0 && Clock::now() < deadline) {
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if (fds[i].fd < 0 || !(fds[i].revents & POLLIN)) continue;
                    ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
                    if (n > 0) text[i].append(buf.data(), static_cast<std::size_t>(n));
                    bool got = n > 0 && text[i].find(marker) != std::string::npos;
                    if (n <= 0 || got) {
                        if (got) ++snapshots;
                        else ++failures;
                        fds[i].fd = -1;
                        --waiting;
                    }
                }
            }
            failures += static_cast<long>(waiting);
            for (int fd : open) close(fd);
            ++rounds;
        }
    }
};

}  // namespace

int main(int argc, char **argv) {
    std::string program = argc > 1 ? argv[1] : VELMORA_SERVER_BINARY;
    auto dataDir = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataDir);
    signal(SIGPIPE, SIG_IGN);

    ServerChild server;
    if (!startServer(server, program, dataDir.string())) {
        std::cerr << "could not start " << program << "\n";
        stopServer(server);
        std::filesystem::remove_all(dataDir);
        return 1;
    }
    int exitCode = 0;
    {
        httplib::Client api("127.0.0.1", server.port);
        api.set_url_encode(false);
        auto post = [&](const std::string &path, const Json &body, const httplib::Headers &h = {}) {
            auto r = api.Post(("/api/v1" + path).c_str(), h, body.dump(), "application/json");
            return r ? Json::parse(r->body, nullptr, false) : Json();
        };
        post("/auth/request-otp/", {{"email", "owner@example.com"}});
        std::string token = post("/auth/verify-otp/", {{"email", "owner@example.com"}, {"otp", kCode}})["data"].value("access_token", "");
        httplib::Headers auth{{"Authorization", "Bearer " + token}};
        auto orgs = Json::parse(api.Get("/api/v1/organizations/", auth)->body);
        std::string org = orgs["data"][0]["id"];
        auth.emplace("X-Organization-ID", org);
        auto projects = Json::parse(api.Get("/api/v1/projects/", auth)->body);
        std::string project = projects["data"][0]["id"];
        std::string issuesPath = "/api/v1/projects/" + project + "/issues/?page=1&page_size=25";
        auto issues = Json::parse(api.Get(issuesPath.c_str(), auth)->body);
        std::string issue = issues["data"][0]["id"];

        // --- 200 streams on one location ---
        std::vector<Subscriber> subs(kStreams);
        std::string streamPath = "/rtdb/project_events/" + project + ".json?orderBy=%22%24key%22&limitToLast=1";
        for (auto &s : subs) {
            s.fd = stream_load::openStream(server.port, streamPath);
            if (s.fd < 0) {
                std::cerr << "could not open a stream\n";
                exitCode = 1;
            }
        }
        // arrival[write][subscriber], filled by the reader thread.
        std::vector<std::vector<Clock::time_point>> arrival(kWrites, std::vector<Clock::time_point>(kStreams));
        std::vector<int> arrived(kWrites, 0);
        std::mutex mutex;
        std::condition_variable cv;
        std::atomic<bool> stop{false};
        std::atomic<int> snapshots{0};
        std::thread reader([&] {
            std::vector<pollfd> fds;
            for (auto &s : subs) fds.push_back({s.fd, POLLIN, 0});
            std::vector<bool> gotSnapshot(kStreams, false);
            const std::string marker = "bench-write-";
            char buf[65536];
            while (!stop) {
                if (poll(fds.data(), fds.size(), 100) <= 0) continue;
                auto now = Clock::now();
                for (int i = 0; i < kStreams; ++i) {
                    if (!(fds[i].revents & POLLIN)) continue;
                    ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                    if (n <= 0) {
                        fds[i].fd = -1;
                        continue;
                    }
                    auto &s = subs[static_cast<std::size_t>(i)];
                    s.buffer.append(buf, static_cast<std::size_t>(n));
                    if (!gotSnapshot[i] && s.buffer.find("\"path\":\"/\"") != std::string::npos) {
                        gotSnapshot[i] = true;
                        ++snapshots;
                    }
                    for (std::size_t pos; (pos = s.buffer.find(marker, s.scanned)) != std::string::npos;) {
                        std::size_t end = s.buffer.find("-end", pos);
                        if (end == std::string::npos) break;
                        int w = std::atoi(s.buffer.c_str() + pos + marker.size());
                        s.scanned = end;
                        if (w >= 0 && w < kWrites) {
                            std::lock_guard lock(mutex);
                            arrival[w][static_cast<std::size_t>(i)] = now;
                            if (++arrived[w] == kStreams) cv.notify_all();
                        }
                    }
                    if (s.scanned > 1 << 20) {
                        s.buffer.erase(0, s.scanned);
                        s.scanned = 0;
                    }
                }
            }
        });
        auto waitStart = Clock::now();
        while (snapshots < kStreams && Clock::now() - waitStart < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        std::vector<double> perPair, lastSubscriber;
        int completed = 0;
        for (int w = 0; w < kWrites && snapshots == kStreams; ++w) {
            auto t0 = Clock::now();
            auto r = api.Post(("/api/v1/issues/" + issue + "/comments/").c_str(), auth,
                              Json{{"body", "bench-write-" + std::to_string(w) + "-end"}}.dump(), "application/json");
            if (!r || r->status != 201) {
                std::cerr << "write " << w << " failed\n";
                exitCode = 1;
                break;
            }
            std::unique_lock lock(mutex);
            if (!cv.wait_for(lock, kWriteTimeout, [&] { return arrived[w] == kStreams; })) {
                std::cerr << "write " << w << " reached only " << arrived[w] << " subscribers\n";
                exitCode = 1;
                break;
            }
            double last = 0;
            for (const auto &t : arrival[w]) {
                double ms = std::chrono::duration<double, std::milli>(t - t0).count();
                perPair.push_back(ms);
                last = std::max(last, ms);
            }
            lastSubscriber.push_back(last);
            ++completed;
        }
        stop = true;
        reader.join();
        for (auto &s : subs)
            if (s.fd >= 0) close(s.fd);

        // --- REST reads of an issue page ---
        ReadResult plain = restReads(server.port, issuesPath, auth, kReadPhase);
        double seconds = std::chrono::duration<double>(kReadPhase).count();

        // --- A location holding 1,000 events of 20 KB, streams opening on it while REST reads run ---
        auto created = [](const Json &j) { return j.is_object() && j.contains("data") && j["data"].is_object() ? j["data"].value("id", "") : ""; };
        std::string heavyProject = created(post("/projects/", {{"name", "Bench heavy location"}}, auth));
        std::string heavyIssue = created(post("/projects/" + heavyProject + "/issues/", {{"title", "Long thread"}}, auth));
        auto fillStart = Clock::now();
        int filled = 0;
        for (int i = 0; i < kLargeEvents && !heavyIssue.empty(); ++i) {
            std::string body = "bench-fill-" + std::to_string(i) + "-";
            body.resize(kLargeEventBytes, 'x');
            auto r = api.Post(("/api/v1/issues/" + heavyIssue + "/comments/").c_str(), auth, Json{{"body", body}}.dump(),
                              "application/json");
            if (!r || r->status != 201) break;
            ++filled;
        }
        double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
        if (filled < kLargeEvents) {
            std::cerr << "filled only " << filled << " of " << kLargeEvents << " events\n";
            exitCode = 1;
        }
        ReadResult without = restReads(server.port, issuesPath, auth, kReadPhase);
        StreamChurn churn;
        std::string heavyPath = "/rtdb/project_events/" + heavyProject + ".json?orderBy=%22%24key%22&limitToLast=1";
        std::thread churner([&] { churn.run(server.port, heavyPath); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first streams are opening
        ReadResult with = restReads(server.port, issuesPath, auth, kReadPhase);
        churn.stop = true;
        churner.join();
        double p99Without = percentile(without.latencies, 0.99), p99With = percentile(with.latencies, 0.99);
        double ratio = p99Without > 0 ? p99With / p99Without : 0;

        std::printf("velmora-server benchmark (loopback, %d streams on one location)\n", kStreams);
        std::printf("  streams with first snapshot:         %d/%d\n", snapshots.load(), kStreams);
        std::printf("  writes delivered to every subscriber: %d/%d\n", completed, kWrites);
        std::printf("  write -> event, per subscriber:      median %.2f ms, p99 %.2f ms (%zu samples)\n",
                    percentile(perPair, 0.5), percentile(perPair, 0.99), perPair.size());
        std::printf("  write -> event at the last subscriber: median %.2f ms, p99 %.2f ms\n",
                    percentile(lastSubscriber, 0.5), percentile(lastSubscriber, 0.99));
        std::printf("  REST issue page reads:               %.0f per second, p99 %.2f ms (%d client threads, %.0f s, %ld failures)\n",
                    static_cast<double>(plain.latencies.size()) / seconds, percentile(plain.latencies, 0.99),
                    kReaderThreads, seconds, plain.failures);
        std::printf("large location: %d events of %zu KB (filled in %.1f s); %d streams open on it at once, round after round\n",
                    filled, kLargeEventBytes / 1000, fillSeconds, kStreams);
        std::printf("  REST reads without streams:          p99 %.2f ms, median %.2f ms (%zu reads)\n", p99Without,
                    percentile(without.latencies, 0.5), without.latencies.size());
        std::printf("  REST reads while streams open:       p99 %.2f ms, median %.2f ms (%zu reads, %ld failures)\n",
                    p99With, percentile(with.latencies, 0.5), with.latencies.size(), with.failures);
        std::printf("  streams opened meanwhile:            %ld in %ld rounds, %ld snapshots, %ld failures\n",
                    churn.opened.load(), churn.rounds.load(), churn.snapshots.load(), churn.failures.load());
        std::printf("  REST p99 ratio with/without streams: %.2f (target <= 2: %s)\n", ratio, ratio <= 2 ? "met" : "MISSED");
        if (plain.failures > 0 || without.failures > 0 || with.failures > 0 || completed < kWrites) exitCode = 1;
    }
    stopServer(server);
    std::filesystem::remove_all(dataDir);
    return exitCode;
}
