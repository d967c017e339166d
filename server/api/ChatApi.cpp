/*
 * Serves the chat HTTP API: listing and creating rooms, paging, posting, editing and deleting
 * messages, reactions, pins, read marks, typing, search, mention lookup and slash commands. Each
 * writing route checks membership and presence through chatMember outside any transaction, then
 * opens a Tx, checks again through loadRoom, writes, and pushes or rewrites realtime nodes with
 * that Tx so they are sent when it commits. Typing and read marks go to ChatRuntime only after the
 * transaction has ended, or with none open. Messages are read through one shared SELECT whose
 * column positions the JSON builders index directly, and a page fetches its reactions and mentions
 * in two batched queries. Each message row keeps the key of its realtime node, so edits, pins and
 * deletions overwrite the node that insertChatMessage pushed.
 */
#include "api/Api.h"
#include "api/Chat.h"
#include "api/Events.h"
#include "util/Util.h"

#include <algorithm>
#include <map>
#include <set>

namespace vs::api {

namespace {

// Byte limits on request text. Body reads most of them with requiredString or optString, and the
// routes check the topic and search limits themselves.
constexpr std::size_t kRoomNameMax = 80;
constexpr std::size_t kRoomDescriptionMax = 1000;
constexpr std::size_t kTopicMax = 250;
constexpr std::size_t kContentMax = 10000;
constexpr std::size_t kEmojiMax = 64;
constexpr std::size_t kSearchMax = 200;
// Message paging: a page holds 50 messages unless `limit` asks for another size, and never more
// than 100.
constexpr std::int64_t kPageDefault = 50;
constexpr std::int64_t kPageMax = 100;
constexpr std::int64_t kSearchResults = 50;
constexpr std::int64_t kMentionResults = 20;
constexpr std::size_t kPreviewMax = 200;
const char *kShrug = "\xC2\xAF\\_(\xE3\x83\x84)_/\xC2\xAF";  // ¯\_(ツ)_/¯

// Column order matters: messageJson, realtimeNode and republish read columns by index, 0 to 8 for
// the message and author, 9 to 13 for the parent of a reply, 14 to 20 for flags and times, and 21
// for rt_key. A new column belongs at the end, or every index after it shifts. Callers append
// their own WHERE and ORDER BY.
const std::string kMessageSelect =
    "SELECT m.id, m.room_id, m.author_id, u.name, u.email, u.avatar_file_id, m.content, m.message_type, m.reply_to, "
    "p.id, pu.name, pu.email, p.content, p.is_deleted, m.is_edited, m.edited_at, m.is_pinned, m.pinned_by, "
    "m.pinned_at, m.is_deleted, m.created_at, m.rt_key FROM chat_messages m "
    "LEFT JOIN users u ON u.id = m.author_id LEFT JOIN chat_messages p ON p.id = m.reply_to "
    "LEFT JOIN users pu ON pu.id = p.author_id ";

// A user with an empty name is shown by email. nameOrEmail applies the same rule to a query row.
std::string displayName(const User &u) { return u.name.empty() ? u.email : u.name; }

// Maps SQL NULL to JSON null rather than to an empty string, so the client can tell an absent
// author or time from an empty one.
Json optText(const store::Row &row, std::size_t i) {
    if (row.isNull(i)) return Json();
    return row.str(i);
}

std::string nameOrEmail(const store::Row &row, std::size_t name, std::size_t email) {
    std::string n = row.str(name);
    return n.empty() ? row.str(email) : n;
}

// Cuts at most `max` bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string &s, std::size_t max) {
    // When the text fits, it is returned as is, with no ellipsis.
    if (s.size() <= max) return s;
    // If the byte at `max` is a UTF-8 continuation byte (10xxxxxx), it backs up to the lead byte
    // of that character and cuts before it. For example, with max 200 and a 3-byte character at
    // 199 to 201, the cut falls at 199. The appended ellipsis is 3 bytes, so the result can be up
    // to max + 3 bytes long.
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + "\xE2\x80\xA6";  // …
}

// Rows about the given messages (their id in column 0), built into lists keyed by message id, in
// the order the query gives.
template <class Build>
std::map<std::string, Json> listsByMessage(Context &ctx, const std::string &sql, const std::vector<std::string> &messageIds,
                                           Build build) {
    // A message with no rows gets no entry at all. Callers treat a missing entry as an empty list.
    std::map<std::string, Json> out;
    // An empty id list returns early, so an empty page runs no query.
    if (messageIds.empty()) return out;
    Json ids = Json::array();
    for (const auto &id : messageIds) ids.push_back(id);
    // The ids go in as one JSON array parameter, which SQLite's json_each expands into rows. One
    // query serves any number of ids with a single placeholder.
    for (const auto &r : ctx.db.query(sql, dump(ids))) {
        // operator[] creates a null entry the first time an id appears. It becomes an array before
        // the first push.
        auto &list = out[r.str(0)];
        if (list.is_null()) list = Json::array();
        list.push_back(build(r));
    }
    return out;
}

// Reactions in the order they were added, with rowid as the tiebreak for equal timestamps. Each
// carries the reacting user's display name.
std::map<std::string, Json> reactionsOf(Context &ctx, const std::vector<std::string> &messageIds) {
    return listsByMessage(ctx,
                          "SELECT r.message_id, r.id, r.emoji, r.user_id, u.name, u.email FROM chat_reactions r "
                          "LEFT JOIN users u ON u.id = r.user_id "
                          "WHERE r.message_id IN (SELECT value FROM json_each(?)) ORDER BY r.created_at, r.rowid",
                          messageIds, [](const store::Row &r) {
                              Json j = Json::object();
                              j["id"] = r.str(1);
                              j["emoji"] = r.str(2);
                              j["user"] = r.str(3);
                              j["user_name"] = nameOrEmail(r, 4, 5);
                              return j;
                          });
}

// Mentioned users sorted by name, ignoring case. These rows have no id column, so the id sent to
// the client is composed as "<message id>:<user id>".
std::map<std::string, Json> mentionsOf(Context &ctx, const std::vector<std::string> &messageIds) {
    return listsByMessage(ctx,
                          "SELECT cm.message_id, cm.user_id, u.name, u.email FROM chat_mentions cm "
                          "JOIN users u ON u.id = cm.user_id "
                          "WHERE cm.message_id IN (SELECT value FROM json_each(?)) ORDER BY lower(u.name), u.id",
                          messageIds, [](const store::Row &r) {
                              Json j = Json::object();
                              j["id"] = r.str(0) + ":" + r.str(1);
                              j["mention_type"] = "user";
                              j["mentioned_user"] = r.str(1);
                              j["mentioned_user_name"] = nameOrEmail(r, 2, 3);
                              j["mentioned_room"] = Json();
                              return j;
                          });
}

// Stores who a message mentions; returns them.
std::vector<std::string> recordMentions(Context &ctx, const std::string &orgId, const std::string &messageId,
                                        const std::string &content) {
    // Deleting first makes this a replace: after an edit, the message's mentions match its new
    // text only.
    ctx.db.exec("DELETE FROM chat_mentions WHERE message_id = ?", messageId);
    auto users = mentionedUsers(ctx, orgId, content);
    // ON CONFLICT DO NOTHING skips a user that mentionedUsers returned more than once.
    for (const auto &u : users)
        ctx.db.exec("INSERT INTO chat_mentions (message_id, user_id) VALUES (?, ?) ON CONFLICT DO NOTHING", messageId, u);
    return users;
}

// Builds one message for the HTTP API from a kMessageSelect row plus its reaction and mention
// lists. A null list becomes an empty array.
Json messageJson(const std::string &base, const store::Row &r, Json reactions, Json mentions) {
    // A deleted message keeps its id, author and time, but its content, reply preview, mentions
    // and reactions are emptied below.
    bool deleted = r.integer(19) != 0;
    Json j = Json::object();
    j["id"] = r.str(0);
    j["room"] = r.str(1);
    j["author"] = optText(r, 2);
    j["author_name"] = r.str(3);
    j["author_email"] = r.str(4);
    j["author_avatar"] = r.isNull(5) ? Json() : Json(fileUrl(base, r.str(5)));
    // A deleted message stays in the history as a placeholder, without its text.
    j["content"] = deleted ? std::string() : r.str(6);
    j["message_type"] = r.str(7);
    j["reply_to"] = optText(r, 8);
    // A reply preview is built only when the parent row still exists and this message is not
    // deleted. A deleted parent yields a preview with empty content and is_deleted true.
    if (!r.isNull(9) && !deleted) {
        bool parentDeleted = r.integer(13) != 0;
        Json preview = Json::object();
        preview["id"] = r.str(9);
        preview["author_name"] = nameOrEmail(r, 10, 11);
        preview["content"] = parentDeleted ? std::string() : cutUtf8(r.str(12), kPreviewMax);
        preview["is_deleted"] = parentDeleted;
        j["reply_to_preview"] = std::move(preview);
    } else {
        j["reply_to_preview"] = Json();
    }
    // The thread and file fields always go out as fixed values: nothing in these queries reads
    // threads or attachments.
    j["thread_count"] = 0;
    j["file_url"] = "";
    j["file_name"] = "";
    j["file_size"] = 0;
    j["file_type"] = "";
    j["is_edited"] = r.integer(14) != 0;
    j["edited_at"] = optText(r, 15);
    j["is_pinned"] = r.integer(16) != 0;
    j["pinned_by"] = optText(r, 17);
    j["pinned_at"] = optText(r, 18);
    j["is_deleted"] = deleted;
    j["mentions"] = deleted || mentions.is_null() ? Json::array() : std::move(mentions);
    j["reactions"] = deleted || reactions.is_null() ? Json::array() : std::move(reactions);
    j["created_at"] = r.str(20);
    return j;
}

// Two batched queries cover the whole page, not two per message. The rows keep the order the
// caller's query gave.
Json messagesJson(Context &ctx, const std::string &base, const std::vector<store::Row> &rows) {
    std::vector<std::string> ids;
    for (const auto &r : rows) ids.push_back(r.str(0));
    auto reactions = reactionsOf(ctx, ids);
    auto mentions = mentionsOf(ctx, ids);
    Json list = Json::array();
    for (const auto &r : rows) {
        // Each list is moved out of its map, which relies on every row id appearing once in the
        // page.
        auto re = reactions.find(r.str(0));
        auto me = mentions.find(r.str(0));
        list.push_back(messageJson(base, r, re == reactions.end() ? Json() : std::move(re->second),
                                   me == mentions.end() ? Json() : std::move(me->second)));
    }
    return list;
}

// Rereads a single message through the same path as a page, so writing routes answer with the same
// shape. Throws 404 when the id is unknown.
Json messageById(Context &ctx, const std::string &base, const std::string &id) {
    auto rows = ctx.db.query(kMessageSelect + "WHERE m.id = ?", id);
    if (rows.empty()) throw ApiError(404, "Message not found");
    return messagesJson(ctx, base, rows).at(0);
}

// The realtime node of a message: the members the chat client reads, nothing more.
Json realtimeNode(const store::Row &r) {
    // Unlike messageJson, content is not emptied here for a deleted row. The delete route instead
    // overwrites the node with a minimal one.
    Json j = Json::object();
    j["id"] = r.str(0);
    j["author_id"] = optText(r, 2);
    j["author_name"] = r.str(3);
    j["author_email"] = r.str(4);
    j["content"] = r.str(6);
    j["message_type"] = r.str(7);
    j["reply_to"] = optText(r, 8);
    j["is_edited"] = r.integer(14) != 0;
    j["is_pinned"] = r.integer(16) != 0;
    j["is_deleted"] = r.integer(19) != 0;
    j["file_url"] = "";
    j["file_name"] = "";
    j["file_type"] = "";
    j["file_size"] = 0;
    j["created_at"] = r.str(20);
    return j;
}

// Rewrites a message's realtime node from its stored row (after an edit or a pin).
void republish(Context &ctx, Tx &tx, const std::string &orgId, const std::string &messageId) {
    // Rereads the row after the update made in the same transaction, so the node shows the new
    // content and pin state.
    auto row = ctx.db.queryOne(kMessageSelect + "WHERE m.id = ?", messageId);
    // Without a stored rt_key there is no node to overwrite, and nothing is published.
    if (!row || row->isNull(21)) return;
    // set on the existing key replaces the node in place, so the client sees an update rather than
    // a new message.
    ctx.hub.set(tx, chatMessagesLocation(orgId, row->str(1)), row->str(21), realtimeNode(*row));
}

// Expects a row from roomRows: 9 is the creator's name, 10 the creation time, 11 the member count,
// 12 the unread count and 13 another member's display name.
Json roomJson(const store::Row &r) {
    Json j = Json::object();
    j["id"] = r.str(0);
    // Column 13 is filled for any room that has member rows besides the caller. Only "dm" rooms
    // use it, and an empty dm name falls back to the stored one.
    bool dm = r.str(5) == "dm";
    // A direct room is named after the other person, as each of its two members sees it.
    j["name"] = dm && !r.isNull(13) ? r.str(13) : r.str(1);
    j["slug"] = r.str(2);
    j["description"] = r.str(3);
    j["topic"] = r.str(4);
    j["room_type"] = r.str(5);
    j["is_archived"] = r.integer(6) != 0;
    j["is_default"] = r.integer(7) != 0;
    j["created_by"] = optText(r, 8);
    j["created_by_name"] = r.str(9);
    // For a public room this counts every active member of the organization with a user. For other
    // rooms it counts member rows whose user is still an active member.
    j["member_count"] = r.integer(11);
    j["unread_count"] = r.integer(12);
    j["created_at"] = r.str(10);
    return j;
}

// Rooms the user may see in the organization, default first, with their unread counts. `roomId`
// narrows to one room.
std::vector<store::Row> roomRows(Context &ctx, const std::string &orgId, const std::string &userId,
                                 const std::optional<std::string> &roomId) {
    // ?1 is the user, ?2 the organization and ?3 an optional room id, where NULL means all rooms.
    // Unread messages are those not deleted, not written by the user, and after the user's read
    // mark in (created_at, id) order; with no mark, COALESCE to '' counts them all. The ordering
    // puts the default room first and direct rooms after the others, since false sorts before
    // true.
    return ctx.db.query(
        "SELECT r.id, r.name, r.slug, r.description, r.topic, r.room_type, r.is_archived, r.is_default, r.created_by, "
        "COALESCE(cu.name, ''), r.created_at, "
        "CASE WHEN r.room_type = 'public' THEN (SELECT COUNT(*) FROM members m WHERE m.organization_id = r.organization_id "
        "  AND m.status = 'active' AND m.user_id IS NOT NULL) "
        "ELSE (SELECT COUNT(*) FROM chat_room_members cm JOIN members m ON m.user_id = cm.user_id "
        "  AND m.organization_id = r.organization_id AND m.status = 'active' WHERE cm.room_id = r.id) END, "
        "(SELECT COUNT(*) FROM chat_messages x WHERE x.room_id = r.id AND x.is_deleted = 0 "
        "  AND (x.author_id IS NULL OR x.author_id != ?1) "
        "  AND (x.created_at, x.id) > (COALESCE(rd.last_read_at, ''), COALESCE(rd.last_read_id, ''))), "
        "(SELECT CASE WHEN u2.name != '' THEN u2.name ELSE u2.email END FROM chat_room_members cm2 "
        "  JOIN users u2 ON u2.id = cm2.user_id WHERE cm2.room_id = r.id AND cm2.user_id != ?1 LIMIT 1) "
        "FROM chat_rooms r LEFT JOIN users cu ON cu.id = r.created_by "
        "LEFT JOIN chat_reads rd ON rd.room_id = r.id AND rd.user_id = ?1 "
        "WHERE r.organization_id = ?2 AND (?3 IS NULL OR r.id = ?3) AND (r.room_type = 'public' OR EXISTS "
        "  (SELECT 1 FROM chat_room_members cm3 WHERE cm3.room_id = r.id AND cm3.user_id = ?1)) "
        "ORDER BY r.is_default DESC, r.room_type = 'dm', lower(r.name), r.created_at, r.id",
        userId, orgId, roomId);
}

// Every workspace has one default room; made on first use, so workspaces made before chat get one too.
void ensureDefaultRoom(Context &ctx, const std::string &orgId) {
    // This fast check runs without a transaction, so the usual case costs a single query.
    if (ctx.db.queryOne("SELECT 1 FROM chat_rooms WHERE organization_id = ? AND is_default = 1", orgId)) return;
    Tx tx(ctx.db);
    // The check is repeated under the transaction so that two requests that both passed the first
    // check do not both create a default room.
    if (ctx.db.queryOne("SELECT 1 FROM chat_rooms WHERE organization_id = ? AND is_default = 1", orgId)) return;
    auto owner = ctx.db.queryOne("SELECT owner_id FROM organizations WHERE id = ?", orgId);
    // An organization row without an owner gets no default room.
    if (!owner) return;
    // The room is public, so createChatRoom adds no member rows; every active member sees it by
    // its type.
    createChatRoom(ctx, orgId, owner->str(0), "general", "Announcements and talk for the whole workspace", "public",
                   true, {});
    tx.commit();
}

// The workspace named by the request, the caller's membership of it (with `permission`), and the
// caller marked present. Runs outside any transaction.
Membership chatMember(Context &ctx, ChatRuntime &rt, const http::Request &req, const User &user,
                      std::string_view permission) {
    // Every chat route calls this before opening its transaction, because touchPresence publishes
    // and must not run while a store transaction is held.
    std::string orgId = requireOrganizationHeader(req);
    Membership m = requireMember(ctx, user, orgId, permission);
    // Presence is touched only after the membership check passes, so a refused request marks
    // nobody online.
    rt.touchPresence(orgId, user);
    return m;
}

// A room of the request's workspace that the user may see: 404 for another workspace's room and for a
// private or direct room the user is not in, as if it did not exist. Writers call it inside their
// transaction.
ChatRoomRef loadRoom(Context &ctx, const http::Request &req, const User &user, const std::string &roomId,
                     std::string_view permission) {
    // Membership is checked again here because writers call this inside their transaction, after
    // chatMember ran outside it.
    std::string orgId = requireOrganizationHeader(req);
    Membership m = requireMember(ctx, user, orgId, permission);
    // Matching organization_id makes a room id from another workspace look unknown.
    auto row = ctx.db.queryOne("SELECT id, name, room_type, is_archived FROM chat_rooms WHERE id = ? AND organization_id = ?",
                               roomId, orgId);
    if (!row) throw ApiError(404, "Room not found");
    ChatRoomRef ref{row->str(0), orgId, row->str(1), row->str(2), row->integer(3) != 0, std::move(m)};
    // Public rooms need no member row. Private and direct rooms need one for this user, and answer
    // 404 rather than 403 so their existence stays hidden.
    if (ref.type != "public" &&
        !ctx.db.queryOne("SELECT 1 FROM chat_room_members WHERE room_id = ? AND user_id = ?", roomId, user.id))
        throw ApiError(404, "Room not found");
    return ref;
}

void requireWritable(const ChatRoomRef &room) {
    // Posting a message and running a command call this. The other writing routes here do not.
    if (room.archived) throw ApiError(409, "This room is archived");
}

// The fields of one message that the writing routes check. rtKey locates its realtime node.
struct MessageRef {
    std::string id;
    std::optional<std::string> authorId;
    std::string type;
    bool deleted = false;
    std::string createdAt;
    std::optional<std::string> rtKey;
};

// Looking up by id and room together means a message id from another room answers 404, even one
// the caller could see.
MessageRef loadMessage(Context &ctx, const ChatRoomRef &room, const std::string &messageId) {
    auto row = ctx.db.queryOne("SELECT id, author_id, message_type, is_deleted, created_at, rt_key FROM chat_messages "
                               "WHERE id = ? AND room_id = ?",
                               messageId, room.id);
    if (!row) throw ApiError(404, "Message not found");
    return {row->str(0), row->optStr(1), row->str(2), row->integer(3) != 0, row->str(4), row->optStr(5)};
}

void requireAuthor(const MessageRef &msg, const User &user, const char *what) {
    // A message without an author fails this check for everyone, so nobody can edit or delete it.
    if (!msg.authorId || *msg.authorId != user.id)
        throw ApiError(403, std::string("Only the author can ") + what + " this message");
}

// Tells those a new message mentions, when they can read the room (never the author).
void notifyMentioned(Context &ctx, Tx &tx, const ChatRoomRef &room, const User &author, const std::string &messageId,
                     const std::string &content) {
    // Reads back the mention rows that insertChatMessage just stored in the same transaction.
    for (const auto &r : ctx.db.query("SELECT user_id FROM chat_mentions WHERE message_id = ?", messageId)) {
        std::string uid = r.str(0);
        // Mentioning yourself never notifies you.
        if (uid == author.id) continue;
        // Users mentioned in a private or direct room they are not in get no notification, so it
        // cannot leak the room's name or text.
        if (room.type != "public" &&
            !ctx.db.queryOne("SELECT 1 FROM chat_room_members WHERE room_id = ? AND user_id = ?", room.id, uid))
            continue;
        // A direct room has no useful name, so the title says "a direct message" instead of
        // "#<name>".
        std::string where = room.type == "dm" ? std::string("a direct message") : "#" + room.name;
        notify(ctx, tx, uid, room.organizationId, "mention", displayName(author) + " mentioned you in " + where,
               cutUtf8(content, kPreviewMax),
               Json::object({{"room_id", room.id}, {"message_id", messageId}}));
    }
}

// Escapes LIKE wildcards and the escape character itself, then wraps the text in %, matching any
// position. For example, "50%_off" becomes "%50\%\_off%". Queries must declare ESCAPE '\'.
std::string likePattern(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "%" + escaped + "%";
}

// --- Slash commands -----------------------------------------------------------------------------

struct CommandInfo {
    // id is the command's name in the route path. usage and description are shown to the client as
    // they are.
    const char *id;
    const char *description;
    const char *usage;
};

// The execute route accepts only the ids listed here. It answers 404 for any other.
const CommandInfo kCommands[] = {
    {"shrug", "Appends a shrug to your message", "/shrug [message]"},
    {"me", "Says what you are doing, in the third person", "/me <action>"},
    {"topic", "Sets the room's topic", "/topic <text>"},
    {"remind", "Posts a reminder in this room later (s, m, h or d)", "/remind <in 10m> <text>"},
};

// "10m", "in 2 hours", "30 s" ... at the start of `args`: the delay and the rest of the text.
std::optional<std::pair<std::int64_t, std::string>> parseDelay(const std::string &args) {
    // The "in " prefix is optional and matched ignoring case. Without the space, as in "in10m", it
    // is not stripped and parsing fails.
    std::string s = trim(args);
    if (toLower(s.substr(0, 3)) == "in ") s = trim(s.substr(3));
    std::size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // It needs 1 to 6 digits, so n is at most 999999 and n times the largest unit stays far below
    // the int64 limit.
    if (i == 0 || i > 6) return std::nullopt;
    // After the number, spaces and then a run of ASCII letters form the unit. For example, "in 2
    // hours call" gives n = 2 and unit "hours".
    std::int64_t n = std::stoll(s.substr(0, i));
    while (i < s.size() && s[i] == ' ') ++i;
    std::size_t u = i;
    while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    std::string unit = toLower(s.substr(u, i - u));
    static const std::map<std::string, std::int64_t> units = {
        {"s", 1000},        {"sec", 1000},         {"secs", 1000},      {"second", 1000},   {"seconds", 1000},
        {"m", 60000},       {"min", 60000},        {"mins", 60000},     {"minute", 60000},  {"minutes", 60000},
        {"h", 3600000},     {"hr", 3600000},       {"hrs", 3600000},    {"hour", 3600000},  {"hours", 3600000},
        {"d", 86400000},    {"day", 86400000},     {"days", 86400000},
    };
    auto it = units.find(unit);
    // An empty or unknown unit fails, as in "10" or "10x", and so does a zero count.
    if (it == units.end() || n <= 0) return std::nullopt;
    std::int64_t ms = n * it->second;
    // The cap is 30 days (2,592,000,000 ms). "31d" and "1000h" both fail here.
    if (ms > 30LL * 86400000) return std::nullopt;
    // Trace of "in 10m stand-up": the delay is 10 × 60000 = 600000 ms and the rest is "stand-up".
    // The text may be empty; the remind command rejects that itself.
    return std::make_pair(ms, trim(s.substr(i)));
}

// Picks the largest unit that divides exactly. For example, 5400000 ms is not a whole number of
// days or hours but is 90 minutes, so it gives "90 minutes". Every unit parseDelay accepts is a
// multiple of 1000, so the seconds case is always exact.
std::string describeDelay(std::int64_t ms) {
    auto plural = [](std::int64_t n, const char *unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    // The unit gets an "s" unless the count is 1: "1 day", "2 days".
    if (ms % 86400000 == 0) return plural(ms / 86400000, "day");
    if (ms % 3600000 == 0) return plural(ms / 3600000, "hour");
    if (ms % 60000 == 0) return plural(ms / 60000, "minute");
    return plural(ms / 1000, "second");
}

}  // namespace

// Each room's messages and typing state live under the organization's path, and presence under the
// organization's path alone.
std::string chatMessagesLocation(const std::string &orgId, const std::string &roomId) {
    return "orgs/" + orgId + "/rooms/" + roomId + "/messages";
}

std::string chatTypingLocation(const std::string &orgId, const std::string &roomId) {
    return "orgs/" + orgId + "/rooms/" + roomId + "/typing";
}

std::string chatPresenceLocation(const std::string &orgId) { return "orgs/" + orgId + "/presence"; }

std::string createChatRoom(Context &ctx, const std::string &orgId, const std::string &creatorId, const std::string &name,
                           const std::string &description, const std::string &type, bool isDefault,
                           const std::vector<std::string> &memberIds) {
    // The caller supplies the transaction. Nothing here commits.
    std::string id = newUuid();
    std::string now = nowIso();
    // A direct room's slug comes from its unique id, so it never clashes with the slug check the
    // create route makes for named rooms.
    std::string slug = type == "dm" ? "dm-" + id : slugify(name);
    ctx.db.exec("INSERT INTO chat_rooms (id, organization_id, name, slug, description, topic, room_type, is_archived, "
                "is_default, created_by, created_at, updated_at) VALUES (?, ?, ?, ?, ?, '', ?, 0, ?, ?, ?, ?)",
                id, orgId, name, slug, description, type, isDefault, creatorId, now, now);
    // Public rooms get no member rows. roomRows and loadRoom grant them to every member by their
    // type.
    if (type != "public") {
        // The set removes duplicate ids and adds the creator, so the creator is always a member of
        // their own private or direct room.
        std::set<std::string> members(memberIds.begin(), memberIds.end());
        members.insert(creatorId);
        for (const auto &m : members)
            ctx.db.exec("INSERT INTO chat_room_members (room_id, user_id, joined_at) VALUES (?, ?, ?)", id, m, now);
    }
    return id;
}

std::string insertChatMessage(Context &ctx, Tx &tx, const std::string &orgId, const std::string &roomId,
                              const std::optional<std::string> &authorId, const std::string &content,
                              const std::string &type, const std::optional<std::string> &replyTo,
                              std::optional<std::int64_t> createdAtMs) {
    // Within the process, times only grow (even if the clock steps back), so history pages by
    // (created_at, id) in the order messages were posted.
    static std::int64_t lastMs = 0;
    // Example: if the previous message got 1000 and the clock still reads 1000 (or has gone back),
    // this one gets 1001.
    std::int64_t ms = createdAtMs.value_or(std::max(nowMs(), lastMs + 1));
    // A given past time leaves lastMs unchanged, so backdated history never holds back the times
    // of new messages.
    if (!createdAtMs) lastMs = ms;
    std::string id = newUuid();
    ctx.db.exec("INSERT INTO chat_messages (id, room_id, author_id, content, message_type, reply_to, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)",
                id, roomId, authorId, content, type, replyTo, isoFromMs(ms));
    // Mentions are stored before the realtime node is built, in the same transaction.
    recordMentions(ctx, orgId, id, content);
    // The row is read back through kMessageSelect so the node carries the author's name and email
    // from the join.
    auto row = ctx.db.queryOne(kMessageSelect + "WHERE m.id = ?", id);
    // push appends a new node under a key the hub chooses, and it goes out with the transaction.
    std::string key = ctx.hub.push(tx, chatMessagesLocation(orgId, roomId), realtimeNode(*row));
    // The key is stored so that later edits, pins and deletions rewrite this same node instead of
    // pushing another.
    ctx.db.exec("UPDATE chat_messages SET rt_key = ? WHERE id = ?", key, id);
    return id;
}

void registerChatRoutes(http::Router &router, Context &ctx, ChatRuntime &rt) {
    // --- Rooms ---------------------------------------------------------------------------------
    router.add("GET", "/api/v1/chat/rooms/", http::BodyCap::None, [&ctx, &rt](http::Request &req, http::Response &res) {
        // Lists the rooms the caller can see, creating the workspace's default room on first use.
        User user = requireUser(ctx, req);
        Membership m = chatMember(ctx, rt, req, user, "chat.view");
        // This runs after chatMember and outside any transaction, because ensureDefaultRoom opens
        // its own.
        ensureDefaultRoom(ctx, m.organizationId);
        // Queued read marks are written first. Otherwise a mark just posted would not yet lower
        // the unread counts.
        rt.flushReads();
        Json list = Json::array();
        for (const auto &r : roomRows(ctx, m.organizationId, user.id, std::nullopt)) list.push_back(roomJson(r));
        sendData(res, list);
    });

    router.add("POST", "/api/v1/chat/rooms/", http::BodyCap::Json, [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // The body is checked before membership, so a malformed request fails with 400 whatever
        // the caller's rights.
        std::string type = body.optString("room_type", 20).value_or("public");
        if (type != "public" && type != "private" && type != "dm")
            throw ApiError(400, "\"room_type\" must be one of public, private, dm");
        std::string name = type == "dm" ? std::string() : trim(body.requiredString("name", kRoomNameMax));
        std::string description = trim(body.optString("description", kRoomDescriptionMax).value_or(""));
        std::vector<std::string> memberIds = body.optStringArray("member_ids", 200).value_or(std::vector<std::string>{});
        // Opening a direct room needs only the right to send. Creating a public or private room
        // needs the right to manage chat.
        chatMember(ctx, rt, req, user, type == "dm" ? "chat.send" : "chat.manage");
        ensureDefaultRoom(ctx, requireOrganizationHeader(req));

        Tx tx(ctx.db);
        // Membership is checked again inside the transaction. The first check ran outside it, for
        // presence.
        Membership m = requireMember(ctx, user, requireOrganizationHeader(req), type == "dm" ? "chat.send" : "chat.manage");
        std::set<std::string> others;
        // Each other member must be an active member of this workspace. The caller's own id is
        // skipped, and the set removes repeats.
        for (const auto &id : memberIds) {
            if (id == user.id) continue;
            if (!ctx.db.queryOne("SELECT 1 FROM members WHERE organization_id = ? AND user_id = ? AND status = 'active'",
                                 m.organizationId, id))
                throw ApiError(400, "\"member_ids\" names someone who is not a member of this workspace");
            others.insert(id);
        }
        std::string roomId;
        int status = 201;
        if (type == "dm") {
            // A direct room is always between the caller and exactly one other person. An empty
            // list, or one holding only the caller, fails here.
            if (others.size() != 1) throw ApiError(400, "A direct room needs exactly one other member in \"member_ids\"");
            const std::string &other = *others.begin();
            // One direct room per pair: asking again opens the same one.
            auto existing = ctx.db.queryOne(
                "SELECT r.id FROM chat_rooms r WHERE r.organization_id = ? AND r.room_type = 'dm' "
                "AND EXISTS (SELECT 1 FROM chat_room_members a WHERE a.room_id = r.id AND a.user_id = ?) "
                "AND EXISTS (SELECT 1 FROM chat_room_members b WHERE b.room_id = r.id AND b.user_id = ?)",
                m.organizationId, user.id, other);
            // An existing pair answers 200 with that room. A new room answers 201.
            if (existing) {
                roomId = existing->str(0);
                status = 200;
            } else {
                roomId = createChatRoom(ctx, m.organizationId, user.id, "", "", "dm", false, {other});
            }
        } else {
            // A name of only spaces is empty after trim and is rejected here.
            if (name.empty()) throw ApiError(400, "\"name\" must not be empty");
            // Uniqueness is by slug, so two names that slugify alike count as the same room.
            if (ctx.db.queryOne("SELECT 1 FROM chat_rooms WHERE organization_id = ? AND slug = ?", m.organizationId,
                                slugify(name)))
                throw ApiError(409, "A room named \"" + name + "\" already exists");
            roomId = createChatRoom(ctx, m.organizationId, user.id, name, description, type, false,
                                    std::vector<std::string>(others.begin(), others.end()));
            // Only named rooms are logged in the activity feed; direct rooms are not.
            logActivity(ctx, m.organizationId, std::nullopt, user.id, "created", "chat_room", roomId,
                        Json::object({{"name", name}, {"room_type", type}}));
        }
        // The new room is read back within the transaction, through the same query as the list, so
        // the response has its member and unread counts.
        auto rows = roomRows(ctx, m.organizationId, user.id, roomId);
        Json out = roomJson(rows.at(0));
        tx.commit();
        sendData(res, out, status);
    });

    // --- Messages ------------------------------------------------------------------------------
    router.add("GET", "/api/v1/chat/rooms/{}/messages/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        chatMember(ctx, rt, req, user, "chat.view");
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.view");
        // Returns a page of messages, newest first.
        std::int64_t limit = queryInt(req, "limit", kPageDefault, 1, kPageMax);
        std::vector<store::Row> rows;
        if (auto before = req.queryValue("before")) {
            // Pages follow one total order, (created_at, id), so none repeats or skips a message.
            auto anchor = ctx.db.queryOne("SELECT created_at, id FROM chat_messages WHERE id = ? AND room_id = ?", *before,
                                          room.id);
            // An unknown `before`, or one from another room, answers 400 rather than an empty
            // page.
            if (!anchor) throw ApiError(400, "\"before\" names no message of this room");
            // A row-value comparison: a message sorts before the anchor if its created_at is
            // earlier, or equal with a smaller id.
            rows = ctx.db.query(kMessageSelect +
                                    "WHERE m.room_id = ?1 AND (m.created_at, m.id) < (?2, ?3) "
                                    "ORDER BY m.created_at DESC, m.id DESC LIMIT ?4",
                                room.id, anchor->str(0), anchor->str(1), limit);
        } else {
            // Without `before`, the page is the newest `limit` messages. The client asks for older
            // ones by passing the last id it got as `before`.
            rows = ctx.db.query(kMessageSelect + "WHERE m.room_id = ?1 ORDER BY m.created_at DESC, m.id DESC LIMIT ?2",
                                room.id, limit);
        }
        sendData(res, messagesJson(ctx, publicBase(ctx, req), rows));
    });

