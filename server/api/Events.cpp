/*
 * Records what happens in an organization and tells clients about it: activity rows, per-user
 * notifications with a realtime node each, events pushed under a project's location, and detection
 * of @-mentions in text. notify inserts the notification, pushes a trimmed node through the hub
 * under user_notifications/<user>, and stores the key the push returns in rt_key;
 * markNotificationsRead uses that key to patch the same node when the notification is read. Hub
 * writes take the caller's transaction. activityVisibleTo only returns SQL text for a caller to
 * embed in its own query.
 */
#include "api/Events.h"

#include "api/Records.h"
#include "util/Util.h"

namespace vs::api {

namespace {

// A realtime location is readable by whoever knows its path, so a notification node holds only what
// the client reads from it; the title and message stay behind the REST API's login.
Json notificationNode(const std::string &id, const std::string &type, bool read, const std::string &created) {
    Json n = Json::object();
    n["id"] = id;
    n["notification_type"] = type;
    n["read"] = read;
    n["created_at"] = created;
    return n;
}

}  // namespace

void logActivity(Context &ctx, const std::string &organizationId, const std::optional<std::string> &projectId,
                 const std::string &actorId, const std::string &action, const std::string &entityType,
                 const std::string &entityId, Json metadata) {
    // Each entry gets a fresh id and the current time; metadata is stored as serialized JSON text.
    ctx.db.exec("INSERT INTO activity (id, organization_id, project_id, actor_id, action, entity_type, entity_id, "
                "metadata, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                newUuid(), organizationId, projectId, actorId, action, entityType, entityId, dump(metadata), nowIso());
}

std::string activityVisibleTo(int userParameter) {
    // Builds a numbered placeholder, e.g. userParameter 2 gives "?2", so the condition can reuse a
    // parameter the enclosing statement already binds.
    const std::string user = "?" + std::to_string(userParameter);
    // Entries about any other entity type pass. A chat_room entry passes only when its room still
    // exists and is public or lists the user among its members, so an entry about a deleted room
    // is hidden.
    return "(a.entity_type != 'chat_room' OR EXISTS (SELECT 1 FROM chat_rooms cr WHERE cr.id = a.entity_id AND "
           "(cr.room_type = 'public' OR EXISTS (SELECT 1 FROM chat_room_members crm WHERE crm.room_id = cr.id AND "
           "crm.user_id = " + user + "))))";
}

void notify(Context &ctx, Tx &tx, const std::string &userId, const std::optional<std::string> &organizationId,
            const std::string &type, const std::string &title, const std::string &message, Json data) {
    // The same id and timestamp go into both the row and the realtime node, so the two agree.
    std::string id = newUuid();
    std::string created = nowIso();
    ctx.db.exec("INSERT INTO notifications (id, user_id, organization_id, notification_type, title, message, data, "
                "read, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
                id, userId, organizationId, type, title, message, dump(data), created);
    Json node = Json::object();
    node["event"] = "notification_created";
    node["data"] = Json::object({{"notification", notificationNode(id, type, false, created)}});
    // Saving the returned key is what lets markNotificationsRead later patch this node rather than
    // push a new one.
    std::string key = ctx.hub.push(tx, "user_notifications/" + userId, node);
    ctx.db.exec("UPDATE notifications SET rt_key = ? WHERE id = ?", key, id);
}

void markNotificationsRead(Context &ctx, Tx &tx, const std::vector<std::string> &ids) {
    for (const auto &id : ids) {
        // The read = 0 filter turns an unknown or already-read id into a no-op, so an id listed
        // twice is patched only once.
        auto row = ctx.db.queryOne("SELECT user_id, rt_key, notification_type, created_at FROM notifications "
                                   "WHERE id = ? AND read = 0",
                                   id);
        if (!row) continue;
        ctx.db.exec("UPDATE notifications SET read = 1 WHERE id = ?", id);
        // A notification with no stored key is still marked read, but it has no node to patch.
        if (row->isNull(1)) continue;
        // Watchers of the node see the change as a partial update of its "data".
        ctx.hub.patch(tx, "user_notifications/" + row->str(0), row->str(1),
                      Json::object({{"data", Json::object({{"notification",
                                                            notificationNode(id, row->str(2), true, row->str(3))}})}}));
    }
}

void projectEvent(Context &ctx, Tx &tx, const std::string &projectId, const std::string &event, Json data) {
    Json node = Json::object();
    node["event"] = event;
    node["data"] = std::move(data);
    ctx.hub.push(tx, "project_events/" + projectId, node);
}

namespace {

// ASCII letters, digits, '_' and any byte with the high bit set (the bytes of a multi-byte UTF-8
// character) count as part of a word.
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           (static_cast<unsigned char>(c) & 0x80);
}

}  // namespace

std::vector<std::string> mentionedUsers(Context &ctx, const std::string &orgId, const std::string &body) {
    std::string text = toLower(body);
    std::vector<std::string> out;
    auto rows = ctx.db.query("SELECT u.id, u.name FROM members m JOIN users u ON u.id = m.user_id "
                             "WHERE m.organization_id = ? AND m.status = 'active' AND u.name != ''",
                             orgId);
    for (const auto &r : rows) {
        std::string needle(1, '@');
        needle += toLower(r.str(1));
        // The search resumes one character past a rejected hit, so a later occurrence can still
        // qualify after an earlier one fails.
        for (std::size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
            // For example, "a@jo" does not mention Jo, but "hi @jo" does.
            bool startOk = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\n' || text[pos - 1] == '\t';
            std::size_t end = pos + needle.size();
            // Only the character after the name is checked, so "hi @jo smith" mentions both a
            // member named "Jo" and one named "Jo Smith".
            bool endOk = end >= text.size() || !isWordChar(text[end]);
            if (startOk && endOk) {
                // The break keeps each member to one entry; the result follows the query's row
                // order, not the order of the mentions in the text.
                out.push_back(r.str(0));
                break;
            }
        }
    }
    return out;
}

}  // namespace vs::api
