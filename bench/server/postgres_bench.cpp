// velmora-server on SQLite beside PostgreSQL, in one run, and two servers sharing one PostgreSQL
// database. For each store: the demo workspace, 200 streams on one project's event location, 100
// comments written one after another (write -> event at every subscriber: median and 99th
// percentile; and how long the write's own answer took), after REST issue-page reads from two client
// threads, 3 s per store in turns of 0.5 s (reads per second, p99). Then the two-instance case:
// streams on server B, writes through server A.
//
// PostgreSQL comes from the PG* environment; without one the program runs itself again under
// pg_virtualenv (a throw-away cluster with the default settings, except that it syncs its commits to
// disk as SQLite does with synchronous=FULL). Everything talks to 127.0.0.1 only and is bounded in time.

#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "StreamLoad.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using stream_load::percentile;

constexpr int kStreams = 200;
constexpr int kWrites = 100;
constexpr auto kReadPhase = std::chrono::milliseconds(3000);  // per store, in kReadSlices turns
constexpr int kReadSlices = 6;
constexpr auto kWarmUp = std::chrono::milliseconds(300);
const char *kCode = "424242";

struct Fanout {
    double median = 0, p99 = 0;
    double answerMedian = 0;  // the write's own answer
    int delivered = 0;        // writes that reached every subscriber
};

// kStreams streams on `streamPort`, kWrites comments through `writePort`. Each run writes its own
// marker (`run`): a stream's snapshot holds the newest comment of the run before, which must not count.
Fanout fanout(int streamPort, int writePort, const stream_load::Workspace &w, const std::string &run) {
    Fanout result;
    const std::string marker = "pg-bench-" + run + "-";
    stream_load::FanoutReader fan(streamPort, stream_load::eventsPath(w.project), kStreams, kWrites, marker);
    if (!fan.waitForSnapshots(std::chrono::seconds(20))) {
        std::cerr << "only " << fan.snapshots() << " of " << kStreams << " streams got their snapshot\n";
        return result;
    }
    std::vector<double> pairs, answers;
    auto api = stream_load::restClient(writePort);
    for (int k = 0; k < kWrites; ++k) {
        auto t0 = Clock::now();
        auto r = api->Post(("/api/v1/issues/" + w.issue + "/comments/").c_str(), w.auth,
                           Json{{"body", marker + std::to_string(k) + "-end"}}.dump(), "application/json");
        answers.push_back(stream_load::msSince(t0));
        if (!r || r->status != 201) {
            std::cerr << "write " << k << " failed\n";
            break;
        }
        if (!fan.waitForWrite(k, std::chrono::seconds(5))) {
            std::cerr << "write " << k << " reached only " << fan.arrived(k) << " subscribers\n";
            break;
        }
        for (const auto &t : fan.arrivals(k)) pairs.push_back(std::chrono::duration<double, std::milli>(t - t0).count());
        ++result.delivered;
    }
    fan.stop();
    result.median = percentile(pairs, 0.5);
    result.p99 = percentile(pairs, 0.99);
    result.answerMedian = percentile(answers, 0.5);
    return result;
}

std::vector<std::string> serverArgs(const std::string &dataDir, const std::string &db, bool seed) {
    std::vector<std::string> args = {"--data-dir", dataDir, "--db", db, "--otp-code", kCode, "--max-streams", "1000",
                                     "--max-connections-per-address", "1000",
                                     "--max-streams-per-address", "1000"};
    if (seed) args.push_back("--seed-demo");
    return args;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one.empty() ? "unknown" : one + " (1 min), " + five + " (5 min)";
}

}  // namespace

