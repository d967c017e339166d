/*
 * Shows one chat room with a header, the message list and its load states, the typing, reply and
 * edit bars, and a composer, and keeps the list in step with the server through paged fetches and
 * a live stream. The model holds messages newest first. _loadMessages brings the first page,
 * _loadMore adds older pages as the list nears its oldest row, and _fillFromNewest merges the
 * newest page after a reconnect or a slash command. While a full load is in flight, live messages
 * wait in m_pendingLive and are merged once the page is set. Stale answers are dropped by the load
 * ticket and by m_generation, which each reload or gap reset bumps, and deleted ids stay in
 * m_removedIds so no later page or live copy brings them back.
 */
#include "screens/chat/ChatRoomScreen.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/Async.h"
#include "core/Errors.h"
#include "screens/chat/MessageBubble.h"
#include "screens/chat/MessageComposer.h"
#include "screens/chat/MessageList.h"
#include "services/ChatRealtimeService.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/ContentSlot.h"
#include "widgets/ElidedLabel.h"
#include "widgets/EmptyState.h"
#include "widgets/FormDialog.h"
#include "widgets/IconButton.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"
#include "widgets/SnackBar.h"

namespace {
// A square label of the named icon, drawn in the theme's onSurfaceVariant colour at the given
// pixel size.
QLabel *iconLabel(const QString &name, int size)
{
    auto *l = new QLabel;
    l->setPixmap(icons::pixmap(name, ThemeData::current().onSurfaceVariant, size));
    l->setFixedSize(size, size);
    return l;
}
} // namespace

