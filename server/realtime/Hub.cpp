#include "realtime/Hub.h"

#include "util/Util.h"

#include <algorithm>
#include <condition_variable>
#include <deque>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vs::realtime {

namespace {

constexpr std::size_t kMaxQueuedBytes = 4u << 20;
constexpr std::size_t kMaxPathDepth = 32;
constexpr std::size_t kMaxPathBytes = 2048;

std::vector<std::string> splitSegments(std::string_view path) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

std::string dumpJson(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json parseStored(const std::string &text) {
    auto j = Json::parse(text, nullptr, false);
    return j.is_discarded() ? Json() : j;
}

const Json *navigate(const Json &value, const std::vector<std::string> &segs, std::size_t from) {
    const Json *cur = &value;
    for (std::size_t i = from; i < segs.size(); ++i) {
        if (!cur->is_object()) return nullptr;
        auto it = cur->find(segs[i]);
        if (it == cur->end()) return nullptr;
        cur = &*it;
    }
    return cur;
}

bool parseLimit(const std::string &text, std::size_t &out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = static_cast<std::size_t>(std::stoul(text));
    return out > 0;
}

// Key order: keys that are 32-bit integers first, numerically; then the rest as text.
bool keyLess(const std::string &a, const std::string &b) {
    auto asInt = [](const std::string &s, long long &v) {
        if (s.empty() || s.size() > 11) return false;
        std::size_t i = s[0] == '-' ? 1 : 0;
        if (i == s.size()) return false;
        for (std::size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return false;
        v = std::stoll(s);
        return v >= -2147483648LL && v <= 2147483647LL;
    };
    long long va = 0, vb = 0;
    bool ia = asInt(a, va), ib = asInt(b, vb);
    if (ia && ib) return va < vb;
    if (ia != ib) return ia;
    return a < b;
}

Json applyQuery(const Json &value, const Query &q) {
    if (!value.is_object() || (!q.orderByKey && !q.limitToFirst && !q.limitToLast)) return value;
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end(), keyLess);
    std::size_t begin = 0, end = keys.size();
    if (q.limitToFirst && *q.limitToFirst < end - begin) end = begin + *q.limitToFirst;
    if (q.limitToLast && *q.limitToLast < end - begin) begin = end - *q.limitToLast;
    Json out = Json::object();
    for (std::size_t i = begin; i < end; ++i) out[keys[i]] = value.at(keys[i]);
    return out;
}

}  // namespace

Query parseQuery(const std::multimap<std::string, std::string> &pairs) {
    Query q;
    bool hasOrderBy = false, hasFilter = false;
    for (const auto &[key, value] : pairs) {
        if (key == "orderBy") {
            hasOrderBy = true;
            auto j = Json::parse(value, nullptr, false);
            if (j.is_discarded() || !j.is_string())
                throw http::ApiError(400, "orderBy must be a valid JSON encoded path");
            if (j.get<std::string>() != "$key")
                throw http::ApiError(400, "orderBy \"" + j.get<std::string>() + "\" is not supported; use \"$key\"");
            q.orderByKey = true;
        } else if (key == "limitToLast" || key == "limitToFirst") {
            hasFilter = true;
            std::size_t n = 0;
            if (!parseLimit(value, n)) throw http::ApiError(400, key + " must be a positive integer");
            (key == "limitToLast" ? q.limitToLast : q.limitToFirst) = n;
        } else if (key == "startAt" || key == "endAt" || key == "equalTo") {
            throw http::ApiError(400, key + " is not supported");
        }
        // Other parameters (print, format, auth, ...) do not change what is read.
    }
    if (hasFilter && !hasOrderBy) throw http::ApiError(400, "orderBy must be defined when other query parameters are defined");
    if (q.limitToFirst && q.limitToLast) throw http::ApiError(400, "limitToFirst and limitToLast cannot both be set");
    return q;
}

std::string normalizePath(std::string_view raw) {
    // Checked before any work, so a hostile path costs nothing (limits of the realtime database).
    if (raw.size() > kMaxPathBytes)
        throw http::ApiError(400, "Invalid path: longer than " + std::to_string(kMaxPathBytes) + " bytes");
    auto segs = splitSegments(raw);
    if (segs.size() > kMaxPathDepth)
        throw http::ApiError(400, "Invalid path: deeper than " + std::to_string(kMaxPathDepth) + " levels");
    std::string out;
    for (const auto &s : segs) {
        if (s.size() > 768) throw http::ApiError(400, "Invalid path: key too long");
        for (char c : s) {
            auto u = static_cast<unsigned char>(c);
            if (c == '.' || c == '$' || c == '#' || c == '[' || c == ']' || u < 0x20 || u == 0x7F)
                throw http::ApiError(400, "Invalid path: keys must not contain '.', '$', '#', '[', ']' or control characters");
        }
        if (!out.empty()) out += '/';
        out += s;
    }
    return out;
}

std::string pushKey() {
    static const char *chars = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    static std::mutex mutex;
    static std::int64_t lastTime = 0;
    static int lastRand[12] = {0};
    std::lock_guard lock(mutex);
    std::int64_t now = std::max(nowMs(), lastTime);
    if (now != lastTime) {
        auto bytes = randomBytes(12);
        for (int i = 0; i < 12; ++i) lastRand[i] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]) % 64;
    } else {
        int i = 11;
        for (; i >= 0 && lastRand[i] == 63; --i) lastRand[i] = 0;
        if (i < 0) {  // 64^12 keys in one millisecond: move to the next one instead
            ++now;
        } else {
            ++lastRand[i];
        }
    }
    lastTime = now;
    char key[21];
    std::int64_t t = now;
    for (int i = 7; i >= 0; --i) {
        key[i] = chars[t % 64];
        t /= 64;
    }
    for (int i = 0; i < 12; ++i) key[8 + i] = chars[lastRand[i]];
    key[20] = '\0';
    return key;
}

