/*
 * Shows one project: its name, description, creator, creation date, a status pill and up to
 * kMaxActivity recent activity entries. The constructor builds an app bar with an edit button and
 * a menu holding Archive, then starts _loadData. Every state change goes through rebuild, which
 * shows a loading view while m_loading is set and otherwise fills the body with a new scroll page
 * from buildContent. _editProject runs a modal dialog and updates _project and the app bar title.
 * _archiveProject asks for confirmation, sets the status to archived and pops with true. After
 * each await, work continues only if a QPointer guard shows the page still exists.
 */
#include "screens/projects/ProjectOverviewScreen.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/ContentSlot.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"
#include "widgets/TintedTile.h"

using namespace screen_layout;

namespace {
// Used for an active status: the pill's text in full opacity, its fill at 12 %.
constexpr QRgb kActiveGreen = 0xFF10B981;

QString datePart(const QString &iso)
{
    // Returns the text before the first 'T', or the whole text when there is none.
    return iso.section(QLatin1Char('T'), 0, 0);
}
} // namespace

// Both services are built for the same organization; the project id is passed to each call.
ProjectOverviewScreen::ProjectOverviewScreen(QString organizationId, Project project, QWidget *parent)
    : QWidget(parent),
      m_organizationId(organizationId),
      _project(std::move(project)),
      _projectService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId),
      _activityService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("ProjectOverviewScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_editButton = new IconButton(QStringLiteral("edit"), QStringLiteral("Edit"));
    connect(m_editButton, &QToolButton::clicked, this,
            [this] { detach(_editProject(), QStringLiteral("Edit project error: ")); });
    m_menuButton = new IconButton(QStringLiteral("more_vert"), QStringLiteral("Show menu"));
    m_menu = new QMenu(this);
    QAction *archive = m_menu->addAction(QStringLiteral("Archive Project"));
    connect(archive, &QAction::triggered, this,
            [this] { detach(_archiveProject(), QStringLiteral("Archive project error: ")); });
    m_menuButton->setMenu(m_menu);
    // InstantPopup opens the menu as soon as the button is pressed, and the style rule hides the
    // arrow Qt draws on a button that has a menu.
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));

    // The title starts from the project name passed in; only _editProject changes it later.
    m_appBar = buildAdaptiveAppBar(this, _project.name, {m_editButton, m_menuButton});
    outer->addWidget(m_appBar);
    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);
    rebuild();
    // Project details come from the constructor argument, so only the activity list is fetched.
    detach(_loadData(), QStringLiteral("Project activity error: "));
}

void ProjectOverviewScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        QMetaObject::invokeMethod(this, &ProjectOverviewScreen::rebuild, Qt::QueuedConnection);
    QWidget::changeEvent(event);
}

QCoro::Task<void> ProjectOverviewScreen::_loadData()
{
    QPointer<ProjectOverviewScreen> guard(this);
    // rebuild shows the loading view for as long as this flag is set.
    m_loading = true;
    rebuild();
    // Local copies keep the awaited call independent of a page that may be deleted meanwhile.
    const ActivityService service = _activityService;
    const QString projectId = _project.id;
    QList<ActivityLog> entries;
    try {
        entries = co_await service.getProjectActivity(projectId);
    } catch (const std::exception &) {
        entries.clear();   // shown as "No activity yet"
    }
    if (!guard)
        co_return;
    // Success and failure both end by clearing m_loading, so the loading view is never left on
    // screen.
    m_activity = entries;
    m_loading = false;
    rebuild();
}

