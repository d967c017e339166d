/*
 * Shows one issue in a frameless modal dialog that covers its opener's window, paints a dimmed
 * snapshot of that window, and centres a rounded panel on top. The panel holds a title, tabs for
 * details, subtasks and comments, and a side panel of fields. The constructor builds the widgets,
 * then starts the issue load, the realtime subscription and the profile load. Each coroutine
 * guards `this` with a QPointer and redraws through the refresh methods when its result arrives. A
 * stacked widget switches between the loading, not-found and content pages according to m_issue
 * and m_load. Status, priority and description edits go through updateIssue and set m_changed,
 * which decides the dialog result and the value showIssueDetailModal returns.
 */
#include "screens/issues/IssueDetailModal.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/JsonRead.h"
#include "screens/issues/IssueDetailFormat.h"
#include "screens/issues/RoundAvatar.h"
#include "services/OrganizationService.h"
#include "services/RealtimeProjectService.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FlowLayout.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/Pill.h"
#include "widgets/RichTextEditorWidget.h"
#include "widgets/RichTextRenderer.h"
#include "widgets/SnackBar.h"
#include "widgets/StatusBadge.h"

namespace {

// Fixed width of the side scroll area, in pixels; the left column takes whatever width is left.
constexpr int kSidePanelWidth = 260;
constexpr QRgb kGrey = 0xFF9E9E9E;
// Chunk colour of the subtask progress bar once every subtask is completed.
constexpr QRgb kDoneGreen = 0xFF4CAF50;

// Returns an unparented label; it is owned by whichever widget's layout it is added to.
QLabel *caption(const QString &text)
{
    auto *label = new QLabel(text);
    label->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    return label;
}

// A body of one member. Built outside the coroutines: GCC 12 miscompiles initializer lists there.
Json oneField(const char *key, const Json &value)
{
    Json body = Json::object();
    body[key] = value;
    return body;
}

// Draws a filled circle of `size` logical pixels on a transparent pixmap at the given device pixel
// ratio, so a 10 px dot at dpr 2 is backed by 20×20 physical pixels and stays sharp.
QPixmap dot(QRgb color, int size, qreal dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(color));
    p.drawEllipse(QRectF(0, 0, size, size));
    return pm;
}

// Empties a layout recursively. Each widget is hidden at once, so it vanishes before the next
// paint, and deleted later, so a widget still inside one of its own signal handlers is not
// destroyed under it. Nested layouts are emptied first; deleting their item then frees the layout
// itself.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

} // namespace

