#pragma once

#include <QCoroTask>
#include <QWidget>
#include <functional>

#include "core/AuthService.h"

class AdaptiveActionButton;
class AvatarSquare;
class QLabel;

// The "Profile" section: the signed-in user's name, address and joining date, with "Edit Profile"
// and "Log out" (after a confirmation). It only shows the record the shell hands it.
class DesktopProfileView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 600;
    static constexpr int kAvatarSide = 64;

    DesktopProfileView(Profile profile, std::function<void()> onSignOut, std::function<void()> onEditProfile,
                       QWidget *parent = nullptr);

    // Shows a reloaded record.
    void setProfile(Profile profile);
    const Profile &profile() const { return m_profile; }

    // Asks "Are you sure you want to log out?" and signs out when confirmed.
    QCoro::Task<void> _confirmSignOut();

    AvatarSquare *avatar() const { return m_avatar; }
    QLabel *displayNameLabel() const { return m_displayName; }
    QLabel *emailLabel() const { return m_email; }
    QLabel *nameValue() const { return m_nameValue; }
    QLabel *emailValue() const { return m_emailValue; }
    QLabel *joinedValue() const { return m_joinedValue; }
    AdaptiveActionButton *editButton() const { return m_edit; }
    AdaptiveActionButton *logoutButton() const { return m_logout; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *infoRow(const QString &iconName, const QString &label, QLabel **value);
    void rebuild();
    void applyTheme();

    Profile m_profile;
    std::function<void()> m_onSignOut;
    std::function<void()> m_onEditProfile;
    AvatarSquare *m_avatar;
    QLabel *m_displayName;
    QLabel *m_email;
    QLabel *m_nameValue = nullptr;
    QLabel *m_emailValue = nullptr;
    QLabel *m_joinedValue = nullptr;
    QList<QPair<QLabel *, QString>> m_icons;
    AdaptiveActionButton *m_edit;
    AdaptiveActionButton *m_logout;
};
