/*
 * Implements the message composer: a plain-text field that grows to at most four lines, buttons
 * that start a slash command or a mention, and a suggestion list that floats on the top-level
 * window. Each text or cursor change picks a mode. Text that starts with "/" and has no space yet
 * filters the commands loaded once at construction. An "@" before the cursor, at the start or
 * after a space, starts a mention search that is debounced by a single-shot timer and tagged with
 * a ticket. Keys reach `_onKey` through the field's `keyFilter`, and Enter submits to the command
 * or send callback. Each coroutine holds a QPointer guard, because the composer may be destroyed
 * while it awaits.
 */
#include "screens/chat/MessageComposer.h"

#include <QAbstractTextDocumentLayout>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/Async.h"
#include "core/LoadState.h"
#include "widgets/IconButton.h"
#include "widgets/TintedTile.h"

// --- field ---

ComposerEdit::ComposerEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    // Tab moves focus out of the field instead of inserting a tab character.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fixed vertical policy makes the height follow sizeHint, and the documentSizeChanged
    // hookup below calls updateGeometry so that hint is read again whenever wrapping changes.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

// Counts visual lines, so wrapped lines count too, and clamps them to 1..4: one paragraph wrapped
// into 3 lines plus an empty paragraph gives 4, and 6 lines also give 4, after which the field
// scrolls.
QSize ComposerEdit::sizeHint() const
{
    const int lineHeight = fontMetrics().lineSpacing();
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() ? qMax(1, b.layout()->lineCount()) : 1;
    lines = qBound(1, lines, 4);
    // Adds both frame borders, the top and bottom document margins and 4 pixels of slack.
    const int frame = 2 * frameWidth() + int(document()->documentMargin() * 2) + 4;
    return QSize(200, lines * lineHeight + frame);
}

