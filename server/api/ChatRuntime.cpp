/*
 * Keeps chat's short-lived state in memory: who is typing in each room and who is online in each
 * organization. It publishes changes to watchers as hub ephemeral values, buffers read marks, and
 * posts due reminders. The constructor starts a worker thread that wakes every 250 ms to expire
 * stale typing and presence, and about once a second writes buffered read marks and fires
 * reminders. publishMutex_ keeps each state change and its publication together, so watchers see
 * changes in order. mutex_ guards the maps and stopping_, and is released before any publishing or
 * database work. stop(), also run by the destructor, joins the worker and then writes whatever
 * reads remain.
 */
#include "api/Chat.h"

#include "util/Util.h"

#include <iostream>

namespace vs::api {

namespace {

Json typingNode(bool typing, const std::string &name) {
    Json j = Json::object();
    j["is_typing"] = typing;
    j["name"] = name;
    return j;
}

Json presenceNode(bool online, const std::string &name, std::int64_t lastSeenMs) {
    Json j = Json::object();
    j["status"] = online ? "online" : "offline";
    j["name"] = name;
    j["last_seen"] = isoFromMs(lastSeenMs);
    return j;
}

// Falls back to the email when the user has no name, so a published name is never blank for a user
// with an email.
std::string displayName(const User &u) { return u.name.empty() ? u.email : u.name; }

}  // namespace

// The thread starts in the body, after every member is constructed, because run() uses them at
// once.
ChatRuntime::ChatRuntime(Context &ctx) : ctx_(ctx) { worker_ = std::thread([this] { run(); }); }

ChatRuntime::~ChatRuntime() { stop(); }

void ChatRuntime::stop() {
    {
        std::lock_guard lock(mutex_);
        // A repeated stop, such as the destructor after an explicit stop, returns here once the
        // worker has been joined.
        if (stopping_ && !worker_.joinable()) return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
    // Runs after the join, so read marks queued since the worker's last flush are still written.
    flushReads();
}

void ChatRuntime::setTyping(const std::string &orgId, const std::string &roomId, const User &user, bool typing) {
    std::lock_guard publish(publishMutex_);
    std::string name = displayName(user);
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        Typing &t = typing_[{orgId, roomId, user.id}];
        // Example: a stream of true calls with the same name gives false. A rename while typing
        // gives true. Going from false to false gives false.
        changed = t.typing != typing || (typing && t.name != name);
        t.typing = typing;
        t.name = name;
        // Refreshed on every true call, so expiry counts from the most recent signal and not from
        // the first.
        if (typing) t.lastTrue = Clock::now();
    }
    // Watchers hear only changes: a stream of "true" while someone types costs nothing.
    if (changed) ctx_.hub.setEphemeral(chatTypingLocation(orgId, roomId), user.id, typingNode(typing, name));
}

void ChatRuntime::touchPresence(const std::string &orgId, const User &user) {
    std::lock_guard publish(publishMutex_);
    std::string name = displayName(user);
    bool changed = false;
    std::int64_t nowWall = nowMs();
    {
        std::lock_guard lock(mutex_);
        Presence &p = presence_[{orgId, user.id}];
        changed = !p.online || p.name != name;
        p.online = true;
        p.name = name;
        p.lastSeen = Clock::now();
        // Two clocks are kept: the steady one for the idle check, and wall milliseconds for the
        // last_seen value shown to watchers.
        p.lastSeenMs = nowWall;
    }
    if (changed) ctx_.hub.setEphemeral(chatPresenceLocation(orgId), user.id, presenceNode(true, name, nowWall));
}

void ChatRuntime::markRead(const std::string &roomId, const std::string &userId, const std::string &createdAt,
                           const std::string &messageId) {
    std::lock_guard lock(mutex_);
    auto &mark = pendingReads_[{roomId, userId}];
    // Keeps the greatest (createdAt, messageId) pair, compared as strings. createdAt must
    // therefore sort as text in time order, and messageId breaks ties within the same timestamp.
    // An empty createdAt means no mark is pending yet.
    if (mark.first.empty() || std::make_pair(createdAt, messageId) > mark) mark = {createdAt, messageId};
}

void ChatRuntime::flushReads() {
    // One flush at a time: a caller about to count unread messages must not pass a batch that another
    // thread has taken but not yet committed.
    std::lock_guard flushing(flushMutex_);
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> batch;
    {
        std::lock_guard lock(mutex_);
        // Swapping takes the whole batch and leaves an empty map, so marks arriving during the
        // write start a new batch.
        batch.swap(pendingReads_);
    }
    if (batch.empty()) return;
    try {
        Tx tx(ctx_.db);
        for (const auto &[key, mark] : batch) {
            // The stored mark moves only forward; a room or user gone meanwhile is skipped.
            ctx_.db.exec("INSERT INTO chat_reads (room_id, user_id, last_read_at, last_read_id) "
                         "SELECT ?1, ?2, ?3, ?4 WHERE EXISTS (SELECT 1 FROM chat_rooms WHERE id = ?1) "
                         "AND EXISTS (SELECT 1 FROM users WHERE id = ?2) "
                         "ON CONFLICT (room_id, user_id) DO UPDATE SET last_read_at = excluded.last_read_at, "
                         "last_read_id = excluded.last_read_id "
                         "WHERE (excluded.last_read_at, excluded.last_read_id) > (chat_reads.last_read_at, chat_reads.last_read_id)",
                         key.first, key.second, mark.first, mark.second);
        }
        tx.commit();
    } catch (const std::exception &e) {
        std::cerr << "chat: could not write read marks: " << e.what() << std::endl;
        std::lock_guard lock(mutex_);
        // The failed batch is merged back, keeping the newer of each returned mark and any mark
        // queued meanwhile. It is retried at the next flush.
        for (const auto &[key, mark] : batch) {
            auto &m = pendingReads_[key];
            if (m.first.empty() || mark > m) m = mark;
        }
    }
}

void ChatRuntime::expire() {
    std::lock_guard publish(publishMutex_);
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> stoppedTyping;  // org, room, user, name
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> wentAway;      // org, user, name, seen
    auto now = Clock::now();
    {
        std::lock_guard lock(mutex_);
        for (auto it = typing_.begin(); it != typing_.end();) {
            auto &[key, t] = *it;
            // Typing that has not been confirmed within kTypingExpiry is turned off and published
            // as false.
            if (t.typing && now - t.lastTrue >= kTypingExpiry) {
                t.typing = false;
                stoppedTyping.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key), t.name);
            }
            // A long-idle entry is forgotten; its last published state ("false") stays readable.
            if (!t.typing && now - t.lastTrue > std::chrono::minutes(10)) it = typing_.erase(it);
            else ++it;
        }
        for (auto &[key, p] : presence_) {
            // Presence entries are marked offline but never erased. The published last_seen is the
            // last touch, not the moment of expiry.
            if (p.online && now - p.lastSeen >= kPresenceIdle) {
                p.online = false;
                wentAway.emplace_back(key.first, key.second, p.name, p.lastSeenMs);
            }
        }
    }
    // publishMutex_ is held for the whole pass, so a concurrent setTyping waits and its true is
    // published after this false.
    for (const auto &[org, room, user, name] : stoppedTyping)
        ctx_.hub.setEphemeral(chatTypingLocation(org, room), user, typingNode(false, name));
    for (const auto &[org, user, name, seen] : wentAway)
        ctx_.hub.setEphemeral(chatPresenceLocation(org), user, presenceNode(false, name, seen));
}

