// Chat history at scale: velmora-server (in process, on a loopback port) with 100,000 messages in one
// room. Measures, over real HTTP:
//  1. a page read (GET .../messages/?limit=50, the newest page and pages "before" random anchors):
//     median and 95th percentile; target p95 <= 30 ms;
//  2. a search in that room (GET .../search/?q=...): median and 95th percentile; target <= 100 ms;
//  3. 200 clients watching the room's messages location (the client's query): the time from
//     posting a message to its node arriving at each of them, 99th percentile; target <= 200 ms.
// The messages are written straight into the database between two starts of the server (one
// transaction), as a long-lived workspace would have accumulated them.

#include "ServerApp.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "StreamLoad.h"

namespace {

using stream_load::percentile;

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// Sizes of each phase: kPageReads page reads, kSearches searches cycling over six terms, and
// kPosts posts that each must reach all kWatchers streams before the next post is sent.
constexpr int kMessages = 100000;
constexpr int kPageReads = 400;
constexpr int kSearches = 60;
constexpr int kWatchers = 200;
constexpr int kPosts = 50;
// Fixed one-time code, given to the server config and sent again to verify-otp, so signing in
// needs no delivered code.
const char *kCode = "424242";

// Both starts of the server use this config, so the second start opens the same database the first
// one created; port 0 leaves the choice of port to the server, and bind() reports it.
vs::ServerConfig configFor(const std::filesystem::path &dir) {
    vs::ServerConfig c;
    c.port = 0;
    c.dataDir = dir.string();
    // The seeded demo supplies the owner, organization and default room that fillRoom looks up and
    // that the sign-in uses.
    c.seedDemo = true;
    c.otpCode = kCode;
    c.maxConnectionsPerAddress = 1000;  // the watchers all come from 127.0.0.1
    c.maxStreamsPerAddress = 1000;
    return c;
}

// kWatchers streams on the room's messages location; kPosts messages posted one after another, each
// once every watcher had the previous one. Returns the per-(message, watcher) delays in ms.
std::vector<double> fanOut(int port, httplib::Client &api, const httplib::Headers &auth, const std::string &org,
                           const std::string &roomId, int &delivered) {
    std::vector<int> fds;
    // orderBy is the percent-encoded "$key"; limitToLast=1 keeps each watcher's first snapshot
    // down to the newest message instead of all 100,000.
    const std::string path = "/rtdb/orgs/" + org + "/rooms/" + roomId + "/messages.json?orderBy=%22%24key%22&limitToLast=1";
    for (int i = 0; i < kWatchers; ++i) {
        int fd = stream_load::openStream(port, path);
        if (fd < 0) throw std::runtime_error("could not open a stream");
        fds.push_back(fd);
    }
    // Per watcher: every byte received so far, and the offset where the marker search resumes, so
    // finished markers are not parsed again.
    std::vector<std::string> buffers(kWatchers);
    std::vector<std::size_t> scanned(kWatchers, 0);
    // A default-constructed time_point in arrival[w][i] means message w has not yet reached
    // watcher i.
    std::vector<std::vector<Clock::time_point>> arrival(kPosts, std::vector<Clock::time_point>(kWatchers));
    std::vector<int> arrived(kPosts, 0);
    std::atomic<int> snapshots{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;
    // One thread reads all sockets; the 50 ms poll timeout bounds how long it takes to notice
    // stop.
    std::thread reader([&] {
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back({fd, POLLIN, 0});
        std::vector<bool> gotSnapshot(kWatchers, false);
        const std::string marker = "fanout-";
        char buf[65536];
        while (!stop) {
            // A timeout (0) or an error (negative) just loops back to the stop check.
            if (poll(polls.data(), polls.size(), 50) <= 0) continue;
            // One timestamp per wake-up is shared by every socket ready in that round, so a delay
            // ends when readiness was seen, not when that socket's recv ran.
            auto now = Clock::now();
            for (int i = 0; i < kWatchers; ++i) {
                if (!(polls[i].revents & POLLIN)) continue;
                ssize_t n = recv(polls[i].fd, buf, sizeof buf, 0);
                // On end of stream or an error, fd -1 makes poll skip the entry; the descriptor
                // stays in fds and is closed after the join.
                if (n <= 0) {
                    polls[i].fd = -1;
                    continue;
                }
                std::string &b = buffers[static_cast<std::size_t>(i)];
                b.append(buf, static_cast<std::size_t>(n));
                // The first event with path "/" is that watcher's snapshot; it is counted once per
                // watcher.
                if (!gotSnapshot[i] && b.find("\"path\":\"/\"") != std::string::npos) {
                    gotSnapshot[i] = true;
                    ++snapshots;
                }
                std::size_t &from = scanned[static_cast<std::size_t>(i)];
                // Looks for "fanout-N-end"; if "-end" has not arrived yet, from is left unchanged
                // and the partial marker is searched again after the next recv.
                for (std::size_t pos; (pos = b.find(marker, from)) != std::string::npos;) {
                    std::size_t end = b.find("-end", pos);
                    if (end == std::string::npos) break;
                    // atoi reads the digits after the marker, e.g. "fanout-17-end" gives 17.
                    int w = std::atoi(b.c_str() + pos + marker.size());
                    from = end;
                    // Out-of-range numbers and repeats of an already recorded (message, watcher)
                    // pair are ignored, so a message seen again in a later event keeps its first
                    // time.
                    if (w >= 0 && w < kPosts && arrival[w][i] == Clock::time_point()) {
                        std::lock_guard lock(mutex);
                        arrival[w][i] = now;
                        ++arrived[w];
                    }
                }
            }
        }
    });
    // Checks the predicate every 2 ms until it holds or the limit passes, then returns its final
    // value.
    auto waitUntil = [](auto done, std::chrono::milliseconds limit) {
        auto deadline = Clock::now() + limit;
        while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return done();
    };
    std::vector<double> delays;
    delivered = 0;
    // Posting starts only once every watcher has its snapshot; otherwise no delays are collected
    // and the throw after the join reports how many streams opened.
    if (waitUntil([&] { return snapshots == kWatchers; }, std::chrono::seconds(20))) {
        for (int w = 0; w < kPosts; ++w) {
            // The first snapshot must not count as the message: write, then wait for every watcher.
            Json body = {{"content", "fanout-" + std::to_string(w) + "-end"}};
            // t0 is taken before the POST, so each delay also includes the request's own round
            // trip.
            auto t0 = Clock::now();
            auto r = api.Post(("/api/v1/chat/rooms/" + roomId + "/messages/").c_str(), auth, body.dump(), "application/json");
            if (!r || r->status != 201) throw std::runtime_error("posting a message failed");
            // After 5 s without every watcher, the arrivals that did come are still recorded, but
            // the message is not counted as delivered.
            bool all = waitUntil([&] { std::lock_guard lock(mutex); return arrived[w] == kWatchers; }, std::chrono::seconds(5));
            // The reader writes arrival under this same mutex.
            std::lock_guard lock(mutex);
            for (int i = 0; i < kWatchers; ++i)
                if (arrival[w][i] != Clock::time_point())
                    delays.push_back(std::chrono::duration<double, std::milli>(arrival[w][i] - t0).count());
            if (all) ++delivered;
        }
    }
    // The reader is joined before the sockets are closed, so it never polls a closed descriptor.
    stop = true;
    reader.join();
    for (int fd : fds) close(fd);
    if (snapshots != kWatchers) throw std::runtime_error("only " + std::to_string(snapshots.load()) + " streams opened");
    return delays;
}

// Finds the default room and its organization's owner, inserts kMessages messages by that owner in
// one transaction, and returns their ids oldest first; on any SQLite failure it prints the error
// and returns false.
bool fillRoom(const std::string &dbPath, std::string &roomId, std::vector<std::string> &ids) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(dbPath.c_str(), &db) != SQLITE_OK) return false;
    auto fail = [&] {
        std::cerr << "sqlite: " << sqlite3_errmsg(db) << "\n";
        sqlite3_close(db);
        return false;
    };
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT r.id, o.owner_id FROM chat_rooms r JOIN organizations o ON o.id = r.organization_id "
                               "WHERE r.is_default = 1",
                           -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW)
        return fail();
    // Only the first row with is_default = 1 is used.
    roomId = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    std::string author = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
    sqlite3_finalize(st);

    const char *words[] = {"release", "build", "review", "deploy", "meeting", "coffee", "design", "bug", "fix", "plan",
                           "sprint", "customer", "invoice", "server", "client", "theme", "icon", "test", "merge", "ship"};
    // A fixed seed makes the ids, contents and timestamps the same on every run.
    std::mt19937 rng(42);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    if (sqlite3_prepare_v2(db, "INSERT INTO chat_messages (id, room_id, author_id, content, message_type, created_at) "
                               "VALUES (?, ?, ?, ?, 'text', ?)",
                           -1, &st, nullptr) != SQLITE_OK)
        return fail();
    // Start time in milliseconds since the epoch; each message adds 1000 to 4999 ms, so created_at
    // strictly increases, spanning roughly 100,000 × 3 s.
    std::int64_t t = 1700000000000;  // spread over the past, a few seconds apart
    for (int i = 0; i < kMessages; ++i) {
        char id[40];
        // The zero-padded index gives each id a unique "bench-00000042-…" prefix; the random hex
        // tail follows it.
        std::snprintf(id, sizeof id, "bench-%08d-%08x", i, static_cast<unsigned>(rng()));
        std::string content;
        // Eight words from the twenty, then "#i", which makes every message's tag unique.
        for (int w = 0; w < 8; ++w) content += std::string(words[rng() % 20]) + " ";
        content += "#" + std::to_string(i);
        t += 1000 + static_cast<std::int64_t>(rng() % 4000);
        std::time_t secs = static_cast<std::time_t>(t / 1000);
        std::tm tm{};
        gmtime_r(&secs, &tm);
        char iso[64];
        // UTC time in ISO 8601 form with milliseconds, e.g. t ending in 042 gives ".042Z".
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(t % 1000));
        // SQLITE_TRANSIENT makes SQLite copy each value, because id, content and iso are rewritten
        // on the next pass.
        sqlite3_bind_text(st, 1, id, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, roomId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, author.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 5, iso, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) return fail();
        // Resetting lets the same prepared statement run again with new bindings.
        sqlite3_reset(st);
        ids.emplace_back(id);
    }
    sqlite3_finalize(st);
    // ANALYZE after the commit gives the query planner statistics that include the 100,000 new
    // rows.
    if (sqlite3_exec(db, "COMMIT; ANALYZE;", nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
    sqlite3_close(db);
    return true;
}

}  // namespace

