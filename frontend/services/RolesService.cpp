/*
 * Wraps ApiService's get/post/patch/del calls for the roles endpoints and converts each JSON
 * answer into model values. List results go through readList, which builds one item per element
 * with T::fromJson. Role ids are passed through pathSegment before they are put into a path.
 */
#include "services/RolesService.h"

#include "core/JsonRead.h"

namespace {
template<typename T>
QList<T> readList(const Json &result, const char *what)
{
    // A result that is not an array is passed to json_read::typeError, with `what` naming the
    // expected data.
    if (!result.is_array())
        json_read::typeError(what, "a list", result);
    QList<T> out;
    for (const Json &e : result)
        out.append(T::fromJson(e));
    return out;
}
} // namespace

QCoro::Task<QList<Role>> RolesService::getRoles() const
{
    const Json result = co_await get(QStringLiteral("/roles/"));
    co_return readList<Role>(result, "roles");
}

QCoro::Task<QList<RolePermission>> RolesService::getAllPermissions() const
{
    const Json result = co_await get(QStringLiteral("/roles/permissions/"));
    co_return readList<RolePermission>(result, "permissions");
}

QCoro::Task<Role> RolesService::createRole(QString name) const
{
    // A new role is created with an empty permission list; updateRolePermissions fills it in
    // later.
    Json body = {{"name", toStd(name)}, {"permissions", Json::array()}};
    const std::optional<Json> result = co_await post(QStringLiteral("/roles/"), std::move(body));
    // post may give no answer, and then Role::fromJson receives a null Json.
    co_return Role::fromJson(result.value_or(Json()));
}

QCoro::Task<Role> RolesService::updateRolePermissions(QString roleId, QStringList permissionKeys) const
{
    Json keys = Json::array();
    for (const QString &k : permissionKeys)
        keys.push_back(toStd(k));
    const QString path = QStringLiteral("/roles/%1/").arg(pathSegment(roleId));
    Json body = {{"permissions", std::move(keys)}};
    const Json result = co_await patch(path, std::move(body));
    co_return Role::fromJson(result);
}

QCoro::Task<void> RolesService::deleteRole(QString roleId) const
{
    const QString path = QStringLiteral("/roles/%1/").arg(pathSegment(roleId));
    co_await del(path);
}