// The dialog is parented to the opener's top-level window rather than to the widget, so it covers
// the whole window. _service reads m_organizationId, so it relies on that member being declared
// before it.
IssueDetailModal::IssueDetailModal(QString issueId, QString organizationId, QString projectId, QWidget *parent)
    : QDialog(parent ? parent->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      m_issueId(std::move(issueId)), m_organizationId(std::move(organizationId)), m_projectId(std::move(projectId)),
      _service(apiBaseUrl(), AuthService(apiBaseUrl()), m_organizationId),
      _wsService(new RealtimeProjectService(this))
{
    setObjectName(QStringLiteral("IssueDetailModal"));
    setAccessibleName(QStringLiteral("Issue"));
    setModal(true);
    // Keeps the same top-level window as the parent; followOpener and the backdrop snapshot both
    // use it.
    m_opener = parent ? parent->window() : nullptr;
    buildFrame();
    // Watching the opener's resize and move events keeps the dialog lying exactly over it; see
    // eventFilter.
    if (m_opener)
        m_opener->installEventFilter(this);
    // Sizes the dialog before anything is shown, so resizeEvent can place the panel.
    followOpener();
    // Picks the page from the current state; _load calls showState again once it has begun.
    showState();

    // The issue load, the realtime subscription and the profile load start in this order. The
    // profile load then goes on to fetch the organization members.
    detach(_load(), QStringLiteral("Issue load error: "));
    _connectWebSocket();
    detach(_loadCurrentUser(), QStringLiteral("Profile load error: "));
}

// Disconnects the event handler before disposing the realtime service, so no event reaches onEvent
// while the dialog is being torn down.
IssueDetailModal::~IssueDetailModal()
{
    QObject::disconnect(m_subscription);
    _wsService->dispose();
}

// ---- frame ----

void IssueDetailModal::buildFrame()
{
    // m_states pages keep a fixed order, 0 loading, 1 not found, 2 content; showState depends on
    // these indices.
    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("IssueDetailPanel"));
    m_panel->setProperty("dialog", true);
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    m_states = new QStackedWidget;
    panelLayout->addWidget(m_states);

    // The loading and "Issue not found" states keep a way out.
    auto stateWithClose = [this](QWidget *centre) {
        auto *page = new QWidget;
        auto *layout = new QVBoxLayout(page);
        auto *top = new QHBoxLayout;
        top->addStretch();
        auto *close = new IconButton(QStringLiteral("close"), QStringLiteral("Close"));
        // Uses closeWithButton, like the header button, so the result code still reports whether
        // anything was saved.
        connect(close, &QToolButton::clicked, this, [this] { closeWithButton(); });
        top->addWidget(close);
        layout->addLayout(top);
        layout->addStretch();
        layout->addWidget(centre, 0, Qt::AlignCenter);
        layout->addStretch();
        return page;
    };
    m_states->addWidget(stateWithClose(new AdaptiveProgressIndicator));
    auto *notFound = new QLabel(QStringLiteral("Issue not found"));
    m_states->addWidget(stateWithClose(notFound));

    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *left = new QWidget;
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(24, 20, 24, 16);
    leftLayout->setSpacing(12);
    auto *header = new QHBoxLayout;
    m_title = new ElidedLabel(QString(), 2);
    m_title->setObjectName(QStringLiteral("IssueTitle"));
    m_title->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
    header->addWidget(m_title, 1);
    auto *close = new IconButton(QStringLiteral("close"), QStringLiteral("Close"));
    connect(close, &QToolButton::clicked, this, [this] { closeWithButton(); });
    header->addWidget(close, 0, Qt::AlignTop);
    leftLayout->addLayout(header);

    // refreshHeader rewrites tab texts 1 and 2 with the subtask and comment counts, so the tabs
    // must stay in the order Details, Subtasks, Comments.
    _tabController = new QTabWidget;
    _tabController->setObjectName(QStringLiteral("IssueTabs"));
    _tabController->setDocumentMode(true);
    _tabController->tabBar()->setExpanding(false);
    const QColor iconColor = ThemeData::current().onSurfaceVariant;
    _tabController->addTab(buildDetailsTab(), icons::icon(QStringLiteral("description"), iconColor), QStringLiteral("Details"));
    _tabController->addTab(buildSubtasksTab(), icons::icon(QStringLiteral("checklist"), iconColor), QStringLiteral("Subtasks (0)"));
    _tabController->addTab(buildCommentsTab(), icons::icon(QStringLiteral("chat_bubble_outline"), iconColor),
                           QStringLiteral("Comments (0)"));
    leftLayout->addWidget(_tabController, 1);
    // A stretch factor of 3 against the fixed-width side panel gives the left column all the
    // remaining width.
    row->addWidget(left, 3);

    auto *sideScroll = new QScrollArea;
    sideScroll->setObjectName(QStringLiteral("IssueSidePanel"));
    sideScroll->setFixedWidth(kSidePanelWidth);
    sideScroll->setWidgetResizable(true);
    sideScroll->setFrameShape(QFrame::NoFrame);
    // This widget and its scroll area persist; only the contents of m_sideLayout are rebuilt by
    // each refreshSidePanel call.
    m_sidePanel = new QWidget;
    m_sidePanel->setObjectName(QStringLiteral("IssueSidePanelContent"));
    m_sideLayout = new QVBoxLayout(m_sidePanel);
    m_sideLayout->setContentsMargins(20, 20, 20, 20);
    m_sideLayout->setSpacing(6);
    sideScroll->setWidget(m_sidePanel);
    row->addWidget(sideScroll);
    m_states->addWidget(content);
    // Must run after the side scroll area exists, because applyTheme finds it by object name.
    applyTheme();
}

void IssueDetailModal::changeEvent(QEvent *event)
{
    // The m_panel check skips a palette change that arrives before buildFrame has created the
    // panel.
    if (event->type() == QEvent::PaletteChange && m_panel)
        applyTheme();
    QDialog::changeEvent(event);
}

