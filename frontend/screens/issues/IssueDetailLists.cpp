// The issue detail's three working lists: comments with mention suggestions, subtasks and attachments.
#include "screens/issues/IssueDetailModal.h"

#include <QCheckBox>
#include <algorithm>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "platform/Platform.h"
#include "screens/issues/IssueDetailFormat.h"
#include "screens/issues/RoundAvatar.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/ClickableCard.h"
#include "widgets/ErrorBlock.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"

namespace {

// Colour of the subtask percentage and bar once every subtask is done.
constexpr QRgb kDoneGreen = 0xFF4CAF50;
constexpr int kMentionBoxMaxHeight = 150;

// Empties a layout item by item. Widgets are hidden at once but deleted later, because a refresh
// can be triggered by a widget in the list (a subtask checkbox's clicked signal) that must not be
// destroyed while its signal runs.
void clearList(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
}

// Ctrl+Return in the comment field posts, as the "Send" button does.
class SubmitFilter : public QObject
{
public:
    // Parented to the watched field, so it is destroyed with it.
    SubmitFilter(QObject *parent, std::function<void()> submit) : QObject(parent), m_submit(std::move(submit)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            // Either Return key with Ctrl submits and the event is consumed, so no line break is
            // inserted; plain Return still adds a new line.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && (key->modifiers() & Qt::ControlModifier)) {
                m_submit();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_submit;
};

} // namespace

// ---- subtasks ----

QWidget *IssueDetailModal::buildSubtasksTab()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 16, 8, 8);
    column->setSpacing(10);

    // The summary block (count, percentage and bar) is hidden whenever there are no subtasks;
    // refreshSubtasks decides this.
    m_subtaskSummary = new QWidget;
    auto *summary = new QVBoxLayout(m_subtaskSummary);
    summary->setContentsMargins(0, 0, 0, 0);
    auto *summaryRow = new QHBoxLayout;
    m_subtaskCount = new QLabel;
    m_subtaskPercent = new QLabel;
    summaryRow->addWidget(m_subtaskCount);
    summaryRow->addStretch();
    summaryRow->addWidget(m_subtaskPercent);
    summary->addLayout(summaryRow);
    m_subtaskBar = new QProgressBar;
    m_subtaskBar->setTextVisible(false);
    m_subtaskBar->setFixedHeight(6);
    m_subtaskBar->setAccessibleName(QStringLiteral("Subtasks completed"));
    summary->addWidget(m_subtaskBar);
    column->addWidget(m_subtaskSummary);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *listHolder = new QWidget;
    auto *listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(0, 0, 0, 0);
    // Subtask cards go in this inner layout, which clearList empties, while the stretch after it
    // stays and keeps the cards packed at the top.
    m_subtaskList = new QVBoxLayout;
    m_subtaskList->setSpacing(6);
    listColumn->addLayout(m_subtaskList);
    listColumn->addStretch();
    scroll->setWidget(listHolder);
    column->addWidget(scroll, 1);

    auto *input = new QHBoxLayout;
    m_subtaskField = new QLineEdit;
    m_subtaskField->setPlaceholderText(QStringLiteral("Add a subtask\u2026"));
    m_subtaskField->setAccessibleName(QStringLiteral("New subtask"));
    // Return and the Add button both detach _addSubtask; its m_addingSubtask check keeps a second
    // request from starting.
    connect(m_subtaskField, &QLineEdit::returnPressed, this,
            [this] { detach(_addSubtask(), QStringLiteral("Add subtask error: ")); });
    m_subtaskAdd = new QPushButton(QStringLiteral("Add"));
    m_subtaskAdd->setProperty("variant", QStringLiteral("filled"));
    m_subtaskAdd->setAccessibleName(QStringLiteral("Add"));
    connect(m_subtaskAdd, &QPushButton::clicked, this, [this] { detach(_addSubtask(), QStringLiteral("Add subtask error: ")); });
    input->addWidget(m_subtaskField, 1);
    input->addWidget(m_subtaskAdd);
    column->addLayout(input);
    return page;
}

