/*
 * Shows one project's kanban board: a header with the project chooser, refresh and add-column
 * button, and a content slot that holds the spinner, an empty or error state, or the columns. The
 * project list loads first; its answer opens a realtime stream for the selected project and reads
 * the board. Issue events from the stream cause coalesced re-reads. Card moves by keys, menu or
 * drag update the column views at once, then send the new status and reread, or restore the views
 * on failure. A read with unchanged columns refreshes the existing views in place instead of
 * rebuilding them.
 */
#include "screens/kanban/KanbanBoardScreen.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "screens/issues/IssueOpeners.h"
#include "screens/kanban/KanbanColumnView.h"
#include "services/RealtimeProjectService.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"

namespace {
// Width of the card image that follows the pointer while dragging. The grab offset is clamped
// inside it.
constexpr int kDragCopyWidth = 280;

// Only these event names trigger a board read; any other event from the stream is ignored.
bool isIssueEvent(const QString &name)
{
    static const QStringList names = {QStringLiteral("issue_created"), QStringLiteral("issue_updated"),
                                      QStringLiteral("issue_deleted"), QStringLiteral("issue_moved"),
                                      QStringLiteral("issue_assigned")};
    return names.contains(name);
}

// A dialog with one "Column name" field; the trimmed name when the user confirmed.
QCoro::Task<std::optional<QString>> askColumnName(QWidget *context, QString objectName, QString title, QString confirm,
                                                  QString initial)
{
    // QPointer because the dialog can be destroyed while it is awaited. It is checked after the
    // await.
    QPointer<FormDialog> dialog = new FormDialog(context, objectName, title, confirm);
    auto *label = new QLabel(QStringLiteral("Column name"));
    auto *field = new QLineEdit(initial);
    field->setObjectName(QStringLiteral("ColumnNameField"));
    field->setAccessibleName(QStringLiteral("Column name"));
    field->setMaxLength(100);
    label->setBuddy(field);
    dialog->body()->addWidget(label);
    dialog->body()->addWidget(field);
    QObject::connect(dialog.data(), &FormDialog::confirmRequested, dialog.data(), &QDialog::accept);
    // Enter in the field confirms just like the dialog's confirm action, which accepts the dialog.
    QObject::connect(field, &QLineEdit::returnPressed, dialog.data(), &FormDialog::confirmRequested);
    field->setFocus();
    field->selectAll();
    const int result = co_await openDialog(dialog.data());
    // Once the dialog has been destroyed no name can be read, so this counts as cancelled.
    if (!dialog)
        co_return std::nullopt;
    // The text is read before deleteLater, which only deletes once control returns to the event
    // loop.
    const QString text = field->text().trimmed();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return text;
}
} // namespace

// Both services and the chooser's project service start with the same base URL and organization.
// setOrganizationId later updates all three.
KanbanBoardScreen::KanbanBoardScreen(QString organizationId, QWidget *parent)
    : QWidget(parent)
    , m_organizationId(organizationId)
    , _kanbanService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
    , _issueService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("KanbanBoardScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 16);
    outer->setSpacing(14);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Kanban Board"));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch();
    auto *projectLabel = new QLabel(QStringLiteral("Project"));
    projectLabel->setProperty("textStyle", QStringLiteral("bodySmall"));
    header->addWidget(projectLabel);
    m_projectChooser = new ProjectChooser(ProjectService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId));
    m_projectChooser->setAccessibleName(QStringLiteral("Project"));
    m_projectChooser->setMinimumWidth(200);
    projectLabel->setBuddy(m_projectChooser);
    connect(m_projectChooser, &ProjectChooser::picked, this, &KanbanBoardScreen::selectProject);
    // When projects arrive with a selection (the first project by default), the stream opens and
    // the board is read. With none, the "No project selected" state shows.
    connect(m_projectChooser, &ProjectChooser::loaded, this, [this] {
        if (const auto project = selectedProject()) {
            // The board is marked not shown, so the read shows the spinner instead of keeping
            // another project's board.
            m_boardShown = false;
            _connectWs(*project);
            startLoad();
        } else {
            rebuild();
        }
    });
    connect(m_projectChooser, &ProjectChooser::failed, this, [this](const QString &error) {
        debugLog(QStringLiteral("Load projects error: ") + error);
        rebuild();
    });
    header->addWidget(m_projectChooser);
    auto *refresh = new IconButton(QStringLiteral("refresh"), QStringLiteral("Refresh"));
    connect(refresh, &QToolButton::clicked, this, [this] { startLoad(); });
    header->addWidget(refresh);
    m_addColumn = new QPushButton(QStringLiteral("Column"));
    m_addColumn->setObjectName(QStringLiteral("AddColumn"));
    m_addColumn->setAccessibleName(QStringLiteral("Add Column"));
    m_addColumn->setProperty("variant", QStringLiteral("tonal"));
    m_addColumn->setIcon(icons::icon(QStringLiteral("add"), ThemeData::current().primary, 18));
    connect(m_addColumn, &QPushButton::clicked, this,
            [this] { detach(_showAddColumnDialog(), QStringLiteral("Add column: ")); });
    header->addWidget(m_addColumn);
    outer->addLayout(header);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);

    // Single-shot timer for the read at the end of a burst of events; see _onProjectEvent.
    m_trailingRead.setSingleShot(true);
    connect(&m_trailingRead, &QTimer::timeout, this, [this] { startLoad(); });

    // The chooser is still loading here, so the first rebuild shows the spinner.
    rebuild();
    detach(m_projectChooser->load(), QStringLiteral("Load projects error: "));
}

