/*
 * The General tab of workspace settings. Its Information card holds an editable name, a read-only
 * slug and creation date, and a save button. Below it, a Danger Zone frame holds a delete button.
 * _saveSettings validates the trimmed name, asks for confirmation, sends the rename and reports
 * through reportChange. _deleteWorkspace only asks and then points to the web dashboard.
 * setOrganization refreshes the read-only facts and replaces the typed name only when a different
 * organization arrives.
 */
#include "screens/organizations/GeneralTab.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/organizations/SettingsCard.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/SnackBar.h"

namespace {
constexpr QRgb kRed = 0xFFF44336;
constexpr int kMaxWidth = 640;

// "abcTdef" gives "abc"; text without a "T" is returned whole.
QString datePart(const QString &iso)
{
    const qsizetype t = iso.indexOf(QLatin1Char('T'));
    return t < 0 ? iso : iso.left(t);
}

QLabel *readOnlyValue(const QString &text)
{
    auto *value = new QLabel(text);
    value->setTextFormat(Qt::PlainText);
    // The value can be selected and copied but not edited.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setProperty("textStyle", QStringLiteral("bodyLarge"));
    return value;
}
} // namespace

GeneralTab::GeneralTab(Organization organization, std::function<void()> onOrganizationChanged, QWidget *parent)
    : QWidget(parent)
    , m_organization(std::move(organization))
    , m_onOrganizationChanged(std::move(onOrganizationChanged))
    , m_service(apiBaseUrl())
{
    setObjectName(QStringLiteral("GeneralTab"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(20);

    QVBoxLayout *info = nullptr;
    column->addWidget(settings_card::card(QStringLiteral("Workspace Information"), QString(), &info));
    auto *nameLabel = profile_layout::fieldLabel(QStringLiteral("Workspace Name"));
    info->addWidget(nameLabel);
    m_name = new QLineEdit(m_organization.name);
    m_name->setAccessibleName(QStringLiteral("Workspace Name"));
    // QLineEdit refuses input beyond 100 characters, so a longer name never reaches the save.
    m_name->setMaxLength(100);
    nameLabel->setBuddy(m_name);
    info->addWidget(m_name);
    // Hidden until showNameError gets non-empty text.
    m_nameError = new QLabel;
    m_nameError->setObjectName(QStringLiteral("FieldError"));
    m_nameError->setTextFormat(Qt::PlainText);
    m_nameError->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QColor(kRed).name()));
    m_nameError->hide();
    info->addWidget(m_nameError);
    // textEdited fires only for user edits, not for setText, so a refresh from setOrganization
    // does not clear the error.
    connect(m_name, &QLineEdit::textEdited, this, [this] { showNameError({}); });
    // Enter runs the same save as the button; the m_saving check in _saveSettings keeps the two
    // apart.
    connect(m_name, &QLineEdit::returnPressed, this, [this] { detach(_saveSettings(), QStringLiteral("Rename: ")); });
    info->addSpacing(12);

    auto *facts = new QGridLayout;
    facts->setHorizontalSpacing(24);
    facts->setVerticalSpacing(10);
    auto *slugLabel = profile_layout::fieldLabel(QStringLiteral("Slug"));
    m_slug = readOnlyValue(m_organization.slug);
    m_slug->setObjectName(QStringLiteral("SlugValue"));
    m_slug->setAccessibleDescription(QStringLiteral("Slug")); // the name stays the value itself
    auto *createdLabel = profile_layout::fieldLabel(QStringLiteral("Created"));
    m_created = readOnlyValue(datePart(m_organization.createdAt));
    m_created->setObjectName(QStringLiteral("CreatedValue"));
    m_created->setAccessibleDescription(QStringLiteral("Created"));
    facts->addWidget(slugLabel, 0, 0);
    facts->addWidget(m_slug, 0, 1);
    facts->addWidget(createdLabel, 1, 0);
    facts->addWidget(m_created, 1, 1);
    // Column 1 stretches, so the values take the spare width and the labels keep their natural
    // size.
    facts->setColumnStretch(1, 1);
    info->addLayout(facts);
    info->addSpacing(16);
    m_save = new AdaptiveButton(QStringLiteral("Save Changes"), [this] { detach(_saveSettings(), QStringLiteral("Rename: ")); });
    info->addWidget(m_save);

    auto *danger = new QFrame;
    danger->setObjectName(QStringLiteral("DangerZone"));
    danger->setAccessibleName(QStringLiteral("Danger Zone"));
    // The "#DangerZone" selector limits the style to this frame. QLabel is itself a QFrame, so a
    // bare QFrame rule would also give the labels inside a border.
    danger->setStyleSheet(QStringLiteral("QFrame#DangerZone { background-color: rgba(244, 67, 54, 15); border: 1px solid "
                                         "rgba(244, 67, 54, 90); border-radius: 12px; }"));
    auto *dangerColumn = new QVBoxLayout(danger);
    dangerColumn->setContentsMargins(20, 18, 20, 18);
    dangerColumn->setSpacing(6);
    auto *dangerTitle = new QLabel(QStringLiteral("Danger Zone"));
    dangerTitle->setTextFormat(Qt::PlainText);
    dangerTitle->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 16px; background: transparent;")
                                   .arg(QColor(kRed).name()));
    dangerColumn->addWidget(dangerTitle);
    auto *dangerLine = new QLabel(QStringLiteral("Destructive actions that cannot be undone."));
    dangerLine->setTextFormat(Qt::PlainText);
    dangerLine->setProperty("textStyle", QStringLiteral("bodyMedium"));
    // A transparent background lets the frame's tint show through the label.
    dangerLine->setStyleSheet(QStringLiteral("background: transparent;"));
    dangerColumn->addWidget(dangerLine);
    dangerColumn->addSpacing(8);
    auto *deleteButton = new QPushButton(QStringLiteral("Delete Workspace"));
    deleteButton->setProperty("variant", QStringLiteral("outlined"));
    deleteButton->setAccessibleName(QStringLiteral("Delete Workspace"));
    deleteButton->setCursor(Qt::PointingHandCursor);
    deleteButton->setStyleSheet(QStringLiteral("QPushButton { color: %1; border-color: %1; }").arg(QColor(kRed).name()));
    connect(deleteButton, &QPushButton::clicked, this, [this] { detach(_deleteWorkspace(), QStringLiteral("Delete workspace: ")); });
    dangerColumn->addWidget(deleteButton, 0, Qt::AlignLeft);
    column->addWidget(danger);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(profile_layout::centredScrollColumn(content, kMaxWidth));
}