// Rebuilds the summary and every card from m_subtasks. It runs after each local change, including
// the optimistic ones in toggle and delete, and then calls refreshHeader and refreshSidePanel.
void IssueDetailModal::refreshSubtasks()
{
    const ThemeData &t = ThemeData::current();
    int done = 0;
    for (const Subtask &s : m_subtasks)
        done += s.isCompleted ? 1 : 0;
    const int total = int(m_subtasks.size());
    m_subtaskSummary->setVisible(total > 0);
    if (total > 0) {
        // Green only when all subtasks are done, otherwise the theme's primary colour.
        const QColor color = done == total ? QColor::fromRgba(kDoneGreen) : t.primary;
        m_subtaskCount->setText(QStringLiteral("%1 of %2 completed").arg(done).arg(total));
        // Integer division rounds down: 2 of 3 gives "66%".
        m_subtaskPercent->setText(QStringLiteral("%1%").arg(100 * done / total));
        m_subtaskPercent->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(color.name()));
        // The bar's range is the subtask count itself, so its value is the number done, with no
        // percentage conversion.
        m_subtaskBar->setRange(0, total);
        m_subtaskBar->setValue(done);
        m_subtaskBar->setAccessibleDescription(QStringLiteral("%1 of %2").arg(done).arg(total));
        m_subtaskBar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; border-radius: 3px; } "
                                                   "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                        .arg(t.surfaceContainerHighest.name(), color.name()));
    }
    clearList(m_subtaskList);
    for (const Subtask &subtask : m_subtasks) {
        auto *card = new QFrame;
        card->setObjectName(QStringLiteral("SubtaskCard"));
        card->setStyleSheet(QStringLiteral("QFrame#SubtaskCard { border: 1px solid %1; border-radius: 8px; }")
                                .arg(t.outlineVariant.name()));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(8, 4, 4, 4);
        auto *check = new QCheckBox(subtask.title);
        check->setChecked(subtask.isCompleted);
        check->setAccessibleName(subtask.title);
        // Completed subtasks are struck through and greyed.
        if (subtask.isCompleted) {
            QFont struck = check->font();
            struck.setStrikeOut(true);
            check->setFont(struck);
            check->setStyleSheet(QStringLiteral("QCheckBox { color: #9E9E9E; }"));
        }
        // Each card captures a copy of its subtask as it was when built; toggling flips that
        // copy's flag rather than the checkbox state.
        connect(check, &QCheckBox::clicked, this,
                [this, subtask] { detach(_toggleSubtask(subtask), QStringLiteral("Toggle subtask error: ")); });
        row->addWidget(check, 1);
        auto *remove = new IconButton(QStringLiteral("close"), QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + subtask.title);
        connect(remove, &QToolButton::clicked, this,
                [this, subtask] { detach(_deleteSubtask(subtask), QStringLiteral("Delete subtask error: ")); });
        row->addWidget(remove);
        m_subtaskList->addWidget(card);
    }
    refreshHeader();
    refreshSidePanel();
}

void IssueDetailModal::setAddingSubtask(bool adding)
{
    m_addingSubtask = adding;
    m_subtaskField->setEnabled(!adding);
    m_subtaskAdd->setEnabled(!adding);
    // While a request is pending the button shows an ellipsis and both field and button are
    // disabled.
    m_subtaskAdd->setText(adding ? QStringLiteral("\u2026") : QStringLiteral("Add"));
}

QCoro::Task<void> IssueDetailModal::_addSubtask()
{
    QPointer<IssueDetailModal> guard(this);
    const QString title = m_subtaskField->text().trimmed();
    // Whitespace-only titles are ignored without a message, and so is a second request while one
    // is pending.
    if (title.isEmpty() || m_addingSubtask)
        co_return;
    setAddingSubtask(true);
    const IssueService service = _service;
    auto created = co_await attempt(service.createSubtask(m_issueId, title));
    if (!guard)
        co_return;
    if (created) {
        m_subtaskField->clear();
        m_changed = true;
        // The created subtask is appended only if no subtask with its id is already in the list,
        // so it never appears twice.
        if (std::none_of(m_subtasks.begin(), m_subtasks.end(), [&](const Subtask &s) { return s.id == created->id; }))
            m_subtasks.append(*created);
        refreshSubtasks();
    } else {
        // On failure the typed title stays in the field for a retry.
        _showError(QStringLiteral("Failed to add subtask: ") + created.error);
    }
    // Both paths unlock the input and give focus back to the field, ready for the next subtask.
    setAddingSubtask(false);
    m_subtaskField->setFocus();
}

