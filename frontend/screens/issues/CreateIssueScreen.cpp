/*
 * Builds the page for writing a new issue: a title field, a priority combo and a labels chip in a
 * flow, and a rich-text description editor, all in a width-capped column inside a scroll area
 * under an app bar. Construction starts a background label fetch into m_available. The labels chip
 * opens a checkbox dialog that rewrites m_selected, and refreshLabels mirrors that list into the
 * chip. The Create button and Return in the title both run _handleCreate, which validates, locks
 * the form through setCreating and sends the issue; on success it pops the navigator with true.
 * Each coroutine holds a QPointer to the screen and stops after any await that outlives it.
 */
#include "screens/issues/CreateIssueScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/LoadState.h"
#include "core/Navigator.h"
#include "screens/issues/MetadataChip.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/ClickableCard.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FlowLayout.h"
#include "widgets/FormDialog.h"
#include "widgets/Icons.h"
#include "widgets/RichTextDelta.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/SnackBar.h"

// The service is built from the API base URL, an auth service and the organization id; the project
// id is kept apart because only createIssue needs it.
CreateIssueScreen::CreateIssueScreen(QString organizationId, QString projectId, QWidget *parent)
    : QWidget(parent), _service(apiBaseUrl(), AuthService(apiBaseUrl()), std::move(organizationId)),
      m_projectId(std::move(projectId))
{
    setObjectName(QStringLiteral("CreateIssueScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The button and the title's Return key both detach _handleCreate; its m_creating check keeps
    // a second press during a send from starting another request.
    m_createButton = new AdaptiveActionButton(QStringLiteral("check"), QStringLiteral("Create Issue"),
                                              [this] { detach(_handleCreate(), QStringLiteral("Create issue error: ")); });
    m_createButton->setPrimary(true);
    m_appBar = buildAdaptiveAppBar(this, QStringLiteral("Create Issue"), {m_createButton});
    outer->addWidget(m_appBar);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("CreateIssuePage"));
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(24, 24, 24, 24);
    auto *column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto *fields = new QVBoxLayout(column);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(0);

    m_title = new QLineEdit;
    m_title->setObjectName(QStringLiteral("IssueTitleField"));
    m_title->setPlaceholderText(QStringLiteral("Issue title"));
    m_title->setAccessibleName(QStringLiteral("Issue title"));
    // Frameless, so the title reads as a heading; its font and colour come from the stylesheet set
    // in applyTheme.
    m_title->setFrame(false);
    connect(m_title, &QLineEdit::returnPressed, this,
            [this] { detach(_handleCreate(), QStringLiteral("Create issue error: ")); });
    fields->addWidget(m_title);
    fields->addSpacing(12);
    auto *divider = new QFrame;
    divider->setProperty("divider", QStringLiteral("horizontal"));
    fields->addWidget(divider);
    fields->addSpacing(16);

    auto *chipsHolder = new QWidget;
    auto *chips = new FlowLayout(12, chipsHolder);
    chips->setContentsMargins(0, 0, 0, 0);
    m_priorityBox = new QComboBox;
    m_priorityBox->setAccessibleName(QStringLiteral("Priority"));
    // Each item shows the priority's label and stores the raw value as item data, so m_priority
    // always holds a value and never a display label.
    for (const QString &value : issue_priority::values())
        m_priorityBox->addItem(*issue_priority::label(value), value);
    // The default m_priority ("medium") picks the starting item; a value missing from values()
    // gives index -1 and leaves the combo with no selection.
    m_priorityBox->setCurrentIndex(int(issue_priority::values().indexOf(m_priority)));
    connect(m_priorityBox, &QComboBox::currentIndexChanged, this,
            [this](int) { m_priority = m_priorityBox->currentData().toString(); });
    chips->addWidget(new MetadataChip(QStringLiteral("flag"), QStringLiteral("Priority"), m_priorityBox));

    m_labelsChip = new ClickableCard;
    m_labelsChip->setObjectName(QStringLiteral("LabelsPicker"));
    m_labelsChip->setAccessibleName(QStringLiteral("Labels"));
    m_labelsChip->setProperty("card", false);
    // Strips the card frame and fill so the picker looks like inline text inside its MetadataChip.
    m_labelsChip->setStyleSheet(QStringLiteral("QFrame#LabelsPicker { border: none; background: transparent; }"));
    auto *labelsRow = new QHBoxLayout(m_labelsChip);
    labelsRow->setContentsMargins(0, 0, 0, 0);
    labelsRow->setSpacing(2);
    // The label text is capped at 260 px and elides; refreshLabels puts the full list in the
    // tooltip.
    m_labelsText = new ElidedLabel(QStringLiteral("None"));
    m_labelsText->setMaximumWidth(260);
    auto *arrow = new QLabel;
    // Named so that applyTheme can find it with findChild and repaint its icon in the current
    // theme colour.
    arrow->setObjectName(QStringLiteral("LabelsArrow"));
    labelsRow->addWidget(m_labelsText);
    labelsRow->addWidget(arrow);
    connect(m_labelsChip, &ClickableCard::clicked, this, [this] {
        // No picker while a create request is in flight; setCreating also disables the chip, so
        // this check covers clicks queued before that.
        if (!m_creating)
            detach(_showLabelPicker(), QStringLiteral("Label picker error: "));
    });
    chips->addWidget(new MetadataChip(QStringLiteral("label"), QStringLiteral("Labels"), m_labelsChip));
    fields->addWidget(chipsHolder);
    fields->addSpacing(24);

    auto *heading = new QLabel(QStringLiteral("Description"));
    heading->setProperty("textStyle", QStringLiteral("titleSmall"));
    fields->addWidget(heading);
    fields->addSpacing(8);
    m_editorHolder = new QWidget;
    auto *holderLayout = new QVBoxLayout(m_editorHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The callback stores the editor's Delta JSON in m_description on every change; the screen
    // never reads the editor's content any other way.
    m_editor = new RichTextEditorWidget(
        QString(), [this](const QString &json) { m_description = json; }, false,
        QStringLiteral("Add a description\u2026"), kEditorMinHeight);
    holderLayout->addWidget(m_editor);
    // The heading's buddy is the editor's inner text area, so focus through the heading lands
    // where typing happens.
    heading->setBuddy(m_editor->textArea());
    fields->addWidget(m_editorHolder);
    fields->addStretch();

    // Equal stretches on both sides centre the column, which never grows past kMaxWidth.
    row->addStretch();
    row->addWidget(column, 1);
    row->addStretch();
    scroll->setWidget(page);
    outer->addWidget(scroll, 1);
    // Focus given to the screen itself is passed on to the title field.
    setFocusProxy(m_title);
    refreshLabels();
    applyTheme();

    // Fire-and-forget: until this finishes (or if it fails) m_available is empty and the picker
    // shows "No labels available".
    detach(_loadLabels(), QStringLiteral("Load labels error: "));
}

// Re-applies every colour that is baked into a stylesheet or pixmap from ThemeData::current(); it
// runs once at construction and again on each palette change.
void CreateIssueScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    // The colour goes in as a #AARRGGBB string so any alpha in the theme colour is kept.
    m_title->setStyleSheet(QStringLiteral("QLineEdit#IssueTitleField { border: none; background: transparent; "
                                          "font-size: 26px; font-weight: 600; padding: 4px 0px; color: %1; }")
                               .arg(t.onSurface.name(QColor::HexArgb)));
    // The arrow is drawn at the widget's device pixel ratio so it stays sharp on high-density
    // screens.
    if (auto *arrow = findChild<QLabel *>(QStringLiteral("LabelsArrow")))
        arrow->setPixmap(icons::pixmap(QStringLiteral("arrow_drop_down"), t.onSurfaceVariant, 18, devicePixelRatioF()));
    // The labels text colour depends on the theme too, so it is recomputed here.
    refreshLabels();
}

void CreateIssueScreen::changeEvent(QEvent *event)
{
    // A palette change is taken as a theme switch. The base handler still runs afterwards.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void CreateIssueScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // std::exchange returns the old flag, so only the first show moves focus. The zero-delay timer
    // lets the show finish first, and it uses the title as context so the call is dropped if the
    // field is gone.
    if (!std::exchange(m_focusedOnce, true))
        QTimer::singleShot(0, m_title, [title = m_title] { title->setFocus(Qt::OtherFocusReason); });
}

void CreateIssueScreen::refreshLabels()
{
    // Names are joined in m_selected order. For example, "Bug" and "UI" give "Bug, UI", while an
    // empty selection gives "None" with no tooltip and the dimmer variant colour.
    QStringList names;
    for (const Label &label : m_selected)
        names << label.name;
    const bool none = names.isEmpty();
    const QString text = none ? QStringLiteral("None") : names.join(QStringLiteral(", "));
    m_labelsText->setText(text);
    m_labelsText->setToolTip(none ? QString() : text);
    m_labelsChip->setAccessibleDescription(text);
    const ThemeData &t = ThemeData::current();
    m_labelsText->setStyleSheet(QStringLiteral("color: %1;").arg((none ? t.onSurfaceVariant : t.onSurface).name()));
}

// Locks or unlocks every input together with the button's spinner; it is set true once the title
// has passed validation and false only after a failed send.
void CreateIssueScreen::setCreating(bool creating)
{
    m_creating = creating;
    m_createButton->setLoading(creating);
    m_createButton->setEnabled(!creating);
    m_title->setEnabled(!creating);
    m_priorityBox->setEnabled(!creating);
    m_labelsChip->setEnabled(!creating);
    // The editor is shown faded and takes no input meanwhile.
    m_editorHolder->setEnabled(!creating);
    if (creating) {
        // The effect is parented to the holder, and setGraphicsEffect deletes any effect already
        // installed; passing nullptr on unlock deletes the fade.
        auto *fade = new QGraphicsOpacityEffect(m_editorHolder);
        fade->setOpacity(0.5);
        m_editorHolder->setGraphicsEffect(fade);
    } else {
        m_editorHolder->setGraphicsEffect(nullptr);
    }
}

// Uses a copy of the service, so the request does not depend on the screen staying alive. On
// failure or destruction m_available is left untouched.
QCoro::Task<void> CreateIssueScreen::_loadLabels()
{
    QPointer<CreateIssueScreen> guard(this);
    const IssueService service = _service;
    auto outcome = co_await attempt(service.getLabels());
    if (!guard || !outcome)
        co_return;   // no labels are offered
    m_available = *outcome;
}

// Edits a working set of label ids seeded from the current selection. m_selected is replaced only
// when the dialog is accepted, so Cancel or closing keeps the old choice.
QCoro::Task<void> CreateIssueScreen::_showLabelPicker()
{
    QPointer<CreateIssueScreen> guard(this);
    QSet<QString> working;
    for (const Label &label : m_selected)
        working.insert(label.id);
    auto *dialog = new FormDialog(this, QStringLiteral("SelectLabelsDialog"), QStringLiteral("Select Labels"),
                                  QStringLiteral("Done"));
    dialog->setFixedWidth(300);
    if (m_available.isEmpty()) {
        dialog->body()->addWidget(new QLabel(QStringLiteral("No labels available")));
    } else {
        for (const Label &label : m_available) {
            auto *box = new QCheckBox(label.name);
            box->setChecked(working.contains(label.id));
            // The lambda holds a reference to the working set, which lives in this coroutine's
            // frame; the frame stays suspended at openDialog for as long as the dialog is open.
            connect(box, &QCheckBox::toggled, dialog, [&working, id = label.id](bool on) {
                if (on)
                    working.insert(id);
                else
                    working.remove(id);
            });
            dialog->body()->addWidget(box);
        }
    }
    // The dialog's Done action accepts it; there is no validation step.
    connect(dialog, &FormDialog::confirmRequested, dialog, &QDialog::accept);
    QPointer<FormDialog> dialogGuard(dialog);
    const int result = co_await openDialog(dialog);
    // If the screen or the dialog was destroyed while waiting, nothing here may be touched, not
    // even the dialog pointer.
    if (!guard || !dialogGuard)
        co_return;
    // The dialog is not deleted on close, so it is released here on every path that reaches this
    // point.
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return;
    // The result follows m_available order, not click order. Selected ids that are not in
    // m_available drop out.
    QList<Label> chosen;
    for (const Label &label : m_available)
        if (working.contains(label.id))
            chosen << label;
    m_selected = chosen;
    refreshLabels();
}

QCoro::Task<void> CreateIssueScreen::_handleCreate()
{
    QPointer<CreateIssueScreen> guard(this);
    // Re-entrancy guard: Return in the title and the Create button can both fire while a request
    // is pending.
    if (m_creating)
        co_return;
    // A title made only of whitespace counts as empty. The snackbar shows before setCreating, so
    // the form stays editable.
    const QString title = m_title->text().trimmed();
    if (title.isEmpty()) {
        showSnackBar(this, QStringLiteral("Title is required"), SnackTone::error);
        co_return;
    }
    setCreating(true);
    // The description goes as the editor's Delta, so lists, links and emphasis survive; a description
    // with no text at all goes as the empty text.
    const QString description = deltaToPlainText(m_description).isEmpty() ? QString() : m_description;
    // With no labels selected the call gets std::nullopt, not an empty list.
    std::optional<QStringList> labelIds;
    if (!m_selected.isEmpty()) {
        labelIds = QStringList();
        for (const Label &label : m_selected)
            *labelIds << label.id;
    }
    const IssueService service = _service;
    // The service copy and the captured values keep the request independent of later edits to the
    // form.
    auto outcome = co_await attempt(service.createIssue(m_projectId, title, description, m_priority, labelIds));
    if (!guard)
        co_return;
    // On failure the server's message is shown and the form unlocks so the user can retry with the
    // same contents.
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
        setCreating(false);
        co_return;
    }
    // On success the form stays locked while the page leaves. If no Navigator is found, the page
    // stays open and locked.
    if (Navigator *nav = Navigator::of(this))
        nav->pop(true);
}
