/*
 * Lists the issues of one project in an organization, with a debounced search box, project, status
 * and priority filters, page-by-page loading and a selection mode for bulk status changes and
 * deletion. The project chooser loads first; when it reports loaded, a selected project starts the
 * issue load, otherwise rebuild shows why nothing is listed. Every filter change goes through
 * startLoad, which restarts at page one under a new LoadState ticket and list generation, so late
 * replies for an older filter are dropped. rebuild picks what the body shows from chooser, load
 * and model state, and refreshSelection keeps the header, bulk bar and row marks in step.
 */
#include "screens/issues/IssueListScreen.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "screens/issues/IssueOpeners.h"
#include "screens/issues/IssueRows.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/SnackBar.h"

namespace {
// Context string handed to detach with every issue load started by startLoad.
const QString kLoadContext = QStringLiteral("Load issues error: ");

// Gives a filter box the same accessible name and tool tip and a 150 px floor width, and returns
// the box so it can wrap a new QComboBox in one expression.
QComboBox *chooser(const QString &name, QComboBox *box)
{
    box->setAccessibleName(name);
    box->setToolTip(name);
    box->setMinimumWidth(150);
    return box;
}

// Small label set above a filter box; setBuddy ties it to the box so a mnemonic in the label moves
// focus there.
QLabel *caption(const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setBuddy(buddy);
    return label;
}
} // namespace