// Optimistic: the flipped state is shown before the request and restored from the captured copy if
// it fails. m_changed is set only on success.
QCoro::Task<void> IssueDetailModal::_toggleSubtask(Subtask subtask)
{
    QPointer<IssueDetailModal> guard(this);
    const bool completed = !subtask.isCompleted;
    // Replaces by id, so a subtask removed meanwhile is simply not found and nothing is changed.
    auto put = [this](const Subtask &s) {
        for (Subtask &each : m_subtasks)
            if (each.id == s.id)
                each = s;
        refreshSubtasks();
    };
    put(subtask.withCompleted(completed));
    const IssueService service = _service;
    Json body = Json::object();
    // Only the completion flag is sent.
    body["is_completed"] = completed;
    auto updated = co_await attempt(service.updateSubtask(subtask.id, body));
    if (!guard)
        co_return;
    if (updated)
        m_changed = true;
    else
        put(subtask);   // undone, silently
}

QCoro::Task<void> IssueDetailModal::_deleteSubtask(Subtask subtask)
{
    QPointer<IssueDetailModal> guard(this);
    // Removed locally first. A failed request shows the error and reloads the whole list from the
    // server instead of re-inserting the copy.
    m_subtasks.removeIf([&](const Subtask &s) { return s.id == subtask.id; });
    refreshSubtasks();
    const IssueService service = _service;
    auto deleted = co_await attempt(service.deleteSubtask(subtask.id));
    if (!guard)
        co_return;
    if (deleted) {
        m_changed = true;
        co_return;
    }
    _showError(QStringLiteral("Failed to delete subtask: ") + deleted.error);
    auto again = co_await attempt(service.getSubtasks(m_issueId));
    // If the reload also fails, the subtask stays hidden until the list is loaded again.
    if (!guard || !again)
        co_return;
    m_subtasks = *again;
    refreshSubtasks();
}

// ---- attachments ----

void IssueDetailModal::refreshAttachments()
{
    // The heading counts every attachment, including those without an address.
    m_attachmentsHeading->setText(QStringLiteral("Attachments (%1)").arg(m_attachments.size()));
    QLayout *flow = m_attachmentList->layout();
    clearList(flow);
    const ThemeData &t = ThemeData::current();
    // An empty list shows a single grey "No attachments" label in place of the chips.
    if (m_attachments.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No attachments"));
        none->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
        flow->addWidget(none);
        return;
    }
    for (const Attachment &attachment : m_attachments) {
        auto *chip = new ClickableCard;
        chip->setObjectName(QStringLiteral("AttachmentChip"));
        const QString size = issue_detail::sizeText(attachment.fileSize);
        chip->setAccessibleName(attachment.filename);
        chip->setAccessibleDescription(size);
        // The tooltip shows the stored address, or nothing when there is none.
        chip->setToolTip(attachment.fileUrl ? *attachment.fileUrl : QString());
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(6);
        auto *icon = new QLabel;
        icon->setPixmap(icons::pixmap(issue_detail::fileIcon(attachment.contentType), t.onSurfaceVariant, 18,
                                      devicePixelRatioF()));
        row->addWidget(icon);
        row->addWidget(new QLabel(attachment.filename));
        auto *sizeLabel = new QLabel(QStringLiteral("(") + size + QLatin1Char(')'));
        sizeLabel->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
        row->addWidget(sizeLabel);
        // The open icon appears only when there is an address. Chips without one still connect,
        // but _openAttachment returns at once for them.
        if (attachment.fileUrl) {
            auto *open = new QLabel;
            open->setPixmap(icons::pixmap(QStringLiteral("open_in_new"), t.onSurfaceVariant, 14, devicePixelRatioF()));
            row->addWidget(open);
        }
        connect(chip, &ClickableCard::clicked, this,
                [this, attachment] { detach(_openAttachment(attachment), QStringLiteral("Open attachment error: ")); });
        flow->addWidget(chip);
    }
}