void IssueDetailModal::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    m_panel->setStyleSheet(QStringLiteral("QFrame#IssueDetailPanel { background-color: %1; border-radius: 16px; }")
                               .arg(t.surface.name()));
    QColor faint = t.onSurface;
    // The side panel's background is the text colour at a few percent alpha, for example 4 % in
    // dark mode, so it reads as a faint tint over the panel surface. HexArgb keeps that alpha in
    // the style sheet.
    faint.setAlphaF(t.dark ? 0.04 : 0.025);
    QColor line = t.divider;
    if (auto *side = findChild<QScrollArea *>(QStringLiteral("IssueSidePanel")))
        side->setStyleSheet(QStringLiteral("QScrollArea#IssueSidePanel { border: none; border-left: 1px solid %1; "
                                           "background-color: %2; border-top-right-radius: 16px; "
                                           "border-bottom-right-radius: 16px; } "
                                           "QWidget#IssueSidePanelContent { background: transparent; }")
                                .arg(line.name(), faint.name(QColor::HexArgb)));
}

// Takes the opener's global rectangle so the dimmed layer covers exactly its window. Without an
// opener, the 1200×800 default applies only when no size has been set yet.
void IssueDetailModal::followOpener()
{
    if (m_opener) {
        const QRect area(m_opener->mapToGlobal(QPoint(0, 0)), m_opener->size());
        setGeometry(area);
    } else if (size().isEmpty()) {
        resize(1200, 800);
    }
}

bool IssueDetailModal::eventFilter(QObject *watched, QEvent *event)
{
    // Always hands on to the base implementation, so the opener's events are observed but never
    // swallowed.
    if (watched == m_opener && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        followOpener();
    return QDialog::eventFilter(watched, event);
}

void IssueDetailModal::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // dialogSize gives the panel size for the current dialog size, clipped to it, and the panel is
    // centred. For example, a 1000×700 panel in a 1200×800 dialog sits at (100, 50).
    const QSize panelSize = issue_detail::dialogSize(size()).boundedTo(size());
    m_panel->setGeometry(QRect(QPoint((width() - panelSize.width()) / 2, (height() - panelSize.height()) / 2), panelSize));
}

void IssueDetailModal::showEvent(QShowEvent *event)
{
    // The opener, dimmed, stays visible behind the dialog.
    if (m_opener && m_backdrop.isNull())
        m_backdrop = m_opener->grab();
    QDialog::showEvent(event);
}

void IssueDetailModal::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_backdrop.isNull())
        p.drawPixmap(rect(), m_backdrop);
    else
        p.fillRect(rect(), ThemeData::current().background);
    // Alpha 138 of 255 lays roughly 54 % black over the backdrop or the theme background.
    p.fillRect(rect(), QColor(0, 0, 0, 138));
}

void IssueDetailModal::mousePressEvent(QMouseEvent *event)
{
    // A press outside the panel's rectangle dismisses the dialog; presses inside reach the normal
    // handler.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        dismiss();
        return;
    }
    QDialog::mousePressEvent(event);
}

void IssueDetailModal::closeWithButton()
{
    // The two result codes tell showIssueDetailModal whether a change was saved before the close
    // button was used.
    done(m_changed ? kClosedChanged : kClosedUnchanged);
}

void IssueDetailModal::dismiss()
{
    // reject goes through done like every other close, so closed is still emitted.
    reject();
}

void IssueDetailModal::done(int result)
{
    // std::exchange sets the flag and returns its old value, so closed is emitted at most once
    // even if done runs again.
    if (!std::exchange(m_closedReported, true))
        Q_EMIT closed(m_changed);
    QDialog::done(result);
}

void IssueDetailModal::showState()
{
    // Once an issue has been loaded the content page stays, even when a later reload fails. Before
    // that, a running load shows the spinner and anything else shows "Issue not found".
    if (m_issue)
        m_states->setCurrentIndex(2);
    else
        m_states->setCurrentIndex(m_load.loading() ? 0 : 1);
}

void IssueDetailModal::_showError(const QString &text)
{
    showSnackBar(this, text, SnackTone::error);
}

// ---- loading ----

