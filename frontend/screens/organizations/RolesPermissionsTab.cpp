/*
 * Lets the user view the organization's roles and edit which catalogue permissions each one holds,
 * then save, create or delete roles through the roles service. _load fetches roles and the
 * permission catalogue; rebuild draws either the load state or a split of a role list and a
 * permissions panel for the selected role. Edits go to m_edited, a working copy of the selected
 * role's permissions, and m_hasChanges says whether it differs from the fetched set;
 * refreshPanelState syncs switches, label colours and the Reset and Save buttons without
 * rebuilding. The Owner role is read-only and the Admin role cannot be deleted. Each coroutine
 * checks a QPointer guard after its awaits before touching members.
 */
#include "screens/organizations/RolesPermissionsTab.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/ClickableCard.h"
#include "widgets/ContentSlot.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"
#include "widgets/ToggleSwitch.h"

namespace {
constexpr QRgb kGrey = 0xFF9E9E9E;
constexpr QRgb kAmber = 0xFFFFC107;
constexpr QRgb kRed = 0xFFF44336;
const QString kOwner = QStringLiteral("Owner");
const QString kAdmin = QStringLiteral("Admin");

struct Category
{
    const char *key;
    const char *label;
    const char *icon;
};
// Maps a permission category key to its heading and icon; categories not listed here fall back in
// _categoryLabel and _categoryIcon.
constexpr Category kCategories[] = {
    {"org", "Organization", "business"},      {"member", "Members", "group"},
    {"project", "Projects", "folder"},        {"issue", "Issues", "bug_report"},
    {"kanban", "Kanban Board", "view_kanban"}, {"attendance", "Attendance", "schedule"},
};

QLabel *iconLabel(const QString &name, const QColor &color, int size, qreal dpr)
{
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    label->setPixmap(icons::pixmap(name, color, size, dpr));
    return label;
}

// Upper-cases the first letter of every word as the user types, keeping the cursor where it is.
void capitaliseWords(QLineEdit *field)
{
    QString text = field->text();
    bool changed = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // For example "quality assurance" becomes "Quality Assurance"; only lower-case letters at
        // the start or after a space change, so capitals already typed stay.
        if ((i == 0 || text.at(i - 1).isSpace()) && text.at(i).isLower()) {
            text[i] = text.at(i).toUpper();
            changed = true;
        }
    }
    if (changed) {
        // setText moves the cursor to the end, so the old position is restored; the length never
        // changes, so that position stays valid.
        const int cursor = field->cursorPosition();
        field->setText(text);
        field->setCursorPosition(cursor);
    }
}
} // namespace

// _rolesService is built from the API base URL and the organization id; the tab starts in the load
// state and begins a fetch it does not wait for.
RolesPermissionsTab::RolesPermissionsTab(QString organizationId, QWidget *parent)
    : QWidget(parent), m_organizationId(organizationId), _rolesService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("RolesPermissionsTab"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 0);
    m_body = new ContentSlot;
    layout->addWidget(m_body);
    rebuild();
    detach(_load(), QStringLiteral("Roles: "));
}

void RolesPermissionsTab::setOrganizationId(QString organizationId)
{
    // The same id keeps the current data and skips the reload.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    // The service holds its own copy of the id, so it is updated along with the member.
    _rolesService.organizationId = organizationId;
    detach(_load(), QStringLiteral("Roles: "));
}

void RolesPermissionsTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &RolesPermissionsTab::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QString RolesPermissionsTab::_roleIcon(const QString &roleName)
{
    if (roleName == kOwner)
        return QStringLiteral("shield");
    if (roleName == kAdmin)
        return QStringLiteral("admin_panel_settings");
    if (roleName == QLatin1String("Manager"))
        return QStringLiteral("supervisor_account");
    if (roleName == QLatin1String("Developer"))
        return QStringLiteral("code");
    if (roleName == QLatin1String("Viewer"))
        return QStringLiteral("visibility");
    // Any name not matched above, custom roles included, gets the generic person icon.
    return QStringLiteral("person");
}