std::string eventFrame(std::string_view event, const Json &payload) {
    std::string out = "event: ";
    out += event;
    out += "\ndata: ";
    out += dumpJson(payload);
    out += "\n\n";
    return out;
}

// The output of one stream, queued here by the hub and taken by the HTTP layer's pump when it is
// signalled. Nothing goes out before the snapshot, which the opener builds after registration.
class Subscriber : public http::StreamBody {
public:
    Subscriber(Hub &hub, std::string path, Watcher watcher, std::chrono::milliseconds keepAlive)
        : path(std::move(path)), watcher(std::move(watcher)), hub_(hub), keepAlive_(keepAlive),
          lastSent_(std::chrono::steady_clock::now()) {}

    const std::string path;
    const Watcher watcher;
    bool counted = false;  // against its address, until the stream ends; guarded by the hub's mutex

    void enqueue(std::string frame) {
        std::lock_guard lock(mutex_);
        if (closed_ || ending_) return;
        queuedBytes_ += frame.size();
        if (queuedBytes_ > kMaxQueuedBytes) {
            // A reader this far behind is not reading: end its stream rather than grow without bound.
            closed_ = true;
            queue_.clear();
        } else {
            queue_.push_back(std::move(frame));
        }
        signal();
    }

    // The snapshot: it goes before everything queued since registration, and opens the stream.
    void enqueueFirst(std::string frame) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_front(std::move(frame));  // not counted: the limit is for events a reader falls behind on
        snapshotSent_ = true;
        signal();
    }

    // Sends a last frame after what is queued, then ends the stream.
    void finish(std::string frame) {
        std::lock_guard lock(mutex_);
        if (closed_ || ending_) return;
        queue_.push_back(std::move(frame));
        ending_ = true;
        signal();
    }

    void close() {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        closed_ = true;
        signal();
    }

    bool isClosed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    void attach(std::function<void()> ready) override {
        std::lock_guard lock(mutex_);
        ready_ = std::move(ready);
        signal();
    }

    bool take(std::string &out) override {
        std::lock_guard lock(mutex_);
        if (!snapshotSent_) return !closed_;  // still opening: events wait behind the snapshot
        auto now = std::chrono::steady_clock::now();
        if (!queue_.empty()) {
            for (auto &f : queue_) out += f;
            queue_.clear();
            queuedBytes_ = 0;
            lastSent_ = now;
            if (ending_) closed_ = true;  // the last frame goes out with this turn
            return !closed_;
        }
        if (closed_ || ending_) return false;
        if (now - lastSent_ >= keepAlive_) {
            out = eventFrame("keep-alive", Json());
            lastSent_ = now;
        }
        return true;
    }

    void finished() override {
        close();
        hub_.remove(this);
    }