QCoro::Task<void> IssueDetailModal::_load()
{
    // The ticket from m_load.begin is checked with isCurrent after the awaits, and a result for
    // which it is not current is discarded. This matters when issue_updated events start several
    // loads.
    QPointer<IssueDetailModal> guard(this);
    const int ticket = m_load.begin();
    showState();
    // The service and id are copied into the coroutine frame, so the requests themselves read no
    // members of the dialog across suspensions.
    const IssueService service = _service;
    const QString id = m_issueId;
    // All four at once; attachments and subtasks that fail count as none.
    auto issueTask = attempt(service.getIssue(id));
    auto commentsTask = attempt(service.getComments(id));
    auto attachmentsTask = attempt(service.getAttachments(id));
    auto subtasksTask = attempt(service.getSubtasks(id));
    auto issue = co_await std::move(issueTask);
    auto comments = co_await std::move(commentsTask);
    auto attachments = co_await std::move(attachmentsTask);
    auto subtasks = co_await std::move(subtasksTask);
    // Nothing is touched if the dialog was destroyed while waiting or this load is no longer the
    // current one.
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // A failed issue fetch records the error in m_load. The snack bar appears only when an issue
    // is already shown; otherwise the not-found page is the message.
    if (!issue) {
        m_load.finish(ticket, issue.error);
        showState();
        if (m_issue)
            _showError(QStringLiteral("Failed to load issue: ") + issue.error);
        co_return;
    }
    m_load.finish(ticket);
    setIssue(*issue);
    // Failed attachment and subtask requests leave empty lists rather than keeping older data.
    m_attachments = attachments ? *attachments : QList<Attachment>();
    m_subtasks = subtasks ? *subtasks : QList<Subtask>();
    if (comments) {
        m_comments = *comments;
        m_commentsError.reset();
    } else {
        // The issue is shown; the comments say they could not be loaded.
        m_commentsError = comments.error;
        _showError(QStringLiteral("Failed to load comments: ") + comments.error);
    }
    // An edit in progress is the user's: a refresh from the server leaves it alone.
    if (!m_editing)
        m_editedDescription = m_issue->description;
    refreshAll();
    showState();
}

// Fetches the profile, then the organization members. The members load starts once the profile
// attempt ends, whatever its outcome, unless the dialog is gone.
QCoro::Task<void> IssueDetailModal::_loadCurrentUser()
{
    QPointer<IssueDetailModal> guard(this);
    const AuthService auth(apiBaseUrl());
    auto profile = co_await attempt(auth.getProfileSafe());
    if (!guard)
        co_return;
    // Both the request and its optional payload must be present; only then are the id and the
    // comment view updated.
    if (profile && *profile) {
        const Json &p = **profile;
        // The id is read only from an object payload and converted with jsonToText; a missing id
        // leaves m_userId unchanged.
        const Json *id = p.is_object() ? json_read::member(p, "id") : nullptr;
        if (id)
            m_userId = jsonToText(*id);
        // Re-renders the comments now that the current user may be known.
        refreshComments();
    }
    co_await _loadOrgMembers();
}

QCoro::Task<void> IssueDetailModal::_loadOrgMembers()
{
    QPointer<IssueDetailModal> guard(this);
    const OrganizationService service(apiBaseUrl());
    auto members = co_await attempt(service.getMembers(m_organizationId));
    // A failed members request leaves m_members as it was.
    if (!guard || !members)
        co_return;
    // Only members whose status is exactly "active" are kept.
    QList<OrganizationMember> active;
    for (const OrganizationMember &m : *members)
        if (m.status == QLatin1String("active"))
            active << m;
    m_members = active;
}

void IssueDetailModal::_connectWebSocket()
{
    _wsService->connect(m_projectId);
    // The connection is stored so the destructor can drop it before the service is disposed.
    m_subscription = connect(_wsService, &RealtimeProjectService::events, this, [this](const Json &e) { onEvent(e); });
}

void IssueDetailModal::onEvent(const Json &event)
{
    // Events without a string "event" name are ignored. A missing or non-object "data" becomes an
    // empty object, so every text() lookup then yields nullopt.
    if (!event.is_object())
        return;
    const Json *name = json_read::member(event, "event");
    if (!name || !name->is_string())
        return;
    const std::string kind = name->get<std::string>();
    const Json *dataMember = json_read::member(event, "data");
    const Json data = dataMember && dataMember->is_object() ? *dataMember : Json::object();
    // Yields nullopt for an absent key, so a comparison with m_issueId fails and the event is
    // skipped.
    auto text = [&](const char *key) -> std::optional<QString> {
        const Json *v = json_read::member(data, key);
        if (!v)
            return std::nullopt;
        return jsonToText(*v);
    };
    if (kind == "comment_added") {
        // comment_added gives the issue under "issue_id" or, failing that, under "issue"; comments
        // for any other issue are ignored.
        std::optional<QString> target = text("issue_id");
        if (!target)
            target = text("issue");
        if (target != m_issueId)
            return;
        // A payload that IssueComment::fromJson rejects with an exception leads to a full comment
        // refetch instead.
        try {
            insertCommentFirst(IssueComment::fromJson(data));
        } catch (const std::exception &) {
            detach(_refreshComments(), QStringLiteral("Comments refresh error: "));
        }
    } else if (kind == "comment_deleted") {
        // No issue id is checked here. A comment id not in m_comments removes nothing, but the
        // comments are still re-rendered.
        const std::optional<QString> id = text("comment_id");
        if (!id)
            return;
        m_comments.removeIf([&](const IssueComment &c) { return c.id == *id; });
        refreshComments();
    } else if (kind == "comment_updated") {
        const Json *comment = json_read::member(data, "comment");
        // comment_updated needs a matching issue_id and an object "comment" member; anything else
        // is ignored.
        if (text("issue_id") != m_issueId || !comment || !comment->is_object())
            return;
        try {
            replaceComment(IssueComment::fromJson(*comment));
        } catch (const std::exception &) {
            detach(_refreshComments(), QStringLiteral("Comments refresh error: "));
        }
    } else if (kind == "issue_updated") {
        // issue_updated carries no issue fields that are used here; the whole issue, its comments,
        // attachments and subtasks are reloaded.
        if (text("issue_id") == m_issueId)
            detach(_load(), QStringLiteral("Issue load error: "));
    }
}