// Builds the whole view first, then starts the first load, subscribes to the room's live stream
// and marks the room read. The realtime pointer may be null, in which case no live updates arrive.
ChatRoomScreen::ChatRoomScreen(ChatRoom room, QString organizationId, ChatService service,
                               ChatRealtimeService *realtime, QString currentUserId, ReadCallback onRead, QWidget *parent)
    : QWidget(parent)
    , m_room(std::move(room))
    , m_organizationId(std::move(organizationId))
    , m_service(std::move(service))
    , m_realtime(realtime)
    , m_currentUserId(std::move(currentUserId))
    , m_onRead(std::move(onRead))
{
    setObjectName(QStringLiteral("ChatRoomScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildHeader());
    outer->addWidget(screen_layout::divider());

    m_model = new MessageListModel(this);
    m_model->setCurrentUserId(m_currentUserId);
    // Page 0 of the stack is the state slot (loading, error or empty), and page 1 is the list.
    // rebuild() chooses between them by index, so the two pages must stay in this order.
    m_stack = new QStackedWidget;
    m_stateSlot = new ContentSlot;
    m_stack->addWidget(m_stateSlot);
    auto *listPage = new QWidget;
    auto *listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_loadMoreRow = new QWidget;
    auto *loadMore = new QHBoxLayout(m_loadMoreRow);
    loadMore->setContentsMargins(0, 6, 0, 6);
    auto *spinner = new AdaptiveProgressIndicator(8);
    spinner->setAccessibleName(QStringLiteral("Loading older messages"));
    loadMore->addStretch();
    loadMore->addWidget(spinner);
    loadMore->addStretch();
    // Hidden until refreshBars sees m_loadingMore, so the spinner shows only while an older page
    // is being fetched.
    m_loadMoreRow->hide();
    listLayout->addWidget(m_loadMoreRow);
    m_list = new MessageListView(m_model);
    listLayout->addWidget(m_list, 1);
    m_stack->addWidget(listPage);
    outer->addWidget(m_stack, 1);

    // _loadMore checks its own preconditions, so repeated nearOldest signals while a page is on
    // its way start no second request.
    connect(m_list, &MessageListView::nearOldest, this, [this] { detach(_loadMore(), QStringLiteral("Load more: ")); });
    connect(m_list, &MessageListView::reactionClicked, this, [this](const QString &id, const QString &emoji, bool own) {
        // The `own` flag says whether the clicked reaction is the user's own, so a click toggles
        // it: it is taken back if given, added otherwise.
        if (own)
            detach(_removeReaction(id, emoji), QStringLiteral("Reaction: "));
        else
            detach(_addReaction(id, emoji), QStringLiteral("Reaction: "));
    });
    connect(m_list, &MessageListView::actionTriggered, this, [this](MessageListView::Action action, const QString &id) {
        // The message may have been removed since the menu opened. An id the model no longer holds
        // does nothing.
        const int i = m_model->indexOf(id);
        if (i < 0)
            return;
        // A copy, because setReplyTarget and setEditTarget keep the message after the model may
        // have changed.
        const ChatMessage m = m_model->messages().at(i);
        switch (action) {
        case MessageListView::Action::react:
            detach(_showEmojiPicker(id), QStringLiteral("Reaction: "));
            break;
        case MessageListView::Action::reply:
            setReplyTarget(m);
            break;
        case MessageListView::Action::edit:
            // Edit and delete act only on the user's own messages (see isOwn). On anyone else's
            // message they are silently ignored.
            if (isOwn(m))
                setEditTarget(m);
            break;
        case MessageListView::Action::pin:
            detach(_pinMessage(id), QStringLiteral("Pin: "));
            break;
        case MessageListView::Action::del:
            if (isOwn(m))
                detach(_deleteMessage(id), QStringLiteral("Delete: "));
            break;
        }
    });

    m_typingLabel = new QLabel;
    m_typingLabel->setObjectName(QStringLiteral("TypingLine"));
    m_typingLabel->setTextFormat(Qt::PlainText);
    m_typingLabel->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_typingLabel->setStyleSheet(QStringLiteral("font-style: italic; padding: 2px 16px;"));
    // Hidden until refreshBars gives it a non-empty typing line.
    m_typingLabel->hide();
    outer->addWidget(m_typingLabel);

    // Reply bar: accent, "Replying to …", the content, close.
    m_replyBar = new QFrame;
    m_replyBar->setObjectName(QStringLiteral("ReplyBar"));
    {
        auto *row = new QHBoxLayout(m_replyBar);
        row->setContentsMargins(16, 6, 8, 6);
        row->setSpacing(10);
        auto *accent = new QFrame;
        accent->setFixedSize(3, 28);
        accent->setStyleSheet(QStringLiteral("background: %1; border-radius: 1px;").arg(ThemeData::current().primary.name()));
        row->addWidget(accent);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        m_replyTitle = new QLabel;
        m_replyTitle->setTextFormat(Qt::PlainText);
        m_replyTitle->setStyleSheet(QStringLiteral("font-weight: 600;"));
        m_replyContent = new ElidedLabel(QString());
        m_replyContent->setProperty("textStyle", QStringLiteral("bodySmall"));
        texts->addWidget(m_replyTitle);
        texts->addWidget(m_replyContent);
        row->addLayout(texts, 1);
        auto *close = new IconButton(QStringLiteral("close"), QStringLiteral("Cancel reply"));
        connect(close, &QToolButton::clicked, this, [this] { setReplyTarget(std::nullopt); });
        row->addWidget(close);
    }
    outer->addWidget(m_replyBar);

    m_editBar = new QFrame;
    m_editBar->setObjectName(QStringLiteral("EditBar"));
    {
        auto *row = new QHBoxLayout(m_editBar);
        row->setContentsMargins(16, 4, 8, 4);
        row->setSpacing(10);
        row->addWidget(iconLabel(QStringLiteral("edit"), 16));
        auto *label = new QLabel(QStringLiteral("Editing message"));
        label->setStyleSheet(QStringLiteral("font-weight: 600;"));
        row->addWidget(label, 1);
        auto *close = new IconButton(QStringLiteral("close"), QStringLiteral("Cancel edit"));
        connect(close, &QToolButton::clicked, this, [this] { setEditTarget(std::nullopt); });
        row->addWidget(close);
    }
    outer->addWidget(m_editBar);
    outer->addWidget(screen_layout::divider());

    // The composer's callbacks may run, or resume after a co_await, once this screen is gone. Each
    // checks the guard first and reports failure (false) instead of touching freed state.
    QPointer<ChatRoomScreen> self(this);
    m_composer = new MessageComposer(
        m_service,
        [self](QString text) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            // Editing wins over replying. While an edit target is set, the text replaces that
            // message and any reply target is not used.
            if (self->m_editing) {
                const QString id = self->m_editing->id;
                co_return co_await self->_editMessage(id, text);
            }
            std::optional<QString> replyTo;
            if (self->m_replyTo)
                replyTo = self->m_replyTo->id;
            co_return co_await self->_sendMessage(text, replyTo);
        },
        [self](bool typing) {
            if (self)
                self->_sendTypingIndicator(typing);
        },
        [self](SlashCommand command, QString args) -> QCoro::Task<bool> {
            if (!self)
                co_return false;
            co_return co_await self->_executeSlashCommand(command, args);
        });
    outer->addWidget(m_composer);

    // Restarted on each keystroke report. If no report comes for kTypingResetMs, it fires once and
    // tells the others the user stopped typing.
    m_typingTimer.setSingleShot(true);
    m_typingTimer.setInterval(kTypingResetMs);
    connect(&m_typingTimer, &QTimer::timeout, this, [this] { _sendTyping(false); });
    // Quitting is leaving too: the others must not see "is typing..." until the server's expiry.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        m_typingTimer.stop();
        if (m_typingSent)
            _sendTyping(false);
    });

    // Sets the bars and the empty state before the first load starts, so the widgets never show
    // uninitialised text.
    refreshBars();
    rebuild();
    detach(_loadMessages(), QStringLiteral("Load messages: "));
    _startRealtimeListeners();
    _markAsRead();
}

ChatRoomScreen::~ChatRoomScreen()
{
    // Disconnects first, so no realtime signal reaches a screen that is partly destroyed. A
    // pending "is typing" is then withdrawn, and the room stream is released.
    for (const auto &c : std::as_const(m_subscriptions))
        disconnect(c);
    m_typingTimer.stop();
    if (m_typingSent)
        _sendTyping(false);
    if (m_realtime)
        m_realtime->stopListeningToRoom();
}

const QList<ChatMessage> &ChatRoomScreen::messages() const
{
    return m_model->messages();
}

