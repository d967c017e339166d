/*
 * Holds the fixed permission catalogue and the default roles built from it, each kept in a
 * function-local static that is built on first call and returned by reference for the life of the
 * program. isKnownPermission checks a key against the catalogue, and defaultRoles copies every
 * catalogue key into Owner and Admin while Manager, Developer and Viewer list their keys by hand.
 */
#include "api/Permissions.h"

#include <algorithm>

namespace vs::api {

const std::vector<PermissionInfo> &permissionCatalogue() {
    // Built once on first call; the vector's order is the display order, and callers hold a
    // reference into this static rather than a copy.
    static const std::vector<PermissionInfo> catalogue = {
        {"org.view", "View the workspace, its dashboard, analytics and activity"},
        {"org.update", "Change the workspace name and picture"},
        {"org.manage_roles", "Create, change and delete roles"},
        {"member.view", "See the members of the workspace"},
        {"member.invite", "Invite members"},
        {"member.remove", "Remove members"},
        {"project.view", "See projects"},
        {"project.create", "Create projects"},
        {"project.update", "Edit and archive projects"},
        {"issue.view", "See issues, comments, subtasks and attachments"},
        {"issue.create", "Create issues"},
        {"issue.update", "Edit issues, subtasks and attachments"},
        {"issue.delete", "Delete issues and other members' comments"},
        {"issue.assign", "Assign issues"},
        {"issue.comment", "Comment on issues"},
        {"kanban.view", "See kanban boards"},
        {"kanban.move", "Move issues between columns"},
        {"kanban.manage", "Add, rename and delete columns"},
        {"attendance.view", "See attendance"},
        {"attendance.check_in", "Check in and out"},
        {"attendance.manage", "Manage everyone's attendance"},
        {"payment.view", "See payments"},
        {"payment.create", "Record payments and expenses"},
        {"payment.approve", "Approve payments"},
        {"webhook.view", "See webhook integrations"},
        {"webhook.manage", "Create, change and delete webhooks"},
        {"chat.view", "Read team chat"},
        {"chat.send", "Write in team chat"},
        {"chat.manage", "Create rooms, pin and moderate messages"},
    };
    return catalogue;
}

bool isKnownPermission(const std::string &key) {
    const auto &c = permissionCatalogue();
    // A linear scan over the 29 entries that compares by content, since std::string == const char*
    // compares characters; an empty or unlisted key gives false.
    return std::any_of(c.begin(), c.end(), [&](const PermissionInfo &p) { return key == p.key; });
}

const std::vector<DefaultRole> &defaultRoles() {
    // The lambda runs once, on the first call, so the catalogue is read a single time to fill the
    // lists.
    static const std::vector<DefaultRole> roles = [] {
        std::vector<std::string> all;
        // Because Owner and Admin take this copied list, a key added to the catalogue reaches them
        // automatically but must be added by hand to the lower roles.
        for (const auto &p : permissionCatalogue()) all.emplace_back(p.key);
        std::vector<DefaultRole> r;
        // Priorities fall in steps of 20 from 100 to 20, in the same order as the vector.
        r.push_back({"Owner", 100, all});
        r.push_back({"Admin", 80, all});
        // Manager holds 25 of the 29 keys, lacking org.update, org.manage_roles, member.remove and
        // webhook.manage; these literal lists are not checked against isKnownPermission here.
        r.push_back({"Manager", 60,
                     {"org.view", "member.view", "member.invite", "project.view", "project.create", "project.update",
                      "issue.view", "issue.create", "issue.update", "issue.delete", "issue.assign", "issue.comment",
                      "kanban.view", "kanban.move", "kanban.manage", "attendance.view", "attendance.check_in",
                      "attendance.manage", "payment.view", "payment.create", "payment.approve", "webhook.view",
                      "chat.view", "chat.send", "chat.manage"}});
        r.push_back({"Developer", 40,
                     {"org.view", "member.view", "project.view", "issue.view", "issue.create", "issue.update",
                      "issue.assign", "issue.comment", "kanban.view", "kanban.move", "attendance.view",
                      "attendance.check_in", "payment.view", "payment.create", "chat.view", "chat.send"}});
        r.push_back({"Viewer", 20,
                     {"org.view", "member.view", "project.view", "issue.view", "kanban.view", "attendance.view",
                      "chat.view"}});
        return r;
    }();
    return roles;
}

}  // namespace vs::api