// A failed refetch keeps the existing comments and any earlier comments error.
QCoro::Task<void> IssueDetailModal::_refreshComments()
{
    QPointer<IssueDetailModal> guard(this);
    const IssueService service = _service;
    auto comments = co_await attempt(service.getComments(m_issueId));
    if (!guard || !comments)
        co_return;
    m_comments = *comments;
    m_commentsError.reset();
    refreshComments();
}

// ---- status, priority, description ----

QCoro::Task<void> IssueDetailModal::_updateStatus(QString status)
{
    // Only the status is sent. The issue the server returns replaces m_issue, and only the header
    // and side panel are redrawn.
    QPointer<IssueDetailModal> guard(this);
    const IssueService service = _service;
    const Json body = oneField("status", toStd(status));
    auto updated = co_await attempt(service.updateIssue(m_issueId, body));
    if (!guard)
        co_return;
    if (!updated) {
        _showError(QStringLiteral("Failed to update status: ") + updated.error);
        co_return;
    }
    m_changed = true;
    setIssue(*updated);
    refreshHeader();
    refreshSidePanel();
}

QCoro::Task<void> IssueDetailModal::_updatePriority(QString priority)
{
    QPointer<IssueDetailModal> guard(this);
    const IssueService service = _service;
    // Same flow as _updateStatus, sending only the priority field.
    const Json body = oneField("priority", toStd(priority));
    auto updated = co_await attempt(service.updateIssue(m_issueId, body));
    if (!guard)
        co_return;
    if (!updated) {
        _showError(QStringLiteral("Failed to update priority: ") + updated.error);
        co_return;
    }
    m_changed = true;
    setIssue(*updated);
    refreshHeader();
    refreshSidePanel();
}

QCoro::Task<void> IssueDetailModal::_saveDescription()
{
    QPointer<IssueDetailModal> guard(this);
    const IssueService service = _service;
    // Disabled while the request runs so a second save cannot start; re-enabled on either outcome,
    // provided the dialog still exists.
    m_saveButton->setEnabled(false);
    const Json body = oneField("description", toStd(m_editedDescription));
    auto updated = co_await attempt(service.updateIssue(m_issueId, body));
    if (!guard)
        co_return;
    m_saveButton->setEnabled(true);
    if (!updated) {
        _showError(QStringLiteral("Failed to save description: ") + updated.error);
        co_return;
    }
    m_changed = true;
    setIssue(*updated);
    // Editing ends only on success, so after a failed save the editor still holds the typed text.
    m_editing = false;
    // With m_editing cleared, refreshAll swaps the editor for the read-only renderer of the saved
    // description.
    refreshAll();
}

void IssueDetailModal::startEditing()
{
    // refreshDescription creates the editor, or refills it, from m_editedDescription.
    m_editing = true;
    refreshDescription();
    if (m_editor)
        m_editor->setFocus();
}

void IssueDetailModal::cancelEditing()
{
    // m_editedDescription is left as typed; startEditing shows it again unless _load has replaced
    // it in the meantime.
    m_editing = false;
    refreshDescription();
}

void IssueDetailModal::setIssue(const Issue &issue)
{
    m_issue = issue;
}

// ---- view ----

void IssueDetailModal::refreshAll()
{
    refreshHeader();
    refreshSidePanel();
    refreshDescription();
    refreshAttachments();
    refreshSubtasks();
    refreshComments();
}

