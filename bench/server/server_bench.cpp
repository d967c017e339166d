// Starts velmora-server with demo data on a free loopback port, then measures:
//  1. with 200 streams open on one project's event location, the time from sending a REST write
//     (a new comment) to its event arriving at each subscriber: median and 99th percentile over all
//     (write, subscriber) pairs, and the median time until the last subscriber had it;
//  2. REST reads of an issue page (GET /projects/{id}/issues/?page=1&page_size=25) from two client
//     threads over 3 seconds: reads per second and the 99th percentile of their latency;
//  3. a location holding 1,000 events of 20 KB: the same REST reads with no streams, then with 200
//     streams opened on it (with the client's query), each past its snapshot and held open; the ratio
//     of the two 99th percentiles is the target (<= 2);
//  4. the same reads while 200 streams open on that location, read their snapshot and close, round
//     after round: the stress case, reported with its ratio.
// Every REST failure and every stream that got no snapshot is counted by cause and printed; any REST
// failure, or a held stream without its snapshot, fails the benchmark.
// On a machine with two or more CPUs the server runs on CPU 0 and this program on the others, so that
// the load generator does not take the server's core (VELMORA_BENCH_PIN=0 turns this off).
// Everything is bounded in count and time and talks to 127.0.0.1 only.

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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
#include <memory>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "StreamLoad.h"

namespace {

using stream_load::Failures;
using stream_load::percentile;
using stream_load::ReadResult;
using stream_load::restReads;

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

struct Pinning {
    bool on = false;
    int cpus = 0;
};

// Server on CPU 0, this process on the rest; before any thread starts, so that all of them inherit it.
Pinning pinGenerator() {
    Pinning p;
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0) return p;
    p.cpus = CPU_COUNT(&all);
    const char *env = std::getenv("VELMORA_BENCH_PIN");
    if (p.cpus < 2 || !CPU_ISSET(0, &all) || (env && std::string(env) == "0")) return p;
    cpu_set_t rest = all;
    CPU_CLR(0, &rest);
    p.on = sched_setaffinity(0, sizeof rest, &rest) == 0;
    return p;
}


// Opens `n` streams on `path` at once and waits up to `wait` for each one's snapshot. Streams that got
// theirs stay in `open`; the others are closed and counted by cause: the status of a refusal, a
// connection the server ended, or no snapshot in time.
struct StreamBatch {
    std::vector<int> open;
    long snapshots = 0;

    void run(int port, const std::string &path, int n, std::chrono::milliseconds wait, Failures &failed) {
        const std::string marker = "\"path\":\"/\"";
        std::vector<char> buf(65536);
        std::vector<pollfd> fds;
        for (int i = 0; i < n; ++i) {
            int fd = stream_load::openStream(port, path);
            if (fd < 0) failed.add("could not connect");
            else fds.push_back({fd, POLLIN, 0});
        }
        std::vector<std::string> text(fds.size());
        std::vector<int> all;
        for (const auto &p : fds) all.push_back(p.fd);
        std::vector<bool> got(fds.size(), false);
        std::size_t waiting = fds.size();
        auto deadline = Clock::now() + wait;
        while (waiting > 0 && Clock::now() < deadline) {
            if (poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t n = recv(fds[i].fd, buf.data(), buf.size(), 0);
                if (n > 0) text[i].append(buf.data(), static_cast<std::size_t>(n));
                if (n > 0 && text[i].find(marker) != std::string::npos) {
                    got[i] = true;
                    ++snapshots;
                } else if (n > 0 && text[i].rfind("HTTP/1.1 200", 0) != 0 && text[i].find("\r\n") != std::string::npos) {
                    failed.add("HTTP " + text[i].substr(9, 3));
                } else if (n <= 0) {
                    failed.add(text[i].empty() ? "connection closed unanswered" : "stream ended before its snapshot");
                } else {
                    continue;
                }
                fds[i].fd = -1;
                --waiting;
            }
        }
        failed.add("no snapshot within " + std::to_string(wait.count()) + " ms", static_cast<long>(waiting));
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (got[i]) open.push_back(all[i]);
            else close(all[i]);
        }
    }

    void closeAll() {
        for (int fd : open) close(fd);
        open.clear();
    }
};

// Opens kStreams streams on `path` at once, waits for each one's first snapshot and closes them all;
// again until `stop`.
struct StreamChurn {
    std::atomic<bool> stop{false};
    long opened = 0, snapshots = 0, rounds = 0;
    Failures failed;