QCoro::Task<void> IssueDetailModal::_uploadAttachment()
{
    QPointer<IssueDetailModal> guard(this);
    const std::optional<QString> path =
        co_await Platform::filePicker()->pickFile(this, QStringLiteral("Upload attachment"), QStringList());
    // A cancelled picker gives no path or an empty one, and nothing is sent.
    if (!guard || !path || path->isEmpty())
        co_return;
    const IssueService service = _service;
    auto uploaded = co_await attempt(service.uploadAttachment(m_issueId, *path));
    if (!guard)
        co_return;
    if (!uploaded) {
        _showError(QStringLiteral("Failed to upload: ") + uploaded.error);
        co_return;
    }
    m_changed = true;
    // The uploaded attachment is appended without an id check and the chips are rebuilt.
    m_attachments.append(*uploaded);
    refreshAttachments();
}

QCoro::Task<void> IssueDetailModal::_openAttachment(Attachment attachment)
{
    // Only web addresses: a stored address could otherwise start a local program or open a file.
    if (!attachment.fileUrl || !issue_detail::canOpenAttachment(*attachment.fileUrl))
        co_return;
    // Reached only for http or https addresses that have a host.
    co_await Platform::urlOpener()->launchUrl(QUrl(*attachment.fileUrl));
}

// ---- comments ----

QWidget *IssueDetailModal::buildCommentsTab()
{
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 16, 8, 8);
    column->setSpacing(8);

    // Three pages: 0 is the empty notice, 1 is the scrolling list, and 2 is the load error with a
    // retry; refreshComments chooses among them.
    m_commentStates = new QStackedWidget;
    auto *empty = new QWidget;
    auto *emptyLayout = new QVBoxLayout(empty);
    emptyLayout->addStretch();
    auto *emptyIcon = new QLabel;
    emptyIcon->setPixmap(icons::pixmap(QStringLiteral("chat_bubble_outline"), QColor(0xBD, 0xBD, 0xBD), 48));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyIcon);
    auto *emptyTitle = new QLabel(QStringLiteral("No comments yet"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyTitle);
    auto *emptyHint = new QLabel(QStringLiteral("Be the first to comment!"));
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyHint->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    emptyLayout->addWidget(emptyHint);
    emptyLayout->addStretch();
    m_commentStates->addWidget(empty);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *listHolder = new QWidget;
    auto *listColumn = new QVBoxLayout(listHolder);
    listColumn->setContentsMargins(0, 0, 0, 0);
    m_commentList = new QVBoxLayout;
    m_commentList->setSpacing(10);
    listColumn->addLayout(m_commentList);
    listColumn->addStretch();
    scroll->setWidget(listHolder);
    m_commentStates->addWidget(scroll);

    // The retry reruns _refreshComments.
    m_commentError = new ErrorBlock(QStringLiteral("Failed to load comments"),
                                    [this] { detach(_refreshComments(), QStringLiteral("Comments refresh error: ")); });
    m_commentStates->addWidget(m_commentError);
    column->addWidget(m_commentStates, 1);

    // The suggestion list is capped at kMentionBoxMaxHeight and scrolls past that; it starts
    // hidden, and refreshMentions shows it.
    m_mentionBox = new QScrollArea;
    m_mentionBox->setObjectName(QStringLiteral("MentionList"));
    m_mentionBox->setAccessibleName(QStringLiteral("Mention suggestions"));
    m_mentionBox->setWidgetResizable(true);
    m_mentionBox->setMaximumHeight(kMentionBoxMaxHeight);
    auto *mentionHolder = new QWidget;
    m_mentionList = new QVBoxLayout(mentionHolder);
    m_mentionList->setContentsMargins(4, 4, 4, 4);
    m_mentionList->setSpacing(2);
    m_mentionBox->setWidget(mentionHolder);
    m_mentionBox->hide();
    column->addWidget(m_mentionBox);

    auto *input = new QHBoxLayout;
    m_commentField = new QPlainTextEdit;
    m_commentField->setObjectName(QStringLiteral("CommentField"));
    m_commentField->setPlaceholderText(QStringLiteral("Write a comment\u2026 (use @ to mention)"));
    m_commentField->setAccessibleName(QStringLiteral("Comment"));
    m_commentField->setAccessibleDescription(m_commentField->placeholderText());
    // Tab moves focus instead of inserting a tab character.
    m_commentField->setTabChangesFocus(true);
    const int line = m_commentField->fontMetrics().lineSpacing();
    // The field grows from one line to three lines of text, plus 16 px for padding in each case.
    m_commentField->setMinimumHeight(line + 16);
    m_commentField->setMaximumHeight(line * 3 + 16);
    // Programmatic text changes (clearing after a post, inserting a mention) set
    // m_settingCommentText, so mention detection runs only for the user's own edits.
    connect(m_commentField, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingCommentText)
            _onCommentChanged();
    });
    m_commentField->installEventFilter(
        new SubmitFilter(m_commentField, [this] { detach(_addComment(), QStringLiteral("Add comment error: ")); }));
    m_sendButton = new QPushButton;
    m_sendButton->setProperty("variant", QStringLiteral("filled"));
    m_sendButton->setToolTip(QStringLiteral("Send"));
    m_sendButton->setAccessibleName(QStringLiteral("Send"));
    m_sendButton->setIcon(icons::icon(QStringLiteral("send"), ThemeData::current().onPrimary));
    connect(m_sendButton, &QPushButton::clicked, this, [this] { detach(_addComment(), QStringLiteral("Add comment error: ")); });
    input->addWidget(m_commentField, 1);
    input->addWidget(m_sendButton, 0, Qt::AlignBottom);
    column->addLayout(input);
    return page;
}