// Tab labels count the lists as they stand; for example three subtasks give "Subtasks (3)".
void IssueDetailModal::refreshHeader()
{
    if (!m_issue)
        return;
    m_title->setText(m_issue->title);
    setAccessibleName(m_issue->title.isEmpty() ? QStringLiteral("Issue") : m_issue->title);
    _tabController->setTabText(1, QStringLiteral("Subtasks (%1)").arg(m_subtasks.size()));
    _tabController->setTabText(2, QStringLiteral("Comments (%1)").arg(m_comments.size()));
}

// Builds the Details tab shell. The description box is filled by refreshDescription and the
// attachment list by refreshAttachments.
QWidget *IssueDetailModal::buildDetailsTab()
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 16, 8, 16);
    column->setSpacing(12);

    auto *headingRow = new QHBoxLayout;
    auto *heading = new QLabel(QStringLiteral("Description"));
    heading->setProperty("textStyle", QStringLiteral("titleSmall"));
    headingRow->addWidget(heading);
    headingRow->addStretch();
    m_editButton = new QPushButton(QStringLiteral("Edit"));
    m_editButton->setProperty("variant", QStringLiteral("text"));
    m_editButton->setAccessibleName(QStringLiteral("Edit"));
    m_editButton->setIcon(icons::icon(QStringLiteral("edit"), ThemeData::current().primary));
    connect(m_editButton, &QPushButton::clicked, this, [this] { startEditing(); });
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"));
    m_cancelButton->setProperty("variant", QStringLiteral("text"));
    m_cancelButton->setAccessibleName(QStringLiteral("Cancel"));
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancelEditing(); });
    m_saveButton = new QPushButton(QStringLiteral("Save"));
    m_saveButton->setProperty("variant", QStringLiteral("filled"));
    m_saveButton->setAccessibleName(QStringLiteral("Save"));
    m_saveButton->setIcon(icons::icon(QStringLiteral("check"), ThemeData::current().onPrimary));
    connect(m_saveButton, &QPushButton::clicked, this,
            [this] { detach(_saveDescription(), QStringLiteral("Save description error: ")); });
    headingRow->addWidget(m_editButton);
    headingRow->addWidget(m_cancelButton);
    headingRow->addWidget(m_saveButton);
    column->addLayout(headingRow);

    m_descriptionBox = new QFrame;
    m_descriptionBox->setObjectName(QStringLiteral("DescriptionBox"));
    auto *boxLayout = new QVBoxLayout(m_descriptionBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_descriptionBox);

    auto *attachmentsRow = new QHBoxLayout;
    m_attachmentsHeading = new QLabel(QStringLiteral("Attachments (0)"));
    m_attachmentsHeading->setProperty("textStyle", QStringLiteral("titleSmall"));
    attachmentsRow->addWidget(m_attachmentsHeading);
    attachmentsRow->addStretch();
    auto *upload = new QPushButton(QStringLiteral("Upload"));
    upload->setProperty("variant", QStringLiteral("text"));
    upload->setAccessibleName(QStringLiteral("Upload"));
    upload->setIcon(icons::icon(QStringLiteral("upload"), ThemeData::current().primary));
    connect(upload, &QPushButton::clicked, this,
            [this] { detach(_uploadAttachment(), QStringLiteral("Upload error: ")); });
    attachmentsRow->addWidget(upload);
    column->addSpacing(8);
    column->addLayout(attachmentsRow);
    m_attachmentList = new QWidget;
    // The FlowLayout is given the list as parent and becomes its layout, which the next call
    // relies on.
    new FlowLayout(8, m_attachmentList);
    m_attachmentList->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_attachmentList);
    column->addStretch();
    scroll->setWidget(page);
    return scroll;
}

