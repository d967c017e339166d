#pragma once

#include "http/Http.h"
#include "store/Database.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vs::realtime {

using Json = nlohmann::ordered_json;

// The query of a read: only key order is offered, which is what the watched locations use.
struct Query {
    bool orderByKey = false;
    std::optional<std::size_t> limitToFirst;
    std::optional<std::size_t> limitToLast;
};

// Validates the query pairs of a read; throws http::ApiError(400) with the reason.
Query parseQuery(const std::multimap<std::string, std::string> &pairs);
// "/a/b/" -> "a/b"; throws http::ApiError(400) for keys the database does not allow.
std::string normalizePath(std::string_view raw);
// Time-ordered child key: 8 characters of milliseconds, 12 random ones, increasing within a process.
std::string pushKey();
// One server-sent event block.
std::string eventFrame(std::string_view event, const Json &payload);

class Subscriber;

struct HubOptions {
    std::size_t keepPerLocation = 100;
    std::chrono::milliseconds keepAlive{30000};
    std::size_t maxStreams = 1000;
    std::size_t maxStreamsPerAddress = 64;  // so that one client address cannot take the whole pool
};

// Who asks for a stream. Streams are counted per client address; a stream of a location that needs a
// credential also names the session it was allowed for, so that it can be ended when that right goes.
struct Watcher {
    std::string address;
    std::optional<std::string> userId;
    std::optional<std::string> sessionKey;
    // revocations() read before the right was checked: a revocation since then ends the stream
    // instead of letting it open on a right that may be gone.
    std::uint64_t checkedAt = 0;
};

// The realtime database: children stored in SQLite under their location, and the open streams that
// watch a path. Writes happen inside a store transaction and reach the watchers when it commits.
class Hub {
public:
    Hub(store::Db &db, HubOptions options);
    ~Hub();

    // Adds a child with a fresh push key under `location`; watchers get a "put" at commit.
    std::string push(store::Db::Transaction &tx, const std::string &location, const Json &value);
    // Merges `members` into an existing child; watchers get a "patch" at commit. False when absent.
    bool patch(store::Db::Transaction &tx, const std::string &location, const std::string &key, const Json &members);
    // Writes the whole child at `key` (created or replaced); watchers get a "put" at commit.
    void set(store::Db::Transaction &tx, const std::string &location, const std::string &key, const Json &value);
    // The same for short-lived state (typing, presence): held in memory only and sent at once, so a
    // change costs no durable commit. Reads and snapshots include it.
    void setEphemeral(const std::string &location, const std::string &key, const Json &value);

    // Deletes a location and everything below it; at commit its watchers get "cancel" and their
    // streams end, as the realtime database does when a watched location goes away.
    void removeLocation(store::Db::Transaction &tx, const std::string &location);

    // Other servers on the same database: `publisher` is called with each change, inside the writing
    // transaction (so it travels exactly when that commits) or, for short-lived state, at once; a
    // change another server published comes back through deliver() for this server's streams.
    using Publisher = std::function<void(const Json &change)>;
    void setPublisher(Publisher publisher) { publisher_ = std::move(publisher); }
    void deliver(const Json &change);

    // Ends every open stream, so that its client opens it again and reads a fresh snapshot: for when
    // changes other servers made may have been missed. Returns how many were ended.
    std::size_t endStreams();

    // When the transaction commits (on every server on the database), ends the streams `userId` opened
    // with a credential: those of one session (it signed out: "auth_revoked") or, without one, those
    // at or below `under` (a right was lost: "cancel"). Their clients reopen them and are checked again.
    void revoke(store::Db::Transaction &tx, const std::string &userId, const std::optional<std::string> &sessionKey,
                const std::string &under = {});
    std::uint64_t revocations() const;

    Json read(const std::string &path, const Query &query);
    // Opens a stream whose first event is the snapshot; throws http::ApiError 503 when the server is
    // full or stopping, 429 when the watcher's address holds its share of the streams. The snapshot is
    // built on the hub's opener thread; the stream says nothing until it is ready.
    std::shared_ptr<http::StreamBody> subscribe(const std::string &path, const Query &query, const Watcher &watcher);
    void shutdown();
    std::size_t streamCount() const;

private:
    friend class Subscriber;
    using Ephemeral = std::map<std::string, std::map<std::string, Json>>;  // location -> key -> value
    // Stored text of what a read returns, taken under the store lock; parsed by assemble() without it.
    struct Raw {
        std::vector<store::Row> rows;      // location, key, value
        std::optional<std::string> inside;  // the child holding the path, when the path is inside one
        std::size_t insideFrom = 0;         // the first path segment below that child
        Ephemeral ephemeral;                // short-lived children at or around the path
    };
    Raw fetch(const std::string &path, const Query &query);
    static Json assemble(const std::string &path, const Query &query, const Raw &raw);
    struct Opening {
        std::shared_ptr<Subscriber> sub;
        std::string path;
        Query query;
    };
    void openLoop();
    void open(const Opening &o);
    void remove(Subscriber *sub);
    void endOwned(const std::string &userId, const std::optional<std::string> &sessionKey, const std::string &under);
    void broadcast(const std::string &nodePath, const Json *put, const Json *patchMembers, const Json &fullValue);
    void cancel(const std::string &location);
    void publish(const char *op, const std::string &location, const std::string &key, const Json *data,
                 const Json *members = nullptr);
    Ephemeral ephemeralFor(const std::string &path);
    static void overlayEphemeral(const std::string &path, const Ephemeral &ephemeral, Json &value);

    store::Db &db_;
    HubOptions options_;
    mutable std::mutex mutex_;
    std::multimap<std::string, std::shared_ptr<Subscriber>> subscribers_;
    bool stopping_ = false;
    std::deque<Opening> openings_;  // streams waiting for their snapshot, counted against maxStreams
    std::size_t building_ = 0;
    std::map<std::string, std::size_t> perAddress_;  // streams counted against each client address
    std::uint64_t revocations_ = 0;
    std::map<std::string, std::uint64_t> revokedAt_;  // user -> the revocation that last ended their streams
    std::condition_variable openingCv_;
    std::thread opener_;
    std::mutex ephemeralMutex_;
    Ephemeral ephemeral_;
    Publisher publisher_;
};

}  // namespace vs::realtime