// Builds one comment card. Edit and delete buttons appear only when the signed-in user id equals
// the comment's author.
QWidget *IssueDetailModal::commentCard(const IssueComment &comment)
{
    const ThemeData &t = ThemeData::current();
    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("CommentCard"));
    card->setAccessibleName(comment.authorName);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Read when the card is built, so a settings change shows only after the next rebuild.
    if (AppSettings::instance().showAvatars())
        row->addWidget(new RoundAvatar(comment.authorName, comment.authorAvatarUrl, 32), 0, Qt::AlignTop);
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("CommentBox"));
    QColor fill = t.onSurface;
    // A 4% tint of the text colour, so the box stays faint in both light and dark themes.
    fill.setAlphaF(0.04);
    box->setStyleSheet(QStringLiteral("QFrame#CommentBox { background-color: %1; border-radius: 10px; }")
                           .arg(fill.name(QColor::HexArgb)));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 8, 8, 10);
    boxLayout->setSpacing(4);
    auto *top = new QHBoxLayout;
    auto *author = new QLabel(comment.authorName);
    author->setStyleSheet(QStringLiteral("font-weight: 700;"));
    top->addWidget(author);
    auto *when = new QLabel(issue_detail::formatTimeAgo(comment.createdAt));
    when->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
    top->addWidget(when);
    if (comment.isEdited()) {
        auto *edited = new QLabel(QStringLiteral("(edited)"));
        edited->setObjectName(QStringLiteral("EditedMark"));
        edited->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px; font-style: italic;"));
        top->addWidget(edited);
    }
    top->addStretch();
    if (m_userId && *m_userId == comment.author) {
        auto *edit = new IconButton(QStringLiteral("edit"), QStringLiteral("Edit comment"));
        connect(edit, &QToolButton::clicked, this,
                [this, comment] { detach(_editComment(comment), QStringLiteral("Edit comment error: ")); });
        auto *remove = new IconButton(QStringLiteral("delete"), QStringLiteral("Delete comment"));
        connect(remove, &QToolButton::clicked, this,
                [this, comment] { detach(_deleteComment(comment), QStringLiteral("Delete comment error: ")); });
        top->addWidget(edit);
        top->addWidget(remove);
    }
    boxLayout->addLayout(top);
    auto *body = new QLabel(comment.body);
    body->setObjectName(QStringLiteral("CommentBody"));
    // Plain text: markup in a comment shows literally instead of being rendered.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    boxLayout->addWidget(body);
    row->addWidget(box, 1);
    return card;
}

void IssueDetailModal::refreshComments()
{
    // The list exists only after buildCommentsTab, so a call before that is ignored.
    if (!m_commentList)
        return;
    clearList(m_commentList);
    for (const IssueComment &comment : m_comments)
        m_commentList->addWidget(commentCard(comment));
    // The error page wins only when loading failed and there is nothing to show; comments already
    // in memory stay visible after a failed refresh.
    if (m_commentsError && m_comments.isEmpty())
        m_commentStates->setCurrentIndex(2);
    else
        m_commentStates->setCurrentIndex(m_comments.isEmpty() ? 0 : 1);
    if (m_issue)
        refreshHeader();
}