// The description box holds one of three widgets: the editor while editing, the renderer for a
// non-empty description, or the placeholder label. A branch clears the layout only when a widget
// of another kind is present; otherwise it reuses the existing widget through setContent.
void IssueDetailModal::refreshDescription()
{
    if (!m_issue)
        return;
    m_editButton->setVisible(!m_editing);
    m_cancelButton->setVisible(m_editing);
    m_saveButton->setVisible(m_editing);
    auto *layout = m_descriptionBox->layout();
    const ThemeData &t = ThemeData::current();
    if (m_editing) {
        if (m_renderer || m_noDescription) {
            clearLayout(layout);
            m_renderer = nullptr;
            m_noDescription = nullptr;
        }
        if (!m_editor) {
            m_editor = new RichTextEditorWidget(
                m_editedDescription, [this](const QString &json) { m_editedDescription = json; }, false,
                QStringLiteral("Describe this issue\u2026"), 200);
            layout->addWidget(m_editor);
        } else {
            m_editor->setContent(m_editedDescription);
        }
        // The outline is drawn only in read mode; editing clears the box's style sheet.
        m_descriptionBox->setStyleSheet(QString());
        return;
    }
    if (m_editor) {
        clearLayout(layout);
        m_editor = nullptr;
    }
    m_descriptionBox->setStyleSheet(QStringLiteral("QFrame#DescriptionBox { border: 1px solid %1; border-radius: 8px; }")
                                        .arg(t.outlineVariant.name()));
    const QString description = m_issue->description;
    if (description.isEmpty()) {
        if (m_renderer) {
            clearLayout(layout);
            m_renderer = nullptr;
        }
        if (!m_noDescription) {
            m_noDescription = new QLabel(QStringLiteral("No description provided"));
            m_noDescription->setStyleSheet(QStringLiteral("color: #9E9E9E; font-style: italic; padding: 12px;"));
            layout->addWidget(m_noDescription);
        }
        return;
    }
    if (m_noDescription) {
        clearLayout(layout);
        m_noDescription = nullptr;
    }
    if (!m_renderer) {
        m_renderer = new RichTextRenderer(description);
        layout->addWidget(m_renderer);
    } else {
        m_renderer->setContent(description);
    }
}