private:
    // Tells the pump there is something to take; called with mutex_ held (the pump never takes its
    // own lock while calling take()).
    void signal() {
        if (ready_) ready_();
    }

    Hub &hub_;
    std::chrono::milliseconds keepAlive_;
    std::mutex mutex_;
    std::function<void()> ready_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool snapshotSent_ = false;
    bool closed_ = false;
    bool ending_ = false;
    std::chrono::steady_clock::time_point lastSent_;
};

Hub::Hub(store::Db &db, HubOptions options) : db_(db), options_(options) {}

Hub::~Hub() { shutdown(); }


std::string Hub::push(store::Db::Transaction &tx, const std::string &location, const Json &value) {
    std::string key = pushKey();
    db_.exec("INSERT INTO rtdb_nodes (location, key, value) VALUES (?, ?, ?)", location, key, dumpJson(value));
    db_.exec("DELETE FROM rtdb_nodes WHERE location = ?1 AND key NOT IN "
             "(SELECT key FROM rtdb_nodes WHERE location = ?1 ORDER BY key DESC LIMIT ?2)",
             location, static_cast<std::int64_t>(options_.keepPerLocation));
    std::string nodePath = location + "/" + key;
    publish("put", location, key, &value);
    tx.onCommit([this, nodePath, value] { broadcast(nodePath, &value, nullptr, value); });
    return key;
}

bool Hub::patch(store::Db::Transaction &tx, const std::string &location, const std::string &key, const Json &members) {
    auto row = db_.queryOne("SELECT value FROM rtdb_nodes WHERE location = ? AND key = ?", location, key);
    if (!row) return false;
    Json value = parseStored(row->str(0));
    if (!value.is_object()) value = Json::object();
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it.value().is_null()) value.erase(it.key());
        else value[it.key()] = it.value();
    }
    db_.exec("UPDATE rtdb_nodes SET value = ? WHERE location = ? AND key = ?", dumpJson(value), location, key);
    std::string nodePath = location + "/" + key;
    publish("patch", location, key, &value, &members);
    tx.onCommit([this, nodePath, members, value] { broadcast(nodePath, nullptr, &members, value); });
    return true;
}

void Hub::set(store::Db::Transaction &tx, const std::string &location, const std::string &key, const Json &value) {
    db_.exec("INSERT INTO rtdb_nodes (location, key, value) VALUES (?, ?, ?) "
             "ON CONFLICT (location, key) DO UPDATE SET value = excluded.value",
             location, key, dumpJson(value));
    std::string nodePath = location + "/" + key;
    publish("put", location, key, &value);
    tx.onCommit([this, nodePath, value] { broadcast(nodePath, &value, nullptr, value); });
}

void Hub::setEphemeral(const std::string &location, const std::string &key, const Json &value) {
    // The store lock orders this against snapshots, as a commit would be (see subscribe).
    std::lock_guard dbLock(db_.mutex());
    {
        std::lock_guard lock(ephemeralMutex_);
        ephemeral_[location][key] = value;
    }
    publish("ephemeral", location, key, &value);
    broadcast(location + "/" + key, &value, nullptr, value);
}