// Newest first. A comment whose id is already listed is skipped, so the local insert and a later
// arrival of the same comment do not duplicate it.
void IssueDetailModal::insertCommentFirst(const IssueComment &comment)
{
    if (std::any_of(m_comments.begin(), m_comments.end(), [&](const IssueComment &c) { return c.id == comment.id; }))
        return;
    m_comments.prepend(comment);
    refreshComments();
}

void IssueDetailModal::replaceComment(const IssueComment &comment)
{
    for (IssueComment &c : m_comments)
        if (c.id == comment.id)
            c = comment;
    refreshComments();
}

// While posting, the send icon is replaced by an ellipsis and both field and button are disabled.
void IssueDetailModal::setPosting(bool posting)
{
    m_posting = posting;
    m_commentField->setEnabled(!posting);
    m_sendButton->setEnabled(!posting);
    m_sendButton->setIcon(posting ? QIcon() : icons::icon(QStringLiteral("send"), ThemeData::current().onPrimary));
    m_sendButton->setText(posting ? QStringLiteral("\u2026") : QString());
}

QCoro::Task<void> IssueDetailModal::_addComment()
{
    QPointer<IssueDetailModal> guard(this);
    const QString text = m_commentField->toPlainText().trimmed();
    // Empty or whitespace-only text is ignored, and so is a second send while one is pending.
    if (text.isEmpty() || m_posting)
        co_return;
    setPosting(true);
    const IssueService service = _service;
    auto added = co_await attempt(service.addComment(m_issueId, text));
    if (!guard)
        co_return;
    if (added) {
        // The flag keeps clear() from running mention detection; the suggestions are hidden
        // explicitly right after.
        m_settingCommentText = true;
        m_commentField->clear();
        m_settingCommentText = false;
        hideMentions();
        m_changed = true;
        // Shown at once; the realtime event for it, or the refresh, finds it already there.
        insertCommentFirst(*added);
        setPosting(false);
        // The form is unlocked before the refresh, so the user can type again while the list
        // reloads.
        co_await _refreshComments();
        co_return;
    }
    // On failure the text stays in the field.
    _showError(QStringLiteral("Failed to add comment: ") + added.error);
    setPosting(false);
}