QString RolesPermissionsTab::_categoryLabel(const QString &category)
{
    for (const Category &c : kCategories)
        if (category == QLatin1String(c.key))
            return QString::fromLatin1(c.label);
    if (category.isEmpty())
        return QStringLiteral("General");   // a key that begins with "."
    // An unlisted key is capitalised, e.g. "billing" becomes "Billing".
    return category.left(1).toUpper() + category.mid(1);
}

QString RolesPermissionsTab::_categoryIcon(const QString &category)
{
    for (const Category &c : kCategories)
        if (category == QLatin1String(c.key))
            return QString::fromLatin1(c.icon);
    // Unlisted categories share the settings icon.
    return QStringLiteral("settings");
}

bool RolesPermissionsTab::_setEquals(const QStringList &a, const QStringList &b)
{
    // Order-insensitive: ["a","b"] and ["b","a"] compare equal; lists of different sizes fail at
    // once.
    if (a.size() != b.size())
        return false;
    for (const QString &x : a)
        if (!b.contains(x))
            return false;
    for (const QString &x : b)
        if (!a.contains(x))
            return false;
    return true;
}

std::optional<Role> RolesPermissionsTab::_selectedRole() const
{
    // Returns a copy looked up by id, so it reflects the latest m_roles; nullopt if nothing is
    // selected or the id is gone from the list after a reload.
    if (!m_selectedId)
        return std::nullopt;
    for (const Role &r : m_roles)
        if (r.id == *m_selectedId)
            return r;
    return std::nullopt;
}

bool RolesPermissionsTab::_isOwnerRole() const
{
    const std::optional<Role> role = _selectedRole();
    return role && role->name == kOwner;
}

QCoro::Task<void> RolesPermissionsTab::_load()
{
    QPointer<RolesPermissionsTab> guard(this);
    // Each load takes a ticket; a result is applied only if no later load began in the meantime,
    // so an older, slower reply cannot overwrite newer data.
    const int ticket = m_load.begin();
    // Shows the loading state at once.
    rebuild();
    // A copy, so the requests keep the organization they started with even if setOrganizationId
    // changes the member mid-flight.
    const RolesService service = _rolesService;
    auto roles = co_await attempt(service.getRoles());
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    if (!roles) {
        // A roles failure stops here without requesting the catalogue; roles already in memory
        // stay.
        m_load.finish(ticket, roles.error);
        rebuild();
        co_return;
    }
    auto catalogue = co_await attempt(service.getAllPermissions());
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // Roles and catalogue are replaced together and only when both requests succeeded, so the
    // panel never pairs new roles with an old catalogue.
    if (catalogue) {
        m_roles = *roles;
        m_catalogue = *catalogue;
        // The first role is picked only when nothing is selected, so a reload after saving keeps
        // the current role and its working copy.
        if (!m_roles.isEmpty() && !m_selectedId) {
            m_selectedId = m_roles.constFirst().id;
            m_edited = m_roles.constFirst().permissions;
        }
    }
    m_load.finish(ticket, catalogue.error);
    rebuild();
}

void RolesPermissionsTab::select(const Role &role)
{
    // A fresh working copy, so edits made on the previously selected role are dropped.
    m_selectedId = role.id;
    m_edited = role.permissions;
    m_hasChanges = false;
    rebuild();
}

QCoro::Task<void> RolesPermissionsTab::_selectRole(Role role)
{
    // Switching roles would throw away m_edited, so the user is asked first; the switch goes ahead
    // only if the dialog resolves true.
    if (m_hasChanges) {
        QPointer<RolesPermissionsTab> guard(this);
        const bool discard = co_await showAlertDialog(this, QStringLiteral("Unsaved Changes"),
                                                      QStringLiteral("You have unsaved permission changes. Discard them?"),
                                                      QStringLiteral("Keep Editing"), QStringLiteral("Discard"), true);
        if (!guard || !discard)
            co_return;
    }
    select(role);
}

void RolesPermissionsTab::_togglePermission(const QString &key)
{
    const std::optional<Role> role = _selectedRole();
    // The Owner's switches are also disabled in the panel, but this check keeps its set unchanged
    // whatever calls this.
    if (!role || role->name == kOwner)
        return;
    if (m_edited.contains(key))
        m_edited.removeAll(key);
    else
        m_edited.append(key);
    // Compared with the fetched set, not just flipped: with role permissions [a], toggling b on
    // gives [a,b] and true, and toggling it off again gives [a] and false.
    m_hasChanges = !_setEquals(m_edited, role->permissions);
    // No rebuild: the existing switches and buttons are updated in place.
    refreshPanelState();
}