void Hub::publish(const char *op, const std::string &location, const std::string &key, const Json *data,
                  const Json *members) {
    if (!publisher_) return;
    Json change = Json::object();
    change["op"] = op;
    change["location"] = location;
    change["key"] = key;
    if (data) change["data"] = *data;
    if (members) change["members"] = *members;
    publisher_(change);
}

void Hub::deliver(const Json &change) {
    // Under the store lock, like a local commit: a snapshot taken meanwhile is ordered against it.
    std::lock_guard dbLock(db_.mutex());
    const std::string op = change.value("op", "");
    const std::string location = change.value("location", "");
    const std::string key = change.value("key", "");
    static const Json none;
    const Json &data = change.contains("data") ? change["data"] : none;
    if (op == "cancel") {
        cancel(location);
        return;
    }
    if (op == "revoke") {
        endOwned(key, data.is_string() ? std::optional<std::string>(data.get<std::string>()) : std::nullopt, location);
        return;
    }
    if (key.empty()) return;
    std::string nodePath = location + "/" + key;
    if (op == "ephemeral") {
        {
            std::lock_guard lock(ephemeralMutex_);
            ephemeral_[location][key] = data;
        }
        broadcast(nodePath, &data, nullptr, data);
    } else if (op == "put") {
        broadcast(nodePath, &data, nullptr, data);
    } else if (op == "patch" && change.contains("members")) {
        broadcast(nodePath, nullptr, &change["members"], data);
    }
}

Hub::Ephemeral Hub::ephemeralFor(const std::string &path) {
    std::lock_guard lock(ephemeralMutex_);
    Ephemeral out;
    // Locations at or below the path.
    for (auto it = ephemeral_.lower_bound(path); it != ephemeral_.end(); ++it) {
        const std::string &loc = it->first;
        if (loc.compare(0, path.size(), path) != 0) break;  // past every location that starts with the path
        if (!path.empty() && loc.size() > path.size() && loc[path.size()] != '/') continue;
        out.insert(*it);
    }
    // Locations above the path, one of whose children holds it.
    auto segs = splitSegments(path);
    std::string loc;
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
        loc += (i ? "/" : "") + segs[i];
        auto it = ephemeral_.find(loc);
        if (it != ephemeral_.end()) out.insert(*it);
    }
    return out;
}

void Hub::overlayEphemeral(const std::string &path, const Ephemeral &ephemeral, Json &value) {
    if (ephemeral.empty()) return;
    auto place = [&value](const std::vector<std::string> &segs, const Json &v) {
        Json *cur = &value;
        for (const auto &s : segs) {
            if (!cur->is_object()) *cur = Json::object();
            cur = &(*cur)[s];
        }
        *cur = v;
    };
    for (auto it = ephemeral.lower_bound(path); it != ephemeral.end(); ++it) {
        const std::string &loc = it->first;
        if (loc.compare(0, path.size(), path) != 0) break;
        if (!path.empty() && loc.size() > path.size() && loc[path.size()] != '/') continue;
        auto segs = splitSegments(std::string_view(loc).substr(path.size()));
        for (const auto &[key, v] : it->second) {
            segs.push_back(key);
            place(segs, v);
            segs.pop_back();
        }
    }
    // A path inside one ephemeral child.
    auto segs = splitSegments(path);
    for (std::size_t i = segs.size(); i-- > 1;) {
        std::string loc;
        for (std::size_t k = 0; k < i; ++k) loc += (k ? "/" : "") + segs[k];
        auto it = ephemeral.find(loc);
        if (it == ephemeral.end()) continue;
        auto child = it->second.find(segs[i]);
        if (child == it->second.end()) continue;
        if (const Json *sub = navigate(child->second, segs, i + 1)) value = *sub;
        break;
    }
}