KanbanBoardScreen::~KanbanBoardScreen()
{
    // Drops the event subscription and disposes the stream, so no project event reaches a screen
    // being destroyed.
    _disconnectWs();
}

void KanbanBoardScreen::setOrganizationId(QString organizationId)
{
    // The same organization changes nothing and keeps the shown board and stream.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    m_projectChooser->setOrganizationId(organizationId);
    _kanbanService.organizationId = organizationId;
    _issueService.organizationId = organizationId;
    // The old project's stream closes now; the chooser's loaded handler opens the next one.
    _disconnectWs();
    detach(m_projectChooser->load(), QStringLiteral("Load projects error: "));
}

void KanbanBoardScreen::changeEvent(QEvent *event)
{
    // The add icon was rendered in the theme's primary colour, so a palette change has to render
    // it again.
    if (event->type() == QEvent::PaletteChange)
        m_addColumn->setIcon(icons::icon(QStringLiteral("add"), ThemeData::current().primary, 18));
    QWidget::changeEvent(event);
}

void KanbanBoardScreen::startLoad()
{
    detach(_loadBoard(), QStringLiteral("Load board error: "));
}

QCoro::Task<void> KanbanBoardScreen::_loadBoard()
{
    if (!selectedProject())
        co_return;
    QPointer<KanbanBoardScreen> guard(this);
    // Takes the newest ticket; any read begun earlier is no longer current when it answers.
    const int ticket = m_load.begin();
    ++m_boardReads;
    // Records when this read began, which the coalescing uses. Stopping the trailing timer is
    // right because this read already covers pending events.
    m_sinceRead.restart();
    m_trailingRead.stop();
    if (!m_boardShown)
        rebuild();   // the spinner; a board already on screen stays while it refreshes
    // Service and project are copied before the await, so changes made meanwhile do not alter this
    // request.
    const KanbanService service = _kanbanService;
    const QString project = *selectedProject();
    auto outcome = co_await attempt(service.getBoard(project));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;   // a later load (another project, a newer event) has been asked for
    // Emitted for every current answer, whether it succeeded or failed.
    Q_EMIT boardAnswered();
    // On failure m_columns keeps the last board that was read, and the error is recorded on
    // m_load.
    if (outcome)
        m_columns = std::move(*outcome);
    m_load.finish(ticket, outcome.error);
    // Refreshes in place only after a successful read while a board is on screen and the ids and
    // names match position by position. Otherwise the whole body is rebuilt.
    if (outcome && m_boardShown && sameColumns(m_columns))
        applyColumnsInPlace();
    else
        rebuild();
}

QCoro::Task<void> KanbanBoardScreen::_moveIssue(QString issueId, QString columnName)
{
    QPointer<KanbanBoardScreen> guard(this);
    // The server is sent a status derived from the column name, not the column id.
    const QString status = KanbanColumn::statusFor(columnName);
    // The card moves in the views before the request, so the board answers at once. m_columns
    // stays as last read.
    for (const KanbanColumn &c : std::as_const(m_columns))
        if (c.name == columnName) {
            moveCardLocally(issueId, c.id);
            break;
        }
    const IssueService service = _issueService;
    auto outcome = co_await attempt(service.moveIssue(issueId, status));
    if (!guard)
        co_return;
    if (outcome) {
        // On success the board is reread to take the server's order and contents.
        startLoad();
        co_return;
    }
    // On failure the views are reset from m_columns, which still hold the board from before the
    // move.
    applyColumnsInPlace();   // the card goes back where the server still has it
    showSnackBar(this, QStringLiteral("Move failed: ") + outcome.error, SnackTone::error);
}