void RolesPermissionsTab::_reset()
{
    const std::optional<Role> role = _selectedRole();
    if (!role)
        return;
    // Restores the set the server last reported for this role.
    m_edited = role->permissions;
    m_hasChanges = false;
    refreshPanelState();
}

QCoro::Task<void> RolesPermissionsTab::_savePermissions()
{
    const std::optional<Role> role = _selectedRole();
    // m_saving blocks a second save while one is in flight, e.g. from a double click on Save
    // Changes.
    if (!role || m_saving)
        co_return;
    QPointer<RolesPermissionsTab> guard(this);
    const bool confirmed = co_await showAlertDialog(
        this, QStringLiteral("Update Role Permissions"),
        QStringLiteral("Are you sure you want to update permissions for the \"%1\" role? This will affect all members with "
                       "this role.")
            .arg(role->name),
        QStringLiteral("Cancel"), QStringLiteral("Update"));
    if (!guard || !confirmed)
        co_return;
    m_saving = true;
    refreshPanelState();
    const RolesService service = _rolesService;
    // A snapshot of the edits, so toggles made while the request runs are not sent.
    const QStringList keys = m_edited;
    auto outcome = co_await attempt(service.updateRolePermissions(role->id, keys));
    if (!guard)
        co_return;
    if (outcome) {
        showSnackBar(this, QStringLiteral("Permissions updated successfully"), SnackTone::success);
        m_hasChanges = false;
        // Reloads so the role list's permission counts and the fetched set match what was saved;
        // m_saving stays true until the reload ends.
        co_await _load();
        if (!guard)
            co_return;
    } else {
        // On failure the edits and m_hasChanges are kept so the user can retry.
        showSnackBar(this, QStringLiteral("Error: ") + outcome.error, SnackTone::error);
    }
    m_saving = false;
    refreshPanelState();
}

QCoro::Task<void> RolesPermissionsTab::_deleteRole()
{
    const std::optional<Role> role = _selectedRole();
    // Owner is refused silently and Admin with a message; the panel shows no delete button for
    // either.
    if (!role || role->name == kOwner)
        co_return;
    if (role->name == kAdmin) {
        showSnackBar(this, QStringLiteral("The Admin role cannot be deleted."), SnackTone::error);
        co_return;
    }
    QPointer<RolesPermissionsTab> guard(this);
    const bool confirmed = co_await showAlertDialog(
        this, QStringLiteral("Delete Role"),
        QStringLiteral("Are you sure you want to delete the \"%1\" role?\n\nMembers with this role will lose their assigned role.")
            .arg(role->name),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    if (!guard || !confirmed)
        co_return;
    const RolesService service = _rolesService;
    auto outcome = co_await attempt(service.deleteRole(role->id));
    if (!guard)
        co_return;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Error: ") + outcome.error, SnackTone::error);
        co_return;
    }
    showSnackBar(this, QStringLiteral("\"%1\" role deleted.").arg(role->name));
    // Clearing the selection lets the reload pick the first remaining role.
    m_selectedId.reset();
    m_hasChanges = false;
    co_await _load();
}