Hub::Raw Hub::fetch(const std::string &path, const Query &query) {
    // A key that is a 32-bit integer sorts before every other key; this is keyLess in SQL.
    // Written in SQL both stores speak; the CASE keeps the cast away from keys that are not digits.
    static const std::string isInt =
        "(CASE WHEN length(key) BETWEEN 1 AND 11 AND (ltrim(key, '0123456789') = '' OR (substr(key, 1, 1) = '-' "
        "AND length(key) > 1 AND ltrim(substr(key, 2), '0123456789') = '')) "
        "THEN CAST(key AS BIGINT) BETWEEN -2147483648 AND 2147483647 ELSE 0 = 1 END)";
    std::lock_guard lock(db_.mutex());
    Raw raw;
    raw.ephemeral = ephemeralFor(path);
    bool limited = query.orderByKey && (query.limitToFirst || query.limitToLast);
    if (limited && !path.empty() &&
        !db_.queryOne("SELECT 1 FROM rtdb_nodes WHERE location >= ? AND location < ? LIMIT 1", path + "/", path + "0")) {
        // Children of one location only: read just the rows the limit keeps, walking the key index from
        // the end the limit keeps (integer keys first, the rest in text order).
        bool last = query.limitToLast.has_value();
        auto want = static_cast<std::int64_t>(last ? *query.limitToLast : *query.limitToFirst);
        const std::string text = "SELECT ?1, key, value FROM rtdb_nodes WHERE location = ?1 AND NOT " + isInt +
                                 " ORDER BY key " + (last ? "DESC" : "ASC") + " LIMIT ?2";
        const std::string ints = "SELECT ?1, key, value FROM rtdb_nodes WHERE location = ?1 AND " + isInt +
                                 " ORDER BY CAST(key AS BIGINT) " + (last ? "DESC" : "ASC") + " LIMIT ?2";
        raw.rows = db_.query(last ? text : ints, path, want);
        auto have = static_cast<std::int64_t>(raw.rows.size());
        if (have < want)
            for (auto &row : db_.query(last ? ints : text, path, want - have)) raw.rows.push_back(std::move(row));
    } else if (path.empty()) {
        raw.rows = db_.query("SELECT location, key, value FROM rtdb_nodes ORDER BY location, key");
    } else {
        raw.rows = db_.query("SELECT location, key, value FROM rtdb_nodes WHERE location = ?1 OR "
                             "(location >= ?2 AND location < ?3) ORDER BY location, key",
                             path, path + "/", path + "0");
    }
    if (!raw.rows.empty() || path.empty()) return raw;
    // The path may name a place inside a stored child: find the deepest child that holds it.
    auto segs = splitSegments(path);
    for (std::size_t i = segs.size(); i-- > 1;) {
        std::string location;
        for (std::size_t k = 0; k < i; ++k) location += (k ? "/" : "") + segs[k];
        auto row = db_.queryOne("SELECT value FROM rtdb_nodes WHERE location = ? AND key = ?", location, segs[i]);
        if (!row) continue;
        raw.inside = row->str(0);
        raw.insideFrom = i + 1;
        break;
    }
    return raw;
}

Json Hub::assemble(const std::string &path, const Query &query, const Raw &raw) {
    Json value;
    if (!raw.rows.empty()) {
        value = Json::object();
        for (const auto &row : raw.rows) {
            std::string loc = row.str(0);
            auto segs = splitSegments(std::string_view(loc).substr(path.size()));
            Json *cur = &value;
            for (const auto &s : segs) {
                if (!cur->is_object()) *cur = Json::object();
                cur = &(*cur)[s];
            }
            if (!cur->is_object()) *cur = Json::object();
            (*cur)[row.str(1)] = parseStored(row.str(2));
        }
    } else if (raw.inside) {
        Json stored = parseStored(*raw.inside);
        if (const Json *sub = navigate(stored, splitSegments(path), raw.insideFrom)) value = *sub;
    }
    overlayEphemeral(path, raw.ephemeral, value);
    value = applyQuery(value, query);
    if (value.is_object() && value.empty()) return Json();
    return value;
}

Json Hub::read(const std::string &path, const Query &query) {
    Raw raw = fetch(path, query);
    return assemble(path, query, raw);
}

