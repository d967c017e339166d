/*
 * Edits the current organization's name and uploads its avatar. The constructor builds the app bar
 * with Save, the avatar editor, an editable name field and a disabled slug field. rebuild() is the
 * one place that copies m_saving, m_uploading, the slug and the typed name's initial into the
 * widgets. _save and _pickAvatar each set their busy flag, call rebuild, await the service, and
 * then report either a snackbar error or reportChange with the update callback. After every await
 * they check a QPointer guard before touching the widget again.
 */
#include "screens/organizations/EditOrgProfileScreen.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/AppConfig.h"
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

EditOrgProfileScreen::EditOrgProfileScreen(Organization organization, std::function<void()> onOrganizationUpdated,
                                           QWidget *parent)
    : QWidget(parent), m_organization(std::move(organization)),
      m_onOrganizationUpdated(std::move(onOrganizationUpdated)), m_service(apiBaseUrl())
{
    setObjectName(QStringLiteral("EditOrgProfileScreen"));

    // The save coroutine is started and left running; detach gets the log prefix for its failures.
    m_saveButton = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Save"), [this] {
        detach(_save(), QStringLiteral("Workspace save error: "));
    });
    m_saveButton->setPrimary(true);
    m_appBar = buildAdaptiveAppBar(this, QStringLiteral("Edit Workspace"), {m_saveButton});
    connect(m_appBar->backButton(), &QToolButton::clicked, this, &EditOrgProfileScreen::closeRequested);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_avatarEditor = new AvatarEditor(false);
    connect(m_avatarEditor, &AvatarEditor::uploadClicked, this,
            [this] { detach(_pickAvatar(), QStringLiteral("Workspace avatar upload error: ")); });
    column->addWidget(m_avatarEditor);

    auto *nameLabel = fieldLabel(QStringLiteral("Workspace Name"));
    column->addWidget(nameLabel);
    column->addSpacing(8);
    AdaptiveTextField::Options nameOptions;
    nameOptions.placeholder = QStringLiteral("Workspace name");
    m_nameController = new AdaptiveTextField(nameOptions);
    m_nameController->setAccessibleName(QStringLiteral("Workspace Name"));
    // The name field is filled only here; setOrganization leaves what the user typed.
    m_nameController->setText(m_organization.name);
    nameLabel->setBuddy(m_nameController);
    column->addWidget(m_nameController);
    column->addSpacing(20);

    auto *slugLabel = fieldLabel(QStringLiteral("Slug"));
    column->addWidget(slugLabel);
    column->addSpacing(8);
    AdaptiveTextField::Options slugOptions;
    slugOptions.placeholder = QStringLiteral("Slug");
    // The slug is shown but cannot be edited; rebuild() refreshes it from the record.
    slugOptions.enabled = false;
    m_slugField = new AdaptiveTextField(slugOptions);
    m_slugField->setAccessibleName(QStringLiteral("Slug"));
    slugLabel->setBuddy(m_slugField);
    column->addWidget(m_slugField);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_appBar);
    layout->addWidget(centredScrollColumn(content, kMaxWidth), 1);

    // Runs last, because rebuild() touches every widget created above.
    rebuild();
}

void EditOrgProfileScreen::setOrganization(Organization organization)
{
    m_organization = std::move(organization);
    rebuild();
}

void EditOrgProfileScreen::rebuild()
{
    // The initial follows the typed name only when the page is redrawn, not on every keystroke.
    const QString initial = profile_fields::firstCharacterUpper(m_nameController->text().trimmed());
    AvatarSquare *avatar = m_avatarEditor->avatar();
    // Falls back to "?" when the trimmed name is empty.
    avatar->setInitial(initial.isEmpty() ? QStringLiteral("?") : initial);
    avatar->setBusy(m_uploading);
    m_avatarEditor->setUploading(m_uploading);
    m_saveButton->setLoading(m_saving);
    // Only the name field and the Save button are locked while saving; uploading locks the avatar
    // editor instead.
    m_nameController->setEnabled(!m_saving);
    m_slugField->setText(m_organization.slug);
}

QCoro::Task<void> EditOrgProfileScreen::_save()
{
    QPointer<EditOrgProfileScreen> guard(this);
    const QString name = m_nameController->text().trimmed();
    // An empty trimmed name ends the save silently: no request and no message.
    if (name.isEmpty())
        co_return;
    m_saving = true;
    rebuild();

    // Sent also when the name is unchanged: this page asks no question and compares nothing.
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    std::optional<QString> failure;
    try {
        co_await service.updateOrganization(orgId, name);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // The screen may have been destroyed while the request was pending.
    if (!guard)
        co_return;
    if (failure)
        showSnackBar(this, QStringLiteral("Error: ") + *failure);
    else
        reportChange(this, m_onOrganizationUpdated, QStringLiteral("Workspace updated"));
    if (!guard)
        co_return;
    m_saving = false;
    // The flag is cleared after the report, so a second save cannot start while the report runs.
    rebuild();
}

QCoro::Task<void> EditOrgProfileScreen::_pickAvatar()
{
    QPointer<EditOrgProfileScreen> guard(this);
    const QString title = QStringLiteral("Choose a workspace picture");
    const std::optional<QString> picked = co_await AvatarEditor::pickPicture(this, title);
    // Ends on a cancelled picker as well as on a destroyed screen, without setting m_uploading.
    if (!guard || !picked)
        co_return;
    const QString path = *picked;
    m_uploading = true;
    rebuild();

    // The same copy-before-await rule as _save.
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    std::optional<QString> failure;
    try {
        co_await service.uploadOrgAvatar(orgId, path);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure)
        showSnackBar(this, QStringLiteral("Upload failed: ") + *failure);
    else
        reportChange(this, m_onOrganizationUpdated, QStringLiteral("Avatar updated"));
    if (!guard)
        co_return;
    m_uploading = false;
    // Re-enables the avatar editor through rebuild().
    rebuild();
}
