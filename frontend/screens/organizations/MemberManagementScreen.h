#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "core/LoadState.h"
#include "models/Organization.h"
#include "services/OrganizationService.h"

class AdaptiveActionButton;
class ContentSlot;
class MemberListModel;
class MemberListView;

// The Members section: the workspace's members in server order, an invitation by address with a
// role, and removal. The list is one model and view, so a thousand members cost no more widgets
// than ten.
class MemberManagementScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr auto kEmailPattern = "^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$";

    explicit MemberManagementScreen(Organization organization, QWidget *parent = nullptr);

    // Another workspace: the list loads for it (the same one again changes nothing).
    void setOrganization(Organization organization);
    const Organization &organization() const { return m_organization; }

    QCoro::Task<void> _fetchMembers();
    QCoro::Task<void> _removeMember(OrganizationMember member);
    QCoro::Task<void> _showInviteDialog();

    // The roles the signed-in user may offer in an invitation: never "Owner"; and, when the user's own
    // membership is known and they are not the workspace's owner, only roles ranked at or below their
    // own. `myUserId` empty: not known, every role but "Owner".
    static QList<Role> grantableRoles(const QList<Role> &roles, const QList<OrganizationMember> &members,
                                      const Organization &organization, const QString &myUserId);
    static bool isValidEmail(const QString &email);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<OrganizationMember> &members() const { return m_members; }
    MemberListView *listView() const { return m_view; }
    AdaptiveActionButton *inviteButton() const { return m_invite; }

private:
    void rebuild();
    void openMenu(int row, const QPoint &globalPos);

    Organization m_organization;
    OrganizationService m_service;
    QList<OrganizationMember> m_members;
    LoadState m_load;

    AdaptiveActionButton *m_invite;
    ContentSlot *m_body;
    MemberListModel *m_model;
    MemberListView *m_view = nullptr;
};
