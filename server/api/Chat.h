#pragma once

// Team chat: rooms, messages, reactions, pins, read marks, slash commands, and the short-lived
// state (typing, presence) that lives in memory only.

#include "api/Context.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <tuple>
#include <mutex>
#include <thread>
#include <utility>

namespace vs::api {

// Realtime locations the chat client watches.
std::string chatMessagesLocation(const std::string &orgId, const std::string &roomId);
std::string chatTypingLocation(const std::string &orgId, const std::string &roomId);
std::string chatPresenceLocation(const std::string &orgId);

struct ChatRoomRef {
    std::string id;
    std::string organizationId;
    std::string name;
    std::string type;  // "public", "private" or "dm"
    bool archived = false;
    Membership member;
};

// Creates a room (and, for private and direct rooms, its members, the creator included) inside the
// caller's transaction; returns its id.
std::string createChatRoom(Context &ctx, const std::string &orgId, const std::string &creatorId, const std::string &name,
                           const std::string &description, const std::string &type, bool isDefault,
                           const std::vector<std::string> &memberIds);
// Stores a message and writes its realtime node (sent when the transaction commits); returns its id.
// `createdAtMs` places it in the past (demo history); by default it is now.
std::string insertChatMessage(Context &ctx, Tx &tx, const std::string &orgId, const std::string &roomId,
                              const std::optional<std::string> &authorId, const std::string &content,
                              const std::string &type = "text", const std::optional<std::string> &replyTo = std::nullopt,
                              std::optional<std::int64_t> createdAtMs = std::nullopt);

// Typing, presence and read marks, kept in memory and published without a durable commit per request;
// a worker expires typing (5 s after the last "true") and presence (after minutes without a request),
// writes queued read marks in batches and posts due reminders.
//
// Never call it while holding a store transaction: publishing takes the store lock.
class ChatRuntime {
public:
    explicit ChatRuntime(Context &ctx);
    ~ChatRuntime();  // stops the worker and writes pending read marks
    ChatRuntime(const ChatRuntime &) = delete;
    ChatRuntime &operator=(const ChatRuntime &) = delete;

    void setTyping(const std::string &orgId, const std::string &roomId, const User &user, bool typing);
    void touchPresence(const std::string &orgId, const User &user);
    // Queues a read mark; marks only move forward, by (created_at, id).
    void markRead(const std::string &roomId, const std::string &userId, const std::string &createdAt,
                  const std::string &messageId);
    // Writes queued read marks now (before unread counts are read).
    void flushReads();
    void stop();

    static constexpr std::chrono::milliseconds kTypingExpiry{5000};
    static constexpr std::chrono::minutes kPresenceIdle{5};

private:
    using Clock = std::chrono::steady_clock;
    struct Typing {
        bool typing = false;
        std::string name;
        Clock::time_point lastTrue;
    };
    struct Presence {
        bool online = false;
        std::string name;
        Clock::time_point lastSeen;
        std::int64_t lastSeenMs = 0;
    };
    void run();
    void expire();
    void fireReminders();

    Context &ctx_;
    std::mutex mutex_;      // the maps below
    std::mutex publishMutex_;  // keeps one user's typing and presence changes in order
    std::mutex flushMutex_;    // held for a whole flush of read marks, taking the batch to its commit
    std::map<std::tuple<std::string, std::string, std::string>, Typing> typing_;  // org, room, user
    std::map<std::pair<std::string, std::string>, Presence> presence_;            // org, user
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> pendingReads_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread worker_;
};

void registerChatRoutes(http::Router &router, Context &ctx, ChatRuntime &runtime);

}  // namespace vs::api