QCoro::Task<void> ProjectOverviewScreen::_editProject()
{
    QPointer<ProjectOverviewScreen> guard(this);
    // Parented to the page, so the dialog goes away with it.
    QPointer<QDialog> dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("EditProjectDialog"));
    dialog->setWindowTitle(QStringLiteral("Edit Project"));
    dialog->setModal(true);
    dialog->setMinimumWidth(420);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Edit Project"));
    title->setProperty("textStyle", QStringLiteral("titleLarge"));
    layout->addWidget(title);
    layout->addSpacing(8);

    auto *nameLabel = new QLabel(QStringLiteral("Name"));
    nameLabel->setProperty("fieldLabel", true);
    auto *name = new QLineEdit(_project.name);
    name->setAccessibleName(QStringLiteral("Name"));
    nameLabel->setBuddy(name);
    layout->addWidget(nameLabel);
    layout->addWidget(name);
    layout->addSpacing(8);

    auto *descriptionLabel = new QLabel(QStringLiteral("Description"));
    descriptionLabel->setProperty("fieldLabel", true);
    auto *description = new QPlainTextEdit(_project.description);
    description->setAccessibleName(QStringLiteral("Description"));
    description->setTabChangesFocus(true);
    // Three line spacings plus 24 px for frame and padding.
    description->setFixedHeight(description->fontMetrics().lineSpacing() * 3 + 24);
    descriptionLabel->setBuddy(description);
    layout->addWidget(descriptionLabel);
    layout->addWidget(description);
    layout->addSpacing(12);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    // With autoDefault off, neither button becomes the dialog's default button when it gets focus.
    cancel->setAutoDefault(false);
    auto *save = new QPushButton(QStringLiteral("Save"));
    save->setProperty("variant", QStringLiteral("filled"));
    save->setAccessibleName(QStringLiteral("Save"));
    save->setAutoDefault(false);
    actions->addWidget(cancel);
    actions->addWidget(save);
    layout->addLayout(actions);
    // A raw pointer is used for connect and openDialog; the QPointer is kept for the check after
    // the await.
    QDialog *d = dialog;
    connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    connect(save, &QPushButton::clicked, d, &QDialog::accept);
    name->setFocus();

    const int result = co_await openDialog(d);
    // If the page or the dialog was destroyed while the dialog was open, nothing more is done.
    if (!guard || !dialog)
        co_return;
    // The values are read before deleteLater, because the editors are the dialog's children and go
    // away with it.
    const Json fields{{"name", toStd(name->text().trimmed())}, {"description", toStd(description->toPlainText().trimmed())}};
    dialog->deleteLater();
    // Cancel or closing the dialog ends here, after the dialog has been released.
    if (result != QDialog::Accepted)
        co_return;

    const ProjectService service = _projectService;
    const QString projectId = _project.id;
    std::optional<Project> updated;
    std::optional<QString> failure;
    try {
        // Both name and description are sent, even when they are unchanged.
        updated = co_await service.updateProject(projectId, fields);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, QStringLiteral("Error: ") + *failure);
        co_return;
    }
    // updated always holds a value here, since it is set whenever no exception was caught.
    _project = *updated;
    // The app bar label is set directly, because rebuild replaces only the body.
    m_appBar->titleLabel()->setText(_project.name);
    rebuild();
}

QCoro::Task<void> ProjectOverviewScreen::_archiveProject()
{
    QPointer<ProjectOverviewScreen> guard(this);
    const QString title = QStringLiteral("Archive Project");
    const QString message = QStringLiteral("This will archive the project. Continue?");
    const QString confirmLabel = QStringLiteral("Archive");
    const std::function<void()> noAction;
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(this, title, message, confirmLabel, noAction);
    if (!guard)
        co_return;
    // An absent answer counts as a refusal, just as false does.
    if (!confirmed.value_or(false))
        co_return;
    const ProjectService service = _projectService;
    const QString projectId = _project.id;
    // Only the status is sent; the other fields are left as they are.
    const Json fields{{"status", "archived"}};
    std::optional<QString> failure;
    try {
        co_await service.updateProject(projectId, fields);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, QStringLiteral("Error: ") + *failure);
        co_return;
    }
    if (Navigator *nav = Navigator::of(this))
        nav->pop(true);
}

QWidget *ProjectOverviewScreen::_infoChip(const QString &iconName, const QString &text)
{
    auto *chip = new QWidget;
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new QLabel;
    // The icon is tinted with the bodyMedium text colour of the current theme.
    icon->setPixmap(icons::pixmap(iconName, ThemeData::current().bodyMedium.color, 16, chip->devicePixelRatioF()));
    icon->setFixedSize(16, 16);
    row->addWidget(icon);
    row->addWidget(styledLabel(text, "bodyMedium"));
    return chip;
}

void ProjectOverviewScreen::rebuild()
{
    if (m_loading) {
        m_body->showLoading();
        return;
    }
    // The stretches on both sides centre the content, whose width buildContent caps at kMaxWidth.
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 32);
    row->addStretch();
    row->addWidget(buildContent(), 1);
    row->addStretch();
    m_body->setContent(scrollPage(page));
}