bool ChatRoomScreen::isOwn(const ChatMessage &m) const
{
    // Own only when the message has an author id, a current user is known, and the two match. An
    // empty current user id makes every message foreign.
    return m.authorId && !m_currentUserId.isEmpty() && *m.authorId == m_currentUserId;
}

QWidget *ChatRoomScreen::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("RoomHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 10, 8, 10);
    row->setSpacing(10);
    // Direct messages get a person icon, and other rooms a "#" sign.
    if (m_room.isDM()) {
        row->addWidget(iconLabel(QStringLiteral("person"), 20));
    } else {
        auto *hash = new QLabel(QStringLiteral("#"));
        hash->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 18px;"));
        row->addWidget(hash);
    }
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *name = new ElidedLabel(m_room.name);
    name->setObjectName(QStringLiteral("RoomName"));
    name->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 15px;"));
    texts->addWidget(name);
    // The topic line appears only when the room has a topic, so the name alone fills the header
    // otherwise.
    if (!m_room.topic.isEmpty()) {
        auto *topic = new ElidedLabel(m_room.topic);
        topic->setObjectName(QStringLiteral("RoomTopic"));
        topic->setProperty("textStyle", QStringLiteral("bodySmall"));
        texts->addWidget(topic);
    }
    row->addLayout(texts, 1);
    auto *members = new QWidget;
    members->setObjectName(QStringLiteral("MemberCount"));
    // The icon and number show the count, while the tooltip and accessible name spell it out, e.g.
    // 12 gives "12 members".
    members->setToolTip(QString::number(m_room.memberCount) + QStringLiteral(" members"));
    auto *membersRow = new QHBoxLayout(members);
    membersRow->setContentsMargins(0, 0, 0, 0);
    membersRow->setSpacing(4);
    membersRow->addWidget(iconLabel(QStringLiteral("people"), 18));
    auto *count = new QLabel(QString::number(m_room.memberCount));
    count->setAccessibleName(QString::number(m_room.memberCount) + QStringLiteral(" members"));
    count->setProperty("textStyle", QStringLiteral("bodySmall"));
    membersRow->addWidget(count);
    row->addWidget(members);
    auto *search = new IconButton(QStringLiteral("search"), QStringLiteral("Search messages"));
    connect(search, &QToolButton::clicked, this, [this] { detach(_showSearchDialog(), QStringLiteral("Search: ")); });
    row->addWidget(search);
    auto *pins = new IconButton(QStringLiteral("push_pin"), QStringLiteral("Pinned messages"));
    connect(pins, &QToolButton::clicked, this, [this] { detach(_showPinnedMessages(), QStringLiteral("Pins: ")); });
    row->addWidget(pins);
    return header;
}

void ChatRoomScreen::changeEvent(QEvent *event)
{
    // A theme switch changes the palette, so the list's viewport is repainted to pick up the new
    // colours.
    if (event->type() == QEvent::PaletteChange)
        m_list->viewport()->update();
    QWidget::changeEvent(event);
}

void ChatRoomScreen::rebuild()
{
    // When the slot takes the load state (loading or a failure, whose retry reloads the page),
    // page 0 shows it and the list stays hidden.
    if (m_stateSlot->showState(m_load, QStringLiteral("Failed to load messages"),
                               [this] { detach(_loadMessages(), QStringLiteral("Load messages: ")); })) {
        m_stack->setCurrentIndex(0);
        return;
    }
    // A successful load with no messages shows an empty-state invitation instead of a blank list.
    if (m_model->rowCount() == 0) {
        m_stateSlot->setContent(new EmptyState(QStringLiteral("chat_bubble_outline"), QStringLiteral("No messages yet"),
                                               QStringLiteral("Be the first to say something!")));
        m_stack->setCurrentIndex(0);
        return;
    }
    m_stack->setCurrentIndex(1);
}

void ChatRoomScreen::refreshBars()
{
    // Brings every bar in line with the current state. It is called after each change to the
    // typing list, reply or edit target, or paging flag.
    const QString line = typingText();
    m_typingLabel->setText(line);
    m_typingLabel->setVisible(!line.isEmpty());
    m_replyBar->setVisible(m_replyTo.has_value());
    if (m_replyTo) {
        m_replyTitle->setText(QStringLiteral("Replying to ") + m_replyTo->authorName);
        QString content = m_replyTo->content;
        // The reply preview is one line, so newlines in the quoted text become spaces. Only the
        // local copy is changed.
        m_replyContent->setText(content.replace(QLatin1Char('\n'), QLatin1Char(' ')));
    }
    m_editBar->setVisible(m_editing.has_value());
    m_loadMoreRow->setVisible(m_loadingMore);
}

void ChatRoomScreen::setReplyTarget(std::optional<ChatMessage> message)
{
    m_replyTo = std::move(message);
    refreshBars();
    // Focus moves to the text field only when a reply is chosen, not when it is cleared.
    if (m_replyTo)
        m_composer->field()->setFocus();
}

void ChatRoomScreen::setEditTarget(std::optional<ChatMessage> message)
{
    m_editing = std::move(message);
    // The composer gets the same target (or nullopt), so it enters or leaves edit mode together
    // with the edit bar.
    m_composer->setEditMessage(m_editing);
    refreshBars();
}