QCoro::Task<void> KanbanBoardScreen::_openIssueModal(QString issueId)
{
    if (!selectedProject())
        co_return;
    QPointer<KanbanBoardScreen> guard(this);
    // Reloads only when the modal reports a change and the screen still exists.
    const bool changed = co_await issue_openers::openDetail(this, issueId, m_organizationId, *selectedProject());
    if (guard && changed)
        startLoad();
}

QCoro::Task<void> KanbanBoardScreen::_createIssue()
{
    if (!selectedProject())
        co_return;
    QPointer<KanbanBoardScreen> guard(this);
    const bool created = co_await issue_openers::openCreate(this, m_organizationId, *selectedProject());
    if (guard && created)
        startLoad();
}

bool KanbanBoardScreen::shortcutCreate()
{
    // Reports whether the create page was opened; without a project nothing opens.
    if (!selectedProject())
        return false;
    detach(_createIssue(), QStringLiteral("Create issue: "));
    return true;
}

QCoro::Task<void> KanbanBoardScreen::_showAddColumnDialog()
{
    if (!selectedProject())
        co_return;
    QPointer<KanbanBoardScreen> guard(this);
    const std::optional<QString> name =
        co_await askColumnName(this, QStringLiteral("AddColumnDialog"), QStringLiteral("Add Column"), QStringLiteral("Add"), {});
    // The project is checked again because the selection may have gone while the dialog was open.
    if (!guard || !name || name->isEmpty() || !selectedProject())
        co_return;
    const KanbanService service = _kanbanService;
    const QString project = *selectedProject();
    // The position equals the current column count, for example 3 when three columns exist.
    const int position = int(m_columns.size());   // after the existing columns
    auto outcome = co_await attempt(service.createColumn(project, *name, position));
    if (!guard)
        co_return;
    if (outcome)
        startLoad();
    else
        showSnackBar(this, QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
}

QCoro::Task<void> KanbanBoardScreen::_showRenameColumnDialog(KanbanColumn column)
{
    QPointer<KanbanBoardScreen> guard(this);
    const std::optional<QString> name = co_await askColumnName(this, QStringLiteral("RenameColumnDialog"),
                                                               QStringLiteral("Rename Column"), QStringLiteral("Rename"),
                                                               column.name);
    // An unchanged, empty or cancelled name sends no request.
    if (!guard || !name || name->isEmpty() || *name == column.name || !selectedProject())
        co_return;
    const KanbanService service = _kanbanService;
    const QString project = *selectedProject();
    auto outcome = co_await attempt(service.updateColumn(project, column.id, *name));
    if (!guard)
        co_return;
    if (outcome)
        startLoad();
    else
        showSnackBar(this, QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
}

QCoro::Task<void> KanbanBoardScreen::_deleteColumn(KanbanColumn column)
{
    QPointer<KanbanBoardScreen> guard(this);
    const bool confirmed = co_await showAlertDialog(
        this, QStringLiteral("Delete Column"),
        QStringLiteral("Delete \"") + column.name + QStringLiteral("\" and all its issues? This cannot be undone."),
        QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    if (!guard || !confirmed || !selectedProject())
        co_return;
    const KanbanService service = _kanbanService;
    const QString project = *selectedProject();
    auto outcome = co_await attempt(service.deleteColumn(project, column.id));
    if (!guard)
        co_return;
    if (outcome)
        startLoad();
    else
        showSnackBar(this, QStringLiteral("Failed: ") + outcome.error, SnackTone::error);
}

void KanbanBoardScreen::selectProject(const QString &projectId)
{
    // Picking the project already on screen does nothing. Picking it while its board is not yet
    // shown still reloads.
    if (selectedProject() == projectId && m_boardShown)
        return;
    m_projectChooser->select(projectId);
    // Forces the spinner, so the previous project's board does not stay while the new one loads.
    m_boardShown = false;
    _connectWs(projectId);
    startLoad();
}

void KanbanBoardScreen::_connectWs(const QString &projectId)
{
    // One stream per shown project: a reload never reopens it, so no event is lost meanwhile.
    if (m_realtime && m_realtime->projectId() == projectId)
        return;
    // The previous project's stream is torn down before the new one is created.
    _disconnectWs();
    m_realtime = std::make_unique<RealtimeProjectService>();
    // The connection handle is kept so _disconnectWs can cut events off before the stream itself
    // is deleted.
    m_subscription = connect(m_realtime.get(), &RealtimeProjectService::events, this, &KanbanBoardScreen::_onProjectEvent);
    m_realtime->connect(projectId);
}

void KanbanBoardScreen::_disconnectWs()
{
    disconnect(m_subscription);
    // A pending trailing read for the project being left is cancelled.
    m_trailingRead.stop();
    if (m_realtime) {
        m_realtime->dispose();
        // release() gives up ownership, and the stream is deleted by the event loop instead of
        // immediately.
        m_realtime.release()->deleteLater();
    }
}

void KanbanBoardScreen::_onProjectEvent(const Json &event)
{
    // Anything that is not an object with a string "event" is ignored.
    const Json *name = event.is_object() && event.contains("event") ? &event["event"] : nullptr;
    if (!name || !name->is_string() || !isIssueEvent(QString::fromStdString(name->get<std::string>())))
        return;
    // The first event after a quiet second reads at once; later ones share one read at the end of
    // the second, so a burst costs at most two reads.
    if (m_trailingRead.isActive())
        return;
    // With no read yet, or the last one begun at least kCoalesceMs ago, the read starts now. For
    // example, if the last read began 300 ms ago, the timer is set to kCoalesceMs − 300.
    // m_sinceRead restarts on every read, including manual ones.
    if (!m_sinceRead.isValid() || m_sinceRead.elapsed() >= kCoalesceMs)
        startLoad();
    else
        m_trailingRead.start(int(kCoalesceMs - m_sinceRead.elapsed()));
}

KanbanColumnView *KanbanBoardScreen::columnView(const QString &name) const
{
    // The first view whose column has this name, or null.
    for (KanbanColumnView *v : m_columnViews)
        if (v->columnName() == name)
            return v;
    return nullptr;
}

bool KanbanBoardScreen::sameColumns(const QList<KanbanColumn> &columns) const
{
    // Compares ids and names by position only; issues are not compared. A reordered list counts as
    // different.
    if (columns.size() != m_columnViews.size())
        return false;
    for (int i = 0; i < columns.size(); ++i)
        if (columns.at(i).id != m_columnViews.at(i)->columnId() || columns.at(i).name != m_columnViews.at(i)->columnName())
            return false;
    return true;
}

void KanbanBoardScreen::applyColumnsInPlace()
{
    // Called after a failed move as well, when the views may no longer match m_columns; a mismatch
    // falls back to a full rebuild.
    if (!sameColumns(m_columns)) {
        rebuild();
        return;
    }
    for (int i = 0; i < m_columns.size(); ++i)
        m_columnViews.at(i)->setIssues(m_columns.at(i).issues);
}

void KanbanBoardScreen::rebuild()
{
    // The view pointers are dropped before the body's content is replaced. m_boardShown becomes
    // true again only when the columns or the "No columns" state are on screen.
    m_columnViews.clear();
    m_columnRow = nullptr;
    m_boardShown = false;
    m_addColumn->setEnabled(selectedProject().has_value());
    if (m_projectChooser->isLoading()) {
        m_body->showLoading();
        return;
    }
    if (!selectedProject()) {
        m_body->setContent(new EmptyState(QStringLiteral("view_kanban"), QStringLiteral("No project selected"),
                                          QStringLiteral("Select a project to view its board")));
        return;
    }
    // When showState answers true it has put m_load's state on screen in place of the board, and
    // its retry action calls startLoad.
    if (m_body->showState(m_load, QStringLiteral("Failed to load board"), [this] { startLoad(); }))
        return;
    if (m_columns.isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("view_column"), QStringLiteral("No columns"),
                                          QStringLiteral("This project has no kanban columns yet")));
        // An empty board counts as shown: a later read that is still empty matches the zero views
        // and changes nothing on screen.
        m_boardShown = true;
        return;
    }
    m_body->setContent(buildBoard());
    m_boardShown = true;
}

QWidget *KanbanBoardScreen::buildBoard()
{
    auto *area = new QScrollArea;
    area->setObjectName(QStringLiteral("KanbanBoard"));
    area->setAccessibleName(QStringLiteral("Board"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    // The board scrolls only sideways; each column handles its own height.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(16);
    m_columnRow = layout;
    for (const KanbanColumn &column : std::as_const(m_columns)) {
        auto *view = new KanbanColumnView(column);
        m_columnViews << view;
        layout->addWidget(view);
        const QString columnId = column.id;
        // Looks the column up by id when a signal arrives, so rename and delete use its latest
        // name. A column that has vanished gives nullopt and nothing happens.
        auto columnNow = [this, columnId]() -> std::optional<KanbanColumn> {
            for (const KanbanColumn &c : std::as_const(m_columns))
                if (c.id == columnId)
                    return c;
            return std::nullopt;
        };
        connect(view, &KanbanColumnView::renameRequested, this, [this, columnNow] {
            if (const auto c = columnNow())
                detach(_showRenameColumnDialog(*c), QStringLiteral("Rename column: "));
        });
        connect(view, &KanbanColumnView::deleteRequested, this, [this, columnNow] {
            if (const auto c = columnNow())
                detach(_deleteColumn(*c), QStringLiteral("Delete column: "));
        });
        KanbanCardList *list = view->list();
        connect(list, &KanbanCardList::openRequested, this,
                [this](const QString &id) { detach(_openIssueModal(id), QStringLiteral("Open issue: ")); });
        connect(list, &KanbanCardList::stepRequested, this, &KanbanBoardScreen::stepCard);
        connect(list, &KanbanCardList::moveMenuRequested, this, &KanbanBoardScreen::showMoveMenu);
        connect(list, &KanbanCardList::dragStarted, this, &KanbanBoardScreen::beginDrag);
        connect(list, &KanbanCardList::dragMoved, this, &KanbanBoardScreen::updateDrag);
        connect(list, &KanbanCardList::dragFinished, this, &KanbanBoardScreen::endDrag);
    }
    // The trailing stretch keeps the columns packed to the left.
    layout->addStretch();
    area->setWidget(row);
    return area;
}

std::optional<Issue> KanbanBoardScreen::findIssue(const QString &issueId) const
{
    for (KanbanColumnView *v : m_columnViews)
        if (const int row = v->cards()->rowOf(issueId); row >= 0)
            return v->cards()->issue(row);
    return std::nullopt;
}

int KanbanBoardScreen::columnIndexOf(const QString &issueId) const
{
    for (int i = 0; i < m_columnViews.size(); ++i)
        if (m_columnViews.at(i)->cards()->rowOf(issueId) >= 0)
            return i;
    return -1;
}

void KanbanBoardScreen::moveCardLocally(const QString &issueId, const QString &columnId)
{
    KanbanColumnView *target = nullptr;
    for (KanbanColumnView *v : m_columnViews)
        if (v->columnId() == columnId)
            target = v;
    const int from = columnIndexOf(issueId);
    if (!target || from < 0)
        return;
    // takeIssue removes the card from its source model; it is inserted into the target only if the
    // take returned it.
    const std::optional<Issue> issue = m_columnViews.at(from)->cards()->takeIssue(issueId);
    if (issue)
        target->cards()->insertIssue(0, *issue);   // the server puts a moved issue at the top
}

void KanbanBoardScreen::stepCard(const QString &issueId, int step)
{
    const int from = columnIndexOf(issueId);
    const int to = from + step;
    // A step of ±1 moves to the neighbouring column. Stepping left from column 0 gives -1, and
    // nothing happens.
    if (from < 0 || to < 0 || to >= m_columnViews.size())
        return;
    KanbanColumnView *target = m_columnViews.at(to);
    // A QCoro task runs eagerly up to its first await, so the card already sits in the target when
    // focus moves below. If rowOf misses it, std::max picks row 0.
    detach(_moveIssue(issueId, target->columnName()), QStringLiteral("Move issue: "));
    // Keep the keyboard on the moved card.
    target->list()->setFocus();
    target->list()->setCurrentIndex(target->cards()->index(std::max(0, target->cards()->rowOf(issueId))));
}

void KanbanBoardScreen::showMoveMenu(const QString &issueId, const QPoint &globalPos)
{
    const int from = columnIndexOf(issueId);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("MoveMenu"));
    menu->setAccessibleName(QStringLiteral("Move to"));
    // The menu deletes itself when it closes, so each request builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSection(QStringLiteral("Move to"));
    for (int i = 0; i < m_columnViews.size(); ++i) {
        const QString name = m_columnViews.at(i)->columnName();
        QAction *action = menu->addAction(name, this, [this, issueId, name] {
            detach(_moveIssue(issueId, name), QStringLiteral("Move issue: "));
        });
        // The card's current column is disabled. An issue that is not found gives from = -1, which
        // leaves every column enabled.
        action->setEnabled(i != from);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Open"), this,
                    [this, issueId] { detach(_openIssueModal(issueId), QStringLiteral("Open issue: ")); });
    menu->popup(globalPos);
}

KanbanColumnView *KanbanBoardScreen::columnAt(const QPoint &globalPos) const
{
    for (KanbanColumnView *v : m_columnViews)
        if (v->isVisible() && v->rect().contains(v->mapFromGlobal(globalPos)))
            return v;
    return nullptr;
}

void KanbanBoardScreen::beginDrag(const QString &issueId, const QPoint &grabOffset, const QPoint &globalPos)
{
    const std::optional<Issue> issue = findIssue(issueId);
    const int from = columnIndexOf(issueId);
    if (!issue || from < 0)
        return;
    m_dragId = issueId;
    // A grab point beyond the copy's width is clamped, so a grab at x = 350 becomes 279 and the
    // pointer stays over the copy.
    m_dragGrab = QPoint(std::min(grabOffset.x(), kDragCopyWidth - 1), grabOffset.y());
    m_columnViews.at(from)->cards()->setDraggingId(issueId);

    // The copy that follows the pointer: the card 280 wide, raised with a shadow.
    const qreal dpr = devicePixelRatioF();
    const QSize size(kDragCopyWidth, KanbanCardDelegate::kCardHeight);
    // The pixmap is sized in device pixels, so at ratio 2 it is 560 wide and is drawn back at 280.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        // The rectangle is one pixel narrower and shorter, so the right and bottom edges are drawn
        // inside the pixmap.
        KanbanCardDelegate::paintCard(&p, QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1), *issue, font(), false, false);
    }
    auto *copy = new QLabel(this);
    copy->setObjectName(QStringLiteral("DragCopy"));
    // The copy ignores the mouse, so it never takes pointer events from the list that runs the
    // drag.
    copy->setAttribute(Qt::WA_TransparentForMouseEvents);
    copy->setPixmap(pixmap);
    copy->setFixedSize(size);
    auto *shadow = new QGraphicsDropShadowEffect(copy);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(0, 0, 0, 90));
    copy->setGraphicsEffect(shadow);
    m_dragCopy = copy;
    copy->show();
    copy->raise();
    // Places the copy and the drop highlight at once, before the first pointer move.
    updateDrag(globalPos);
}