QCoro::Task<void> RolesPermissionsTab::_showCreateRoleDialog()
{
    QPointer<RolesPermissionsTab> guard(this);
    // Held as a QPointer so the code after the await can tell whether the dialog still exists.
    QPointer<FormDialog> dialog = new FormDialog(this, QStringLiteral("CreateRoleDialog"), QStringLiteral("Create Custom Role"),
                                                 QStringLiteral("Create"));
    auto *label = profile_layout::fieldLabel(QStringLiteral("Role Name"));
    auto *field = new QLineEdit;
    field->setAccessibleName(QStringLiteral("Role Name"));
    field->setPlaceholderText(QStringLiteral("e.g. Designer, QA, Intern"));
    field->setMaxLength(50);
    label->setBuddy(field);
    // textEdited fires only on user input, not on setText, so the capitalisation does not set
    // itself off again.
    QObject::connect(field, &QLineEdit::textEdited, field, [field] { capitaliseWords(field); });
    dialog->body()->addWidget(label);
    dialog->body()->addWidget(field);
    const RolesService service = _rolesService;
    FormDialog *d = dialog;
    // The dialog is the connection's context, so this handler runs only while it lives; it
    // captures its own copy of the service.
    QObject::connect(d, &FormDialog::confirmRequested, d, [d, field, service] {
        const QString name = field->text().trimmed();
        // A blank or all-space name is ignored and the dialog stays open.
        if (name.isEmpty())
            return;
        // Busy while the request runs; cleared on failure, while success closes the dialog through
        // accept.
        d->setBusy(true);
        QPointer<FormDialog> alive(d);
        // Detached so the click handler returns at once; the coroutine gets its own copies of
        // service and name and checks the QPointer before touching the dialog.
        detach([](RolesService s, QString n, QPointer<FormDialog> dlg) -> QCoro::Task<void> {
            auto outcome = co_await attempt(s.createRole(n));
            if (!dlg)
                co_return;
            if (outcome) {
                dlg->accept();
                co_return;
            }
            dlg->setBusy(false);
            // Shown on the dialog's parent when there is one, otherwise on the dialog itself.
            showSnackBar(dlg->parentWidget() ? dlg->parentWidget() : dlg.data(), outcome.error, SnackTone::error);
        }(service, name, alive),
               QStringLiteral("Create role: "));
    });
    field->setFocus();
    // Resolves when the dialog closes; the result is Accepted only after a successful create.
    const int result = co_await openDialog(d);
    if (dialog)
        dialog->deleteLater();
    if (!guard || result != QDialog::Accepted)
        co_return;
    // Unsaved edits on the previously selected role are dropped without asking, since another role
    // is selected next.
    m_hasChanges = false;
    co_await _load();
    if (!guard || m_roles.isEmpty())
        co_return;
    // Selects the last role of the reloaded list.
    select(m_roles.constLast());
}

void RolesPermissionsTab::rebuild()
{
    // The old panel's widgets are replaced below, so the lookups and button pointers are cleared
    // first and refreshPanelState cannot reach them.
    m_switches.clear();
    m_keyLabels.clear();
    m_resetButton = nullptr;
    m_saveButton = nullptr;
    // showState returns true while loading or after an error, showing that state, with a retry
    // that reloads, instead of the split view.
    if (m_body->showState(m_load, QStringLiteral("Error: ") + m_load.error().value_or(QString()),
                          [this] { detach(_load(), QStringLiteral("Roles: ")); }))
        return;
    auto *split = new QWidget;
    auto *row = new QHBoxLayout(split);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildRoleColumn());
    auto *line = new QFrame;
    line->setProperty("divider", QStringLiteral("vertical"));
    row->addWidget(line);
    const std::optional<Role> role = _selectedRole();
    if (role) {
        row->addWidget(buildPermissionsPanel(*role), 1);
    } else {
        auto *none = new QLabel(QStringLiteral("Select a role"));
        none->setObjectName(QStringLiteral("SelectRoleHint"));
        none->setAlignment(Qt::AlignCenter);
        none->setProperty("textStyle", QStringLiteral("bodyMedium"));
        row->addWidget(none, 1);
    }
    m_body->setContent(split);
    // The new switches and buttons take their state from the current edits and flags.
    refreshPanelState();
}