QStringList ChatRoomScreen::typingNames() const
{
    QStringList names;
    // Names keep the order in which their first typing event arrived, so the line names the
    // earliest typist first.
    for (const auto &[id, name] : m_typing)
        names << name;
    return names;
}

QString ChatRoomScreen::typingText() const
{
    return typingLine(typingNames());
}

// No names gives an empty line (the label hides). One name gives "Ann is typing...", two give "Ann
// and Bo are typing...", and three or more give "Several people are typing...".
QString ChatRoomScreen::typingLine(const QStringList &names)
{
    if (names.isEmpty())
        return {};
    if (names.size() == 1)
        return names[0] + QStringLiteral(" is typing...");
    if (names.size() == 2)
        return names[0] + QStringLiteral(" and ") + names[1] + QStringLiteral(" are typing...");
    return QStringLiteral("Several people are typing...");
}

// --- loading ---

QList<ChatMessage> ChatRoomScreen::_withoutRemoved(const QList<ChatMessage> &page) const
{
    // With no deletions seen, the page is returned as it is, with no copy and no filtering.
    if (m_removedIds.isEmpty())
        return page;
    QList<ChatMessage> out;
    for (const ChatMessage &m : page)
        if (!m_removedIds.contains(m.id))
            out.append(m);
    return out;
}

QCoro::Task<void> ChatRoomScreen::_loadMessages()
{
    QPointer<ChatRoomScreen> guard(this);
    // A newer load makes this ticket stale. isCurrent then drops this answer, so two overlapping
    // reloads cannot overwrite each other.
    const int ticket = m_load.begin();
    // Bumping the generation makes a _loadMore or _fillFromNewest started before this reload
    // discard its answer.
    ++m_generation;
    m_loadingMore = false;
    // Queued live messages belong to the list being replaced. Any that arrive from here on are
    // queued again until this page is set.
    m_pendingLive.clear();
    refreshBars();
    rebuild();
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    // The service and room id are copied before the await, so the request does not read members of
    // a screen that may be destroyed meanwhile.
    auto outcome = co_await attempt(service.getMessages(roomId));
    // Stops if the screen is gone or a newer load has begun. In that case this load's ticket is
    // never finished, and the newer one decides the state.
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    if (outcome) {
        // A full page means older messages may exist. If pageSize were 50, a page of 50 keeps
        // paging on, and a page of 30 ends it.
        m_hasMore = outcome->size() >= ChatService::pageSize;
        m_model->setMessages(_withoutRemoved(*outcome));
        // Live messages that came while the page was on its way: those the page missed go on top.
        const QList<LiveMessage> pending = std::exchange(m_pendingLive, {});
        for (const LiveMessage &live : pending)
            _mergeLive(live.message, live.isNewNode);
    }
    // The state is finished only after the queued live messages are merged, so rebuild sees the
    // complete list.
    m_load.finish(ticket, outcome.error);
    rebuild();
    // Marked read only after a successful load, since only then is the newest message known.
    if (outcome)
        _markAsRead();
}

QCoro::Task<void> ChatRoomScreen::_loadMore()
{
    // Nothing to do while a page is already coming, when the last page was short, during a full
    // reload, or with no message to page back from.
    if (m_loadingMore || !m_hasMore || m_load.loading() || m_model->messages().isEmpty())
        co_return;
    QPointer<ChatRoomScreen> guard(this);
    const int generation = m_generation;
    m_loadingMore = true;
    refreshBars();
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    // The model is newest first, so its last message is the oldest held. The request asks for the
    // page just before it.
    const QString before = m_model->messages().constLast().id;
    auto outcome = co_await attempt(service.getMessages(roomId, before));
    // A reload or gap reset since the request bumped the generation, and this page would attach to
    // a list that no longer exists.
    if (!guard || generation != m_generation)
        co_return;
    // Cleared on failure as well, with m_hasMore left as it was, so scrolling near the oldest row
    // again retries.
    m_loadingMore = false;
    if (outcome) {
        m_hasMore = outcome->size() >= ChatService::pageSize;
        QList<ChatMessage> older;
        // Pages can overlap with what is held, or contain deleted ids. Both are skipped so no
        // message appears twice or returns after deletion.
        for (const ChatMessage &m : _withoutRemoved(*outcome))
            if (!m_model->contains(m.id))
                older.append(m);
        m_model->appendOlder(older);
    }
    refreshBars();
}

QCoro::Task<void> ChatRoomScreen::_fillFromNewest()
{
    QPointer<ChatRoomScreen> guard(this);
    if (m_load.loading())
        co_return;   // the load in flight brings the newest page anyway
    // The generation is taken after the loading check, so a reload that starts during this fetch
    // makes the answer stale.
    const int generation = m_generation;
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    auto outcome = co_await attempt(service.getMessages(roomId));
    // A failed refill is dropped quietly. The list keeps what it had, and the next reconnect or
    // command tries again.
    if (!guard || generation != m_generation || !outcome)
        co_return;
    _mergeNewest(*outcome);
    rebuild();
    _markAsRead();
}

