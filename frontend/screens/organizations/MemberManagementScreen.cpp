/*
 * Shows a workspace's members and lets the user invite and remove them. Each network call runs as
 * a detached coroutine holding copies of the service and ids; after awaiting, it checks a QPointer
 * guard and, for list loads, a LoadState ticket, so a reply is dropped once the screen is gone or
 * a newer load has started. rebuild turns the load state and m_members into the body: whatever
 * ContentSlot::showState shows for it, a "No members found." label, or a new MemberListView over
 * the shared model. Invites use a FormDialog whose role choices come from grantableRoles once the
 * roles and the user's profile arrive.
 */
#include "screens/organizations/MemberManagementScreen.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <memory>

#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/organizations/MemberList.h"
#include "screens/profile/ProfileLayout.h"
#include "services/RolesService.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptivePageHeader.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ContentSlot.h"
#include "widgets/FormDialog.h"
#include "widgets/SnackBar.h"

namespace {
const QString kLoadContext = QStringLiteral("Load members error: ");
const QString kOwner = QStringLiteral("Owner");
} // namespace

MemberManagementScreen::MemberManagementScreen(Organization organization, QWidget *parent)
    : QWidget(parent), m_organization(std::move(organization)), m_service(apiBaseUrl())
{
    setObjectName(QStringLiteral("MemberManagementScreen"));
    // The model belongs to the screen and is shared by every list view that rebuild creates.
    m_model = new MemberListModel(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(20);
    m_invite = new AdaptiveActionButton(QStringLiteral("person_add"), QStringLiteral("Invite"),
                                        [this] { detach(_showInviteDialog(), QStringLiteral("Invite member: ")); });
    m_invite->setPrimary(true);
    outer->addWidget(new AdaptivePageHeader(QStringLiteral("Members"), QString(), {m_invite}));
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    // The body is built before the first fetch, which then rebuilds it again once the load has
    // begun.
    rebuild();
    detach(_fetchMembers(), kLoadContext);
}

void MemberManagementScreen::setOrganization(Organization organization)
{
    // Ids are compared before the move; the same workspace keeps its current list and only takes
    // the new organization data.
    const bool other = organization.id != m_organization.id;
    m_organization = std::move(organization);
    if (other)
        detach(_fetchMembers(), kLoadContext);
}

bool MemberManagementScreen::isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QString::fromLatin1(kEmailPattern));
    return pattern.match(email).hasMatch();
}

QList<Role> MemberManagementScreen::grantableRoles(const QList<Role> &roles, const QList<OrganizationMember> &members,
                                                   const Organization &organization, const QString &myUserId)
{
    std::optional<qint64> myRank;
    // An empty user id never counts as the owner, even when the organization's owner field is also
    // empty.
    const bool isOwner = !myUserId.isEmpty() && organization.owner == myUserId;
    if (!myUserId.isEmpty() && !isOwner) {
        for (const OrganizationMember &m : members) {
            if (m.userId != myUserId)
                continue;
            // A membership's role is found by id when it has one, otherwise by name; when several
            // roles match, the last one's priority is kept.
            for (const Role &r : roles)
                if ((m.roleId && r.id == *m.roleId) || (!m.roleId && m.roleName && r.name == *m.roleName))
                    myRank = r.priority;
        }
    }
    QList<Role> out;
    for (const Role &r : roles) {
        if (r.name == kOwner)
            continue;
        // A larger priority number ranks higher: with myRank 50, a role at 80 is skipped while 50
        // and 10 are kept. Owners, unknown users and users missing from the member list leave
        // myRank empty and are offered every role but "Owner".
        if (myRank && r.priority > *myRank)
            continue;   // a member grants only roles ranked at or below their own
        out << r;
    }
    return out;
}

QCoro::Task<void> MemberManagementScreen::_fetchMembers()
{
    QPointer<MemberManagementScreen> guard(this);
    // Starting a load issues a ticket; a reply whose ticket is no longer current is ignored
    // because a newer load has replaced it.
    const int ticket = m_load.begin();
    rebuild();
    // The service and id are copied before the await, so the request uses the values it started
    // with.
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    auto outcome = co_await attempt(service.getMembers(orgId));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // On failure m_members keeps the previous list and the error is recorded for rebuild to show.
    if (outcome)
        m_members = *outcome;
    m_load.finish(ticket, outcome.error);
    rebuild();
}