QWidget *RolesPermissionsTab::buildRoleColumn()
{
    const ThemeData &t = ThemeData::current();
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("RolesColumn"));
    column->setFixedWidth(kRolesWidth);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 12, 12);
    layout->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Roles"));
    title->setProperty("textStyle", QStringLiteral("titleMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    layout->addWidget(title);
    layout->addSpacing(8);

    auto *list = new QWidget;
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    // std::as_const keeps the range loop from detaching the shared list.
    for (const Role &role : std::as_const(m_roles)) {
        const bool selected = m_selectedId && role.id == *m_selectedId;
        auto *item = new ClickableCard;
        item->setObjectName(QStringLiteral("RoleRow"));
        item->setProperty("card", false);
        // E.g. a role holding three permission keys shows "3 permissions"; this counts the fetched
        // set, not unsaved edits.
        const QString count = QString::number(role.permissions.size()) + QStringLiteral(" permissions");
        item->setAccessibleName(role.name);
        item->setAccessibleDescription(count + (selected ? QStringLiteral(", selected") : QString()));
        if (selected) {
            QColor tint = t.primary;
            // 10% of the primary colour; HexArgb keeps that alpha in the style sheet, which the
            // plain colour name would drop.
            tint.setAlphaF(0.1);
            item->setStyleSheet(QStringLiteral("QFrame#RoleRow { background-color: %1; border-radius: 8px; }")
                                    .arg(tint.name(QColor::HexArgb)));
        }
        auto *itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(10, 8, 10, 8);
        itemRow->setSpacing(10);
        itemRow->addWidget(iconLabel(_roleIcon(role.name), selected ? t.primary : QColor(kGrey), 20, devicePixelRatioF()));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *name = new QLabel(role.name);
        name->setObjectName(QStringLiteral("RoleName"));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(selected ? QStringLiteral("color: %1; font-weight: 600; background: transparent;").arg(t.primary.name())
                                     : QStringLiteral("background: transparent;"));
        texts->addWidget(name);
        auto *countLabel = new QLabel(count);
        countLabel->setObjectName(QStringLiteral("RolePermissionCount"));
        countLabel->setTextFormat(Qt::PlainText);
        countLabel->setProperty("textStyle", QStringLiteral("bodySmall"));
        texts->addWidget(countLabel);
        itemRow->addLayout(texts, 1);
        // The role is captured by value, so a click acts on the data shown when this row was
        // built.
        connect(item, &ClickableCard::clicked, this, [this, role] { detach(_selectRole(role), QStringLiteral("Roles: ")); });
        rows->addWidget(item);
    }
    rows->addStretch();
    layout->addWidget(screen_layout::scrollPage(list), 1);
    layout->addSpacing(8);
    auto *add = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("Add Role"),
                                         [this] { detach(_showCreateRoleDialog(), QStringLiteral("Create role: ")); });
    layout->addWidget(add);
    return column;
}

