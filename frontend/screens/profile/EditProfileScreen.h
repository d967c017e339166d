#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/AuthService.h"
#include "screens/profile/AvatarEditor.h"

class AdaptiveActionButton;
class AdaptiveAppBar;
class AdaptiveTextField;

// Changes the signed-in user's display name and uploads or removes their avatar picture. Every
// successful change runs `onProfileUpdated`, with which the shell reloads the profile.
class EditProfileScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 600;

    EditProfileScreen(Profile profile, std::function<void()> onProfileUpdated, QWidget *parent = nullptr);

    // A reloaded record: the e-mail address follows it; the typed name and the avatar address stay.
    void setProfile(Profile profile);
    const Profile &profile() const { return m_profile; }

    QCoro::Task<void> _save();
    QCoro::Task<void> _pickAvatar();
    QCoro::Task<void> _removeAvatar();

    std::optional<QString> avatarUrl() const { return m_avatarUrl; }
    bool isSaving() const { return m_saving; }
    bool isUploading() const { return m_uploading; }

    AdaptiveAppBar *appBar() const { return m_appBar; }
    AdaptiveActionButton *saveButton() const { return m_saveButton; }
    QWidget *avatarBlock() const { return m_avatarEditor; }
    AvatarSquare *avatar() const { return m_avatarEditor->avatar(); }
    QPushButton *uploadButton() const { return m_avatarEditor->uploadButton(); }
    QPushButton *removeButton() const { return m_avatarEditor->removeButton(); }
    AdaptiveTextField *nameField() const { return m_nameController; }
    AdaptiveTextField *emailField() const { return m_emailField; }

Q_SIGNALS:
    // The bar's back button was pressed. Inside the shell this screen is not a page of its own, so
    // the shell decides where back leads.
    void closeRequested();

private:
    void rebuild();

    Profile m_profile;
    std::function<void()> m_onProfileUpdated;
    AuthService m_authService;
    std::optional<QString> m_avatarUrl;
    bool m_saving = false;
    bool m_uploading = false;

    AdaptiveAppBar *m_appBar;
    AdaptiveActionButton *m_saveButton;
    AvatarEditor *m_avatarEditor;
    AdaptiveTextField *m_nameController;
    AdaptiveTextField *m_emailField;
};