void ChatRoomScreen::_mergeNewest(const QList<ChatMessage> &fetched)
{
    // Deleted messages are filtered out first. If nothing remains, the model is untouched.
    const QList<ChatMessage> page = _withoutRemoved(fetched);
    if (page.isEmpty())
        return;
    // A full page whose oldest message is not held leaves a gap below it: start again from it.
    if (fetched.size() >= ChatService::pageSize && !m_model->contains(fetched.constLast().id)) {
        // The held list is replaced by this page, so any older page in flight would attach below
        // the wrong message. The new generation makes it drop its answer, and paging restarts from
        // the new oldest message.
        ++m_generation;
        m_hasMore = true;
        m_loadingMore = false;
        m_model->setMessages(page);
        refreshBars();
        return;
    }
    // Fresh copies replace the held ones; the missing ones go on top in the page's order.
    QList<ChatMessage> newer;
    // replace() returns false for a message the model does not hold. Those are collected in page
    // order (newest first) and added above the held ones.
    for (const ChatMessage &m : page) {
        if (!m_model->replace(m))
            newer.append(m);
    }
    m_model->prependNewer(newer);
}

void ChatRoomScreen::_insertNewest(const ChatMessage &message)
{
    // Empty, deleted and already held ids are ignored. This is what turns the stream's copy of a
    // message just sent into a repeat.
    if (message.id.isEmpty() || m_removedIds.contains(message.id) || m_model->contains(message.id))
        return;
    m_model->prependNewer({message});
}

void ChatRoomScreen::_mergeLive(const ChatMessage &message, bool isNewNode)
{
    // A held message: the live copy carries what another member changed on it (its text, its pin).
    if (m_model->applyLive(message)) {
        // If the edited message is the reply target, the reply bar's preview is updated to the new
        // text as well.
        if (message.isEdited && m_replyTo && m_replyTo->id == message.id) {
            m_replyTo->content = message.content;
            refreshBars();
        }
        return;
    }
    if (message.id.isEmpty() || m_removedIds.contains(message.id) || m_model->contains(message.id))
        return;
    // Whether a message is new is a matter of ids, not clocks: one the room does not hold is shown,
    // in its place by time. One older than everything held is either an old node rewritten (an edit
    // or a pin of a message on a page not loaded, which that page brings) or, when the stream has
    // just seen it posted, a message from a writer whose clock runs behind: shown at the newest end
    // while older pages remain (its place is on one of them), else in its place at the oldest end.
    const std::optional<bool> older = isOlderThanOldest(message);
    // An unparsable timestamp on either side gives no order. A message that is edited or pinned
    // but not newly posted is then dropped, and anything else goes to the newest end.
    if (!older) {
        // No order to go by: at the newest end, as a new message would be, unless it is plainly a
        // rewrite of a node the room does not hold.
        if (isNewNode || !(message.isEdited || message.isPinned))
            _insertNewest(message);
        return;
    }
    // An old message that the stream did not just see posted is a rewrite of a node on an unloaded
    // page. That page brings it when it is fetched.
    if (*older && !isNewNode)
        return;
    // Example: a new post stamped before the oldest held message, with more pages left, goes to
    // the newest end. Once no older pages remain, and for any message not older than the oldest,
    // it goes in its place by time.
    if (*older && m_hasMore)
        _insertNewest(message);
    else
        m_model->insertInPlace(message);
}

std::optional<bool> ChatRoomScreen::isOlderThanOldest(const ChatMessage &message) const
{
    // An empty room has nothing to be older than, so the message counts as not older and goes in
    // place.
    if (m_model->messages().isEmpty())
        return false;
    const ChatMessage &oldest = m_model->messages().constLast();
    const QDateTime at = QDateTime::fromString(message.createdAt, Qt::ISODateWithMs);
    const QDateTime oldestAt = QDateTime::fromString(oldest.createdAt, Qt::ISODateWithMs);
    // Both timestamps must parse as ISO date-time with milliseconds. Otherwise there is no order
    // to go by, and the caller decides by other means.
    if (!at.isValid() || !oldestAt.isValid())
        return std::nullopt;
    // Equal times are settled by comparing ids as strings. At the same instant, an id "a1" sorts
    // as older than "b2".
    return at < oldestAt || (at == oldestAt && message.id < oldest.id);
}

void ChatRoomScreen::_markAsRead()
{
    // With nothing held there is no message to mark, so no request is sent.
    if (m_model->messages().isEmpty())
        return;
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    // The model is newest first, so the first message is the newest, and read is marked up to it.
    const QString newest = m_model->messages().constFirst().id;
    // The values are passed as arguments rather than captured. Arguments are copied into the
    // coroutine frame, while captures would live in the temporary lambda that dies before the
    // coroutine resumes.
    detach([](ChatService s, QString room, QString id, QPointer<ChatRoomScreen> g) -> QCoro::Task<void> {
        auto outcome = co_await attempt(s.markRead(room, id));
        // The read callback runs only if the screen still exists, the server accepted the mark,
        // and a callback was given.
        if (g && outcome && g->m_onRead)
            g->m_onRead(room);
    }(service, roomId, newest, guard), QStringLiteral("Mark read: "));
}

// --- realtime ---