QWidget *RolesPermissionsTab::buildPermissionsPanel(const Role &role)
{
    const ThemeData &t = ThemeData::current();
    // Owner gets a read-only badge and disabled switches instead of Reset, Save and Delete.
    const bool owner = role.name == kOwner;
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("PermissionsPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 0, 0, 0);
    layout->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(iconLabel(_roleIcon(role.name), t.primary, 24, devicePixelRatioF()));
    auto *title = new QLabel(role.name + QStringLiteral(" Permissions"));
    title->setObjectName(QStringLiteral("PermissionsTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    header->addWidget(title);
    header->addStretch();
    if (owner) {
        auto *badge = new Pill(QStringLiteral("Full access — cannot be modified"), [] {
            QColor fill(kAmber);
            fill.setAlphaF(0.15);
            return std::pair<QColor, QColor>(QColor(kAmber), fill);
        });
        badge->setObjectName(QStringLiteral("OwnerBadge"));
        header->addWidget(badge);
    } else {
        auto *reset = new QPushButton(QStringLiteral("Reset"));
        reset->setProperty("variant", QStringLiteral("outlined"));
        reset->setAccessibleName(QStringLiteral("Reset"));
        connect(reset, &QPushButton::clicked, this, &RolesPermissionsTab::_reset);
        header->addWidget(reset);
        // Stored so refreshPanelState can show it only when there are unsaved changes.
        m_resetButton = reset;
        auto *save = new AdaptiveActionButton(QStringLiteral("save"), QStringLiteral("Save Changes"),
                                              [this] { detach(_savePermissions(), QStringLiteral("Save permissions: ")); });
        save->setPrimary(true);
        header->addWidget(save);
        m_saveButton = save;
        // Admin can be edited but offers no delete button.
        if (role.name != kAdmin) {
            auto *remove = new IconButton(QStringLiteral("delete"), QStringLiteral("Delete Role"));
            remove->setIcon(icons::icon(QStringLiteral("delete"), QColor(kRed), 20));
            connect(remove, &QToolButton::clicked, this, [this] { detach(_deleteRole(), QStringLiteral("Delete role: ")); });
            header->addWidget(remove);
        }
    }
    layout->addLayout(header);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 12, 24);
    column->setSpacing(4);
    // Categories in first-seen catalogue order: keys in categories issue, org, issue give the
    // headings Issues, then Organization.
    QStringList order;
    for (const RolePermission &p : std::as_const(m_catalogue))
        if (!order.contains(p.category()))
            order << p.category();
    for (const QString &category : std::as_const(order)) {
        auto *heading = new QHBoxLayout;
        heading->setSpacing(8);
        heading->addWidget(iconLabel(_categoryIcon(category), t.primary, 18, devicePixelRatioF()));
        auto *label = new QLabel(_categoryLabel(category));
        label->setObjectName(QStringLiteral("CategoryLabel"));
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(t.primary.name()));
        heading->addWidget(label);
        heading->addStretch();
        column->addSpacing(12);
        column->addLayout(heading);
        // Each heading rescans the whole catalogue for its own entries, keeping catalogue order
        // within a category.
        for (const RolePermission &p : std::as_const(m_catalogue)) {
            if (p.category() != category)
                continue;
            auto *entry = new QHBoxLayout;
            entry->setSpacing(12);
            auto *toggle = new ToggleSwitch;
            toggle->setObjectName(QStringLiteral("PermissionSwitch"));
            toggle->setAccessibleName(p.key);
            toggle->setAccessibleDescription(p.description);
            // Checked from the working copy, so unsaved edits survive a rebuild such as one after
            // a theme change.
            toggle->setChecked(m_edited.contains(p.key));
            toggle->setEnabled(!owner);
            const QString key = p.key;
            // The click only reports the key; _togglePermission changes m_edited and
            // refreshPanelState then sets every switch from it.
            connect(toggle, &QAbstractButton::clicked, this, [this, key] { _togglePermission(key); });
            entry->addWidget(toggle, 0, Qt::AlignTop);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(0);
            auto *keyLabel = new QLabel(p.key);
            keyLabel->setObjectName(QStringLiteral("PermissionKey"));
            keyLabel->setTextFormat(Qt::PlainText);
            keyLabel->setBuddy(toggle);
            texts->addWidget(keyLabel);
            // The description line is left out when empty.
            if (!p.description.isEmpty()) {
                auto *description = new QLabel(p.description);
                description->setTextFormat(Qt::PlainText);
                description->setWordWrap(true);
                description->setProperty("textStyle", QStringLiteral("bodySmall"));
                texts->addWidget(description);
            }
            entry->addLayout(texts, 1);
            column->addLayout(entry);
            // Recorded so refreshPanelState and permissionSwitch can find this switch and label by
            // key.
            m_switches.append({key, toggle});
            m_keyLabels.append({key, keyLabel});
        }
    }
    column->addStretch();
    layout->addWidget(screen_layout::scrollPage(body), 1);
    return panel;
}

// Follows the edited set and the flags without rebuilding, so focus stays where it is.
void RolesPermissionsTab::refreshPanelState()
{
    const ThemeData &t = ThemeData::current();
    for (const auto &[key, toggle] : std::as_const(m_switches)) {
        // Sets each switch from m_edited, so it matches the working copy whatever its own click
        // did.
        toggle->setChecked(m_edited.contains(key));
        toggle->update();
    }
    // Granted keys use the theme's onSurface colour, the rest grey.
    for (const auto &[key, label] : std::as_const(m_keyLabels))
        label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px;")
                                 .arg((m_edited.contains(key) ? t.onSurface : QColor(kGrey)).name()));
    // Null when the panel has no such button, as for Owner, with no role selected or while the
    // load state is shown.
    if (m_resetButton)
        m_resetButton->setVisible(m_hasChanges);
    if (m_saveButton) {
        m_saveButton->setVisible(m_hasChanges);
        // Reflects m_saving while a save is in flight.
        m_saveButton->setLoading(m_saving);
    }
}

ToggleSwitch *RolesPermissionsTab::permissionSwitch(const QString &key) const
{
    // Searches only the current panel's switches; nullptr when the key is not shown, e.g. while
    // loading or with no role selected.
    for (const auto &[k, toggle] : m_switches)
        if (k == key)
            return toggle;
    return nullptr;
}