std::shared_ptr<http::StreamBody> Hub::subscribe(const std::string &path, const Query &query, const Watcher &watcher) {
    auto sub = std::make_shared<Subscriber>(*this, path, watcher, options_.keepAlive);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || subscribers_.size() + openings_.size() + building_ >= options_.maxStreams)
            throw http::ApiError(503, "Too many open streams; try again later");
        // Counted from here until the stream's response ends (remove()), however it ends.
        std::size_t &mine = perAddress_[watcher.address];
        if (mine >= options_.maxStreamsPerAddress) throw http::ApiError(429, "Too many open streams from this address");
        ++mine;
        sub->counted = true;
        openings_.push_back(Opening{sub, path, query});
        if (!opener_.joinable()) opener_ = std::thread([this] { openLoop(); });
    }
    openingCv_.notify_one();
    return sub;
}

// Snapshots are built here, one at a time and at a lower priority than the connection threads: a
// crowd of streams opening at once waits its turn instead of taking the cores REST answers need.
void Hub::openLoop() {
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    std::unique_lock lock(mutex_);
    for (;;) {
        openingCv_.wait(lock, [this] { return stopping_ || !openings_.empty(); });
        if (stopping_) return;
        Opening next = std::move(openings_.front());
        openings_.pop_front();
        ++building_;
        lock.unlock();
        try {
            open(next);
        } catch (const std::exception &) {
            next.sub->close();  // the store failed: the stream ends instead of staying silent
        }
        lock.lock();
        --building_;
    }
}

void Hub::open(const Opening &o) {
    if (o.sub->isClosed()) return;  // gone while it waited
    Raw raw;
    {
        // Holding the store lock while the rows are read and the subscriber is registered orders the
        // snapshot against commits: every later change is broadcast to this subscriber, every earlier one
        // is in the rows. Only the rows the query keeps are read, and they are parsed after the lock is
        // released, so opening a stream costs writers next to nothing.
        std::lock_guard dbLock(db_.mutex());
        raw = fetch(o.path, o.query);
        std::lock_guard lock(mutex_);
        // A stream that ended meanwhile has already been removed: registering it would leak it.
        if (stopping_ || o.sub->isClosed()) return;
        // Its right was checked before a revocation for its user that this registration did not see
        // (revoke() ends only registered streams): it ends, and its client asks again.
        if (const auto &user = o.sub->watcher.userId) {
            auto revoked = revokedAt_.find(*user);
            if (revoked != revokedAt_.end() && revoked->second > o.sub->watcher.checkedAt) {
                o.sub->close();
                return;
            }
        }
        subscribers_.emplace(o.path, o.sub);
    }
    Json payload = Json::object();
    payload["path"] = "/";
    payload["data"] = assemble(o.path, o.query, raw);
    // Changes committed meanwhile are already queued; the snapshot goes before them.
    o.sub->enqueueFirst(eventFrame("put", payload));
}

void Hub::removeLocation(store::Db::Transaction &tx, const std::string &location) {
    db_.exec("DELETE FROM rtdb_nodes WHERE location = ?1 OR (location >= ?2 AND location < ?3)", location,
             location + "/", location + "0");
    publish("cancel", location, "", nullptr);
    tx.onCommit([this, location] { cancel(location); });
}

void Hub::cancel(const std::string &location) {
    std::lock_guard lock(mutex_);
    std::string frame = eventFrame("cancel", Json("Location removed"));
    std::string lo = location + "/", hi = location + "0";
    auto end = [&](const std::shared_ptr<Subscriber> &sub) { sub->finish(frame); };
    auto range = subscribers_.equal_range(location);
    for (auto it = range.first; it != range.second; ++it) end(it->second);
    for (auto it = subscribers_.lower_bound(lo); it != subscribers_.end() && it->first < hi; ++it) end(it->second);
}

void Hub::remove(Subscriber *sub) {
    std::lock_guard lock(mutex_);
    if (sub->counted) {
        sub->counted = false;
        auto it = perAddress_.find(sub->watcher.address);
        if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
    }
    auto range = subscribers_.equal_range(sub->path);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.get() == sub) {
            subscribers_.erase(it);
            return;
        }
    }
}

