#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLabel>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/Json.h"
#include "core/LoadState.h"
#include "models/Kanban.h"
#include "services/IssueService.h"
#include "services/KanbanService.h"
#include "screens/issues/ProjectChooser.h"
#include "widgets/ShortcutTarget.h"

class ContentSlot;
class KanbanColumnView;
class QHBoxLayout;
class QLabel;
class QPushButton;
class RealtimeProjectService;

// The Kanban Board section: the board of one project, its columns side by side with their issue
// cards. Cards are dragged (or moved from the keyboard) between columns; columns are added, renamed
// and deleted; a card opens the issue's detail. One realtime stream per shown project reloads the
// board when its issues change, at most once a second however many events arrive.
class KanbanBoardScreen : public QWidget, public ShortcutTarget
{
    Q_OBJECT
public:
    // Events closer together than this share one board read.
    static constexpr int kCoalesceMs = 1000;

    explicit KanbanBoardScreen(QString organizationId, QWidget *parent = nullptr);
    ~KanbanBoardScreen() override;

    // The shell hands over another organization: services follow it, the stream closes, the
    // projects reload; the selected project stays selected.
    Q_INVOKABLE void setOrganizationId(QString organizationId);
    QString organizationId() const { return m_organizationId; }

    QCoro::Task<void> _loadBoard();
    QCoro::Task<void> _moveIssue(QString issueId, QString columnName);
    QCoro::Task<void> _openIssueModal(QString issueId);
    // The creation page for the shown project; the board reloads when an issue was created.
    QCoro::Task<void> _createIssue();
    bool shortcutCreate() override;
    QCoro::Task<void> _showAddColumnDialog();
    QCoro::Task<void> _showRenameColumnDialog(KanbanColumn column);
    QCoro::Task<void> _deleteColumn(KanbanColumn column);

    void selectProject(const QString &projectId);
    // A project event from the stream: issue changes reload the board (coalesced).
    void _onProjectEvent(const Json &event);

    bool isLoading() const { return m_projectChooser->isLoading() || (selectedProject() && m_load.loading()); }
    std::optional<QString> error() const { return m_load.error(); }
    const QList<Project> &projects() const { return m_projectChooser->projects(); }
    std::optional<QString> selectedProject() const { return m_projectChooser->selected(); }
    const QList<KanbanColumn> &columns() const { return m_columns; }
    QList<KanbanColumnView *> columnViews() const { return m_columnViews; }
    KanbanColumnView *columnView(const QString &name) const;
    RealtimeProjectService *realtime() const { return m_realtime.get(); }
    // Board reads started so far (tests count them).
    int boardReads() const { return m_boardReads; }
    QWidget *dragCopy() const { return m_dragCopy; }

Q_SIGNALS:
    // The current board read is answered (the board read from it, or its error); the board or the
    // error is shown right after, in the same turn of the event loop.
    void boardAnswered();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _connectWs(const QString &projectId);
    void _disconnectWs();
    void startLoad();
    void rebuild();
    bool sameColumns(const QList<KanbanColumn> &columns) const;
    QWidget *buildBoard();
    void applyColumnsInPlace();
    // Moves the card locally at once so the board answers the hand; the reload then shows the server's.
    void moveCardLocally(const QString &issueId, const QString &columnId);
    std::optional<Issue> findIssue(const QString &issueId) const;
    int columnIndexOf(const QString &issueId) const;
    void showMoveMenu(const QString &issueId, const QPoint &globalPos);
    void stepCard(const QString &issueId, int step);
    void beginDrag(const QString &issueId, const QPoint &grabOffset, const QPoint &globalPos);
    void updateDrag(const QPoint &globalPos);
    void endDrag(const std::optional<QPoint> &globalPos);
    KanbanColumnView *columnAt(const QPoint &globalPos) const;

    QString m_organizationId;
    KanbanService _kanbanService;
    IssueService _issueService;

    QList<KanbanColumn> m_columns;
    LoadState m_load;
    int m_boardReads = 0;
    bool m_boardShown = false;   // the board (not a spinner or an error) is on screen for this project

    std::unique_ptr<RealtimeProjectService> m_realtime;
    QMetaObject::Connection m_subscription;
    QElapsedTimer m_sinceRead;
    QTimer m_trailingRead;

    ProjectChooser *m_projectChooser;
    QPushButton *m_addColumn;
    ContentSlot *m_body;
    QList<KanbanColumnView *> m_columnViews;
    QPointer<QHBoxLayout> m_columnRow;

    QString m_dragId;
    QPoint m_dragGrab;
    QPointer<QLabel> m_dragCopy;
    QPointer<KanbanColumnView> m_dragOver;
};
