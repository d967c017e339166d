#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <optional>

#include "core/LoadState.h"
#include "models/Issue.h"
#include "models/Organization.h"
#include "services/IssueService.h"

class IconButton;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class RealtimeProjectService;
class RichTextEditorWidget;
class RichTextRenderer;

// One issue in a modal dialog over its opener: title, status, priority, the formatted description,
// attachments, subtasks and comments, kept current from the project's event stream. It says whether
// anything was changed from it, however it is closed, so the opener knows to reload.
class IssueDetailModal : public QDialog
{
    Q_OBJECT
public:
    // The codes the dialog finishes with: the close button with or without a change; anything else
    // (a click outside, Escape) is QDialog::Rejected.
    static constexpr int kClosedUnchanged = 10;
    static constexpr int kClosedChanged = 11;

    IssueDetailModal(QString issueId, QString organizationId, QString projectId, QWidget *parent = nullptr);
    ~IssueDetailModal() override;

    QCoro::Task<void> _load();
    QCoro::Task<void> _loadCurrentUser();
    QCoro::Task<void> _loadOrgMembers();
    void _connectWebSocket();
    QCoro::Task<void> _refreshComments();
    QCoro::Task<void> _updateStatus(QString status);
    QCoro::Task<void> _updatePriority(QString priority);
    QCoro::Task<void> _saveDescription();
    void _showError(const QString &text);

    QCoro::Task<void> _addComment();
    QCoro::Task<void> _editComment(IssueComment comment);
    QCoro::Task<void> _deleteComment(IssueComment comment);
    void _onCommentChanged();
    void _insertMention(OrganizationMember member);
    QCoro::Task<void> _addSubtask();
    QCoro::Task<void> _toggleSubtask(Subtask subtask);
    QCoro::Task<void> _deleteSubtask(Subtask subtask);
    QCoro::Task<void> _uploadAttachment();
    QCoro::Task<void> _openAttachment(Attachment attachment);

    void startEditing();
    void cancelEditing();
    // Closes with the close button: the result says whether anything changed.
    void closeWithButton();
    // Closes as a click outside does.
    void dismiss();

    bool isLoading() const { return m_load.loading(); }
    bool hasChanged() const { return m_changed; }
    bool isEditingDescription() const { return m_editing; }
    QString editedDescription() const { return m_editedDescription; }
    const std::optional<Issue> &issue() const { return m_issue; }
    const QList<IssueComment> &comments() const { return m_comments; }
    const QList<Subtask> &subtasks() const { return m_subtasks; }
    const QList<Attachment> &attachments() const { return m_attachments; }
    const QList<OrganizationMember> &members() const { return m_members; }
    const QList<OrganizationMember> &mentionCandidates() const { return m_mentionCandidates; }
    bool isMentionListShown() const { return m_mentionShown; }
    std::optional<QString> currentUserId() const { return m_userId; }
    RealtimeProjectService *realtime() const { return _wsService; }
    QTabWidget *tabs() const { return _tabController; }
    QPlainTextEdit *commentField() const { return m_commentField; }
    QLineEdit *subtaskField() const { return m_subtaskField; }
    RichTextEditorWidget *descriptionEditor() const { return m_editor; }
    RichTextRenderer *descriptionRenderer() const { return m_renderer; }
    QWidget *panel() const { return m_panel; }

Q_SIGNALS:
    // Emitted once, on every way of closing: whether anything was changed from this view.
    void closed(bool changed);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildFrame();
    void applyTheme();
    QWidget *buildDetailsTab();
    QWidget *buildSubtasksTab();
    QWidget *buildCommentsTab();
    void followOpener();
    void showState();
    void refreshAll();
    void refreshHeader();
    void refreshSidePanel();
    void refreshDescription();
    void refreshAttachments();
    void refreshSubtasks();
    void refreshComments();
    void refreshMentions();
    void hideMentions();
    void setIssue(const Issue &issue);
    void replaceComment(const IssueComment &comment);
    void insertCommentFirst(const IssueComment &comment);
    void onEvent(const Json &event);
    void setPosting(bool posting);
    void setAddingSubtask(bool adding);
    QWidget *commentCard(const IssueComment &comment);

    QString m_issueId;
    QString m_organizationId;
    QString m_projectId;
    IssueService _service;
    RealtimeProjectService *_wsService;
    QMetaObject::Connection m_subscription;

    LoadState m_load;
    std::optional<Issue> m_issue;
    QList<IssueComment> m_comments;
    QList<Attachment> m_attachments;
    QList<Subtask> m_subtasks;
    std::optional<QString> m_commentsError;
    bool m_changed = false;
    bool m_editing = false;
    QString m_editedDescription;
    std::optional<QString> m_userId;
    QList<OrganizationMember> m_members;
    bool m_posting = false;
    bool m_addingSubtask = false;
    QList<OrganizationMember> m_mentionCandidates;
    bool m_mentionShown = false;
    int m_mentionStart = -1;
    bool m_settingCommentText = false;
    bool m_closedReported = false;
    bool m_sideRefreshPending = false;

    QPixmap m_backdrop;
    QPointer<QWidget> m_opener;
    QWidget *m_panel = nullptr;
    QStackedWidget *m_states = nullptr;
    QLabel *m_title = nullptr;
    QTabWidget *_tabController = nullptr;
    QWidget *m_sidePanel = nullptr;
    QVBoxLayout *m_sideLayout = nullptr;
    QPushButton *m_editButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QWidget *m_descriptionBox = nullptr;
    RichTextRenderer *m_renderer = nullptr;
    QLabel *m_noDescription = nullptr;
    RichTextEditorWidget *m_editor = nullptr;
    QLabel *m_attachmentsHeading = nullptr;
    QWidget *m_attachmentList = nullptr;
    QWidget *m_subtaskSummary = nullptr;
    QLabel *m_subtaskCount = nullptr;
    QLabel *m_subtaskPercent = nullptr;
    class QProgressBar *m_subtaskBar = nullptr;
    QVBoxLayout *m_subtaskList = nullptr;
    QLineEdit *m_subtaskField = nullptr;
    QPushButton *m_subtaskAdd = nullptr;
    QStackedWidget *m_commentStates = nullptr;
    QVBoxLayout *m_commentList = nullptr;
    QWidget *m_commentError = nullptr;
    QScrollArea *m_mentionBox = nullptr;
    QVBoxLayout *m_mentionList = nullptr;
    QPlainTextEdit *m_commentField = nullptr;
    QPushButton *m_sendButton = nullptr;
};

// Shows the detail of an issue over `context`'s window and waits until it closes. True when it was
// closed after a change (by its close button or by a click outside), false when its close button
// closed it without one, and no result when it was dismissed without a change.
QCoro::Task<std::optional<bool>> showIssueDetailModal(QWidget *context, QString issueId, QString organizationId,
                                                      QString projectId);