int main(int argc, char **argv) {
    std::string program = argc > 1 ? argv[1] : VELMORA_SERVER_BINARY;
    signal(SIGPIPE, SIG_IGN);
    if (!std::getenv("PGHOST") && !std::getenv("VELMORA_BENCH_PG")) {
        // No PostgreSQL named: run again inside a throw-away cluster.
        setenv("VELMORA_BENCH_PG", "1", 1);
        // The throw-away cluster would not sync commits (fsync=off), which no database keeping data runs.
        std::vector<std::string> args = {"pg_virtualenv", "-o", "fsync=on", argv[0], program};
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
    std::printf("load average before the run: %s; %u CPU(s), server and load generator unpinned\n",
                loadAverage().c_str(), std::thread::hardware_concurrency());
    auto base = std::filesystem::temp_directory_path() / ("velmora-pg-bench-" + std::to_string(getpid()));
    int exitCode = 0;
    struct Figures {
        Fanout fan;
        stream_load::ReadResult reads;
    };
    std::vector<std::pair<std::string, Figures>> rows;
    Fanout twoInstances;
    bool twoRan = false;
    const std::string pgUrl = "postgresql:///" + dbName;
    std::vector<std::unique_ptr<stream_load::ServerChild>> servers;
    std::vector<stream_load::Workspace> workspaces;
    const std::vector<std::string> stores = {"SQLite", "PostgreSQL"};
    for (const auto &store : stores) {
        auto &server = *servers.emplace_back(std::make_unique<stream_load::ServerChild>());
        std::string db = store == "SQLite" ? "sqlite:" + (base / "sqlite" / "velmora.db").string() : pgUrl;
        std::filesystem::create_directories(base / store);
        if (!server.start(program, serverArgs((base / store).string(), db, true))) {
            std::cerr << "could not start the server on " << store << "\n" << server.console;
            return 1;
        }
        auto w = stream_load::signIn(server.port, kCode);
        if (!w) {
            std::cerr << "could not sign in on " << store << "\n";
            return 1;
        }
        workspaces.push_back(*w);
        rows.emplace_back(store, Figures{});
    }
    // Reads first, on both servers as they come up, in turns of a slice on each store at a time: a
    // change in the machine's speed during the run (other load, frequency) then weighs on both
    // stores alike, and neither reads while the other store's database still works off the writes.
    for (int slice = -1; slice < kReadSlices; ++slice) {
        for (std::size_t k = 0; k < stores.size(); ++k) {
            auto r = stream_load::restReads(servers[k]->port, workspaces[k].issuesPath, workspaces[k].auth,
                                            slice < 0 ? kWarmUp : kReadPhase / kReadSlices);
            if (slice < 0) continue;  // both stores open their connections and prepare their statements
            auto &reads = rows[k].second.reads;
            reads.latencies.insert(reads.latencies.end(), r.latencies.begin(), r.latencies.end());
            for (const auto &[cause, n] : r.failed->byCause) reads.failed->add(cause, n);
        }
    }
    for (std::size_t k = 0; k < stores.size(); ++k) {
        auto &f = rows[k].second;
        if (f.reads.failures() > 0) exitCode = 1;
        f.fan = fanout(servers[k]->port, servers[k]->port, workspaces[k], stores[k]);
        if (f.fan.delivered < kWrites) exitCode = 1;
    }
    {
        // A second server on the PostgreSQL database: streams there, writes through the first.
        stream_load::ServerChild b;
        std::filesystem::create_directories(base / "second");
        if (b.start(program, serverArgs((base / "second").string(), pgUrl, false))) {
            twoInstances = fanout(b.port, servers[1]->port, workspaces[1], "two");
            twoRan = true;
            if (twoInstances.delivered < kWrites) exitCode = 1;
        } else {
            std::cerr << "could not start the second server\n" << b.console;
            exitCode = 1;
        }
    }
    servers.clear();
    std::printf("velmora-server on SQLite and PostgreSQL (loopback, %d streams on one location, %d writes)\n", kStreams,
                kWrites);
    for (auto &[store, f] : rows)
        std::printf("  %-10s write -> event median %.2f ms, p99 %.2f ms (%d/%d delivered; write answered in %.2f ms, "
                    "median); issue page reads %.0f/s, p99 %.2f ms (failures: %s)\n",
                    store.c_str(), f.fan.median, f.fan.p99, f.fan.delivered, kWrites, f.fan.answerMedian,
                    f.reads.perSecond(kReadPhase), percentile(f.reads.latencies, 0.99), f.reads.failed->text().c_str());
    if (rows.size() == 2) {
        auto &s = rows[0].second, &p = rows[1].second;
        double readRatio = p.reads.perSecond(kReadPhase) > 0 ? s.reads.perSecond(kReadPhase) / p.reads.perSecond(kReadPhase) : 0;
        double eventRatio = s.fan.p99 > 0 ? p.fan.p99 / s.fan.p99 : 0;
        std::printf("  PostgreSQL vs SQLite: reads %.2fx slower, event p99 %.2fx (target within 2x: %s)\n", readRatio,
                    eventRatio, readRatio <= 2 && eventRatio <= 2 ? "met" : "MISSED");
    }
    if (twoRan)
        std::printf("  two servers, streams on B, writes on A: median %.2f ms, p99 %.2f ms (%d/%d delivered; write "
                    "answered in %.2f ms, median; target p99 <= 20 ms: %s)\n",
                    twoInstances.median, twoInstances.p99, twoInstances.delivered, kWrites, twoInstances.answerMedian,
                    twoInstances.p99 <= 20 && twoInstances.delivered == kWrites ? "met" : "MISSED");
    std::filesystem::remove_all(base);
    std::system(("dropdb --if-exists " + dbName).c_str());
    return exitCode;
}
