#pragma once

#include "api/Context.h"

namespace vs::api {

// Every change leaves an activity entry in the same transaction.
void logActivity(Context &ctx, const std::string &organizationId, const std::optional<std::string> &projectId,
                 const std::string &actorId, const std::string &action, const std::string &entityType,
                 const std::string &entityId, Json metadata = Json::object());

// An SQL condition on an activity row "a": whether the user (the statement's parameter number
// `userParameter`) may read the entry. An entry about a private or direct room is for the room's
// members only, whatever the reader's role, as the room itself is.
std::string activityVisibleTo(int userParameter);

// Stores a notification and writes {"event": "notification_created", ...} under the user's location.
void notify(Context &ctx, Tx &tx, const std::string &userId, const std::optional<std::string> &organizationId,
            const std::string &type, const std::string &title, const std::string &message, Json data);

// Marks the user's notifications read and patches their realtime nodes.
void markNotificationsRead(Context &ctx, Tx &tx, const std::vector<std::string> &ids);

// Writes {"event": name, "data": data} under project_events/{projectId}.
void projectEvent(Context &ctx, Tx &tx, const std::string &projectId, const std::string &event, Json data);

// Active members named after an "@" that starts a word ("@Jane Doe" mentions the member named Jane
// Doe), case-insensitive; each at most once.
std::vector<std::string> mentionedUsers(Context &ctx, const std::string &orgId, const std::string &text);

}  // namespace vs::api
