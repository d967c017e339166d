/*
 * A form page that creates a project from a name line and a fixed-height description box, with an
 * app bar whose Create button starts _handleCreate. The handler rejects an empty trimmed name and
 * disables the form through setCreating while ProjectService::createProject runs. On failure it
 * reports the error and re-enables the form; on success it pops the page through Navigator with
 * true. Colours and the box height are reapplied from the current theme at construction and on
 * each palette change, and the name field gets focus on the first show only.
 */
#include "screens/projects/CreateProjectScreen.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "core/Navigator.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/SnackBar.h"

namespace {
constexpr int kMaxWidth = 700;
// The number of visible rows applyTheme uses to size the description box.
constexpr int kDescriptionLines = 5;
} // namespace

CreateProjectScreen::CreateProjectScreen(QString organizationId, QWidget *parent)
    : QWidget(parent), _service(apiBaseUrl(), AuthService(apiBaseUrl()), std::move(organizationId))
{
    setObjectName(QStringLiteral("CreateProjectScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_createButton = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Create Project"),
                                              [this] { detach(_handleCreate(), QStringLiteral("Create project error: ")); });
    m_createButton->setPrimary(true);
    m_appBar = buildAdaptiveAppBar(this, QStringLiteral("Create Project"), {m_createButton});
    outer->addWidget(m_appBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto *fields = new QVBoxLayout(column);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(0);

    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("ProjectNameField"));
    m_name->setPlaceholderText(QStringLiteral("Project name"));
    m_name->setAccessibleName(QStringLiteral("Project name"));
    m_name->setFrame(false);
    fields->addWidget(m_name);
    fields->addSpacing(12);

    auto *divider = new QFrame;
    divider->setProperty("divider", QStringLiteral("horizontal"));
    fields->addWidget(divider);
    fields->addSpacing(16);

    auto *heading = new QLabel(QStringLiteral("Description"));
    heading->setProperty("textStyle", QStringLiteral("titleSmall"));
    fields->addWidget(heading);
    fields->addSpacing(8);

    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("ProjectDescriptionField"));
    m_description->setPlaceholderText(QStringLiteral("Describe your project\u2026"));
    m_description->setAccessibleDescription(m_description->placeholderText());   // as a line field offers its hint
    m_description->setAccessibleName(QStringLiteral("Description"));
    // Tab moves focus to the next widget instead of inserting a tab character into the
    // description.
    m_description->setTabChangesFocus(true);
    heading->setBuddy(m_description);
    fields->addWidget(m_description);
    fields->addStretch();

    row->addStretch();
    row->addWidget(column, 1);
    row->addStretch();
    outer->addLayout(row, 1);
    // Focus given to the screen itself is forwarded to the name field.
    setFocusProxy(m_name);
    applyTheme();
}

void CreateProjectScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    // A title-like field: large text straight on the page, no box.
    m_name->setStyleSheet(QStringLiteral("QLineEdit#ProjectNameField { border: none; background: transparent; "
                                         "font-size: 26px; font-weight: 600; padding: 4px 0px; color: %1; }")
                              .arg(t.onSurface.name(QColor::HexArgb)));
    // The height is recomputed on every theme change because font metrics can change with it: five
    // line spacings plus 12 px above and below for padding and border, so 20 px lines give 124 px.
    const int lineHeight = m_description->fontMetrics().lineSpacing();
    m_description->setFixedHeight(lineHeight * kDescriptionLines + 2 * 12);
    m_description->setStyleSheet(
        QStringLiteral("QPlainTextEdit#ProjectDescriptionField { background-color: %1; border: 1px solid %2; "
                       "border-radius: 8px; padding: 8px; color: %3; }")
            .arg(t.surfaceContainerHighest.name(QColor::HexArgb), t.outlineVariant.name(QColor::HexArgb),
                 t.onSurface.name(QColor::HexArgb)));
}

void CreateProjectScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void CreateProjectScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange sets the flag and returns its old value, so this runs only on the first show.
    // The zero-delay timer defers setFocus until the show has finished, and using m_name as the
    // context drops the call if the field is destroyed first.
    if (!std::exchange(m_focusedOnce, true))
        QTimer::singleShot(0, m_name, [name = m_name] { name->setFocus(Qt::OtherFocusReason); });
}

void CreateProjectScreen::setCreating(bool creating)
{
    m_creating = creating;
    m_createButton->setLoading(creating);
    m_name->setEnabled(!creating);
    m_description->setEnabled(!creating);
}

QCoro::Task<void> CreateProjectScreen::_handleCreate()
{
    // The guard lets the code detect, after the await, that the screen was deleted while the
    // request ran.
    QPointer<CreateProjectScreen> guard(this);
    // A second press while a request is pending does nothing.
    if (m_creating)
        co_return;
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        showSnackBar(this, QStringLiteral("Project name is required"));
        co_return;
    }
    const QString description = m_description->toPlainText().trimmed();
    setCreating(true);
    // A local copy of the service is used for the awaited call, so the call does not read a member
    // of a screen that may be deleted meanwhile.
    const ProjectService service = _service;
    std::optional<QString> failure;
    try {
        co_await service.createProject(name, description);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // If the screen is gone, nothing of it is touched.
    if (!guard)
        co_return;
    if (failure) {
        showSnackBar(this, QStringLiteral("Failed: ") + *failure);
        // Only a failure re-enables the form; on success the page is popped while it is still
        // disabled.
        setCreating(false);
        co_return;
    }
    // Closing with true tells the page that pushed this one that the project now exists.
    if (Navigator *nav = Navigator::of(this))
        nav->pop(true);
}
