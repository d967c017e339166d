#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "core/AuthService.h"
#include "core/Http.h"
#include "models/Organization.h"

// Organizations and their members. Builds its own headers (the organization is given per call),
// checks each status itself and has its own failure texts; a 401 is an ordinary failure here.
class OrganizationService
{
public:
    explicit OrganizationService(QString baseUrl);
    OrganizationService(QString baseUrl, AuthService authService);

    AuthService authService;
    QString baseUrl;

    QCoro::Task<QList<Organization>> getOrganizations() const;
    QCoro::Task<Organization> createOrganization(QString name) const;
    QCoro::Task<Organization> updateOrganization(QString orgId, QString name) const;
    QCoro::Task<Organization> uploadOrgAvatar(QString orgId, QString filePath) const;
    QCoro::Task<QList<OrganizationMember>> getMembers(QString orgId) const;
    QCoro::Task<Json> inviteMember(QString orgId, QString email, QString role) const;
    QCoro::Task<void> removeMember(QString orgId, QString memberId) const;

    QCoro::Task<HttpHeaders> _getHeaders(std::optional<QString> orgId = std::nullopt) const;
};
