#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/Json.h"

// A workspace.
struct Organization
{
    QString id;
    QString name;
    QString slug;
    QString owner;   // the owner's user id; tells the invite dialog who may grant every role
    QString createdAt;

    static Organization fromJson(const Json &json);
    bool operator==(const Organization &) const = default;
};

// A membership of a user in an organization, or a pending invitation.
struct OrganizationMember
{
    QString id;
    QString userId;   // "user"; empty for a pending invitation
    QString userEmail;
    QString userName;
    std::optional<QString> roleId;   // "role"
    std::optional<QString> roleName;
    QString status = QStringLiteral("active");

    static OrganizationMember fromJson(const Json &json);
};

// A named set of permission keys.
struct Role
{
    QString id;
    QString name;
    qint64 priority = 0;   // rank: a member grants only roles at or below their own
    QStringList permissions;

    static Role fromJson(const Json &json);
};

// One entry of the server's permission catalogue.
struct RolePermission
{
    QString key;
    QString description;

    // The part of the key before the first "."; "other" for a key without one.
    QString category() const;
    static RolePermission fromJson(const Json &json);
};