void GeneralTab::setOrganization(Organization organization)
{
    // The id is compared before the move, because m_organization is overwritten next.
    const bool other = organization.id != m_organization.id;
    m_organization = std::move(organization);
    if (other)
        m_name->setText(m_organization.name);
    m_slug->setText(m_organization.slug);
    m_created->setText(datePart(m_organization.createdAt));
}

void GeneralTab::showNameError(const QString &text)
{
    m_nameError->setText(text);
    m_nameError->setVisible(!text.isEmpty());
    // The error is also the field's accessible description; empty text clears both.
    m_name->setAccessibleDescription(text);
}

QCoro::Task<bool> GeneralTab::_showConfirmation(QString title, QString text)
{
    // Resolves to the dialog's bool result, with "Confirm" as the accepting button.
    co_return co_await showAlertDialog(this, title, text, QStringLiteral("Cancel"), QStringLiteral("Confirm"));
}

QCoro::Task<void> GeneralTab::_saveSettings()
{
    // m_saving blocks a second save from Enter or the button once a rename request is under way.
    if (m_saving)
        co_return;
    QPointer<GeneralTab> guard(this);
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        showNameError(QStringLiteral("Name cannot be empty"));
        co_return;
    }
    showNameError({});
    // The trimmed text is compared with the stored name, so a name that differs only in
    // surrounding spaces counts as unchanged.
    if (name == m_organization.name) {
        showSnackBar(this, QStringLiteral("No changes to save"));
        co_return;
    }
    // The old name is captured for the dialog text before anything can change the record.
    const QString current = m_organization.name;
    const bool confirmed = co_await _showConfirmation(
        QStringLiteral("Rename Workspace"),
        QStringLiteral("Are you sure you want to rename this workspace from \"%1\" to \"%2\"?").arg(current, name));
    // A cancelled dialog, or a tab destroyed while it was open, ends the save with nothing sent.
    if (!guard || !confirmed)
        co_return;
    m_saving = true;
    m_save->setLoading(true);
    // The service and the id are copied, so the awaited request does not depend on members of a
    // destroyed tab.
    const OrganizationService service = m_service;
    const QString orgId = m_organization.id;
    try {
        co_await service.updateOrganization(orgId, name);
    } catch (const std::exception &e) {
        if (!guard)
            co_return;
        // Only the failure path clears the busy state, so the user can retry.
        m_saving = false;
        m_save->setLoading(false);
        showSnackBar(this, QStringLiteral("Error: ") + errorText(e), SnackTone::error);
        co_return;
    }
    if (!guard)
        co_return;
    // Saving stays set: the shell leaves the screen.
    profile_layout::reportChange(this, m_onOrganizationChanged, QStringLiteral("Workspace updated successfully"));
}

QCoro::Task<void> GeneralTab::_deleteWorkspace()
{
    QPointer<GeneralTab> guard(this);
    const bool confirmed = co_await _showConfirmation(
        QStringLiteral("Delete Workspace"),
        QStringLiteral("This will permanently delete \"%1\" and all its data. This action cannot be undone.\n\n"
                       "Only the workspace owner can delete it in the web dashboard.")
            .arg(m_organization.name));
    // No delete request is sent; confirming only shows the dashboard hint.
    if (guard && confirmed)
        showSnackBar(this, QStringLiteral("Please use the web dashboard to delete the workspace."));
}