void ChatRuntime::fireReminders() {
    // At most 100 due reminders per pass, oldest first. The rest wait for the next pass.
    auto due = ctx_.db.query("SELECT id FROM chat_reminders WHERE due_at <= ? ORDER BY due_at LIMIT 100", nowMs());
    for (const auto &d : due) {
        // Each reminder has its own transaction, so its deletion and its message commit together.
        Tx tx(ctx_.db);
        auto row = ctx_.db.queryOne(
            "SELECT r.room_id, r.text, ro.organization_id, ro.room_type, u.id, u.name, u.email FROM chat_reminders r "
            "JOIN chat_rooms ro ON ro.id = r.room_id JOIN users u ON u.id = r.user_id WHERE r.id = ?",
            d.str(0));
        // Deleted whether or not it is posted, including when its room or user is gone, so it is
        // never retried.
        ctx_.db.exec("DELETE FROM chat_reminders WHERE id = ?", d.str(0));
        if (row) {
            std::string roomId = row->str(0), orgId = row->str(2), type = row->str(3), userId = row->str(4);
            // Posted only while the person who asked may still write there, judged now as a message
            // sent now would be: an active member whose role may send, in a room they are in.
            bool maySend = false;
            try {
                // Any ApiError, such as no active membership, leaves maySend false.
                maySend = requireMember(ctx_, User{userId, row->str(6), row->str(5)}, orgId).can("chat.send");
            } catch (const ApiError &) {
            }
            // Public rooms need no membership row.
            bool inRoom = type == "public" ||
                          ctx_.db.queryOne("SELECT 1 FROM chat_room_members WHERE room_id = ? AND user_id = ?", roomId, userId)
                              .has_value();
            if (maySend && inRoom) {
                std::string name = row->str(5).empty() ? row->str(6) : row->str(5);
                insertChatMessage(ctx_, tx, orgId, roomId, userId, "Reminder from " + name + ": " + row->str(1), "system");
            }
        }
        tx.commit();
    }
}

void ChatRuntime::run() {
    auto lastFlush = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Returns after 250 ms or when notified. The elapsed-time check below keeps flushing near
        // once a second however often this wakes.
        cv_.wait_for(lock, std::chrono::milliseconds(250));
        if (stopping_) break;
        // Released because expire and flushReads take mutex_ themselves, and so that callers are
        // not blocked during database work.
        lock.unlock();
        try {
            expire();
            if (Clock::now() - lastFlush >= std::chrono::seconds(1)) {
                lastFlush = Clock::now();
                flushReads();
                fireReminders();
            }
        } catch (const std::exception &e) {
            // The error is logged and the loop continues. A failing reminder ends only that pass's
            // remaining reminders.
            std::cerr << "chat: background work failed: " << e.what() << std::endl;
        }
        lock.lock();
    }
}

}  // namespace vs::api