void IssueDetailModal::refreshSidePanel()
{
    if (!m_issue)
        return;
    // Not under an open menu of one of its selectors: the panel is built anew once it has closed.
    if (QApplication::activePopupWidget()) {
        // std::exchange allows only one pending timer. The timer retries every 150 ms until no
        // popup is open, then rebuilds.
        if (!std::exchange(m_sideRefreshPending, true))
            QTimer::singleShot(150, this, [this] {
                m_sideRefreshPending = false;
                refreshSidePanel();
            });
        return;
    }
    // Everything below is rebuilt from m_issue and m_subtasks on each call; the old widgets go
    // through clearLayout.
    clearLayout(m_sideLayout);
    const ThemeData &t = ThemeData::current();
    // The ratio makes the priority dots match the screen's pixel density.
    const qreal dpr = devicePixelRatioF();
    const Issue &issue = *m_issue;

    auto *heading = new QLabel(QStringLiteral("Details"));
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    m_sideLayout->addWidget(heading);
    m_sideLayout->addSpacing(8);
    auto selectorStyle = [&](QPushButton *b) {
        b->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 8px; padding: 6px 10px; "
                                        "background: transparent; color: %2; text-align: left; }"
                                        "QPushButton::menu-indicator { subcontrol-origin: padding; "
                                        "subcontrol-position: center right; right: 2px; }")
                             .arg(t.outlineVariant.name(), t.onSurface.name()));
    };

    // Status: the badge of the current status; every status is offered, the current one too.
    m_sideLayout->addWidget(caption(QStringLiteral("Status")));
    auto *status = new QPushButton;
    status->setObjectName(QStringLiteral("StatusSelector"));
    status->setAccessibleName(QStringLiteral("Status"));
    status->setAccessibleDescription(issue_status::label(issue.status));
    selectorStyle(status);
    // The badge is laid out inside the button itself; the 24 px right margin leaves room for the
    // menu indicator.
    auto *statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(10, 4, 24, 4);
    statusRow->addWidget(StatusBadge::issueStatus(issue.status));
    statusRow->addStretch();
    status->setMinimumHeight(36);
    auto *statusMenu = new QMenu(status);
    // Each action captures its own value by copy and starts an update. Choosing the current status
    // still sends a request.
    for (const QString &value : issue_status::values())
        statusMenu->addAction(issue_status::label(value), this,
                              [this, value] { detach(_updateStatus(value), QStringLiteral("Update status error: ")); });
    status->setMenu(statusMenu);
    m_sideLayout->addWidget(status);
    m_sideLayout->addSpacing(10);

    // Priority: a dot in the detail colour and the label; unknown values read as "Medium".
    m_sideLayout->addWidget(caption(QStringLiteral("Priority")));
    auto *priority = new QPushButton(issue_priority::selectorLabel(issue.priority));
    priority->setObjectName(QStringLiteral("PrioritySelector"));
    priority->setAccessibleName(QStringLiteral("Priority"));
    priority->setAccessibleDescription(issue_priority::selectorLabel(issue.priority));
    priority->setIcon(QIcon(dot(issue_priority::dotColor(issue.priority), 10, dpr)));
    selectorStyle(priority);
    auto *priorityMenu = new QMenu(priority);
    for (const QString &value : issue_priority::values())
        priorityMenu->addAction(QIcon(dot(issue_priority::dotColor(value), 10, dpr)), *issue_priority::label(value), this,
                                [this, value] { detach(_updatePriority(value), QStringLiteral("Update priority error: ")); });
    priority->setMenu(priorityMenu);
    m_sideLayout->addWidget(priority);
    m_sideLayout->addSpacing(10);

    m_sideLayout->addWidget(caption(QStringLiteral("Assignee")));
    auto *assigneeRow = new QHBoxLayout;
    // An unassigned issue gives the avatar an empty name, and the label reads "Unassigned" in
    // grey.
    const QString assignee = issue.assignedToName.value_or(QString());
    assigneeRow->addWidget(new RoundAvatar(assignee, std::nullopt, 24));
    auto *assigneeName = new QLabel(issue.assignedToName ? assignee : QStringLiteral("Unassigned"));
    if (!issue.assignedToName)
        assigneeName->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    assigneeRow->addWidget(assigneeName, 1);
    m_sideLayout->addLayout(assigneeRow);
    m_sideLayout->addSpacing(10);

    m_sideLayout->addWidget(caption(QStringLiteral("Created by")));
    m_sideLayout->addWidget(new QLabel(issue.createdByName));
    m_sideLayout->addSpacing(10);
    m_sideLayout->addWidget(caption(QStringLiteral("Created")));
    m_sideLayout->addWidget(new QLabel(issue_detail::formatDate(issue.createdAt)));

    if (!issue.labels.isEmpty()) {
        m_sideLayout->addSpacing(10);
        m_sideLayout->addWidget(caption(QStringLiteral("Labels")));
        auto *labels = new QWidget;
        auto *flow = new FlowLayout(6, labels);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const Label &label : issue.labels) {
            // Each pill uses the label colour for text and the same colour at 15 % of its alpha
            // for the fill; an opaque colour gives a fill of alpha 0.15.
            const QColor color = QColor::fromRgba(label.colorValue());
            flow->addWidget(new Pill(label.name, [color] {
                QColor fill = color;
                fill.setAlphaF(color.alphaF() * 0.15);
                return std::make_pair(color, fill);
            }));
        }
        m_sideLayout->addWidget(labels);
    }

    // The section appears only when there are subtasks, so the bar's range never collapses to 0–0.
    if (!m_subtasks.isEmpty()) {
        int done = 0;
        for (const Subtask &s : m_subtasks)
            done += s.isCompleted ? 1 : 0;
        const int total = int(m_subtasks.size());
        m_sideLayout->addSpacing(10);
        m_sideLayout->addWidget(caption(QStringLiteral("Subtask Progress")));
        auto *bar = new QProgressBar;
        bar->setRange(0, total);
        bar->setValue(done);
        bar->setTextVisible(false);
        bar->setFixedHeight(4);
        bar->setAccessibleName(QStringLiteral("Subtask Progress"));
        // Green only when all are done: 3 of 3 is green, 2 of 3 uses the primary colour.
        const QColor fill = done == total ? QColor::fromRgba(kDoneGreen) : t.primary;
        bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: 2px; } "
                                          "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                               .arg(t.surfaceContainerHighest.name(), fill.name()));
        m_sideLayout->addWidget(bar);
        // Shown as done over total, for example "2 / 3".
        m_sideLayout->addWidget(new QLabel(QStringLiteral("%1 / %2").arg(done).arg(total)));
    }
    m_sideLayout->addStretch();
}

// Yields true when the close button is used after a change and false when it is used without one.
// A dismissal by backdrop click or reject yields true if anything changed, otherwise nullopt.
QCoro::Task<std::optional<bool>> showIssueDetailModal(QWidget *context, QString issueId, QString organizationId,
                                                      QString projectId)
{
    auto *modal = new IssueDetailModal(std::move(issueId), std::move(organizationId), std::move(projectId), context);
    QPointer<IssueDetailModal> guard(modal);
    const int result = co_await openDialog(modal);
    // hasChanged is read before deleteLater, and the guard covers a dialog destroyed while it was
    // open.
    const bool changed = guard ? guard->hasChanged() : false;
    if (guard)
        guard->deleteLater();
    if (result == IssueDetailModal::kClosedChanged)
        co_return true;
    if (result == IssueDetailModal::kClosedUnchanged)
        co_return false;
    // Dismissed: a change made before still has to reach the opener.
    co_return changed ? std::optional<bool>(true) : std::nullopt;
}