    router.add("POST", "/api/v1/chat/rooms/{}/messages/", http::BodyCap::Json,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // Content is checked only against the byte limit. Any other rule on it is up to Body.
        std::string content = body.requiredString("content", kContentMax);
        auto replyTo = body.optString("reply_to", 64, false);
        chatMember(ctx, rt, req, user, "chat.send");
        Json out;
        // The room is held in an optional outside the block because it is still needed after the
        // transaction's scope has closed.
        std::optional<ChatRoomRef> room;
        {
            // The block ends the transaction before setTyping runs.
            Tx tx(ctx.db);
            room = loadRoom(ctx, req, user, req.param(0), "chat.send");
            requireWritable(*room);
            if (replyTo) {
                // The parent of a reply must be in the same room and not deleted.
                auto parent = ctx.db.queryOne("SELECT is_deleted FROM chat_messages WHERE id = ? AND room_id = ?",
                                              *replyTo, room->id);
                if (!parent) throw ApiError(400, "\"reply_to\" names no message of this room");
                if (parent->integer(0) != 0) throw ApiError(400, "The message you reply to was deleted");
            }
            // The message, its mentions, its realtime node and any notifications all commit
            // together or not at all.
            std::string id = insertChatMessage(ctx, tx, room->organizationId, room->id, user.id, content, "text", replyTo);
            notifyMentioned(ctx, tx, *room, user, id, content);
            out = messageById(ctx, publicBase(ctx, req), id);
            tx.commit();
        }
        // Sending also ends the sender's typing at once (outside the transaction: publishing takes the
        // store lock after the runtime's own).
        rt.setTyping(room->organizationId, room->id, user, false);
        sendData(res, out, 201);
    });

    router.add("PATCH", "/api/v1/chat/rooms/{}/messages/{}/", http::BodyCap::Json,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        std::string content = body.requiredString("content", kContentMax);
        chatMember(ctx, rt, req, user, "chat.send");
        // Lets the author replace a text message's content. The edit is marked and republished.
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.send");
        MessageRef msg = loadMessage(ctx, room, req.param(1));
        // Only the author may edit. The checks on deleted and type follow, so a non-author gets
        // 403 even for a deleted message.
        requireAuthor(msg, user, "edit");
        if (msg.deleted) throw ApiError(400, "A deleted message cannot be edited");
        // System messages, such as those from /me and /topic, cannot be edited.
        if (msg.type != "text") throw ApiError(400, "Only text messages can be edited");
        ctx.db.exec("UPDATE chat_messages SET content = ?, is_edited = 1, edited_at = ? WHERE id = ?", content, nowIso(),
                    msg.id);
        // Mentions are replaced to match the new text. Unlike a new message, an edit sends no
        // mention notifications.
        recordMentions(ctx, room.organizationId, msg.id, content);
        republish(ctx, tx, room.organizationId, msg.id);
        Json out = messageById(ctx, publicBase(ctx, req), msg.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("DELETE", "/api/v1/chat/rooms/{}/messages/{}/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // The view right suffices here, since requireAuthor limits deletion to the message's own
        // author.
        chatMember(ctx, rt, req, user, "chat.view");
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.view");
        MessageRef msg = loadMessage(ctx, room, req.param(1));
        requireAuthor(msg, user, "delete");
        // Deleting an already deleted message changes nothing and still answers 204.
        if (!msg.deleted) {
            // The text goes; the row stays, so the history keeps its place and replies their reference.
            ctx.db.exec("UPDATE chat_messages SET is_deleted = 1, deleted_at = ?, content = '', is_pinned = 0, "
                        "pinned_by = NULL, pinned_at = NULL WHERE id = ?",
                        nowIso(), msg.id);
            ctx.db.exec("DELETE FROM chat_reactions WHERE message_id = ?", msg.id);
            ctx.db.exec("DELETE FROM chat_mentions WHERE message_id = ?", msg.id);
            // The node is replaced by a minimal one carrying only the id and the deletion flag, so
            // the old text leaves the realtime store as well.
            if (msg.rtKey)
                ctx.hub.set(tx, chatMessagesLocation(room.organizationId, room.id), *msg.rtKey,
                            Json::object({{"id", msg.id}, {"is_deleted", true}}));
        }
        tx.commit();
        sendNoContent(res);
    });

    // --- Reactions and pins --------------------------------------------------------------------
    router.add("POST", "/api/v1/chat/rooms/{}/messages/{}/reactions/", http::BodyCap::Small,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // The emoji is trimmed before it is stored. The delete route trims its parameter the same
        // way so the two match.
        std::string emoji = trim(body.requiredString("emoji", kEmojiMax));
        chatMember(ctx, rt, req, user, "chat.send");
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.send");
        MessageRef msg = loadMessage(ctx, room, req.param(1));
        // A reaction answers 201 with the whole message, even when the reaction already existed.
        if (msg.deleted) throw ApiError(400, "A deleted message cannot get reactions");
        // One reaction per person and emoji: adding it again changes nothing.
        ctx.db.exec("INSERT INTO chat_reactions (id, message_id, user_id, emoji, created_at) VALUES (?, ?, ?, ?, ?) "
                    "ON CONFLICT (message_id, user_id, emoji) DO NOTHING",
                    newUuid(), msg.id, user.id, emoji, nowIso());
        Json out = messageById(ctx, publicBase(ctx, req), msg.id);
        tx.commit();
        sendData(res, out, 201);
    });

    router.add("DELETE", "/api/v1/chat/rooms/{}/messages/{}/reactions/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Removes the caller's own reaction with the given emoji. The emoji comes from the query
        // string, since this DELETE has no body.
        auto emoji = req.queryValue("emoji");
        if (!emoji || trim(*emoji).empty()) throw ApiError(400, "\"emoji\" is required");
        chatMember(ctx, rt, req, user, "chat.send");
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.send");
        MessageRef msg = loadMessage(ctx, room, req.param(1));
        // Removing a reaction that does not exist affects no row and still answers 204. Deleted
        // messages are not checked here.
        ctx.db.exec("DELETE FROM chat_reactions WHERE message_id = ? AND user_id = ? AND emoji = ?", msg.id, user.id,
                    trim(*emoji));
        tx.commit();
        sendNoContent(res);
    });

    router.add("POST", "/api/v1/chat/rooms/{}/messages/{}/pin/", http::BodyCap::Small,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req, true);
        chatMember(ctx, rt, req, user, "chat.manage");
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.manage");
        MessageRef msg = loadMessage(ctx, room, req.param(1));
        // A deleted message cannot be pinned. In the toggle below, SQL evaluates every SET
        // expression against the row as it was, so the CASEs see the old is_pinned. Pinning (0 to
        // 1) records the user and time. Unpinning takes the CASE without ELSE, which yields NULL
        // and clears both.
        if (msg.deleted) throw ApiError(400, "A deleted message cannot be pinned");
        // One operation toggles: pins an unpinned message, unpins a pinned one.
        ctx.db.exec("UPDATE chat_messages SET is_pinned = 1 - is_pinned, "
                    "pinned_by = CASE WHEN is_pinned = 0 THEN ? END, pinned_at = CASE WHEN is_pinned = 0 THEN ? END "
                    "WHERE id = ?",
                    user.id, nowIso(), msg.id);
        republish(ctx, tx, room.organizationId, msg.id);
        Json out = messageById(ctx, publicBase(ctx, req), msg.id);
        tx.commit();
        sendData(res, out);
    });

    router.add("GET", "/api/v1/chat/rooms/{}/pins/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        chatMember(ctx, rt, req, user, "chat.view");
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.view");
        // Pinned messages, most recently pinned first, at most 200. Deleting a message also unpins
        // it, yet deleted rows are excluded here too.
        auto rows = ctx.db.query(kMessageSelect + "WHERE m.room_id = ? AND m.is_pinned = 1 AND m.is_deleted = 0 "
                                                  "ORDER BY m.pinned_at DESC, m.id DESC LIMIT 200",
                                 room.id);
        sendData(res, messagesJson(ctx, publicBase(ctx, req), rows));
    });

    // --- Read marks, typing, search ------------------------------------------------------------
    router.add("POST", "/api/v1/chat/rooms/{}/read/", http::BodyCap::Small,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // Records how far the caller has read in a room.
        std::string messageId = body.requiredString("message_id", 64);
        chatMember(ctx, rt, req, user, "chat.view");
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.view");
        // The message must belong to this room. Its created_at is passed along because read marks
        // are ordered by (created_at, id), not by id alone.
        MessageRef msg = loadMessage(ctx, room, messageId);
        // Queued and written in batches; a mark older than the one held is ignored there.
        rt.markRead(room.id, user.id, msg.createdAt, msg.id);
        sendData(res, Json::object({{"message_id", msg.id}}));
    });

    router.add("POST", "/api/v1/chat/rooms/{}/typing/", http::BodyCap::Small,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // A missing is_typing is rejected. false is a valid value and ends typing.
        auto typing = body.optBool("is_typing");
        if (!typing) throw ApiError(400, "\"is_typing\" is required");
        chatMember(ctx, rt, req, user, "chat.send");
        // No transaction is open here, as ChatRuntime requires.
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.send");
        rt.setTyping(room.organizationId, room.id, user, *typing);
        sendData(res, Json::object({{"is_typing", *typing}}));
    });

    router.add("GET", "/api/v1/chat/rooms/{}/search/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Searches a room's messages by text.
        std::string q = req.queryValue("q").value_or("");
        if (trim(q).empty()) throw ApiError(400, "\"q\" is required");
        // The length limit is checked on the raw text, before trimming, in bytes. The pattern is
        // built from the raw text as well, so spaces around it are part of the match.
        if (q.size() > kSearchMax) throw ApiError(400, "\"q\" is too long (at most 200 bytes)");
        chatMember(ctx, rt, req, user, "chat.view");
        // Deleted messages hold empty content and are excluded, so they never match.
        ChatRoomRef room = loadRoom(ctx, req, user, req.param(0), "chat.view");
        // The text is matched literally (wildcards escaped), ignoring case, newest first, at most 50.
        auto rows = ctx.db.query(kMessageSelect + "WHERE m.room_id = ? AND m.is_deleted = 0 "
                                                  "AND m.content LIKE ? ESCAPE '\\' "
                                                  "ORDER BY m.created_at DESC, m.id DESC LIMIT ?",
                                 room.id, likePattern(q), kSearchResults);
        sendData(res, messagesJson(ctx, publicBase(ctx, req), rows));
    });

    router.add("GET", "/api/v1/chat/mentions/users/", http::BodyCap::None,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        // Suggests workspace members to mention, matched against name or email.
        std::string q = trim(req.queryValue("q").value_or(""));
        if (q.size() > kSearchMax) throw ApiError(400, "\"q\" is too long (at most 200 bytes)");
        Membership m = chatMember(ctx, rt, req, user, "chat.view");
        // With an empty q the pattern stays NULL, and the query returns the first 20 active
        // members sorted by display name.
        std::optional<std::string> pattern;
        if (!q.empty()) pattern = likePattern(q);
        // The sort key is the name, falling back to the email, ignoring case. The id breaks ties,
        // so the order is stable.
        auto rows = ctx.db.query("SELECT u.id, u.email, u.name, u.avatar_file_id FROM members mb "
                                 "JOIN users u ON u.id = mb.user_id WHERE mb.organization_id = ?1 AND mb.status = 'active' "
                                 "AND (?2 IS NULL OR u.name LIKE ?2 ESCAPE '\\' OR u.email LIKE ?2 ESCAPE '\\') "
                                 "ORDER BY lower(CASE WHEN u.name != '' THEN u.name ELSE u.email END), u.id LIMIT ?3",
                                 m.organizationId, pattern, kMentionResults);
        std::string base = publicBase(ctx, req);
        Json list = Json::array();
        for (const auto &r : rows) {
            Json j = Json::object();
            j["id"] = r.str(0);
            j["email"] = r.str(1);
            j["name"] = r.str(2);
            j["avatar"] = r.isNull(3) ? Json() : Json(fileUrl(base, r.str(3)));
            list.push_back(std::move(j));
        }
        sendData(res, list);
    });

    // --- Slash commands ------------------------------------------------------------------------
    router.add("GET", "/api/v1/chat/commands/", http::BodyCap::None, [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        chatMember(ctx, rt, req, user, "chat.view");
        Json list = Json::array();
        // The list is fixed: the same commands for every workspace, all enabled.
        for (const auto &c : kCommands) {
            Json j = Json::object();
            j["id"] = c.id;
            j["command"] = c.id;
            j["description"] = c.description;
            j["usage"] = c.usage;
            j["scope"] = "system";
            j["is_enabled"] = true;
            list.push_back(std::move(j));
        }
        sendData(res, list);
    });

    router.add("POST", "/api/v1/chat/commands/{}/execute/", http::BodyCap::Json,
               [&ctx, &rt](http::Request &req, http::Response &res) {
        User user = requireUser(ctx, req);
        Body body(req);
        // The room comes from the body, not the path. The path carries the command's name.
        std::string roomId = body.requiredString("room_id", 64);
        std::string args = trim(body.optString("args", kContentMax).value_or(""));
        std::string command = req.param(0);
        // An unknown command answers 404 before membership is checked.
        bool known = std::any_of(std::begin(kCommands), std::end(kCommands),
                                 [&](const CommandInfo &c) { return command == c.id; });
        if (!known) throw ApiError(404, "Unknown command \"/" + command + "\"");
        chatMember(ctx, rt, req, user, "chat.send");

        std::optional<std::pair<std::int64_t, std::string>> delay;
        // All argument checks run before the transaction opens, so usage errors cost no database
        // work.
        if (command == "me" && args.empty()) throw ApiError(400, "Usage: /me <action>");
        if (command == "topic") {
            if (args.empty()) throw ApiError(400, "Usage: /topic <text>");
            if (args.size() > kTopicMax) throw ApiError(400, "The topic is too long (at most 250 bytes)");
        }
        if (command == "remind") {
            // The reminder text is what follows the delay. "/remind in 10m" alone is rejected
            // because that text is empty.
            delay = parseDelay(args);
            if (!delay || delay->second.empty())
                throw ApiError(400, "Usage: /remind <in 10m> <text> (units s, m, h, d; at most 30 days)");
        }

        // The room is loaded only now, inside the transaction, and archived rooms refuse every
        // command.
        Tx tx(ctx.db);
        ChatRoomRef room = loadRoom(ctx, req, user, roomId, "chat.send");
        requireWritable(room);
        std::string response;
        std::optional<std::string> messageId;
        // /shrug posts a normal text message: the shrug alone, or the given text followed by a
        // space and the shrug.
        if (command == "shrug") {
            std::string content = args.empty() ? std::string(kShrug) : args + " " + kShrug;
            messageId = insertChatMessage(ctx, tx, room.organizationId, room.id, user.id, content);
        } else if (command == "me") {
            // /me posts a system message that starts with the sender's display name, such as "Ana
            // waves".
            messageId = insertChatMessage(ctx, tx, room.organizationId, room.id, user.id, displayName(user) + " " + args,
                                          "system");
        } else if (command == "topic") {
            // The topic is stored on the room and announced with a system message in the same
            // transaction.
            ctx.db.exec("UPDATE chat_rooms SET topic = ?, updated_at = ? WHERE id = ?", args, nowIso(), room.id);
            messageId = insertChatMessage(ctx, tx, room.organizationId, room.id, user.id,
                                          displayName(user) + " set the topic to: " + args, "system");
            response = "Topic set to: " + args;
        } else {
            // /remind writes a reminder row and posts nothing now. due_at is in epoch
            // milliseconds, the delay added to the current time, and ChatRuntime's worker posts
            // the reminder when that time comes.
            std::string id = newUuid();
            ctx.db.exec("INSERT INTO chat_reminders (id, room_id, user_id, text, due_at, created_at) "
                        "VALUES (?, ?, ?, ?, ?, ?)",
                        id, room.id, user.id, delay->second, nowMs() + delay->first, nowIso());
            response = "Reminder set: in " + describeDelay(delay->first) + " this room gets \"" + delay->second + "\"";
        }
        tx.commit();
        Json out = Json::object();
        out["command"] = command;
        out["response"] = response;
        // message_id is null for /remind, and response is empty for /shrug and /me.
        out["message_id"] = messageId ? Json(*messageId) : Json();
        sendData(res, out);
    });
}

}  // namespace vs::api
