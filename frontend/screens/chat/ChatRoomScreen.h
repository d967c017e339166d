#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/LoadState.h"
#include "models/Chat.h"
#include "services/ChatService.h"

class ChatRealtimeService;
class ContentSlot;
class MessageComposer;
class MessageListModel;
class MessageListView;
class QLabel;
class QStackedWidget;

// One room: its header, the history with date separators (paged back as the user scrolls up),
// the typing line, the reply and edit bars and the composer. Live messages, edits, deletions and
// typing come from the realtime service; what a load, a send or a reconnect brings is merged by
// message id, so nothing shows twice and nothing that arrived meanwhile is lost.
class ChatRoomScreen : public QWidget
{
    Q_OBJECT
public:
    // Tells the chat screen that the room's messages were marked read.
    using ReadCallback = std::function<void(const QString &roomId)>;

    static constexpr int kTypingResetMs = 3000;
    // While the user keeps typing, "true" is repeated this often so the server's expiry never
    // clears a user who is still at it.
    static constexpr int kTypingRepeatMs = 2000;

    ChatRoomScreen(ChatRoom room, QString organizationId, ChatService service, ChatRealtimeService *realtime,
                   QString currentUserId, ReadCallback onRead = {}, QWidget *parent = nullptr);
    ~ChatRoomScreen() override;

    const ChatRoom &room() const { return m_room; }
    const QList<ChatMessage> &messages() const;
    bool isLoading() const { return m_load.loading(); }
    std::optional<QString> error() const { return m_load.error(); }
    bool isLoadingMore() const { return m_loadingMore; }
    bool hasMore() const { return m_hasMore; }
    QStringList typingNames() const;
    QString typingText() const;
    const std::optional<ChatMessage> &replyTarget() const { return m_replyTo; }
    const std::optional<ChatMessage> &editTarget() const { return m_editing; }
    MessageComposer *composer() const { return m_composer; }
    MessageListView *messageList() const { return m_list; }
    bool isOwn(const ChatMessage &m) const;

    QCoro::Task<void> _loadMessages();
    QCoro::Task<void> _loadMore();
    // Fetches the newest page and merges it into the history (after a reconnect or a command).
    QCoro::Task<void> _fillFromNewest();
    void _markAsRead();
    QCoro::Task<bool> _sendMessage(QString text, std::optional<QString> replyTo);
    QCoro::Task<bool> _editMessage(QString messageId, QString text);
    QCoro::Task<void> _deleteMessage(QString messageId);
    QCoro::Task<void> _addReaction(QString messageId, QString emoji);
    QCoro::Task<void> _removeReaction(QString messageId, QString emoji);
    QCoro::Task<void> _pinMessage(QString messageId);
    void _sendTypingIndicator(bool isTyping);
    QCoro::Task<bool> _executeSlashCommand(SlashCommand command, QString args);
    QCoro::Task<void> _showPinnedMessages();
    QCoro::Task<void> _showSearchDialog();
    QCoro::Task<void> _showEmojiPicker(QString messageId);
    void setReplyTarget(std::optional<ChatMessage> message);
    void setEditTarget(std::optional<ChatMessage> message);

    // "Ada is typing...", "Ada and Bob are typing...", "Several people are typing...".
    static QString typingLine(const QStringList &names);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _startRealtimeListeners();
    void _onRealtimeMessage(const ChatMessage &message, bool isNewNode);
    void _onRealtimeDeleted(const QString &messageId);
    void _onTyping(const QString &userId, bool isTyping, const std::optional<QString> &name);
    // Re-reads one message (the page that starts with it) after a reaction or a pin changed it.
    QCoro::Task<void> _refreshMessage(QString messageId);
    void _insertNewest(const ChatMessage &message);
    // A live message: for a held one its edit and its pinned mark apply; one not held is shown in its
    // place by time (see the definition for the one case it is not).
    void _mergeLive(const ChatMessage &message, bool isNewNode);
    // Sorts before the oldest held message (time, then id); none when either time does not read.
    std::optional<bool> isOlderThanOldest(const ChatMessage &message) const;
    // Merges `page` (newest first, the newest messages of the room) into the history.
    void _mergeNewest(const QList<ChatMessage> &page);
    QList<ChatMessage> _withoutRemoved(const QList<ChatMessage> &page) const;
    void _showResults(const QString &title, const QList<ChatMessage> &results);
    void _sendTyping(bool isTyping);
    void rebuild();
    void refreshBars();
    QWidget *buildHeader();

    ChatRoom m_room;
    QString m_organizationId;
    ChatService m_service;
    QPointer<ChatRealtimeService> m_realtime;
    QString m_currentUserId;
    ReadCallback m_onRead;

    LoadState m_load;
    bool m_loadingMore = false;
    bool m_hasMore = true;
    int m_generation = 0;               // a full reload makes a "load more" in flight stale
    struct LiveMessage
    {
        ChatMessage message;
        bool isNewNode = false;
    };
    QList<LiveMessage> m_pendingLive;   // live messages that arrived while the first page loaded
    QSet<QString> m_removedIds;         // deleted while the room is open: no page brings them back
    QList<QPair<QString, QString>> m_typing;   // user id, name; in arrival order
    std::optional<ChatMessage> m_replyTo;
    std::optional<ChatMessage> m_editing;
    QTimer m_typingTimer;
    bool m_typingSent = false;
    QElapsedTimer m_typingSentAt;
    QList<QMetaObject::Connection> m_subscriptions;

    MessageListModel *m_model;
    MessageListView *m_list;
    QStackedWidget *m_stack;
    ContentSlot *m_stateSlot;
    QWidget *m_loadMoreRow;
    QLabel *m_typingLabel;
    QWidget *m_replyBar;
    QLabel *m_replyTitle;
    QLabel *m_replyContent;
    QWidget *m_editBar;
    MessageComposer *m_composer;
};