int main() {
    // The process id keeps concurrent runs in separate directories.
    auto dir = std::filesystem::temp_directory_path() / ("velmora-chat-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int exitCode = 0;
    try {
        { vs::ServerApp schema(configFor(dir)); }  // creates and seeds the database, then closes it
        std::string roomId;
        std::vector<std::string> ids;
        auto fillStart = Clock::now();
        if (!fillRoom((dir / "velmora.db").string(), roomId, ids)) throw std::runtime_error("could not fill the room");
        std::printf("filled one room with %d messages in %.1f s\n", kMessages,
                    std::chrono::duration<double>(Clock::now() - fillStart).count());

        // This second start serves the filled database.
        vs::ServerApp app(configFor(dir));
        int port = app.bind();
        // run() blocks, so it gets its own thread; stop() and join() at the end finish it.
        std::thread serving([&] { app.run(); });

        auto client = stream_load::restClient(port);
        httplib::Client &api = *client;
        api.set_url_encode(true);  // the search terms hold spaces
        auto post = [&](const std::string &path, const Json &body) {
            auto r = api.Post(("/api/v1" + path).c_str(), body.dump(), "application/json");
            return r ? Json::parse(r->body, nullptr, false) : Json();
        };
        post("/auth/request-otp/", {{"email", "owner@example.com"}});
        // If the verification fails, value() falls back to an empty token.
        std::string token = post("/auth/verify-otp/", {{"email", "owner@example.com"}, {"otp", kCode}})["data"].value("access_token", "");
        httplib::Headers auth{{"Authorization", "Bearer " + token}};
        // The first organization listed becomes the X-Organization-ID for every later request.
        auto orgs = Json::parse(api.Get("/api/v1/organizations/", auth)->body);
        auth.emplace("X-Organization-ID", orgs["data"][0]["id"].get<std::string>());

        // Times one GET including the body transfer, throws unless the status is 200, and reports
        // the size of the "data" array through count.
        auto timed = [&](const std::string &path, std::size_t &count) {
            auto start = Clock::now();
            auto r = api.Get(path.c_str(), auth);
            double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (!r || r->status != 200) throw std::runtime_error("GET " + path + " failed");
            count = Json::parse(r->body)["data"].size();
            return ms;
        };

        std::mt19937 rng(7);
        std::vector<double> pages;
        std::size_t n = 0;
        std::string base = "/api/v1/chat/rooms/" + roomId;
        for (int i = 0; i < kPageReads; ++i) {
            std::string path = base + "/messages/?limit=50";
            // Three reads in four use a random "before" anchor; anchors start at index 50, so at
            // least 50 older messages exist (ids[50] has ids[0] to ids[49]) and every page can be
            // full.
            if (i % 4 != 0) path += "&before=" + ids[50 + rng() % (ids.size() - 50)];
            pages.push_back(timed(path, n));
            // Any page with other than 50 messages aborts the run.
            if (n != 50) throw std::runtime_error("a page held " + std::to_string(n) + " messages");
        }
        std::vector<double> searches;
        // The terms cover a lowercase word, case differences, the "#999" tag, two words, a term
        // with no hits and upper case.
        const char *terms[] = {"release", "Coffee", "%23999", "merge ship", "nothing-matches-this", "BUG FIX"};
        for (int i = 0; i < kSearches; ++i) searches.push_back(timed(base + "/search/?q=" + terms[i % 6], n));

        double pageP95 = percentile(pages, 0.95), searchP95 = percentile(searches, 0.95);
        std::printf("page read (50 messages): median %.2f ms, p95 %.2f ms (target p95 <= 30 ms) %s\n",
                    percentile(pages, 0.5), pageP95, pageP95 <= 30 ? "ok" : "OVER");
        std::printf("search (at most 50 hits): median %.2f ms, p95 %.2f ms (target <= 100 ms) %s\n",
                    percentile(searches, 0.5), searchP95, searchP95 <= 100 ? "ok" : "OVER");

        int delivered = 0;
        // The stream phase runs after the REST phases, on the same client and headers.
        auto delays = fanOut(port, api, auth, orgs["data"][0]["id"].get<std::string>(), roomId, delivered);
        double fanP99 = percentile(delays, 0.99);
        std::printf("%d clients watching the room: %d/%d messages reached all of them; post -> node median %.2f ms, "
                    "p99 %.2f ms (target p99 <= 200 ms) %s\n",
                    kWatchers, delivered, kPosts, percentile(delays, 0.5), fanP99,
                    delivered == kPosts && fanP99 <= 200 ? "ok" : "OVER");
        app.stop();
        serving.join();
    } catch (const std::exception &e) {
        std::cerr << "chat bench failed: " << e.what() << "\n";
        exitCode = 1;
    }
    // Deletes the per-run directory, database included.
    std::filesystem::remove_all(dir);
    return exitCode;
}