void Hub::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto &[path, sub] : subscribers_) sub->close();
        for (auto &o : openings_) o.sub->close();
        openings_.clear();
    }
    openingCv_.notify_all();
    if (opener_.joinable() && opener_.get_id() != std::this_thread::get_id()) opener_.join();
}

std::size_t Hub::endStreams() {
    // Under the store lock, as a snapshot is taken: a stream registered after this read its snapshot
    // after it, so it holds what the ended ones may have missed.
    std::lock_guard dbLock(db_.mutex());
    std::lock_guard lock(mutex_);
    for (auto &[path, sub] : subscribers_) sub->finish(std::string());  // nothing more to say: the stream just ends
    return subscribers_.size();
}

void Hub::revoke(store::Db::Transaction &tx, const std::string &userId, const std::optional<std::string> &sessionKey,
                 const std::string &under) {
    const Json session = sessionKey ? Json(*sessionKey) : Json();
    publish("revoke", under, userId, &session);
    tx.onCommit([this, userId, sessionKey, under] { endOwned(userId, sessionKey, under); });
}

void Hub::endOwned(const std::string &userId, const std::optional<std::string> &sessionKey, const std::string &under) {
    std::lock_guard lock(mutex_);
    revokedAt_[userId] = ++revocations_;
    // The realtime database's own events: a credential that is no longer valid, or a location the
    // rules no longer let this reader see.
    const std::string frame = sessionKey ? eventFrame("auth_revoked", Json("Credential is no longer valid"))
                                         : eventFrame("cancel", Json("Permission denied"));
    for (auto &[path, sub] : subscribers_) {
        const Watcher &w = sub->watcher;
        if (w.userId != userId || (sessionKey && w.sessionKey != sessionKey)) continue;
        if (!under.empty() && path != under && path.compare(0, under.size() + 1, under + "/") != 0) continue;
        sub->finish(frame);
    }
}

std::uint64_t Hub::revocations() const {
    std::lock_guard lock(mutex_);
    return revocations_;
}

std::size_t Hub::streamCount() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

void Hub::broadcast(const std::string &nodePath, const Json *put, const Json *patchMembers, const Json &fullValue) {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return;
    auto send = [](const std::shared_ptr<Subscriber> &sub, std::string_view event, const std::string &rel,
                   const Json &data) {
        Json payload = Json::object();
        payload["path"] = rel;
        payload["data"] = data;
        sub->enqueue(eventFrame(event, payload));
    };
    // Watchers at the node or above it see the change at their relative path.
    auto segs = splitSegments(nodePath);
    for (std::size_t depth = 0; depth <= segs.size(); ++depth) {
        std::string watched;
        for (std::size_t k = 0; k < depth; ++k) watched += (k ? "/" : "") + segs[k];
        auto range = subscribers_.equal_range(watched);
        if (range.first == range.second) continue;
        std::string rel = "/";
        for (std::size_t k = depth; k < segs.size(); ++k) rel += (k > depth ? "/" : "") + segs[k];
        // One encoding per watched path, shared by its watchers.
        Json payload = Json::object();
        payload["path"] = rel;
        payload["data"] = put ? *put : *patchMembers;
        std::string frame = eventFrame(put ? "put" : "patch", payload);
        for (auto it = range.first; it != range.second; ++it) it->second->enqueue(frame);
    }
    // Watchers below the node see their part of its new value.
    std::string lo = nodePath + "/", hi = nodePath + "0";
    for (auto it = subscribers_.lower_bound(lo); it != subscribers_.end() && it->first < hi; ++it) {
        auto below = splitSegments(std::string_view(it->first).substr(lo.size()));
        if (patchMembers && (below.empty() || !patchMembers->contains(below.front()))) continue;
        const Json *sub = navigate(fullValue, below, 0);
        send(it->second, "put", "/", sub ? *sub : Json());
    }
}

}  // namespace vs::realtime