QWidget *ProjectOverviewScreen::buildContent() const
{
    const ThemeData &t = ThemeData::current();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("ProjectOverviewContent"));
    // Wide windows show the content in a column no wider than kMaxWidth.
    content->setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The name wraps instead of being cut off, because a long project name can be wider than the
    // column.
    auto *name = styledLabel(_project.name, "headlineMedium");
    name->setWordWrap(true);
    column->addWidget(name);
    if (!_project.description.isEmpty()) {
        column->addSpacing(8);
        auto *description = styledLabel(_project.description, "bodyLarge");
        description->setWordWrap(true);
        description->setStyleSheet(QStringLiteral("color: %1;").arg(t.bodyMedium.color.name(QColor::HexArgb)));
        column->addWidget(description);
    }
    column->addSpacing(20);

    auto *info = new QHBoxLayout;
    info->setSpacing(24);
    info->addWidget(_infoChip(QStringLiteral("person"), QStringLiteral("Created by ") + _project.createdByName));
    info->addWidget(_infoChip(QStringLiteral("calendar_today"), datePart(_project.createdAt)));
    // Only the exact lowercase "active" gets the accent colours; any other status uses the theme's
    // neutral pair, and the pill shows the status in upper case.
    const bool active = _project.status == QLatin1String("active");
    auto *status = new Pill(_project.status.toUpper(), [active] {
        const ThemeData &theme = ThemeData::current();
        if (active) {
            QColor fill(kActiveGreen);
            fill.setAlphaF(0.12);
            return std::make_pair(QColor(kActiveGreen), fill);
        }
        return std::make_pair(theme.onSurfaceVariant, theme.surfaceContainerHighest);
    });
    status->setObjectName(QStringLiteral("ProjectStatusChip"));
    info->addWidget(status);
    info->addStretch();
    column->addLayout(info);
    column->addSpacing(24);
    column->addWidget(divider());
    column->addSpacing(20);

    column->addWidget(styledLabel(QStringLiteral("Recent Activity"), "titleLarge"));
    column->addSpacing(12);

    // An empty list, whether there is no activity or the load failed, gets the placeholder box.
    if (m_activity.isEmpty()) {
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("NoActivityBox"));
        box->setStyleSheet(QStringLiteral("QFrame#NoActivityBox { background-color: %1; border-radius: 12px; }")
                               .arg(t.surfaceContainerHighest.name(QColor::HexArgb)));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(24, 32, 24, 32);
        auto *empty = styledLabel(QStringLiteral("No activity yet"), "bodyMedium");
        empty->setAlignment(Qt::AlignCenter);
        boxLayout->addWidget(empty);
        column->addWidget(box);
    } else {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("ActivityCard"));
        card->setProperty("card", true);
        auto *list = new QVBoxLayout(card);
        list->setContentsMargins(0, 4, 0, 4);
        list->setSpacing(0);
        // At most kMaxActivity entries are shown, in the order they arrived; with a cap of 10, 12
        // entries show the first 10.
        const qsizetype shown = std::min<qsizetype>(m_activity.size(), kMaxActivity);
        for (qsizetype i = 0; i < shown; ++i) {
            // Dividers go between rows only, never above the first one.
            if (i > 0)
                list->addWidget(divider());
            list->addWidget(buildActivityRow(m_activity.at(i)));
        }
        column->addWidget(card);
    }
    column->addStretch();
    return content;
}

QWidget *ProjectOverviewScreen::buildActivityRow(const ActivityLog &entry) const
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("ActivityRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(12);
    // An entry with no actor gives the tile an empty name, while the text line names it "System".
    layout->addWidget(TintedTile::letter(TintedTile::initialOf(entry.actorName.value_or(QString())), std::nullopt, 28, 6),
                      0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString actor = entry.actorName.value_or(QStringLiteral("System"));
    auto *line = styledLabel(actor + QLatin1Char(' ') + entry.action, "bodyLarge");
    line->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 500;"));
    texts->addWidget(line);
    // The second line joins the entity type and the date part of createdAt with a middle dot.
    texts->addWidget(styledLabel(entry.entityType + QStringLiteral(" \u00B7 ") + datePart(entry.createdAt), "bodySmall"));
    layout->addLayout(texts, 1);
    return row;
}
