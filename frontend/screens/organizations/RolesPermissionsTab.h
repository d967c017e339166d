#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "core/LoadState.h"
#include "models/Organization.h"
#include "services/RolesService.h"

class AdaptiveActionButton;
class ContentSlot;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ToggleSwitch;

// The "Roles & Permissions" tab of the workspace settings: the workspace's roles at the left, the
// permission catalogue of the chosen role at the right, grouped by category, each switched on or
// off and saved for the role. "Owner" is shown but locked; "Admin" cannot be deleted. The server
// decides what the user may change.
class RolesPermissionsTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRolesWidth = 200;

    explicit RolesPermissionsTab(QString organizationId, QWidget *parent = nullptr);

    // Another workspace: the service follows it and the tab loads again (the choice of role stays).
    void setOrganizationId(QString organizationId);

    QCoro::Task<void> _load();
    QCoro::Task<void> _selectRole(Role role);
    void _togglePermission(const QString &key);
    QCoro::Task<void> _savePermissions();
    QCoro::Task<void> _deleteRole();
    QCoro::Task<void> _showCreateRoleDialog();
    void _reset();

    std::optional<Role> _selectedRole() const;
    bool _isOwnerRole() const;
    static bool _setEquals(const QStringList &a, const QStringList &b);
    static QString _roleIcon(const QString &roleName);
    static QString _categoryLabel(const QString &category);
    static QString _categoryIcon(const QString &category);

    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<Role> &roles() const { return m_roles; }
    const QList<RolePermission> &catalogue() const { return m_catalogue; }
    std::optional<QString> selectedRoleId() const { return m_selectedId; }
    const QStringList &editedPermissions() const { return m_edited; }
    bool hasChanges() const { return m_hasChanges; }
    bool isSaving() const { return m_saving; }
    // The switch of a catalogue key in the permission panel, or nullptr.
    ToggleSwitch *permissionSwitch(const QString &key) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildRoleColumn();
    QWidget *buildPermissionsPanel(const Role &role);
    void refreshPanelState();
    void select(const Role &role);

    QString m_organizationId;
    RolesService _rolesService;
    QList<Role> m_roles;
    QList<RolePermission> m_catalogue;
    LoadState m_load;
    std::optional<QString> m_selectedId;
    QStringList m_edited;
    bool m_saving = false;
    bool m_hasChanges = false;

    ContentSlot *m_body;
    QPointer<QWidget> m_resetButton;
    QPointer<AdaptiveActionButton> m_saveButton;
    QList<QPair<QString, ToggleSwitch *>> m_switches;
    QList<QPair<QString, QLabel *>> m_keyLabels;
};
