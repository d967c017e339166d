#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "core/LoadState.h"
#include "models/Issue.h"
#include "services/IssueService.h"
#include "screens/issues/IssueRows.h"
#include "screens/issues/ProjectChooser.h"
#include "widgets/ShortcutTarget.h"

class AdaptiveActionButton;
class ContentSlot;
class IconButton;
class IssueListModel;
class IssueListView;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The Issues section: the issues of one project, page by page, with search, filters by project,
// status and priority, and a selection mode with bulk status change and bulk deletion. A row opens
// the issue's detail; "New Issue" the creation page; either reloads the list when it reports a change.
class IssueListScreen : public QWidget, public ShortcutTarget
{
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 400;

    explicit IssueListScreen(QString organizationId, QWidget *parent = nullptr);
    ~IssueListScreen() override;

    // The shell hands over another organization: keep the state, reload its projects.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadIssues();
    QCoro::Task<void> _loadMore();
    QCoro::Task<void> _createIssue();
    QCoro::Task<void> _bulkSetStatus(QString status);
    QCoro::Task<void> _bulkDelete();
    QCoro::Task<void> _openIssue(QString issueId);

    // The user's choices, as the filter row makes them; each loads the first page.
    void selectProject(const QString &projectId);
    void setStatusFilter(std::optional<QString> status);
    void setPriorityFilter(std::optional<QString> priority);
    // Typing in the search field: applied 400 ms after the last change.
    void setSearchText(const QString &text);
    void clearSearch();
    void toggleSelectionMode();
    void toggleSelectAll();
    void tapRow(int row);
    void longPressRow(int row);

    bool isLoading() const { return m_projectChooser->isLoading() || (selectedProject() && m_load.loading()); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<Project> &projects() const { return m_projectChooser->projects(); }
    std::optional<QString> selectedProject() const { return m_projectChooser->selected(); }
    const QList<Issue> &issues() const;
    int page() const { return m_page; }
    bool hasMore() const { return m_hasMore; }
    bool isLoadingMore() const { return m_loadingMore; }
    QString appliedSearch() const { return m_search; }
    bool selectionMode() const { return m_selectionMode; }
    const QStringList &selectedIds() const { return m_selected; }
    IssueListView *listView() const { return m_view; }
    QLineEdit *searchField() const { return m_searchField; }
    // First-page reads started so far (the benchmark counts them).
    int issueReads() const { return m_issueReads; }

    QWidget *shortcutSearchField() const override;
    bool shortcutCreate() override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void startLoad();
    void rebuild();
    void refreshHeader();
    void refreshSelection();
    void refreshFooter();
    QWidget *buildList();

    QString m_organizationId;
    IssueService _issueService;

    LoadState m_load;
    int m_page = 1;
    bool m_hasMore = true;
    bool m_loadingMore = false;
    int m_issueReads = 0;
    int m_listGeneration = 0;   // a reload makes a "Load more" in flight stale
    std::optional<QString> m_status;
    std::optional<QString> m_priority;
    QString m_search;
    QTimer m_searchTimer;
    bool m_selectionMode = false;
    QStringList m_selected;   // in selection order, no repeats

    IssueListModel *m_model;
    IconButton *m_selectToggle;
    AdaptiveActionButton *m_newIssue;
    QWidget *m_bulkBar;
    QLabel *m_selectedCount;
    QPushButton *m_selectAll;
    QLineEdit *m_searchField;
    IconButton *m_clearSearch;
    ProjectChooser *m_projectChooser;
    QComboBox *m_statusChooser;
    QComboBox *m_priorityChooser;
    ContentSlot *m_body;
    QPointer<IssueListView> m_view;
    QPointer<QWidget> m_footer;
};