void ChatRoomScreen::_startRealtimeListeners()
{
    // Without a realtime service, the room shows only what the paged fetches bring.
    if (!m_realtime)
        return;
    m_realtime->listenToRoom(m_room.id);
    // The connections are kept, so the destructor can cut them before the screen's members are
    // torn down.
    m_subscriptions << connect(m_realtime, &ChatRealtimeService::onMessage, this, &ChatRoomScreen::_onRealtimeMessage);
    m_subscriptions << connect(m_realtime, &ChatRealtimeService::onMessageDeleted, this,
                               &ChatRoomScreen::_onRealtimeDeleted);
    m_subscriptions << connect(m_realtime, &ChatRealtimeService::onTyping, this, &ChatRoomScreen::_onTyping);
    // After a reconnect, messages posted during the outage are missing, so the newest page is
    // merged in.
    m_subscriptions << connect(m_realtime, &ChatRealtimeService::messagesReconnected, this,
                               [this] { detach(_fillFromNewest(), QStringLiteral("Reconnect: ")); });
}

void ChatRoomScreen::_onRealtimeMessage(const ChatMessage &message, bool isNewNode)
{
    // During a full load the model is about to be replaced. The message waits and is merged after
    // the page in _loadMessages.
    if (m_load.loading()) {
        m_pendingLive.append({message, isNewNode});
        return;
    }
    const bool wasEmpty = m_model->rowCount() == 0;
    _mergeLive(message, isNewNode);
    // The first message into an empty room switches the stack from the empty state to the list.
    if (wasEmpty && m_model->rowCount() > 0)
        rebuild();
    // An edit carries nothing new to read, so only other live messages advance the read mark.
    if (!message.isEdited)
        _markAsRead();
}

void ChatRoomScreen::_onRealtimeDeleted(const QString &messageId)
{
    // Remembered before anything else, so a page or live copy of this id arriving later is
    // filtered out.
    m_removedIds.insert(messageId);
    m_pendingLive.erase(std::remove_if(m_pendingLive.begin(), m_pendingLive.end(),
                                       [&](const LiveMessage &live) { return live.message.id == messageId; }),
                        m_pendingLive.end());
    // removeId reports how many rows went. Only a real removal clears matching reply or edit
    // targets, and an emptied room falls back to the empty state.
    if (m_model->removeId(messageId) > 0) {
        if (m_replyTo && m_replyTo->id == messageId)
            setReplyTarget(std::nullopt);
        if (m_editing && m_editing->id == messageId)
            setEditTarget(std::nullopt);
        if (m_model->rowCount() == 0)
            rebuild();
    }
}

void ChatRoomScreen::_onTyping(const QString &userId, bool isTyping, const std::optional<QString> &name)
{
    // The user's own typing events, echoed back by the stream, are not shown.
    if (userId == m_currentUserId)
        return;
    const auto it = std::find_if(m_typing.begin(), m_typing.end(), [&](const auto &p) { return p.first == userId; });
    if (isTyping) {
        // A typist without a name shows as "Someone". A repeated event only refreshes the name,
        // keeping the typist's place in the line.
        const QString shown = name.value_or(QStringLiteral("Someone"));
        if (it == m_typing.end())
            m_typing.append({userId, shown});
        else
            it->second = shown;
    } else if (it != m_typing.end()) {
        m_typing.erase(it);
    }
    refreshBars();
}

// --- actions ---

QCoro::Task<bool> ChatRoomScreen::_sendMessage(QString text, std::optional<QString> replyTo)
{
    // Blank or whitespace-only text is refused without a request.
    if (text.trimmed().isEmpty())
        co_return false;
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    auto outcome = co_await attempt(service.sendMessage(roomId, text, replyTo));
    if (!guard)
        co_return false;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed to send: ") + outcome.error, SnackTone::error);
        co_return false;
    }
    // The reply target is cleared only on success, so a failed send keeps the context for a retry.
    setReplyTarget(std::nullopt);
    // Shown at once, whether or not the live stream is up; the stream's copy is then a repeat.
    if (!m_load.loading()) {
        // The posted message is inserted at once. When the stream's copy arrives, _insertNewest
        // ignores it because the id is already held.
        const bool wasEmpty = m_model->rowCount() == 0;
        _insertNewest(*outcome);
        if (wasEmpty)
            rebuild();
        m_list->scrollToNewest();
    } else {
        // During a full load the new message is queued as a new node, so it is merged after the
        // page just as a live post would be.
        m_pendingLive.append({*outcome, true});
    }
    co_return true;
}

QCoro::Task<bool> ChatRoomScreen::_editMessage(QString messageId, QString text)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    auto outcome = co_await attempt(service.editMessage(roomId, messageId, text));
    if (!guard)
        co_return false;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed to edit: ") + outcome.error, SnackTone::error);
        co_return false;
    }
    // The answer is the edited message: it replaces the old one where it stands.
    if (outcome->id == messageId)
        m_model->replace(*outcome);
    else
        detach(_refreshMessage(messageId), QStringLiteral("Refresh message: "));
    // The edit bar and the composer leave edit mode only after the server accepted the edit. On
    // failure the user can try again.
    setEditTarget(std::nullopt);
    co_return true;
}

QCoro::Task<void> ChatRoomScreen::_deleteMessage(QString messageId)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    const QString roomId = m_room.id;
    // The server call comes first. Nothing is removed from the list until the deletion succeeds.
    auto outcome = co_await attempt(service.deleteMessage(roomId, messageId));
    if (!guard)
        co_return;
    if (!outcome)
        showSnackBar(this, QStringLiteral("Failed to delete: ") + outcome.error, SnackTone::error);
    else
        _onRealtimeDeleted(messageId);   // gone here at once; the stream's deletion is then a repeat
}

