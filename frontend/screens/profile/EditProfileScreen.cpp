/*
 * Lets the user rename themselves and upload or remove their avatar, with a Save action in the app
 * bar. Each action is a coroutine that sets m_saving or m_uploading and calls rebuild to lock the
 * controls. It then awaits the auth service and checks a QPointer guard before touching members
 * again. rebuild maps the profile, the typed name, the avatar address and these flags onto the
 * widgets, and it also runs on every AppSettings change.
 */
#include "screens/profile/EditProfileScreen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/profile/AvatarSquare.h"
#include "screens/profile/ProfileFields.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/SnackBar.h"

using namespace profile_layout;

// m_avatarUrl is initialised from m_profile, which works only because m_profile is declared, and
// so constructed, before it.
EditProfileScreen::EditProfileScreen(Profile profile, std::function<void()> onProfileUpdated, QWidget *parent)
    : QWidget(parent), m_profile(std::move(profile)), m_onProfileUpdated(std::move(onProfileUpdated)),
      m_authService(apiBaseUrl()), m_avatarUrl(profile_fields::avatarUrl(m_profile))
{
    setObjectName(QStringLiteral("EditProfileScreen"));

    m_saveButton = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Save"), [this] {
        detach(_save(), QStringLiteral("Profile save error: "));
    });
    m_saveButton->setPrimary(true);
    m_appBar = buildAdaptiveAppBar(this, QStringLiteral("Edit Profile"), {m_saveButton});
    connect(m_appBar->backButton(), &QToolButton::clicked, this, &EditProfileScreen::closeRequested);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Built with a Remove button, so removeButton() is never null when rebuild uses it.
    m_avatarEditor = new AvatarEditor(true);
    connect(m_avatarEditor, &AvatarEditor::uploadClicked, this,
            [this] { detach(_pickAvatar(), QStringLiteral("Avatar upload error: ")); });
    connect(m_avatarEditor, &AvatarEditor::removeClicked, this,
            [this] { detach(_removeAvatar(), QStringLiteral("Avatar removal error: ")); });
    column->addWidget(m_avatarEditor);

    auto *nameLabel = fieldLabel(QStringLiteral("Name"));
    column->addWidget(nameLabel);
    column->addSpacing(8);
    AdaptiveTextField::Options nameOptions;
    nameOptions.placeholder = QStringLiteral("Your display name");
    m_nameController = new AdaptiveTextField(nameOptions);
    m_nameController->setAccessibleName(QStringLiteral("Name"));
    m_nameController->setText(profile_fields::text(m_profile, "name"));
    nameLabel->setBuddy(m_nameController);
    column->addWidget(m_nameController);
    column->addSpacing(20);

    auto *emailLabel = fieldLabel(QStringLiteral("Email"));
    column->addWidget(emailLabel);
    column->addSpacing(8);
    AdaptiveTextField::Options emailOptions;
    emailOptions.placeholder = QStringLiteral("Email");
    emailOptions.keyboardType = AdaptiveTextField::KeyboardType::emailAddress;
    // The e-mail field is read-only; rebuild refills it from each reloaded record.
    emailOptions.enabled = false;
    m_emailField = new AdaptiveTextField(emailOptions);
    m_emailField->setAccessibleName(QStringLiteral("Email"));
    emailLabel->setBuddy(m_emailField);
    column->addWidget(m_emailField);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(centredScrollColumn(content, kMaxWidth), 1);

    connect(&AppSettings::instance(), &AppSettings::changed, this, &EditProfileScreen::rebuild);
    rebuild();
}

void EditProfileScreen::setProfile(Profile profile)
{
    m_profile = std::move(profile);
    rebuild();
}