// Opens a modal editor holding the comment's body and sends only a real change; the card is then
// replaced with the server's version.
QCoro::Task<void> IssueDetailModal::_editComment(IssueComment comment)
{
    QPointer<IssueDetailModal> guard(this);
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("EditCommentDialog"));
    dialog->setWindowTitle(QStringLiteral("Edit Comment"));
    dialog->setMinimumWidth(380);
    auto *layout = new QVBoxLayout(dialog);
    auto *title = new QLabel(QStringLiteral("Edit Comment"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    layout->addWidget(title);
    auto *field = new QPlainTextEdit(comment.body);
    field->setPlaceholderText(QStringLiteral("Edit your comment\u2026"));
    field->setAccessibleName(QStringLiteral("Comment"));
    field->setAccessibleDescription(field->placeholderText());
    const int line = field->fontMetrics().lineSpacing();
    field->setMinimumHeight(line * 2 + 16);
    field->setMaximumHeight(line * 5 + 16);
    layout->addWidget(field);
    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setProperty("variant", QStringLiteral("text"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    QPushButton *save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    save->setAccessibleName(QStringLiteral("Save"));
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QPointer<QDialog> dialogGuard(dialog);
    const int result = co_await openDialog(dialog);
    if (!guard || !dialogGuard)
        co_return;   // the dialog (and its field) went away with its window
    // The field is read before deleteLater, while the dialog is known to exist.
    const QString value = field->toPlainText().trimmed();
    dialog->deleteLater();
    // Cancel, an empty result after trimming, or text equal to the old body send nothing.
    if (result != QDialog::Accepted || value.isEmpty() || value == comment.body)
        co_return;
    const IssueService service = _service;
    auto updated = co_await attempt(service.updateComment(comment.id, value));
    if (!guard)
        co_return;
    if (!updated) {
        _showError(QStringLiteral("Failed to edit comment: ") + updated.error);
        co_return;
    }
    m_changed = true;
    replaceComment(*updated);
}

// Asks for confirmation first. Unlike subtasks, the comment leaves the list only after the server
// confirms the deletion.
QCoro::Task<void> IssueDetailModal::_deleteComment(IssueComment comment)
{
    QPointer<IssueDetailModal> guard(this);
    const bool confirmed = co_await showAlertDialog(this, QStringLiteral("Delete Comment"),
                                                    QStringLiteral("Are you sure you want to delete this comment?"),
                                                    QStringLiteral("Cancel"), QStringLiteral("Delete"), true);
    if (!guard || !confirmed)
        co_return;
    const IssueService service = _service;
    auto deleted = co_await attempt(service.deleteComment(comment.id));
    if (!guard)
        co_return;
    if (!deleted) {
        _showError(QStringLiteral("Failed to delete comment: ") + deleted.error);
        co_return;
    }
    m_changed = true;
    m_comments.removeIf([&](const IssueComment &c) { return c.id == comment.id; });
    refreshComments();
}

// Runs on each user edit. The text and cursor position decide whether a mention is being typed,
// and the box is shown only when at least one member matches.
void IssueDetailModal::_onCommentChanged()
{
    const QString text = m_commentField->toPlainText();
    const int cursor = m_commentField->textCursor().position();
    const std::optional<issue_detail::Mention> mention = issue_detail::mentionAt(text, cursor, m_members);
    if (!mention) {
        hideMentions();
        return;
    }
    m_mentionCandidates = mention->candidates;
    // The "@" position is kept for _insertMention, which replaces from there up to the cursor.
    m_mentionStart = mention->start;
    m_mentionShown = !m_mentionCandidates.isEmpty();
    refreshMentions();
}

void IssueDetailModal::_insertMention(OrganizationMember member)
{
    const QString text = m_commentField->toPlainText();
    const int cursor = m_commentField->textCursor().position();
    // The cursor may have moved before the "@" since the list was built; that case hides the list
    // without changing the text.
    if (m_mentionStart < 0 || m_mentionStart > cursor) {
        hideMentions();
        return;
    }
    int newCursor = 0;
    const QString replaced = issue_detail::insertMention(text, m_mentionStart, cursor, member.userName, &newCursor);
    // Replacing the whole text resets the cursor, so it is moved explicitly to just after the
    // inserted blank; the flag keeps the replacement from reopening suggestions.
    m_settingCommentText = true;
    m_commentField->setPlainText(replaced);
    QTextCursor c = m_commentField->textCursor();
    c.setPosition(newCursor);
    m_commentField->setTextCursor(c);
    m_settingCommentText = false;
    hideMentions();
    m_commentField->setFocus();
}

// Clears the candidates and the list widgets, and hides the box.
void IssueDetailModal::hideMentions()
{
    m_mentionShown = false;
    m_mentionCandidates.clear();
    refreshMentions();
}

// Rebuilds one clickable row per candidate, in the order mentionAt found them; the box is visible
// exactly when m_mentionShown is set.
void IssueDetailModal::refreshMentions()
{
    clearList(m_mentionList);
    m_mentionBox->setVisible(m_mentionShown);
    if (!m_mentionShown)
        return;
    for (const OrganizationMember &member : m_mentionCandidates) {
        auto *rowCard = new ClickableCard;
        rowCard->setObjectName(QStringLiteral("MentionCandidate"));
        rowCard->setAccessibleName(member.userName);
        rowCard->setAccessibleDescription(member.userEmail);
        rowCard->setFocusPolicy(Qt::NoFocus);   // typing goes on in the comment field
        auto *row = new QHBoxLayout(rowCard);
        row->setContentsMargins(6, 4, 6, 4);
        row->addWidget(new RoundAvatar(member.userName, std::nullopt, 24));
        row->addWidget(new QLabel(member.userName));
        auto *email = new QLabel(member.userEmail);
        email->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
        row->addWidget(email, 1);
        // Each row captures a copy of its member, so later changes to m_mentionCandidates do not
        // affect a pending click.
        connect(rowCard, &ClickableCard::clicked, this, [this, member] { _insertMention(member); });
        m_mentionList->addWidget(rowCard);
    }
}