QCoro::Task<void> ChatRoomScreen::_addReaction(QString messageId, QString emoji)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.addReaction(m_room.id, messageId, emoji));
    // A reaction changes the message's reaction list, so the message is fetched again and replaced
    // in place. Failures are dropped without a message.
    if (guard && outcome)
        co_await _refreshMessage(messageId);
}

QCoro::Task<void> ChatRoomScreen::_removeReaction(QString messageId, QString emoji)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.removeReaction(m_room.id, messageId, emoji));
    if (guard && outcome)
        co_await _refreshMessage(messageId);
}

QCoro::Task<void> ChatRoomScreen::_pinMessage(QString messageId)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.pinMessage(m_room.id, messageId));
    if (guard && outcome)
        co_await _refreshMessage(messageId);
}

QCoro::Task<void> ChatRoomScreen::_refreshMessage(QString messageId)
{
    QPointer<ChatRoomScreen> guard(this);
    // A message no longer held has nothing to refresh, so no request is sent.
    const int i = m_model->indexOf(messageId);
    if (i < 0)
        co_return;
    // The page just older than the next newer message starts with this one.
    std::optional<QString> before;
    // With i = 0 the message is the newest, so no `before` is given and the newest page is
    // fetched.
    if (i > 0)
        before = m_model->messages().at(i - 1).id;
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.getMessages(m_room.id, before));
    if (!guard || !outcome)
        co_return;
    // Only the one message is replaced. The rest of the page is ignored, and nothing happens if
    // the id is not on it.
    for (const ChatMessage &m : std::as_const(*outcome)) {
        if (m.id == messageId) {
            m_model->replace(m);
            break;
        }
    }
}

void ChatRoomScreen::_sendTyping(bool isTyping)
{
    // m_typingSent tracks what the others were last told, and the elapsed timer dates the last
    // "true" for the repeat check.
    m_typingSent = isTyping;
    if (isTyping)
        m_typingSentAt.start();
    detach(m_service.sendTyping(m_room.id, isTyping), QStringLiteral("Typing: "));
}

void ChatRoomScreen::_sendTypingIndicator(bool isTyping)
{
    // Each report cancels the pending reset first. A "true" restarts the countdown, and a "false"
    // settles it now.
    m_typingTimer.stop();
    if (isTyping) {
        // One "true" per stretch of typing (repeated so it does not expire), one "false" after it.
        if (!m_typingSent || m_typingSentAt.elapsed() >= kTypingRepeatMs)
            _sendTyping(true);
        // While keystrokes keep coming within kTypingResetMs, the timer never fires and no "false"
        // is sent.
        m_typingTimer.start();
    } else if (m_typingSent) {
        _sendTyping(false);
    }
}

QCoro::Task<bool> ChatRoomScreen::_executeSlashCommand(SlashCommand command, QString args)
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.executeSlashCommand(command.id, m_room.id, args));
    if (!guard)
        co_return false;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Command failed: ") + outcome.error, SnackTone::error);
        co_return false;
    }
    QString reply;
    // The reply text is taken from "response" if it is present and non-null, else from "message".
    // A null or missing key falls through to the next one.
    for (const char *key : {"response", "message"}) {
        const auto it = outcome->find(key);
        if (it != outcome->end() && !it->is_null()) {
            reply = jsonToText(*it);
            break;
        }
    }
    // A command with no reply text shows no snack bar.
    if (!reply.isEmpty())
        showSnackBar(this, reply);
    // A command may post to the room (or change a message): bring the newest page in.
    detach(_fillFromNewest(), QStringLiteral("After command: "));
    co_return true;
}

// --- dialogs ---

QCoro::Task<void> ChatRoomScreen::_showSearchDialog()
{
    QPointer<ChatRoomScreen> guard(this);
    // The dialog is opened asynchronously and awaited. Confirm and Return in the field both accept
    // it.
    auto *dialog = new FormDialog(this, QStringLiteral("SearchDialog"), QStringLiteral("Search Messages"),
                                  QStringLiteral("Search"));
    AdaptiveTextField::Options options;
    options.placeholder = QStringLiteral("Search...");
    options.autofocus = true;
    auto *field = new AdaptiveTextField(options);
    field->setAccessibleName(QStringLiteral("Search messages"));
    dialog->body()->addWidget(field);
    connect(dialog, &FormDialog::confirmRequested, dialog, &QDialog::accept);
    connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);
    const int result = co_await openDialog(dialog);
    // The text is read before deleteLater. The dialog, and with it the field, is only scheduled
    // for deletion here.
    const QString query = field->text();
    dialog->deleteLater();
    // A cancelled dialog or empty query sends no search.
    if (!guard || result != QDialog::Accepted || query.isEmpty())
        co_return;
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.searchMessages(m_room.id, query));
    if (!guard)
        co_return;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Search failed: ") + outcome.error, SnackTone::error);
        co_return;
    }
    _showResults(QString::number(outcome->size()) + QStringLiteral(" results"), *outcome);
}