void ComposerEdit::keyPressEvent(QKeyEvent *event)
{
    // The filter gets the first look at every key; returning true means the key was consumed.
    if (keyFilter && keyFilter(event))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

// --- composer ---

MessageComposer::MessageComposer(ChatService service, SendCallback onSend, TypingCallback onTyping,
                                 CommandCallback onCommand, std::optional<ChatMessage> editing, QWidget *parent)
    : QWidget(parent)
    , m_service(std::move(service))
    , m_onSend(std::move(onSend))
    , m_onTyping(std::move(onTyping))
    , m_onCommand(std::move(onCommand))
    , m_editing(std::move(editing))
{
    setObjectName(QStringLiteral("MessageComposer"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 10);
    row->setSpacing(4);

    auto *commands = new IconButton(QStringLiteral("bolt"), QStringLiteral("Slash commands (/)"));
    connect(commands, &QToolButton::clicked, this, [this] {
        // Replacing the whole text with "/" gives an empty command query in `_onTextChanged`, so
        // every loaded command is listed.
        setText(QStringLiteral("/"));
        m_field->setFocus();
    });
    auto *mention = new IconButton(QStringLiteral("alternate_email"), QStringLiteral("Mention someone (@)"));
    connect(mention, &QToolButton::clicked, this, [this] {
        QTextCursor cursor = m_field->textCursor();
        const QString before = m_field->toPlainText().left(cursor.position());
        // Puts a space before the "@" when the preceding character is not one, so it meets the
        // mention rule in `_onTextChanged`: "hi|" becomes "hi @".
        const QString insert = (!before.isEmpty() && !before.endsWith(QLatin1Char(' ')) ? QStringLiteral(" ") : QString())
                               + QLatin1Char('@');
        cursor.insertText(insert);
        m_field->setTextCursor(cursor);
        m_field->setFocus();
    });
    row->addWidget(commands, 0, Qt::AlignBottom);
    row->addWidget(mention, 0, Qt::AlignBottom);

    m_field = new ComposerEdit;
    m_field->setObjectName(QStringLiteral("ComposerField"));
    m_field->setAccessibleName(QStringLiteral("Message"));
    m_field->keyFilter = [this](QKeyEvent *e) { return _onKey(e); };
    row->addWidget(m_field, 1);

    m_send = new IconButton(QStringLiteral("send"), QStringLiteral("Send"));
    connect(m_send, &QToolButton::clicked, this, [this] { detach(_handleSubmit(), QStringLiteral("Send: ")); });
    row->addWidget(m_send, 0, Qt::AlignBottom);

    m_mentionTimer.setSingleShot(true);
    m_mentionTimer.setInterval(kMentionDebounceMs);
    // Only the latest query is searched when the timer fires, so steady typing sends one request
    // per pause of kMentionDebounceMs.
    connect(&m_mentionTimer, &QTimer::timeout, this, [this] {
        detach(_runMentionSearch(m_pendingMentionQuery), QStringLiteral("Mentions: "));
    });

    // The text is set before textChanged is connected, so the initial content sends no typing
    // signal and opens no suggestions.
    if (m_editing)
        setText(m_editing->content);
    _refreshPlaceholder();
    connect(m_field, &QPlainTextEdit::textChanged, this, &MessageComposer::_onTextChanged);
    connect(m_field, &QPlainTextEdit::cursorPositionChanged, this, &MessageComposer::_onTextChanged);
    detach(_loadSlashCommands(), QStringLiteral("Slash commands: "));
}

MessageComposer::~MessageComposer()
{
    // The overlay's parent is the window, not this widget, so it is deleted here explicitly.
    m_mentionTimer.stop();
    if (m_overlay)
        m_overlay->deleteLater();
}

QString MessageComposer::text() const
{
    return m_field->toPlainText();
}

void MessageComposer::setText(const QString &text)
{
    m_field->setPlainText(text);
    // The cursor goes to the end after the text is replaced.
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

void MessageComposer::_refreshPlaceholder()
{
    const QString hint = m_editing ? QStringLiteral("Edit message...") : QStringLiteral("Message...");
    m_field->setPlaceholderText(hint);
    m_field->setAccessibleDescription(hint);
}

void MessageComposer::setEditMessage(std::optional<ChatMessage> message)
{
    // Nothing happens when both are empty or the ids match, so choosing the same message again
    // keeps whatever is in the field, even if its content differs.
    const bool same = (message && m_editing && message->id == m_editing->id) || (!message && !m_editing);
    if (same)
        return;
    const bool wasEditing = m_editing.has_value();
    m_editing = std::move(message);
    _refreshPlaceholder();
    if (m_editing) {
        setText(m_editing->content);
        m_field->setFocus();
    } else if (wasEditing) {
        setText(QString());
    }
}

QCoro::Task<void> MessageComposer::_loadSlashCommands()
{
    // The service is copied before the await so the request does not read members. If the load
    // fails, `m_commands` stays as it was.
    QPointer<MessageComposer> guard(this);
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.getSlashCommands());
    if (guard && outcome)
        m_commands = *outcome;
}

bool MessageComposer::suggestionsVisible() const
{
    return m_overlay && m_overlay->isVisible();
}

void MessageComposer::_onTextChanged()
{
    // Typing is reported on every change, cursor moves included, because both signals lead here.
    // Empty text instead hides the list, cancels a pending search and reports not typing.
    const QString text = m_field->toPlainText();
    if (text.isEmpty()) {
        _hideOverlay();
        m_mentionTimer.stop();
        if (m_onTyping)
            m_onTyping(false);
        return;
    }
    if (m_onTyping)
        m_onTyping(true);
    const int cursor = m_field->textCursor().position();
    if (cursor < 0)
        return;

    // Command mode uses a case-insensitive substring match: "/Gi" becomes "gi" and matches "giphy"
    // and "digest". When nothing matches, the mention check below still runs.
    if (text.startsWith(QLatin1Char('/')) && !text.contains(QLatin1Char(' '))) {
        const QString query = text.mid(1).toLower();
        m_commandSuggestions.clear();
        for (const SlashCommand &c : std::as_const(m_commands))
            if (query.isEmpty() || c.command.toLower().contains(query))
                m_commandSuggestions.append(c);
        if (!m_commandSuggestions.isEmpty()) {
            m_commandMode = true;
            m_mentionTimer.stop();
            _showOverlay();
            return;
        }
    }

    const QString before = text.left(cursor);
    const int at = int(before.lastIndexOf(QLatin1Char('@')));
    // For "hello @al" with the cursor after "al", at = 6 follows a space and the query is "al". In
    // "mail@x" the "@" follows a letter, so it is ignored. A query with a space, or one longer
    // than kMaxMentionQuery, closes the list.
    if (at >= 0 && (at == 0 || before.at(at - 1) == QLatin1Char(' '))) {
        const QString query = before.mid(at + 1);
        if (!query.contains(QLatin1Char(' ')) && query.size() <= kMaxMentionQuery) {
            m_mentionStart = at;
            m_commandMode = false;
            _searchMentions(query);
            return;
        }
    }
    m_mentionTimer.stop();
    _hideOverlay();
}

void MessageComposer::_searchMentions(QString query)
{
    m_pendingMentionQuery = query;
    // The timer restarts on every call, which resets the debounce.
    ++m_mentionTicket;   // an answer for an earlier query is dropped
    m_mentionTimer.start();
}

QCoro::Task<void> MessageComposer::_runMentionSearch(QString query)
{
    QPointer<MessageComposer> guard(this);
    const int ticket = m_mentionTicket;
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.getMentionableUsers(query));
    // The answer is dropped when the composer is gone, a newer query has taken the ticket, the
    // call failed or the text switched to command mode meanwhile.
    if (!guard || ticket != m_mentionTicket || !outcome || m_commandMode)
        co_return;
    m_mentionSuggestions = *outcome;
    if (m_mentionSuggestions.isEmpty())
        _hideOverlay();
    else
        _showOverlay();
}

void MessageComposer::_showOverlay()
{
    // The overlay lives on the top-level window so it can extend past the composer's bounds; when
    // the composer is its own window, no overlay is shown.
    QWidget *host = window();
    if (!host || host == this)
        return;
    // The overlay is rebuilt when the window has changed. The event filter on the new window
    // tracks its resizes.
    if (!m_overlay || m_overlay->parentWidget() != host) {
        if (m_overlay)
            m_overlay->deleteLater();
        m_overlay = new QFrame(host);
        m_overlay->setObjectName(QStringLiteral("ComposerSuggestions"));
        m_overlay->setProperty("card", true);
        auto *shadow = new QGraphicsDropShadowEffect(m_overlay);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 60));
        m_overlay->setGraphicsEffect(shadow);
        auto *layout = new QVBoxLayout(m_overlay);
        layout->setContentsMargins(4, 4, 4, 4);
        m_list = new QListWidget;
        m_list->setObjectName(QStringLiteral("SuggestionList"));
        m_list->setFrameShape(QFrame::NoFrame);
        // NoFocus keeps keyboard focus in the field, so arrow keys keep reaching `_onKey`.
        m_list->setFocusPolicy(Qt::NoFocus);
        m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
        layout->addWidget(m_list);
        connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
            m_list->setCurrentItem(item);
            _pickCurrent();
        });
        host->installEventFilter(this);
    }
    _buildOverlayContent();
    _placeOverlay();
}