    void run(int port, const std::string &path) {
        while (!stop) {
            StreamBatch batch;
            batch.run(port, path, kStreams, std::chrono::seconds(10), failed);
            opened += kStreams;
            snapshots += batch.snapshots;
            batch.closeAll();
            ++rounds;
        }
    }
};

// Reads and drops what held streams receive, and notices a stream the server ends.
struct Drain {
    std::atomic<bool> stop{false};
    std::atomic<long> ended{0};
    std::thread thread;

    void start(const std::vector<int> &fds) {
        thread = std::thread([this, fds] {
            std::vector<pollfd> p;
            for (int fd : fds) p.push_back({fd, POLLIN, 0});
            char buf[65536];
            while (!stop) {
                if (poll(p.data(), p.size(), 100) <= 0) continue;
                for (auto &x : p) {
                    if (x.fd < 0 || !(x.revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    if (recv(x.fd, buf, sizeof buf, 0) <= 0) {
                        x.fd = -1;
                        ++ended;
                    }
                }
            }
        });
    }
    void finish() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

int main(int argc, char **argv) {
    std::string program = argc > 1 ? argv[1] : VELMORA_SERVER_BINARY;
    auto dataDir = std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dataDir);
    signal(SIGPIPE, SIG_IGN);
    Pinning pinning = pinGenerator();

    stream_load::ServerChild server;
    if (!server.start(program, {"--data-dir", dataDir.string(), "--seed-demo", "--otp-code", kCode, "--max-streams", "1000",
                                "--max-connections-per-address", "1000",
                                "--max-streams-per-address", "1000", "--realtime-keep", std::to_string(kLargeEvents)},
                      pinning.on)) {
        std::cerr << "could not start " << program << "\n" << server.console;
        server.stop();
        std::filesystem::remove_all(dataDir);
        return 1;
    }
    int exitCode = 0;
    auto ws = stream_load::signIn(server.port, kCode);
    if (!ws) {
        std::cerr << "could not sign in\n";
        exitCode = 1;
    } else {
        auto apiClient = stream_load::restClient(server.port);
        httplib::Client &api = *apiClient;
        auto post = [&](const std::string &path, const Json &body, const httplib::Headers &h = {}) {
            auto r = api.Post(("/api/v1" + path).c_str(), h, body.dump(), "application/json");
            return r ? Json::parse(r->body, nullptr, false) : Json();
        };
        const httplib::Headers &auth = ws->auth;
        const std::string &issuesPath = ws->issuesPath;

        // --- 200 streams on one location ---
        stream_load::FanoutReader fan(server.port, stream_load::eventsPath(ws->project), kStreams, kWrites, "bench-write-");
        if (fan.opened() < kStreams) {
            std::cerr << "could not open every stream\n";
            exitCode = 1;
        }
        fan.waitForSnapshots(std::chrono::seconds(10));

        std::vector<double> perPair, lastSubscriber;
        int completed = 0;
        for (int w = 0; w < kWrites && fan.snapshots() == kStreams; ++w) {
            auto t0 = Clock::now();
            auto r = api.Post(("/api/v1/issues/" + ws->issue + "/comments/").c_str(), auth,
                              Json{{"body", "bench-write-" + std::to_string(w) + "-end"}}.dump(), "application/json");
            if (!r || r->status != 201) {
                std::cerr << "write " << w << " failed\n";
                exitCode = 1;
                break;
            }
            if (!fan.waitForWrite(w, kWriteTimeout)) {
                std::cerr << "write " << w << " reached only " << fan.arrived(w) << " subscribers\n";
                exitCode = 1;
                break;
            }
            double last = 0;
            for (const auto &t : fan.arrivals(w)) {
                double ms = std::chrono::duration<double, std::milli>(t - t0).count();
                perPair.push_back(ms);
                last = std::max(last, ms);
            }
            lastSubscriber.push_back(last);
            ++completed;
        }
        const int snapshots = fan.snapshots();
        fan.stop();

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
        std::string heavyPath = "/rtdb/project_events/" + heavyProject + ".json?orderBy=%22%24key%22&limitToLast=1";

        // 200 streams opened on the large location, each past its snapshot, held open while REST reads run.
        Failures heldFailed;
        StreamBatch held;
        auto heldStart = Clock::now();
        held.run(server.port, heavyPath, kStreams, std::chrono::seconds(30), heldFailed);
        double heldOpenMs = std::chrono::duration<double, std::milli>(Clock::now() - heldStart).count();
        Drain drain;
        drain.start(held.open);
        ReadResult withHeld = restReads(server.port, issuesPath, auth, kReadPhase);
        drain.finish();
        long heldEnded = drain.ended;
        held.closeAll();

        // The stress case: 200 streams opening and closing round after round.
        StreamChurn churn;
        std::thread churner([&] { churn.run(server.port, heavyPath); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first streams are opening
        ReadResult withChurn = restReads(server.port, issuesPath, auth, kReadPhase);
        churn.stop = true;
        churner.join();

        double p99Without = percentile(without.latencies, 0.99);
        double p99Held = percentile(withHeld.latencies, 0.99), p99Churn = percentile(withChurn.latencies, 0.99);
        double ratio = p99Without > 0 ? p99Held / p99Without : 0;
        double churnRatio = p99Without > 0 ? p99Churn / p99Without : 0;

        if (pinning.on)
            std::printf("server pinned to CPU 0, this load generator to the other %d CPU(s)\n", pinning.cpus - 1);
        else
            std::printf("not pinned (%d CPU(s)%s): server and load generator share every core\n", pinning.cpus,
                        std::getenv("VELMORA_BENCH_PIN") ? ", VELMORA_BENCH_PIN=0" : "");
        std::printf("velmora-server benchmark (loopback, %d streams on one location)\n", kStreams);
        std::printf("  streams with first snapshot:         %d/%d\n", snapshots, kStreams);
        std::printf("  writes delivered to every subscriber: %d/%d\n", completed, kWrites);
        std::printf("  write -> event, per subscriber:      median %.2f ms, p99 %.2f ms (%zu samples)\n",
                    percentile(perPair, 0.5), percentile(perPair, 0.99), perPair.size());
        std::printf("  write -> event at the last subscriber: median %.2f ms, p99 %.2f ms\n",
                    percentile(lastSubscriber, 0.5), percentile(lastSubscriber, 0.99));
        std::printf("  REST issue page reads:               %.0f per second, p99 %.2f ms (%d client threads, %.0f s, failures: %s)\n",
                    static_cast<double>(plain.latencies.size()) / seconds, percentile(plain.latencies, 0.99),
                    kReaderThreads, seconds, plain.failed->text().c_str());
        std::printf("large location: %d events of %zu KB (filled in %.1f s)\n", filled, kLargeEventBytes / 1000, fillSeconds);
        std::printf("  REST reads without streams:          p99 %.2f ms, median %.2f ms (%zu reads, failures: %s)\n", p99Without,
                    percentile(without.latencies, 0.5), without.latencies.size(), without.failed->text().c_str());
        std::printf("  %d streams held open on it:          %ld with their snapshot in %.0f ms, failures: %s; %ld ended early\n",
                    kStreams, held.snapshots, heldOpenMs, heldFailed.text().c_str(), heldEnded);
        std::printf("  REST reads with them held open:      p99 %.2f ms, median %.2f ms (%zu reads, failures: %s)\n", p99Held,
                    percentile(withHeld.latencies, 0.5), withHeld.latencies.size(), withHeld.failed->text().c_str());
        std::printf("  REST p99 ratio held/without:         %.2f (target <= 2: %s)\n", ratio, ratio <= 2 ? "met" : "MISSED");
        std::printf("  churn: %d streams opening, reading their snapshot and closing, round after round\n", kStreams);
        std::printf("  REST reads during the churn:         p99 %.2f ms, median %.2f ms (%zu reads, failures: %s)\n", p99Churn,
                    percentile(withChurn.latencies, 0.5), withChurn.latencies.size(), withChurn.failed->text().c_str());
        std::printf("  streams opened meanwhile:            %ld in %ld rounds, %ld snapshots, failures: %s\n", churn.opened,
                    churn.rounds, churn.snapshots, churn.failed.text().c_str());
        std::printf("  REST p99 ratio churn/without:        %.2f (reported, no target)\n", churnRatio);
        if (plain.failures() > 0 || without.failures() > 0 || withHeld.failures() > 0 || withChurn.failures() > 0 ||
            completed < kWrites || held.snapshots < kStreams || heldEnded > 0)
            exitCode = 1;
    }
    server.stop();
    std::filesystem::remove_all(dataDir);
    return exitCode;
}
