#pragma once

#include <QCoroTask>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/Chat.h"
#include "services/ChatService.h"

class IconButton;
class QFrame;
class QListWidget;

// The composer's text field: Enter without a modifier submits, Shift+Enter breaks the line; while
// suggestions show, Up and Down move through them, Enter or Tab picks one and Escape hides them.
// Grows from one to four lines.
class ComposerEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit ComposerEdit(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Asked before a key is handled; true when the composer took it.
    std::function<bool(QKeyEvent *)> keyFilter;

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

// The input line of a room: new messages and edits, "@" mention and "/" command suggestions in a
// floating list, typing reports. What the user typed is cleared only once the room view reports
// that it was sent (or the command ran); after a failure it stays for another try.
class MessageComposer : public QWidget
{
    Q_OBJECT
public:
    // Each returns true when the message was sent (or edited, or the command ran).
    using SendCallback = std::function<QCoro::Task<bool>(QString text)>;
    using TypingCallback = std::function<void(bool isTyping)>;
    using CommandCallback = std::function<QCoro::Task<bool>(SlashCommand command, QString args)>;

    static constexpr int kMentionDebounceMs = 200;
    static constexpr int kMaxMentionQuery = 30;

    MessageComposer(ChatService service, SendCallback onSend, TypingCallback onTyping, CommandCallback onCommand,
                    std::optional<ChatMessage> editing = std::nullopt, QWidget *parent = nullptr);
    ~MessageComposer() override;

    void setEditMessage(std::optional<ChatMessage> message);
    QString text() const;
    void setText(const QString &text);
    ComposerEdit *field() const { return m_field; }

    // The floating list: shown or not, which mode, and its rows.
    bool suggestionsVisible() const;
    bool commandMode() const { return m_commandMode; }
    QListWidget *suggestionList() const { return m_list; }
    const QList<SlashCommand> &allCommands() const { return m_commands; }
    const QList<SlashCommand> &commandSuggestions() const { return m_commandSuggestions; }
    const QList<MentionableUser> &mentionSuggestions() const { return m_mentionSuggestions; }
    bool isMentionSearchPending() const { return m_mentionTimer.isActive(); }
    bool isSending() const { return m_sending; }

    QCoro::Task<void> _loadSlashCommands();
    void _onTextChanged();
    void _insertMention(const MentionableUser &user);
    void _selectCommand(const SlashCommand &command);
    QCoro::Task<void> _handleSubmit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void _searchMentions(QString query);
    QCoro::Task<void> _runMentionSearch(QString query);
    void _showOverlay();
    void _hideOverlay();
    void _buildOverlayContent();
    void _placeOverlay();
    void _pickCurrent();
    bool _onKey(QKeyEvent *event);
    void _refreshPlaceholder();

    ChatService m_service;
    SendCallback m_onSend;
    TypingCallback m_onTyping;
    CommandCallback m_onCommand;
    std::optional<ChatMessage> m_editing;

    ComposerEdit *m_field;
    IconButton *m_send;
    QPointer<QFrame> m_overlay;
    QListWidget *m_list = nullptr;

    QList<SlashCommand> m_commands;
    QList<SlashCommand> m_commandSuggestions;
    QList<MentionableUser> m_mentionSuggestions;
    int m_mentionStart = -1;
    QString m_pendingMentionQuery;
    int m_mentionTicket = 0;
    QTimer m_mentionTimer;
    bool m_commandMode = false;
    bool m_sending = false;
    bool m_settingText = false;
};