void MessageComposer::_buildOverlayContent()
{
    m_list->clear();
    m_list->setAccessibleName(m_commandMode ? QStringLiteral("Slash commands") : QStringLiteral("People to mention"));
    // Each row is a widget set on a list item. The item's accessible text is the title, subtitle
    // and trailing text joined by commas, leaving out the empty ones.
    const auto addRow = [this](const QString &badge, const QString &title, const QString &subtitle, const QString &trailing) {
        auto *item = new QListWidgetItem(m_list);
        QStringList spoken{title};
        if (!subtitle.isEmpty())
            spoken << subtitle;
        if (!trailing.isEmpty())
            spoken << trailing;
        item->setData(Qt::AccessibleTextRole, spoken.join(QStringLiteral(", ")));
        auto *row = new QWidget;
        auto *h = new QHBoxLayout(row);
        h->setContentsMargins(8, 6, 8, 6);
        h->setSpacing(10);
        h->addWidget(TintedTile::letter(badge, std::nullopt, 28, 6, 0.15));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto *t = new QLabel(title);
        t->setTextFormat(Qt::PlainText);
        t->setStyleSheet(QStringLiteral("font-weight: 600;"));
        texts->addWidget(t);
        if (!subtitle.isEmpty()) {
            auto *s = new QLabel(subtitle);
            s->setTextFormat(Qt::PlainText);
            s->setProperty("textStyle", QStringLiteral("bodySmall"));
            texts->addWidget(s);
        }
        h->addLayout(texts, 1);
        if (!trailing.isEmpty()) {
            auto *u = new QLabel(trailing);
            u->setTextFormat(Qt::PlainText);
            u->setProperty("textStyle", QStringLiteral("bodySmall"));
            h->addWidget(u);
        }
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    };
    if (m_commandMode) {
        for (const SlashCommand &c : std::as_const(m_commandSuggestions))
            addRow(QStringLiteral("/"), QLatin1Char('/') + c.command, c.description, c.usage);
    } else {
        for (const MentionableUser &u : std::as_const(m_mentionSuggestions))
            addRow(TintedTile::initialOf(u.name), u.name, u.email, QString());
    }
    // The first row is preselected so Enter or Tab picks it at once.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

void MessageComposer::_placeOverlay()
{
    if (!m_overlay)
        return;
    QWidget *host = m_overlay->parentWidget();
    // A hidden composer, or an overlay without a window, hides the list.
    if (!isVisible() || !host) {
        m_overlay->hide();
        return;
    }
    // Height is 8 plus the row hints plus 4, capped at 300 for commands and 240 for mentions:
    // three 40-pixel rows give 132. The list is 300 wide, 12 pixels in from the composer's left
    // edge and ends 8 pixels above its top.
    int content = 8;
    for (int i = 0; i < m_list->count(); ++i)
        content += m_list->sizeHintForRow(i);
    const int maxHeight = m_commandMode ? 300 : 240;
    const int height = qMin(maxHeight, content + 4);
    const QPoint topLeft = mapTo(host, QPoint(0, 0));
    m_overlay->setGeometry(topLeft.x() + 12, topLeft.y() - 8 - height, 300, height);
    m_overlay->show();
    m_overlay->raise();
}

void MessageComposer::_hideOverlay()
{
    if (m_overlay)
        m_overlay->hide();
}

void MessageComposer::_pickCurrent()
{
    const int row = m_list ? m_list->currentRow() : -1;
    if (row < 0)
        return;
    // Each row is checked against the list for the current mode before it is used.
    if (m_commandMode && row < m_commandSuggestions.size())
        _selectCommand(m_commandSuggestions[row]);
    else if (!m_commandMode && row < m_mentionSuggestions.size())
        _insertMention(m_mentionSuggestions[row]);
}

void MessageComposer::_insertMention(const MentionableUser &user)
{
    const QString text = m_field->toPlainText();
    const int cursor = m_field->textCursor().position();
    // Clamping guards against the cursor having moved left of the recorded "@". The span from "@"
    // to the cursor becomes "@name ": "hi @al" followed by "there", with the cursor after "al" and
    // user Alice, gives "hi @Alice there" with the cursor at 10.
    const int start = qBound(0, m_mentionStart, cursor);
    const QString inserted = QLatin1Char('@') + user.name + QLatin1Char(' ');
    const QString next = text.left(start) + inserted + text.mid(cursor);
    // The inserted trailing space puts a space into the query after "@", so the `_onTextChanged`
    // runs set off by these edits close mention mode instead of searching again.
    m_field->setPlainText(next);
    QTextCursor c = m_field->textCursor();
    c.setPosition(start + int(inserted.size()));
    m_field->setTextCursor(c);
    m_mentionTimer.stop();
    _hideOverlay();
    m_field->setFocus();
}

void MessageComposer::_selectCommand(const SlashCommand &command)
{
    // The trailing space ends command mode on the next text change.
    setText(QLatin1Char('/') + command.command + QLatin1Char(' '));
    _hideOverlay();
    m_field->setFocus();
}

QCoro::Task<void> MessageComposer::_handleSubmit()
{
    const QString submitted = m_field->toPlainText();
    const QString t = submitted.trimmed();
    // `m_sending` blocks a second submit from Enter or the button while one is awaited.
    if (t.isEmpty() || m_sending)
        co_return;
    QPointer<MessageComposer> guard(this);
    m_sending = true;
    m_send->setEnabled(false);
    _hideOverlay();
    bool ok = false;
    std::optional<SlashCommand> command;
    QString args;
    // Slash commands are parsed only outside edit mode. "/Remind me later" gives the name "remind"
    // and the args "me later". An unknown name is sent as an ordinary message.
    if (t.startsWith(QLatin1Char('/')) && !m_editing) {
        const int space = int(t.indexOf(QLatin1Char(' ')));
        const QString name = (space < 0 ? t.mid(1) : t.mid(1, space - 1)).toLower();
        args = space < 0 ? QString() : t.mid(space + 1);
        for (const SlashCommand &c : std::as_const(m_commands)) {
            if (c.command.toLower() == name) {
                command = c;
                break;
            }
        }
    }
    if (command && m_onCommand)
        ok = co_await m_onCommand(*command, args);
    else if (m_onSend)
        ok = co_await m_onSend(t);
    // The composer may have been destroyed during the await.
    if (!guard)
        co_return;
    m_sending = false;
    m_send->setEnabled(true);
    if (!ok)
        co_return;   // the room view said why; the text stays for another try
    // Whatever the user typed meanwhile is theirs to keep.
    if (m_field->toPlainText() == submitted)
        setText(QString());
    _hideOverlay();
    if (m_onTyping)
        m_onTyping(false);
}

bool MessageComposer::_onKey(QKeyEvent *event)
{
    const int key = event->key();
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // While suggestions show, Up and Down move the selection and stop at the ends without
    // wrapping, plain Enter or Tab picks, and Escape closes. Enter with a modifier falls through.
    if (suggestionsVisible() && m_list->count() > 0) {
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            const int step = key == Qt::Key_Down ? 1 : -1;
            m_list->setCurrentRow(qBound(0, m_list->currentRow() + step, m_list->count() - 1));
            return true;
        }
        if ((enter && event->modifiers() == Qt::NoModifier) || key == Qt::Key_Tab) {
            _pickCurrent();
            return true;
        }
        if (key == Qt::Key_Escape) {
            _hideOverlay();
            return true;
        }
    }
    // Enter with no modifier other than the keypad flag submits. Shift+Enter and the like return
    // false, so the field inserts a newline.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        detach(_handleSubmit(), QStringLiteral("Send: "));
        return true;
    }
    return false;
}

bool MessageComposer::eventFilter(QObject *watched, QEvent *event)
{
    // Keeps the list anchored above the composer when the window is resized.
    if (m_overlay && watched == m_overlay->parentWidget() && event->type() == QEvent::Resize && m_overlay->isVisible())
        _placeOverlay();
    return QWidget::eventFilter(watched, event);
}

void MessageComposer::hideEvent(QHideEvent *event)
{
    // The overlay belongs to the window, so it would stay visible after the composer hides unless
    // hidden here.
    _hideOverlay();
    QWidget::hideEvent(event);
}
