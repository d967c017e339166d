#pragma once

#include <QCoroTask>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/AuthService.h"

class AdaptiveActionButton;
class AdaptiveAppBar;
class AdaptiveTextField;
class AvatarSquare;
class QPushButton;

// Changes the signed-in user's display name and uploads or removes their avatar picture. Every
// successful change runs `onProfileUpdated`, with which the shell reloads the profile.
class EditProfileScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kAvatarSide = 96;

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
    QWidget *avatarBlock() const { return m_avatarBlock; }
    AvatarSquare *avatar() const { return m_avatar; }
    QPushButton *uploadButton() const { return m_uploadButton; }
    QPushButton *removeButton() const { return m_removeButton; }
    AdaptiveTextField *nameField() const { return m_nameController; }
    AdaptiveTextField *emailField() const { return m_emailField; }

Q_SIGNALS:
    // The bar's back button was pressed. Inside the shell this screen is not a page of its own, so
    // the shell decides where back leads.
    void closeRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void applyTheme();
    // Runs the changed action, then shows `message` in the window (the action may replace this screen).
    void reportChange(const QString &message);

    Profile m_profile;
    std::function<void()> m_onProfileUpdated;
    AuthService m_authService;
    std::optional<QString> m_avatarUrl;
    bool m_saving = false;
    bool m_uploading = false;

    AdaptiveAppBar *m_appBar;
    AdaptiveActionButton *m_saveButton;
    QWidget *m_avatarBlock;
    AvatarSquare *m_avatar;
    QPushButton *m_uploadButton;
    QPushButton *m_removeButton;
    AdaptiveTextField *m_nameController;
    AdaptiveTextField *m_emailField;
};