QCoro::Task<void> MemberManagementScreen::_removeMember(OrganizationMember member)
{
    QPointer<MemberManagementScreen> guard(this);
    // Members without a name are named by their address in the question.
    const QString name = member.userName.isEmpty() ? member.userEmail : member.userName;
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(
        this, QStringLiteral("Remove Member"),
        QStringLiteral("Are you sure you want to remove %1 from the workspace?").arg(name), QStringLiteral("Remove"));
    if (!guard || !confirmed)
        co_return;
    // Removal takes a load ticket too, so the body shows the busy state and a newer load
    // supersedes this reply.
    const int ticket = m_load.begin();
    rebuild();
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    auto outcome = co_await attempt(service.removeMember(orgId, member.id));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // A failed removal shows its error without refetching; a successful one reloads the list from
    // the server, which issues a fresh ticket.
    if (!outcome) {
        m_load.finish(ticket, outcome.error);
        rebuild();
        co_return;
    }
    co_await _fetchMembers();
}

void MemberManagementScreen::openMenu(int row, const QPoint &globalPos)
{
    // The row comes from the view and the model is replaced on every rebuild, so rows outside the
    // list are ignored.
    if (row < 0 || row >= m_model->members().size())
        return;
    // Copied, so the action removes this member even if the model changes before the click.
    const OrganizationMember member = m_model->member(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MemberMenu"));
    menu->setAccessibleName(QStringLiteral("Actions for ") + MemberListModel::displayName(member));
    // The menu deletes itself when closed, so each request builds a new one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu::item { color: #F44336; }"));
    QAction *remove = menu->addAction(QStringLiteral("Remove from Workspace"));
    connect(remove, &QAction::triggered, this,
            [this, member] { detach(_removeMember(member), QStringLiteral("Remove member: ")); });
    menu->popup(globalPos);
}

void MemberManagementScreen::rebuild()
{
    // Cleared first so listView() is null whenever the body is not showing a list.
    m_view = nullptr;
    if (m_body->showState(m_load, QStringLiteral("Error: ") + m_load.error().value_or(QString()),
                          [this] { detach(_fetchMembers(), kLoadContext); }))
        return;
    // The model is filled only when the list or the empty label is about to be shown.
    m_model->setMembers(m_members);
    if (m_members.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No members found."));
        none->setObjectName(QStringLiteral("NoMembers"));
        none->setAlignment(Qt::AlignCenter);
        none->setProperty("textStyle", QStringLiteral("bodyMedium"));
        m_body->setContent(none);
        return;
    }
    // A new view each time, connected to openMenu so its menu requests reach this screen.
    m_view = new MemberListView(m_model);
    connect(m_view, &MemberListView::menuRequested, this, &MemberManagementScreen::openMenu);
    m_body->setContent(m_view);
}

QCoro::Task<void> MemberManagementScreen::_showInviteDialog()
{
    QPointer<MemberManagementScreen> guard(this);
    // The QPointer tells whether the dialog still exists after it closes; d is used to build it.
    QPointer<FormDialog> dialog = new FormDialog(this, QStringLiteral("InviteMemberDialog"), QStringLiteral("Invite Member"),
                                                 QStringLiteral("Send Invite"));
    FormDialog *d = dialog;
    auto *emailLabel = profile_layout::fieldLabel(QStringLiteral("Email Address"));
    auto *email = new QLineEdit;
    email->setAccessibleName(QStringLiteral("Email Address"));
    email->setPlaceholderText(QStringLiteral("colleague@company.com"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    email->setMaxLength(254);
    emailLabel->setBuddy(email);
    d->body()->addWidget(emailLabel);
    d->body()->addWidget(email);
    auto *rolesSpinner = new AdaptiveProgressIndicator(8);
    rolesSpinner->setAccessibleName(QStringLiteral("Loading roles"));
    d->body()->addWidget(rolesSpinner, 0, Qt::AlignLeft);
    auto *roleLabel = profile_layout::fieldLabel(QStringLiteral("Role"));
    auto *role = new QComboBox;
    role->setAccessibleName(QStringLiteral("Role"));
    roleLabel->setBuddy(role);
    roleLabel->hide();
    role->hide();
    d->body()->addWidget(roleLabel);
    d->body()->addWidget(role);
    // Sending stays off until the roles arrive and at least one is offered.
    d->setConfirmAllowed(false);

    // Shared with the detached invite coroutine, which stores the server's message here for the
    // success snack bar after the dialog is accepted.
    auto outcomeMessage = std::make_shared<QString>();
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    QObject::connect(d, &FormDialog::confirmRequested, d, [d, email, role, service, orgId, outcomeMessage] {
        const QString address = email->text().trimmed();
        // A blank address does nothing; one failing isValidEmail shows an error snack bar and
        // keeps the dialog open.
        if (address.isEmpty())
            return;
        if (!isValidEmail(address)) {
            showSnackBar(d->parentWidget() ? d->parentWidget() : d, QStringLiteral("Please enter a valid email address"),
                         SnackTone::error);
            return;
        }
        const QString roleName = role->currentText();
        d->setBusy(true);
        // Runs detached so the dialog stays open and busy. On success it takes the reply's
        // "message" string when there is one, otherwise a default text, and accepts the dialog; on
        // failure it clears busy and shows the error, leaving the dialog open to try again.
        detach([](OrganizationService s, QString org, QString mail, QString chosenRole, QPointer<FormDialog> dlg,
                  std::shared_ptr<QString> message) -> QCoro::Task<void> {
            auto outcome = co_await attempt(s.inviteMember(org, mail, chosenRole));
            if (!dlg)
                co_return;
            if (outcome) {
                const Json *text = outcome->is_object() && outcome->contains("message") ? &(*outcome)["message"] : nullptr;
                *message = text && text->is_string() ? QString::fromStdString(text->get<std::string>())
                                                     : QStringLiteral("Member invited successfully");
                dlg->accept();
                co_return;
            }
            dlg->setBusy(false);
            showSnackBar(dlg->parentWidget() ? dlg->parentWidget() : dlg.data(), QStringLiteral("Error: ") + outcome.error,
                         SnackTone::error);
        }(service, orgId, address, roleName, QPointer<FormDialog>(d), outcomeMessage),
               QStringLiteral("Invite member: "));
    });

    // The roles the user may grant, found while the dialog is open.
    const RolesService roles(apiBaseUrl(), AuthService(apiBaseUrl()), orgId);
    const AuthService auth(apiBaseUrl());
    const QList<OrganizationMember> members = m_members;
    const Organization organization = m_organization;
    detach([](RolesService rs, AuthService as, QList<OrganizationMember> ms, Organization org, QPointer<FormDialog> dlg,
              QPointer<QComboBox> combo, QPointer<QWidget> spinner, QPointer<QWidget> label) -> QCoro::Task<void> {
        // The profile is asked for only after the roles load; its id may be a string or an
        // integer, and anything else leaves myId empty, which grantableRoles treats as unknown.
        auto list = co_await attempt(rs.getRoles());
        QString myId;
        if (list) {
            auto profile = co_await attempt(as.getProfileSafe());
            if (profile && *profile && (*profile)->is_object() && (*profile)->contains("id")) {
                const Json &id = (**profile)["id"];
                myId = id.is_string() ? QString::fromStdString(id.get<std::string>())
                       : id.is_number_integer() ? QString::number(id.get<qint64>())
                                                : QString();
            }
        }
        // The user may have closed the dialog while the requests were running.
        if (!dlg || !combo)
            co_return;
        // A failed roles load offers nothing, so the combo stays empty and sending stays off.
        const QList<Role> offered = list ? grantableRoles(*list, ms, org, myId) : QList<Role>();
        for (const Role &r : offered)
            combo->addItem(r.name);
        if (spinner)
            spinner->hide();
        combo->show();
        if (label)
            label->show();
        dlg->setConfirmAllowed(combo->count() > 0);
    }(roles, auth, members, organization, QPointer<FormDialog>(d), QPointer<QComboBox>(role),
                                        QPointer<QWidget>(rolesSpinner), QPointer<QWidget>(roleLabel)),
           QStringLiteral("Invite roles: "));

    email->setFocus();
    // The dialog may be deleted while this awaits, hence the QPointer check before releasing it.
    const int result = co_await openDialog(d);
    if (dialog)
        dialog->deleteLater();   // releases the field with it
    if (!guard || result != QDialog::Accepted)
        co_return;
    // Only after an accepted dialog: the message from the invite is shown and the list reloads.
    showSnackBar(this, *outcomeMessage, SnackTone::success);
    co_await _fetchMembers();
}