// Builds the header, bulk bar, filter row and body in that order into one vertical layout, then
// draws the body and starts the project load; issues are only requested once the chooser reports
// loaded.
IssueListScreen::IssueListScreen(QString organizationId, QWidget *parent)
    : QWidget(parent)
    , m_organizationId(organizationId)
    , _issueService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
    , m_model(new IssueListModel(this))
{
    setObjectName(QStringLiteral("IssueListScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 0);
    outer->setSpacing(14);

    // Header: title, selection toggle, "New Issue".
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("Issues"));
    title->setProperty("textStyle", QStringLiteral("headlineMedium"));
    title->setStyleSheet(QStringLiteral("font-weight: 700;"));
    header->addWidget(title);
    header->addStretch();
    // Its icon and tooltip are swapped by refreshHeader between entering and cancelling selection
    // mode.
    m_selectToggle = new IconButton(QStringLiteral("checklist"), QStringLiteral("Select multiple"));
    connect(m_selectToggle, &QToolButton::clicked, this, &IssueListScreen::toggleSelectionMode);
    header->addWidget(m_selectToggle);
    m_newIssue = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New Issue"),
                                          [this] { detach(_createIssue(), QStringLiteral("Create issue: ")); });
    m_newIssue->setPrimary(true);
    header->addWidget(m_newIssue);
    outer->addLayout(header);

    // Bulk bar: count, select all, set status, delete.
    m_bulkBar = new QFrame;
    m_bulkBar->setObjectName(QStringLiteral("SelectionBar"));
    auto *bar = new QHBoxLayout(m_bulkBar);
    bar->setContentsMargins(14, 8, 10, 8);
    bar->setSpacing(8);
    m_selectedCount = new QLabel;
    m_selectedCount->setObjectName(QStringLiteral("SelectedCount"));
    m_selectedCount->setTextFormat(Qt::PlainText);
    m_selectedCount->setStyleSheet(QStringLiteral("font-weight: 600;"));
    bar->addWidget(m_selectedCount);
    bar->addStretch();
    m_selectAll = new QPushButton(QStringLiteral("Select all"));
    m_selectAll->setProperty("variant", QStringLiteral("text"));
    connect(m_selectAll, &QPushButton::clicked, this, &IssueListScreen::toggleSelectAll);
    bar->addWidget(m_selectAll);
    auto *setStatus = new QPushButton(QStringLiteral("Set Status"));
    setStatus->setObjectName(QStringLiteral("BulkStatusButton"));
    setStatus->setProperty("variant", QStringLiteral("tonal"));
    setStatus->setIcon(icons::icon(QStringLiteral("flag"), ThemeData::current().primary, 18));
    // Each action captures its own status value by copy and applies it to whatever is selected
    // when it is chosen.
    auto *statusMenu = new QMenu(setStatus);
    statusMenu->setAccessibleName(QStringLiteral("Set Status"));
    for (const QString &status : issue_status::values())
        statusMenu->addAction(issue_status::label(status), this,
                              [this, status] { detach(_bulkSetStatus(status), QStringLiteral("Bulk status: ")); });
    setStatus->setMenu(statusMenu);
    bar->addWidget(setStatus);
    auto *bulkDelete = new AdaptiveActionButton(QStringLiteral("delete"), QStringLiteral("Delete"),
                                                [this] { detach(_bulkDelete(), QStringLiteral("Bulk delete: ")); });
    bulkDelete->setDestructive(true);
    bar->addWidget(bulkDelete);
    // Stays hidden until refreshSelection finds selection mode with at least one issue selected.
    m_bulkBar->hide();
    outer->addWidget(m_bulkBar);

    // Filter row: search, project, status, priority.
    auto *filters = new QHBoxLayout;
    filters->setSpacing(12);
    auto *searchBox = new QFrame;
    searchBox->setObjectName(QStringLiteral("SearchBox"));
    searchBox->setProperty("inputFrame", true);
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 0, 4, 0);
    searchRow->setSpacing(6);
    auto *searchIcon = new QLabel;
    searchIcon->setPixmap(icons::pixmap(QStringLiteral("search"), ThemeData::current().onSurfaceVariant, 18,
                                        devicePixelRatioF()));
    searchRow->addWidget(searchIcon);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("IssueSearch"));
    m_searchField->setPlaceholderText(QStringLiteral("Search issues..."));
    m_searchField->setAccessibleName(QStringLiteral("Search issues"));
    m_searchField->setMaxLength(200);
    m_searchField->setFrame(false);
    // textEdited fires only on user edits, not on setText, so setSearchText writing the field back
    // does not call itself again.
    connect(m_searchField, &QLineEdit::textEdited, this, &IssueListScreen::setSearchText);
    searchRow->addWidget(m_searchField, 1);
    m_clearSearch = new IconButton(QStringLiteral("clear"), QStringLiteral("Clear search"));
    // Shown by refreshHeader while the applied search m_search is non-empty, not while the field
    // merely holds text.
    m_clearSearch->hide();
    connect(m_clearSearch, &QToolButton::clicked, this, &IssueListScreen::clearSearch);
    searchRow->addWidget(m_clearSearch);
    searchBox->setMinimumWidth(260);
    searchBox->setStyleSheet(QStringLiteral("QFrame#SearchBox { border: 1px solid %1; border-radius: 8px; }")
                                 .arg(ThemeData::current().outlineVariant.name()));
    filters->addWidget(searchBox, 1);

    // The chooser gets its own ProjectService for the same organization, so project loading does
    // not share state with the issue service.
    m_projectChooser = new ProjectChooser(ProjectService(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId));
    // Used here only for the name and tooltip; the 150 px floor it sets is raised on the next
    // line.
    chooser(QStringLiteral("Project"), m_projectChooser);
    m_projectChooser->setMinimumWidth(200);   // room for a project name beside its icon, as on the board
    connect(m_projectChooser, &ProjectChooser::picked, this, &IssueListScreen::selectProject);
    // With a project selected after loading, issues load; without one, rebuild shows the
    // no-project state.
    connect(m_projectChooser, &ProjectChooser::loaded, this, [this] {
        if (selectedProject())
            startLoad();
        else
            rebuild();
    });
    connect(m_projectChooser, &ProjectChooser::failed, this, [this](const QString &error) {
        // Without projects nothing can be listed; the body says so.
        debugLog(QStringLiteral("Load projects error: ") + error);
        rebuild();
    });
    m_statusChooser = chooser(QStringLiteral("Status"), new QComboBox);
    // "All" carries no item data, so itemData returns an invalid QVariant and the handler below
    // clears the filter.
    m_statusChooser->addItem(QStringLiteral("All"));
    for (const QString &status : issue_status::values())
        m_statusChooser->addItem(issue_status::label(status), status);
    // activated fires on user choice only, so setStatusFilter's own setCurrentIndex does not
    // re-enter here.
    connect(m_statusChooser, &QComboBox::activated, this, [this](int i) {
        const QVariant v = m_statusChooser->itemData(i);
        setStatusFilter(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    m_priorityChooser = chooser(QStringLiteral("Priority"), new QComboBox);
    m_priorityChooser->addItem(QStringLiteral("All"));
    for (const QString &priority : issue_priority::values())
        m_priorityChooser->addItem(issue_priority::label(priority).value_or(priority), priority);
    connect(m_priorityChooser, &QComboBox::activated, this, [this](int i) {
        const QVariant v = m_priorityChooser->itemData(i);
        setPriorityFilter(v.isValid() ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    // Each filter box is stacked under its caption in a column of its own.
    const std::pair<QString, QComboBox *> choosers[] = {{QStringLiteral("Project"), m_projectChooser},
                                                        {QStringLiteral("Status"), m_statusChooser},
                                                        {QStringLiteral("Priority"), m_priorityChooser}};
    for (const auto &[name, box] : choosers) {
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        column->addWidget(caption(name, box));
        column->addWidget(box);
        filters->addLayout(column);
    }
    outer->addLayout(filters);

    m_body = new ContentSlot;
    outer->addWidget(m_body, 1);

    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(kSearchDebounceMs);
    // Applies the field text trimmed: "  bug " searches "bug", and a field of only spaces clears
    // the search and loads unfiltered.
    connect(&m_searchTimer, &QTimer::timeout, this, [this] {
        m_search = m_searchField->text().trimmed();
        refreshHeader();
        startLoad();
    });

    // Draws the body once before projects load; the chooser's loaded or failed signal drives the
    // next rebuild.
    rebuild();
    detach(m_projectChooser->load(), QStringLiteral("Load projects error: "));
}

IssueListScreen::~IssueListScreen()
{
    // Stops a pending debounce so its timeout cannot run while the screen is being destroyed.
    m_searchTimer.stop();
}

const QList<Issue> &IssueListScreen::issues() const
{
    return m_model->issues();
}

// An unchanged id does nothing; otherwise the service and chooser switch organization and projects
// reload, and issues follow from the chooser's loaded signal.
void IssueListScreen::setOrganizationId(QString organizationId)
{
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    _issueService.organizationId = organizationId;
    m_projectChooser->setOrganizationId(organizationId);
    detach(m_projectChooser->load(), QStringLiteral("Load projects error: "));
}

void IssueListScreen::changeEvent(QEvent *event)
{
    // The bulk bar tint is read from ThemeData at refresh time, so the refresh is queued to a
    // later event-loop turn; the QPointer drops it if the screen is deleted before then.
    if (event->type() == QEvent::PaletteChange) {
        QPointer<IssueListScreen> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->refreshSelection();
            },
            Qt::QueuedConnection);
    }
    QWidget::changeEvent(event);
}

void IssueListScreen::startLoad()
{
    detach(_loadIssues(), kLoadContext);
}

// Without a selected project it returns before touching any state. Bumping m_listGeneration
// invalidates any load-more in flight, and paging restarts at page one.
QCoro::Task<void> IssueListScreen::_loadIssues()
{
    if (!selectedProject())
        co_return;
    QPointer<IssueListScreen> guard(this);
    const int ticket = m_load.begin();
    ++m_issueReads;
    ++m_listGeneration;
    m_page = 1;
    m_hasMore = true;
    m_loadingMore = false;
    // Redraws before the request so the body reflects the load that has just begun.
    rebuild();
    // Service and filters are copied before the await, so the request uses the values of this
    // moment even if fields change meanwhile; an empty search is sent as no search.
    const IssueService service = _issueService;
    const QString project = *selectedProject();
    const std::optional<QString> priority = m_priority;
    const std::optional<QString> search = m_search.isEmpty() ? std::nullopt : std::optional<QString>(m_search);
    const std::optional<QString> status = m_status;
    auto outcome = co_await attempt(service.getIssues(project, 1, priority, search, status));
    if (!guard || !m_load.isCurrent(ticket))
        co_return;   // another filter, search or project has been asked for since
    if (outcome) {
        m_model->setIssues(*outcome);
        // A page holding exactly pageSize issues keeps Load more visible even if it was the last;
        // a shorter page hides it.
        m_hasMore = outcome->size() >= IssueService::pageSize;
        // Selections of issues that are no longer listed would be acted on unseen.
        QStringList kept;
        // Keeps only selected ids that are still rows of the new model, in their original order.
        for (const QString &id : std::as_const(m_selected))
            if (m_model->rowOf(id) >= 0)
                kept << id;
        m_selected = kept;
    }
    // On failure the model keeps its previous rows; finish records the error and rebuild lets
    // m_body->showState present it.
    m_load.finish(ticket, outcome.error);
    rebuild();
}

// Returns early when no page is left, a page is already being fetched, or no project is selected;
// m_loadingMore also makes a second click a no-op.
QCoro::Task<void> IssueListScreen::_loadMore()
{
    if (!m_hasMore || m_loadingMore || !selectedProject())
        co_return;
    QPointer<IssueListScreen> guard(this);
    const int generation = m_listGeneration;
    m_loadingMore = true;
    // Swaps the Load more button for a spinner before the request.
    refreshFooter();
    const IssueService service = _issueService;
    const int next = m_page + 1;
    const QString project = *selectedProject();
    const std::optional<QString> priority = m_priority;
    const std::optional<QString> search = m_search.isEmpty() ? std::nullopt : std::optional<QString>(m_search);
    const std::optional<QString> status = m_status;
    auto outcome = co_await attempt(service.getIssues(project, next, priority, search, status));
    // Bailing out here leaves m_loadingMore and m_page as the reload already reset them.
    if (!guard || generation != m_listGeneration)
        co_return;   // the list was reloaded meanwhile: this page belongs to another filter
    // On failure m_page is kept, so the next click asks for the same page again.
    m_loadingMore = false;
    if (outcome) {
        m_page = next;
        // Pages are read by offset: an issue created since the last page moves one down into this
        // page, so rows already shown are dropped here.
        m_model->appendIssues(*outcome);
        m_hasMore = outcome->size() >= IssueService::pageSize;
        // Re-applies selection marks so newly appended rows reflect the current selection.
        refreshSelection();
    }
    refreshFooter();
}

QCoro::Task<void> IssueListScreen::_createIssue()
{
    if (!selectedProject())
        co_return;
    QPointer<IssueListScreen> guard(this);
    // Reloads only when something was created and the screen still exists after the dialog.
    const bool created = co_await issue_openers::openCreate(this, m_organizationId, *selectedProject());
    if (guard && created)
        startLoad();
}

QWidget *IssueListScreen::shortcutSearchField() const
{
    return m_searchField;
}

// Returns false when no project is selected, telling the caller the shortcut did nothing.
bool IssueListScreen::shortcutCreate()
{
    if (!selectedProject())
        return false;
    detach(_createIssue(), QStringLiteral("Create issue: "));
    return true;
}

QCoro::Task<void> IssueListScreen::_openIssue(QString issueId)
{
    if (!selectedProject())
        co_return;
    QPointer<IssueListScreen> guard(this);
    // The list reloads only when the detail view reports a change and the screen still exists.
    const bool changed = co_await issue_openers::openDetail(this, issueId, m_organizationId, *selectedProject());
    if (guard && changed)
        startLoad();
}

// Requests run one after another over a snapshot of the selection. Successes are counted: with
// three selected and two updated the snack bar reads "2 issue(s) updated to" plus the raw status
// value, in normal tone; only full success uses the success tone.
QCoro::Task<void> IssueListScreen::_bulkSetStatus(QString status)
{
    QPointer<IssueListScreen> guard(this);
    const IssueService service = _issueService;
    const QStringList ids = m_selected;
    int updated = 0;
    for (const QString &id : ids) {
        Json body = Json::object();
        body["status"] = status.toStdString();
        auto outcome = co_await attempt(service.updateIssue(id, body));   // one failure does not stop the rest
        if (!guard)
            co_return;
        if (outcome)
            ++updated;
    }
    // Leaves selection mode and reloads whatever the outcome, so partial updates show up in the
    // list.
    m_selectionMode = false;
    m_selected.clear();
    refreshSelection();
    showSnackBar(this, QStringLiteral("%1 issue(s) updated to %2").arg(updated).arg(status),
                 updated == ids.size() ? SnackTone::success : SnackTone::normal);
    startLoad();
}

QCoro::Task<void> IssueListScreen::_bulkDelete()
{
    QPointer<IssueListScreen> guard(this);
    // A dismissed dialog gives no value and a refusal gives false; either ends here without
    // deleting.
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(
        this, QStringLiteral("Delete Issues"),
        QStringLiteral("Delete %1 issue(s)? This cannot be undone.").arg(m_selected.size()), QStringLiteral("Delete"));
    if (!guard || !confirmed || !*confirmed)
        co_return;
    const IssueService service = _issueService;
    // The ids are snapshotted after confirmation and deleted one by one; a failed delete is
    // counted out but does not stop the rest.
    const QStringList ids = m_selected;
    int deleted = 0;
    for (const QString &id : ids) {
        auto outcome = co_await attempt(service.deleteIssue(id));
        if (!guard)
            co_return;
        if (outcome)
            ++deleted;
    }
    m_selectionMode = false;
    m_selected.clear();
    refreshSelection();
    showSnackBar(this, QStringLiteral("%1 issue(s) deleted").arg(deleted),
                 deleted == ids.size() ? SnackTone::success : SnackTone::normal);
    startLoad();
}

// refreshHeader runs before the load so the New Issue button reflects the new project at once.
void IssueListScreen::selectProject(const QString &projectId)
{
    m_projectChooser->select(projectId);
    refreshHeader();
    startLoad();
}

void IssueListScreen::setStatusFilter(std::optional<QString> status)
{
    m_status = std::move(status);
    // A value missing from the box makes findData return -1, leaving the box with no current item.
    m_statusChooser->setCurrentIndex(m_status ? m_statusChooser->findData(*m_status) : 0);
    startLoad();
}

void IssueListScreen::setPriorityFilter(std::optional<QString> priority)
{
    m_priority = std::move(priority);
    m_priorityChooser->setCurrentIndex(m_priority ? m_priorityChooser->findData(*m_priority) : 0);
    startLoad();
}

void IssueListScreen::setSearchText(const QString &text)
{
    // Skipped for calls coming from textEdited, where the field already holds the text.
    if (m_searchField->text() != text)
        m_searchField->setText(text);
    m_searchTimer.start();   // restarts: only the last change within 400 ms is applied
}

void IssueListScreen::clearSearch()
{
    // Stopping the timer first keeps a pending debounce from reapplying the old text after the
    // clear.
    m_searchTimer.stop();
    m_searchField->clear();
    m_search.clear();
    refreshHeader();
    startLoad();
}

void IssueListScreen::toggleSelectionMode()
{
    // Entering and leaving both start from an empty selection.
    m_selectionMode = !m_selectionMode;
    m_selected.clear();
    refreshSelection();
}

// Equal counts mean everything loaded is selected, which holds because _loadIssues prunes ids no
// longer listed. With 25 rows, 25 selected clears all; 24 selected appends the one missing,
// keeping existing order.
void IssueListScreen::toggleSelectAll()
{
    const QList<Issue> &loaded = m_model->issues();
    if (m_selected.size() == loaded.size()) {
        m_selected.clear();
    } else {
        for (const Issue &issue : loaded)
            if (!m_selected.contains(issue.id))
                m_selected.append(issue.id);
    }
    refreshSelection();
}

// Out-of-range rows are ignored; outside selection mode a tap opens the issue, inside it toggles
// that issue's selection.
void IssueListScreen::tapRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QString id = m_model->issue(row).id;
    if (!m_selectionMode) {
        detach(_openIssue(id), QStringLiteral("Open issue: "));
        return;
    }
    if (m_selected.contains(id))
        m_selected.removeAll(id);
    else
        m_selected.append(id);
    refreshSelection();
}

// Ignored in selection mode; otherwise enters it with only the pressed row selected.
void IssueListScreen::longPressRow(int row)
{
    if (m_selectionMode || row < 0 || row >= m_model->rowCount())
        return;
    m_selectionMode = true;
    m_selected = {m_model->issue(row).id};
    refreshSelection();
}

void IssueListScreen::refreshHeader()
{
    // The selection toggle is offered only over a non-empty list that has loaded without error.
    const bool listed = !m_model->issues().isEmpty() && selectedProject() && !m_load.loading() && !m_load.error();
    m_selectToggle->setVisible(listed);
    if (m_selectionMode)
        m_selectToggle->setIconAndTooltip(QStringLiteral("close"), QStringLiteral("Cancel selection"));
    else
        m_selectToggle->setIconAndTooltip(QStringLiteral("checklist"), QStringLiteral("Select multiple"));
    // New Issue needs a project and is hidden while selecting.
    m_newIssue->setVisible(selectedProject() && !m_selectionMode);
    m_clearSearch->setVisible(!m_search.isEmpty());
}

void IssueListScreen::refreshSelection()
{
    refreshHeader();
    // The bar appears only in selection mode with at least one issue selected; an empty selection
    // hides it even in selection mode.
    const bool showBar = m_selectionMode && !m_selected.isEmpty();
    if (showBar) {
        const QString text = QString::number(m_selected.size()) + QStringLiteral(" selected");
        m_selectedCount->setText(text);
        m_bulkBar->setAccessibleName(text);
        m_selectAll->setText(m_selected.size() == m_model->issues().size() ? QStringLiteral("Deselect all")
                                                                            : QStringLiteral("Select all"));
        QColor tint = ThemeData::current().primary;
        tint.setAlphaF(0.08);
        // HexArgb keeps the 8% alpha, which QColor::name() drops by default.
        m_bulkBar->setStyleSheet(QStringLiteral("QFrame#SelectionBar { background-color: %1; border-radius: 10px; }")
                                     .arg(tint.name(QColor::HexArgb)));
    }
    m_bulkBar->setVisible(showBar);
    m_model->setSelection(m_selectionMode, m_selected);
}

void IssueListScreen::refreshFooter()
{
    // m_footer is null whenever rebuild has not built a list, so there is nothing to refresh.
    if (!m_footer)
        return;
    auto *layout = m_footer->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        // deleteLater, because this runs from inside the Load more button's clicked handler when
        // _loadMore starts, and deleting the sender immediately would destroy it mid-signal.
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    m_footer->setVisible(m_hasMore);
    if (!m_hasMore)
        return;
    // While a page is being fetched the footer holds a spinner instead of the button.
    if (m_loadingMore) {
        auto *spinner = new AdaptiveProgressIndicator;
        spinner->setAccessibleName(QStringLiteral("Loading more issues"));
        layout->addWidget(spinner);
        layout->setAlignment(spinner, Qt::AlignCenter);
        return;
    }
    auto *more = new QPushButton(QStringLiteral("Load more"));
    more->setProperty("variant", QStringLiteral("text"));
    more->setCursor(Qt::PointingHandCursor);
    connect(more, &QPushButton::clicked, this, [this] { detach(_loadMore(), QStringLiteral("Load more issues: ")); });
    layout->addWidget(more);
    layout->setAlignment(more, Qt::AlignCenter);
}

void IssueListScreen::rebuild()
{
    // Both pointers are cleared first so refreshFooter and callers never reach widgets of replaced
    // content.
    m_view = nullptr;
    m_footer = nullptr;
    refreshSelection();
    // Order matters: projects still loading, then no project, then loading or error of the issue
    // load, then an empty list, and only then the list itself.
    if (m_projectChooser->isLoading()) {
        m_body->showLoading();
        return;
    }
    if (!selectedProject()) {
        m_body->setContent(new EmptyState(QStringLiteral("folder_open"), QStringLiteral("No project selected"),
                                          QStringLiteral("Select or create a project first")));
        return;
    }
    // showState returns true when it has taken over the body for a loading or error state of
    // m_load.
    if (m_body->showState(m_load, QStringLiteral("Failed to load issues"), [this] { startLoad(); }))
        return;
    if (m_model->issues().isEmpty()) {
        m_body->setContent(new EmptyState(QStringLiteral("check_circle_outline"), QStringLiteral("No issues found"),
                                          QStringLiteral("Create an issue or adjust filters"), QStringLiteral("Create Issue"),
                                          [this] { detach(_createIssue(), QStringLiteral("Create issue: ")); }));
        return;
    }
    m_body->setContent(buildList());
}

// Wraps the view and a footer row in one card; the footer's contents come from refreshFooter.
QWidget *IssueListScreen::buildList()
{
    auto *page = new QWidget;
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 24);
    auto *card = new QFrame;
    card->setProperty("card", true);
    card->setObjectName(QStringLiteral("IssueCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);
    m_view = new IssueListView(m_model);
    connect(m_view, &IssueListView::tapped, this, &IssueListScreen::tapRow);
    connect(m_view, &IssueListView::longPressed, this, &IssueListScreen::longPressRow);
    cardLayout->addWidget(m_view, 1);
    m_footer = new QWidget;
    m_footer->setObjectName(QStringLiteral("LoadMoreRow"));
    auto *footerLayout = new QHBoxLayout(m_footer);
    footerLayout->setContentsMargins(8, 6, 8, 6);
    cardLayout->addWidget(m_footer);
    refreshFooter();
    pageLayout->addWidget(card, 1);
    return page;
}