void KanbanBoardScreen::updateDrag(const QPoint &globalPos)
{
    if (m_dragId.isEmpty())
        return;
    if (m_dragCopy)
        m_dragCopy->move(mapFromGlobal(globalPos) - m_dragGrab);
    KanbanColumnView *over = columnAt(globalPos);
    // The highlight changes only when the pointer crosses into a different column, or off all of
    // them.
    if (over != m_dragOver) {
        if (m_dragOver)
            m_dragOver->setDropHighlight(false);
        m_dragOver = over;
        if (over)
            over->setDropHighlight(true);
    }
}

void KanbanBoardScreen::endDrag(const std::optional<QPoint> &globalPos)
{
    if (m_dragId.isEmpty())
        return;
    const QString issueId = m_dragId;
    // The id is cleared first, so any further drag signal returns early.
    m_dragId.clear();
    if (m_dragCopy)
        m_dragCopy->deleteLater();
    m_dragCopy = nullptr;
    if (m_dragOver)
        m_dragOver->setDropHighlight(false);
    m_dragOver = nullptr;
    for (KanbanColumnView *v : m_columnViews)
        v->cards()->setDraggingId({});
    // A missing position means the drag ended without a drop point, so no move is sent.
    KanbanColumnView *target = globalPos ? columnAt(*globalPos) : nullptr;
    if (target)   // also its own column: the move is sent and the board reloads
        detach(_moveIssue(issueId, target->columnName()), QStringLiteral("Move issue: "));
}