void EditProfileScreen::rebuild()
{
    const bool showAvatars = AppSettings::instance().showAvatars();
    m_avatarEditor->setVisible(showAvatars);
    if (showAvatars) {
        AvatarSquare *avatar = m_avatarEditor->avatar();
        // The initial is taken from the name as currently typed, together with the stored e-mail.
        avatar->setInitial(
            profile_fields::userInitial(m_nameController->text(), profile_fields::text(m_profile, "email")));
        std::optional<QUrl> url;
        if (m_avatarUrl)
            url = profile_fields::resolveImageUrl(*m_avatarUrl);
        // setImageUrl ignores an unchanged address, so rebuilding after each flag change does not
        // fetch the picture again.
        avatar->setImageUrl(url);
        avatar->setBusy(m_uploading);
    }
    m_avatarEditor->setUploading(m_uploading);
    // Remove is offered only while an avatar address is known.
    m_avatarEditor->removeButton()->setVisible(m_avatarUrl.has_value());

    m_saveButton->setLoading(m_saving);
    m_nameController->setEnabled(!m_saving);
    m_emailField->setText(profile_fields::text(m_profile, "email"));
}

QCoro::Task<void> EditProfileScreen::_save()
{
    QPointer<EditProfileScreen> guard(this);
    const QString name = m_nameController->text().trimmed();
    // A blank or all-space name is not sent, and no message is shown.
    if (name.isEmpty())
        co_return;
    m_saving = true;
    rebuild();

    // The request uses a local copy of the service, so nothing after the await touches members
    // before the guard is checked.
    const AuthService auth = m_authService;
    std::optional<QString> failure;
    try {
        co_await auth.updateProfile(name);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure)
        showSnackBar(this, QStringLiteral("Error: ") + *failure);
    else
        reportChange(this, m_onProfileUpdated, QStringLiteral("Profile updated"));
    // Checked again because showing the result or running the update callback may have replaced
    // this screen.
    if (!guard)
        co_return;
    m_saving = false;
    rebuild();
}

QCoro::Task<void> EditProfileScreen::_pickAvatar()
{
    QPointer<EditProfileScreen> guard(this);
    const QString title = QStringLiteral("Choose a picture");
    const std::optional<QString> picked = co_await AvatarEditor::pickPicture(this, title);
    // A cancelled pick, or a screen closed while the picker was open, ends here without setting
    // the upload flag.
    if (!guard || !picked)
        co_return;
    const QString path = *picked;
    m_uploading = true;
    rebuild();

    const AuthService auth = m_authService;
    Json record;
    std::optional<QString> failure;
    try {
        record = co_await auth.uploadAvatar(path);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, QStringLiteral("Upload failed: ") + *failure);
    } else if (record.is_object()) {
        const std::optional<QString> previous = m_avatarUrl;
        m_avatarUrl = profile_fields::avatarUrl(record);
        rebuild();
        // A new picture may be served under the address of the old one.
        if (m_avatarUrl && m_avatarUrl == previous && AppSettings::instance().showAvatars())
            m_avatarEditor->avatar()->reloadImage();
        // The callback is copied before the call, so it stays alive even if running it replaces
        // this screen.
        const std::function<void()> changed = m_onProfileUpdated;
        if (changed)
            changed();
    }
    if (!guard)
        co_return;
    m_uploading = false;
    rebuild();
}

QCoro::Task<void> EditProfileScreen::_removeAvatar()
{
    QPointer<EditProfileScreen> guard(this);
    // Removal starts straight from the click, with no confirmation; it uses the same busy flag as
    // upload, which disables both buttons.
    m_uploading = true;
    rebuild();

    const AuthService auth = m_authService;
    std::optional<QString> failure;
    try {
        co_await auth.removeAvatar();
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, QStringLiteral("Error: ") + *failure);
    } else {
        // Clearing the address makes rebuild show the initial and hide Remove.
        m_avatarUrl.reset();
        rebuild();
        const std::function<void()> changed = m_onProfileUpdated;
        if (changed)
            changed();
    }
    if (!guard)
        co_return;
    // The busy state ends on success and on failure alike.
    m_uploading = false;
    rebuild();
}
