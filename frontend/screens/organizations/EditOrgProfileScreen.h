#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

#include "models/Organization.h"
#include "screens/profile/AvatarEditor.h"
#include "services/OrganizationService.h"

class AdaptiveActionButton;
class AdaptiveAppBar;
class AdaptiveTextField;

// "Edit Workspace": renames the current organization and uploads an avatar picture for it. Every
// successful change runs `onOrganizationUpdated`, with which the shell reloads its organizations.
// The record carries no picture address, so the page shows the workspace's initial.
class EditOrgProfileScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 600;

    EditOrgProfileScreen(Organization organization, std::function<void()> onOrganizationUpdated,
                         QWidget *parent = nullptr);

    // A reloaded record: the slug follows it; the typed name stays.
    void setOrganization(Organization organization);
    const Organization &organization() const { return m_organization; }

    QCoro::Task<void> _save();
    QCoro::Task<void> _pickAvatar();

    bool isSaving() const { return m_saving; }
    bool isUploading() const { return m_uploading; }

    AdaptiveAppBar *appBar() const { return m_appBar; }
    AdaptiveActionButton *saveButton() const { return m_saveButton; }
    AvatarSquare *avatar() const { return m_avatarEditor->avatar(); }
    QPushButton *uploadButton() const { return m_avatarEditor->uploadButton(); }
    AdaptiveTextField *nameField() const { return m_nameController; }
    AdaptiveTextField *slugField() const { return m_slugField; }

Q_SIGNALS:
    // The bar's back button was pressed; the shell decides where back leads.
    void closeRequested();

private:
    void rebuild();

    Organization m_organization;
    std::function<void()> m_onOrganizationUpdated;
    OrganizationService m_service;
    bool m_saving = false;
    bool m_uploading = false;

    AdaptiveAppBar *m_appBar;
    AdaptiveActionButton *m_saveButton;
    AvatarEditor *m_avatarEditor;
    AdaptiveTextField *m_nameController;
    AdaptiveTextField *m_slugField;
};
