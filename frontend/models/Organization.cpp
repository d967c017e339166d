/*
 * Parses organizations, memberships, roles and permission-catalogue entries from JSON. The
 * unqualified string, optString, integer and checkString calls are json_read's helpers.
 */
#include "models/Organization.h"

#include "core/JsonRead.h"

using namespace json_read;

Organization Organization::fromJson(const Json &json)
{
    requireObject(json, "organization");
    Organization o;
    o.id = string(json, "id");
    o.name = string(json, "name");
    o.slug = string(json, "slug");
    o.owner = string(json, "owner");
    o.createdAt = string(json, "created_at");
    return o;
}

OrganizationMember OrganizationMember::fromJson(const Json &json)
{
    requireObject(json, "member");
    OrganizationMember m;
    m.id = string(json, "id");
    m.userId = string(json, "user");
    m.userEmail = string(json, "user_email");
    m.userName = string(json, "user_name");
    m.roleId = optString(json, "role");
    m.roleName = optString(json, "role_name");
    // Passes "active" as the fallback value for "status".
    m.status = string(json, "status", QStringLiteral("active"));
    checkString(json, "joined_at");
    return m;
}

Role Role::fromJson(const Json &json)
{
    requireObject(json, "role");
    Role r;
    r.id = string(json, "id");
    r.name = string(json, "name");
    r.priority = integer(json, "priority");
    r.permissions = stringList(json, "permissions");
    checkString(json, "created_at");
    return r;
}

QString RolePermission::category() const
{
    const qsizetype dot = key.indexOf(QLatin1Char('.'));
    // Examples: "issue.create" gives "issue" and "admin" gives "other". ".x" gives an empty
    // category, because the dot is at index 0.
    return dot < 0 ? QStringLiteral("other") : key.left(dot);
}

RolePermission RolePermission::fromJson(const Json &json)
{
    requireObject(json, "permission");
    RolePermission p;
    // The first key present wins.
    p.key = optString(json, "permission_key").value_or(string(json, "key"));
    p.description = optString(json, "permission_description").value_or(string(json, "description"));
    return p;
}