QCoro::Task<void> ChatRoomScreen::_showPinnedMessages()
{
    QPointer<ChatRoomScreen> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.getPinnedMessages(m_room.id));
    if (!guard)
        co_return;
    if (!outcome) {
        showSnackBar(this, QStringLiteral("Failed to load pins: ") + outcome.error, SnackTone::error);
        co_return;
    }
    _showResults(QString::number(outcome->size()) + QStringLiteral(" results"), *outcome);
}

void ChatRoomScreen::_showResults(const QString &title, const QList<ChatMessage> &results)
{
    // Owned by the top-level window and deleted on close, so the dialog is opened and left without
    // being awaited.
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("ResultsDialog"));
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->resize(500, 400);
    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(24, 20, 24, 16);
    outer->setSpacing(12);
    auto *heading = new QLabel(title);
    heading->setObjectName(QStringLiteral("DialogTitle"));
    heading->setStyleSheet(QStringLiteral("font-weight: 600; font-size: 17px;"));
    outer->addWidget(heading);
    if (results.isEmpty()) {
        auto *none = new QLabel(QStringLiteral("No messages found"));
        none->setAlignment(Qt::AlignCenter);
        outer->addWidget(none, 1);
    } else {
        auto *page = new QWidget;
        auto *rows = new QVBoxLayout(page);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // Results keep the order the server gave, with a divider between rows but none before the
        // first row.
        for (int i = 0; i < results.size(); ++i) {
            const ChatMessage &m = results[i];
            if (i > 0)
                rows->addWidget(screen_layout::divider());
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("ResultRow"));
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(4, 8, 4, 8);
            auto *texts = new QVBoxLayout;
            texts->setSpacing(2);
            auto *author = new QLabel(m.authorName);
            author->setTextFormat(Qt::PlainText);
            author->setStyleSheet(QStringLiteral("font-weight: 600;"));
            texts->addWidget(author);
            // Message text is elided to at most two lines so long messages keep rows short.
            texts->addWidget(new ElidedLabel(m.content, 2));
            h->addLayout(texts, 1);
            auto *time = new QLabel(MessageBubble::_formatTime(m.createdAt));
            time->setProperty("textStyle", QStringLiteral("bodySmall"));
            h->addWidget(time, 0, Qt::AlignTop);
            rows->addWidget(row);
        }
        rows->addStretch();
        outer->addWidget(screen_layout::scrollPage(page), 1);
    }
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setProperty("variant", QStringLiteral("text"));
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    actions->addWidget(close);
    outer->addLayout(actions);
    dialog->open();
}

QCoro::Task<void> ChatRoomScreen::_showEmojiPicker(QString messageId)
{
    QPointer<ChatRoomScreen> guard(this);
    const int i = m_model->indexOf(messageId);
    if (i < 0)
        co_return;
    // Reactions are grouped for the current user, so each button knows whether the user already
    // reacted with that emoji.
    const QList<MessageBubble::ReactionGroup> groups =
        MessageBubble::_buildReactions(m_model->messages().at(i).reactions, m_currentUserId);
    auto *dialog = new QDialog(window());
    dialog->setObjectName(QStringLiteral("EmojiPicker"));
    dialog->setWindowTitle(QStringLiteral("React"));
    dialog->setModal(true);
    auto *grid = new QGridLayout(dialog);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(4);
    QString chosen;
    bool remove = false;
    const QStringList emoji = MessageBubble::quickReactions();
    // Buttons fill a four-column grid row by row. The sixth emoji (k = 5) goes to row 1, column 1.
    for (int k = 0; k < emoji.size(); ++k) {
        const QString e = emoji[k];
        const bool own = std::any_of(groups.begin(), groups.end(), [&](const auto &g) { return g.emoji == e && g.own; });
        auto *b = new QPushButton(e);
        b->setObjectName(QStringLiteral("EmojiButton"));
        b->setFont(MessageBubble::emojiFont(b->font(), 20));
        b->setFixedSize(44, 40);
        b->setProperty("variant", QStringLiteral("neutral"));
        b->setCheckable(true);
        b->setChecked(own);
        // A reaction the user already gave is taken back from here too, so the keyboard can do both.
        b->setAccessibleName((own ? QStringLiteral("Remove reaction ") : QStringLiteral("React with ")) + e);
        // A click records the emoji and whether it was the user's own, then accepts. The captured
        // locals live in the coroutine frame, which stays alive across the await below.
        connect(b, &QPushButton::clicked, dialog, [dialog, e, own, &chosen, &remove] {
            chosen = e;
            remove = own;
            dialog->accept();
        });
        grid->addWidget(b, k / 4, k % 4);
    }
    const int result = co_await openDialog(dialog);
    // Copied out before the dialog is scheduled for deletion, so the choice does not depend on the
    // dialog's lifetime.
    const QString pick = chosen;
    const bool take = remove;
    dialog->deleteLater();
    if (!guard || result != QDialog::Accepted || pick.isEmpty())
        co_return;
    // The user's own reaction is taken back, and any other emoji is added. Either way the message
    // is then refreshed from the server.
    if (take)
        co_await _removeReaction(messageId, pick);
    else
        co_await _addReaction(messageId, pick);
}
