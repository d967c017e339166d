/*
 * Declares const coroutine calls for the organization's roles and permission catalogue. Each
 * returns a QCoro task the caller awaits; construction and transport come from ApiService.
 */
#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include "core/ApiService.h"
#include "models/Organization.h"

// Roles of the current organization and the server's permission catalogue.
class RolesService : public ApiService
{
public:
    using ApiService::ApiService;

    QCoro::Task<QList<Role>> getRoles() const;
    QCoro::Task<QList<RolePermission>> getAllPermissions() const;
    QCoro::Task<Role> createRole(QString name) const;
    QCoro::Task<Role> updateRolePermissions(QString roleId, QStringList permissionKeys) const;
    QCoro::Task<void> deleteRole(QString roleId) const;
};
