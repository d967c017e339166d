/*
 * Runs the Chat section for one organization: it builds the chat and realtime services, reads the
 * current user's id, loads the room list and shows a loading slot, an error block with a retry, or
 * the room list beside the selected room. Each load takes a LoadState ticket and drops its result
 * once a later load has begun or the screen is gone. rebuild alone turns m_load, m_rooms and
 * m_selected into widgets, and it keeps an open ChatRoomScreen while the same room stays selected.
 * An openRoom call made too early waits in m_pendingRoom for the next _loadRooms, and presence
 * events feed the online count in the room list panel.
 */
#include "screens/chat/ChatScreen.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/AuthService.h"
#include "core/Errors.h"
#include "core/JsonRead.h"
#include "screens/chat/ChatRoomScreen.h"
#include "screens/chat/MessageComposer.h"
#include "screens/chat/RoomListPanel.h"
#include "services/ChatRealtimeService.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/ContentSlot.h"
#include "widgets/EmptyState.h"
#include "widgets/ErrorBlock.h"
#include "widgets/FormDialog.h"
#include "widgets/SnackBar.h"

ChatScreen::ChatScreen(QString organizationId, QWidget *parent)
    : QWidget(parent)
    , m_organizationId(organizationId)
    , m_service(apiBaseUrl(), AuthService(apiBaseUrl()), organizationId)
{
    setObjectName(QStringLiteral("ChatScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_body = new ContentSlot;
    outer->addWidget(m_body);
    // The realtime service must exist before the first rebuild, because a room view is handed
    // m_realtime.get().
    _startServices();
    rebuild();
    // The load runs detached, so the constructor returns while the profile and the rooms are still
    // being fetched.
    detach(_init(), QStringLiteral("Chat init error: "));
}

ChatScreen::~ChatScreen()
{
    // The room view goes first: leaving it tells the others that the user stopped typing.
    delete m_roomScreen;
    // The realtime service is disposed explicitly before the unique_ptr deletes it.
    if (m_realtime)
        m_realtime->dispose();
}

void ChatScreen::_startServices()
{
    // The old service is disposed first; the assignment below then deletes it, which also drops
    // its presence connection.
    if (m_realtime)
        m_realtime->dispose();
    m_realtime = std::make_unique<ChatRealtimeService>(m_organizationId);
    connect(m_realtime.get(), &ChatRealtimeService::presence, this, &ChatScreen::_onPresence);
    // Presence from the previous service does not carry over; the online count starts again from
    // the new service's events.
    m_online.clear();
    m_realtime->listenToPresence();
}

void ChatScreen::setOrganizationId(QString organizationId)
{
    // Same id: nothing is reset, so the open room keeps its history and its place.
    if (organizationId == m_organizationId)
        return;
    m_organizationId = organizationId;
    // The service's own field is updated too, because every load and room view works from a copy
    // of m_service.
    m_service.organizationId = organizationId;
    // The open room belongs to the old workspace.
    delete m_roomScreen;
    // Selection and list are cleared so that _loadRooms picks a room of the new workspace instead
    // of keeping one from the old.
    m_selected.reset();
    m_rooms.clear();
    _startServices();
    detach(_init(), QStringLiteral("Chat init error: "));
}

QCoro::Task<void> ChatScreen::_init()
{
    QPointer<ChatScreen> guard(this);
    // Taking a ticket makes any earlier _init or _loadRooms still awaiting drop its result;
    // rebuild then shows the loading state.
    const int ticket = m_load.begin();
    rebuild();
    // The AuthService is copied so the awaited call does not read through the screen, which may be
    // deleted meanwhile.
    const AuthService auth = m_service.authService;
    const std::optional<Profile> profile = co_await auth.getProfileSafe();
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    // Cleared first, so a missing profile or an id that does not read leaves it empty instead of
    // the previous user's id.
    m_currentUserId.clear();
    if (profile) {
        try {
            // A FormatError while reading the id is swallowed and the id stays empty.
            m_currentUserId = json_read::optId(*profile, "id").value_or(QString());
        } catch (const FormatError &) {
        }
    }
    // _loadRooms takes its own ticket, which supersedes this one.
    co_await _loadRooms();
}

QCoro::Task<void> ChatScreen::_loadRooms()
{
    QPointer<ChatScreen> guard(this);
    const int ticket = m_load.begin();
    rebuild();
    // The service is copied for the same reason as the AuthService in _init.
    const ChatService service = m_service;
    auto outcome = co_await attempt(service.getRooms());
    if (!guard || !m_load.isCurrent(ticket))
        co_return;
    if (outcome) {
        m_rooms = *outcome;
        // A selection the fresh list no longer has (another workspace, a room removed) goes.
        if (m_selected) {
            // The selection is replaced by the fresh copy from the list, so unread counts and
            // other fields are current.
            const auto it = std::find_if(m_rooms.begin(), m_rooms.end(),
                                         [&](const ChatRoom &r) { return r.id == m_selected->id; });
            if (it == m_rooms.end())
                m_selected.reset();
            else
                m_selected = *it;
        }
        // A pending openRoom id beats the kept selection when the fresh list holds it; an id it
        // lacks leaves the selection as it is.
        if (m_pendingRoom) {
            const auto wanted = std::find_if(m_rooms.begin(), m_rooms.end(),
                                             [&](const ChatRoom &r) { return r.id == *m_pendingRoom; });
            if (wanted != m_rooms.end())
                m_selected = *wanted;
        }
        // With nothing selected the first room opens: a list [a, b] with no selection opens a.
        if (!m_selected && !m_rooms.isEmpty())
            m_selected = m_rooms.first();
    }
    // On failure the rooms and the selection stay as they were, and the recorded error makes
    // rebuild show the error block.
    m_load.finish(ticket, outcome.error);
    // The pending id is consumed whether or not it was found; only a request that came through
    // openRoom moves the focus.
    const bool focusRoom = m_pendingRoom.has_value();
    m_pendingRoom.reset();
    rebuild();
    // The focus is set after rebuild, because rebuild is what creates the room view and its
    // composer.
    if (focusRoom && m_roomScreen)
        m_roomScreen->composer()->field()->setFocus(Qt::OtherFocusReason);
}

void ChatScreen::openRoom(const QString &roomId)
{
    const auto it = std::find_if(m_rooms.begin(), m_rooms.end(), [&](const ChatRoom &r) { return r.id == roomId; });
    // While a load is running or the id is unknown, the request is stored and only applied by the
    // next _loadRooms.
    if (m_load.loading() || it == m_rooms.end()) {
        m_pendingRoom = roomId;
        return;
    }
    _selectRoom(*it);
    if (m_roomScreen)
        m_roomScreen->composer()->field()->setFocus(Qt::OtherFocusReason);
}

QWidget *ChatScreen::shortcutSearchField() const
{
    return m_panel ? m_panel->searchField() : nullptr;
}

bool ChatScreen::shortcutCreate()
{
    detach(_createRoom(), QStringLiteral("Create room: "));
    // True tells the shortcut handler that the key was handled.
    return true;
}

void ChatScreen::_selectRoom(const ChatRoom &room)
{
    // Picking the open room again does nothing, so its view and scroll place survive.
    if (m_selected && m_selected->id == room.id)
        return;
    m_selected = room;
    rebuild();
}

void ChatScreen::_onRoomRead(const QString &roomId)
{
    bool changed = false;
    for (ChatRoom &r : m_rooms) {
        // Only rooms that still show unread messages are touched, and the panel is only refreshed
        // when one of them changed.
        if (r.id == roomId && r.unreadCount != 0) {
            r.unreadCount = 0;
            changed = true;
        }
    }
    if (changed && m_panel)
        m_panel->setRooms(m_rooms, m_selected ? std::optional<QString>(m_selected->id) : std::nullopt);
}

void ChatScreen::_onPresence(const Json &event)
{
    const auto userIt = event.find("userId");
    if (userIt == event.end() || !userIt->is_string())
        return;
    bool online = false;
    // Both boolean keys are read in order, so "is_online" wins over "online" when both are
    // present.
    for (const char *key : {"online", "is_online"}) {
        const auto it = event.find(key);
        if (it != event.end() && it->is_boolean())
            online = it->get<bool>();
    }
    const auto status = event.find("status");
    // A string status overrides both keys: {"online": true, "status": "away"} counts as offline.
    if (status != event.end() && status->is_string())
        online = status->get<std::string>() == "online";
    // Inserting replaces the user's earlier entry, so each user is counted at most once.
    m_online.insert(toQString(userIt->get<std::string>()), online);
    if (m_panel)
        m_panel->setOnlineCount(int(std::count(m_online.cbegin(), m_online.cend(), true)));
}

void ChatScreen::rebuild()
{
    if (m_load.loading()) {
        // Deleting the QPointer target also nulls m_roomScreen, which the later keepRoom test
        // depends on.
        delete m_roomScreen;   // a refresh discards the open room; it is rebuilt when the list arrives
        m_body->showLoading();
        return;
    }
    if (m_load.error()) {
        delete m_roomScreen;
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->addStretch();
        column->addWidget(new ErrorBlock(QStringLiteral("Failed to load chat"),
                                         [this] { detach(_loadRooms(), QStringLiteral("Load rooms: ")); }));
        auto *detail = new QLabel(*m_load.error());
        detail->setObjectName(QStringLiteral("ChatError"));
        // Plain text, so an error message from the server is never read as rich text.
        detail->setTextFormat(Qt::PlainText);
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignCenter);
        detail->setProperty("textStyle", QStringLiteral("bodySmall"));
        column->addWidget(detail);
        column->addStretch();
        m_body->setContent(box);
        return;
    }
    const std::optional<QString> selectedId = m_selected ? std::optional<QString>(m_selected->id) : std::nullopt;
    // The same room stays open (its history, its place); another room gets a fresh view.
    const bool keepRoom = m_roomScreen && m_panel && m_selected && m_roomScreen->room().id == m_selected->id;
    if (keepRoom) {
        m_panel->setRooms(m_rooms, selectedId);
        return;
    }
    delete m_roomScreen;
    auto *page = new QWidget;
    auto *row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The panel and room callbacks check this pointer, because they can run after the screen is
    // deleted.
    QPointer<ChatScreen> self(this);
    m_panel = new RoomListPanel(
        [self](const ChatRoom &room) {
            if (self)
                self->_selectRoom(room);
        },
        [self] {
            if (self)
                detach(self->_createRoom(), QStringLiteral("Create room: "));
        },
        [self] {
            if (self)
                detach(self->_loadRooms(), QStringLiteral("Load rooms: "));
        });
    m_panel->setRooms(m_rooms, selectedId);
    m_panel->setOnlineCount(int(std::count(m_online.cbegin(), m_online.cend(), true)));
    row->addWidget(m_panel);
    auto *divider = new QFrame;
    divider->setProperty("divider", QStringLiteral("vertical"));
    divider->setFixedWidth(1);
    row->addWidget(divider);
    if (!m_selected) {
        row->addWidget(new EmptyState(QStringLiteral("chat"), QStringLiteral("Select a room to start chatting"),
                                      QStringLiteral("Pick a room from the sidebar or create a new one")),
                       1);
    } else {
        // The room view reports read messages back here so the panel's unread badge can be
        // cleared.
        m_roomScreen = new ChatRoomScreen(*m_selected, m_organizationId, m_service, m_realtime.get(), m_currentUserId,
                                          [self](const QString &roomId) {
                                              if (self)
                                                  self->_onRoomRead(roomId);
                                          });
        row->addWidget(m_roomScreen, 1);
    }
    m_body->setContent(page);
}

QCoro::Task<void> ChatScreen::_createRoom()
{
    QPointer<ChatScreen> guard(this);
    const std::optional<Json> body = co_await _showCreateRoomDialog(this);
    // A cancelled dialog returns none, and nothing is created.
    if (!guard || !body)
        co_return;
    const ChatService service = m_service;
    auto created = co_await attempt(service.createRoom(*body));
    if (!guard)
        co_return;
    if (!created) {
        showSnackBar(this, QStringLiteral("Failed to create room: ") + created.error, SnackTone::error);
        co_return;
    }
    // The new room is selected before the reload so _loadRooms keeps it when the fresh list
    // contains it.
    m_selected = *created;
    co_await _loadRooms();
}

QCoro::Task<std::optional<Json>> ChatScreen::_showCreateRoomDialog(QWidget *context)
{
    auto *dialog = new FormDialog(context, QStringLiteral("CreateRoomDialog"), QStringLiteral("Create Room"),
                                  QStringLiteral("Create"));
    dialog->setMinimumWidth(400);
    auto *nameLabel = new QLabel(QStringLiteral("Room name"));
    nameLabel->setProperty("fieldLabel", true);
    AdaptiveTextField::Options options;
    options.placeholder = QStringLiteral("e.g. general");
    options.prefixIcon = QStringLiteral("tag");
    options.autofocus = true;
    auto *name = new AdaptiveTextField(options);
    name->setAccessibleName(QStringLiteral("Room name"));
    nameLabel->setBuddy(name);
    auto *descriptionLabel = new QLabel(QStringLiteral("Description (optional)"));
    descriptionLabel->setProperty("fieldLabel", true);
    auto *description = new QPlainTextEdit;
    description->setAccessibleName(QStringLiteral("Description (optional)"));
    description->setTabChangesFocus(true);
    // Room for two lines of text plus 18 pixels of frame.
    description->setFixedHeight(2 * description->fontMetrics().lineSpacing() + 18);
    descriptionLabel->setBuddy(description);
    auto *visibility = new QLabel(QStringLiteral("Visibility"));
    visibility->setProperty("fieldLabel", true);
    auto *publicChoice = new QRadioButton(QStringLiteral("Public"));
    auto *privateChoice = new QRadioButton(QStringLiteral("Private"));
    publicChoice->setChecked(true);
    // The group, owned by the dialog, makes the two choices exclusive.
    auto *group = new QButtonGroup(dialog);
    group->addButton(publicChoice);
    group->addButton(privateChoice);
    auto *choices = new QHBoxLayout;
    choices->addWidget(publicChoice);
    choices->addWidget(privateChoice);
    choices->addStretch();
    dialog->body()->addWidget(nameLabel);
    dialog->body()->addWidget(name);
    dialog->body()->addWidget(descriptionLabel);
    dialog->body()->addWidget(description);
    dialog->body()->addWidget(visibility);
    dialog->body()->addLayout(choices);
    // Create is enabled only for a name that is not blank after trimming; it is run once now so
    // the empty dialog starts disabled.
    const auto allow = [dialog, name] { dialog->setConfirmAllowed(!name->text().trimmed().isEmpty()); };
    QObject::connect(name, &QLineEdit::textChanged, dialog, allow);
    allow();
    // The confirm request checks the name again, so a blank name cannot accept the dialog by
    // another path.
    QObject::connect(dialog, &FormDialog::confirmRequested, dialog, [dialog, name] {
        if (!name->text().trimmed().isEmpty())
            dialog->accept();
    });
    const int result = co_await openDialog(dialog);
    std::optional<Json> out;
    // Fields are read after the dialog closed, so the dialog is only scheduled for deletion
    // afterwards.
    if (result == QDialog::Accepted)
        out = Json{{"name", toStd(name->text().trimmed())},
                   {"description", toStd(description->toPlainText().trimmed())},
                   {"room_type", privateChoice->isChecked() ? "private" : "public"}};
    dialog->deleteLater();
    co_return out;
}
