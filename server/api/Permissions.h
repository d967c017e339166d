#pragma once

#include <string>
#include <vector>

namespace vs::api {

struct PermissionInfo {
    const char *key;
    const char *description;
};

struct DefaultRole {
    const char *name;
    int priority;
    std::vector<std::string> permissions;
};

// The catalogue, in display order; keys are category.action.
const std::vector<PermissionInfo> &permissionCatalogue();
bool isKnownPermission(const std::string &key);
// The roles every new organization starts with, highest first.
const std::vector<DefaultRole> &defaultRoles();

}  // namespace vs::api
