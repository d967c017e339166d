/*
 * Builds one notification row and turns mouse and context-menu input into clicks, long presses and
 * mark-read requests. The constructor lays out an optional type avatar, a hidden checkbox, the
 * title, message and date, plus a mark-read button only while the notification is unread.
 * setSelectionMode and setSelected change the row's state, and each of them rebuilds the
 * accessible description. A single-shot timer started on a left press decides whether the release
 * counts as a click or as an already-reported long press. paintEvent draws the selection or unread
 * tint and a focus frame under the base card's own painting.
 */
#include "screens/notifications/NotificationTile.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

#include "config/AppTheme.h"
#include "screens/notifications/NotificationCenterScreen.h"
#include "widgets/ElidedLabel.h"
#include "widgets/IconButton.h"
#include "widgets/TintedTile.h"

namespace {
constexpr QRgb kGrey = 0xFF9E9E9E;
}

NotificationTile::NotificationTile(const AppNotification &notification, bool showAvatar, QWidget *parent)
    : ClickableCard(parent), m_notification(notification)
{
    setObjectName(QStringLiteral("NotificationTile"));
    setProperty("card", false);   // a row inside the list's card
    setCursor(Qt::ArrowCursor);
    setAccessibleName(notification.title);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(14);

    m_check = new QCheckBox;
    m_check->setObjectName(QStringLiteral("NotificationCheck"));
    m_check->setAccessibleName(QStringLiteral("Select ") + notification.title);
    // The checkbox stays hidden until setSelectionMode(true), when it takes the avatar's place.
    m_check->hide();
    // Only user toggles reach checkToggled, because setSelected blocks the checkbox's signals
    // while it sets the state from code.
    connect(m_check, &QCheckBox::toggled, this, &NotificationTile::checkToggled);
    row->addWidget(m_check, 0, Qt::AlignTop);

    if (showAvatar) {
        // A read notification gets the fixed grey tint and a stronger 0.15 fill. An unread one
        // passes no colour, leaving that choice to TintedTile::icon, with a 0.1 fill.
        const std::optional<QColor> color = notification.read ? std::optional<QColor>(QColor(kGrey)) : std::nullopt;
        auto *avatar = TintedTile::icon(NotificationCenterScreen::_notificationIcon(notification.notificationType), color,
                                        40, 20, notification.read ? 0.15 : 0.1);
        avatar->setObjectName(QStringLiteral("NotificationAvatar"));
        m_avatar = avatar;
        row->addWidget(avatar, 0, Qt::AlignTop);
    }

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedLabel(notification.title);
    title->setObjectName(QStringLiteral("NotificationTitle"));
    title->setProperty("textStyle", QStringLiteral("bodyLarge"));
    QFont f = title->font();
    f.setWeight(notification.read ? QFont::Normal : QFont::DemiBold);
    title->setFont(f);
    texts->addWidget(title);
    auto *message = new ElidedLabel(notification.message, 2);
    message->setObjectName(QStringLiteral("NotificationMessage"));
    message->setProperty("textStyle", QStringLiteral("bodyMedium"));
    texts->addWidget(message);
    // Only the part before "T" is shown; "abcTdef" gives "abc".
    auto *date = new QLabel(dateText(notification.createdAt));
    date->setObjectName(QStringLiteral("NotificationDate"));
    date->setTextFormat(Qt::PlainText);
    date->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(QColor(kGrey).name()));
    texts->addWidget(date);
    row->addLayout(texts, 1);

    // Read notifications get no button, so markReadButton() returns nullptr for them.
    if (!notification.read) {
        m_markRead = new IconButton(QStringLiteral("done"), QStringLiteral("Mark as read"));
        connect(m_markRead, &QToolButton::clicked, this, &NotificationTile::markReadRequested);
        row->addWidget(m_markRead, 0, Qt::AlignVCenter);
    }

    // The timer runs only while the left button is held. Its timeout sets m_longPressFired so that
    // the coming release swallows the click.
    m_longPress.setSingleShot(true);
    m_longPress.setInterval(kLongPressMs);
    connect(&m_longPress, &QTimer::timeout, this, [this] {
        m_longPressFired = true;
        Q_EMIT longPressed();
    });
    updateDescription();
}

QString NotificationTile::dateText(const QString &createdAt)
{
    const qsizetype t = createdAt.indexOf(QLatin1Char('T'));
    // indexOf returns -1 when there is no "T", and then the text is returned whole.
    return t < 0 ? createdAt : createdAt.left(t);
}

void NotificationTile::setSelectionMode(bool on)
{
    m_selectionMode = on;
    m_check->setVisible(on);
    // Only a tile built with showAvatar has an avatar to swap for the checkbox.
    if (m_avatar)
        m_avatar->setVisible(!on);
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateDescription();
}

void NotificationTile::setSelected(bool selected)
{
    m_selected = selected;
    // Without the blocker, setting the state from code would emit checkToggled and echo back to
    // the screen as if the user had clicked.
    const QSignalBlocker block(m_check);
    m_check->setChecked(selected);
    updateDescription();
    // Repaints so that the selection tint follows the new state.
    update();
}

void NotificationTile::updateDescription()
{
    QStringList parts;
    parts << (m_notification.read ? QStringLiteral("Read") : QStringLiteral("Unread"));
    if (m_selectionMode)
        parts << (m_selected ? QStringLiteral("selected") : QStringLiteral("not selected"));
    parts << m_notification.message << dateText(m_notification.createdAt);
    setAccessibleDescription(parts.join(QStringLiteral(", ")));
}

void NotificationTile::mousePressEvent(QMouseEvent *event)
{
    // Other buttons start no timer; the context menu reaches a long press through
    // contextMenuEvent.
    if (event->button() == Qt::LeftButton) {
        m_longPressFired = false;
        m_longPress.start();
    }
    ClickableCard::mousePressEvent(event);
}

void NotificationTile::mouseReleaseEvent(QMouseEvent *event)
{
    // A release before kLongPressMs stops the timer before it can fire, so the press stays an
    // ordinary click.
    m_longPress.stop();
    // Reads the flag and clears it in one step, ready for the next press.
    if (std::exchange(m_longPressFired, false)) {
        // The press became a long press: no click follows it.
        event->accept();
        // The base handler still gets a release to end its press, but at a point outside the
        // tile's rectangle, and the real event has already been accepted.
        QMouseEvent cancel(QEvent::MouseButtonRelease, QPointF(-1, -1), event->globalPosition(), event->button(),
                           event->buttons(), event->modifiers());
        ClickableCard::mouseReleaseEvent(&cancel);
        return;
    }
    ClickableCard::mouseReleaseEvent(event);
}

// The keyboard's and the context menu's way to a long press.
void NotificationTile::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepting the event keeps it from going on to the parent widgets.
    event->accept();
    Q_EMIT longPressed();
}

void NotificationTile::paintEvent(QPaintEvent *event)
{
    const ThemeData &t = ThemeData::current();
    QPainter p(this);
    // Selection wins over the unread tint (0.12 against 0.03 alpha of the primary colour). A read,
    // unselected tile gets no fill.
    if (m_selected) {
        QColor fill = t.primary;
        fill.setAlphaF(0.12);
        p.fillRect(rect(), fill);
    } else if (!m_notification.read) {
        QColor fill = t.primary;
        fill.setAlphaF(0.03);
        p.fillRect(rect(), fill);
    }
    if (hasFocus()) {
        p.setPen(QPen(t.primary, 1));
        // The rectangle is shrunk by one unit on the right and bottom so that the one-unit pen
        // stays inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    // The painter is ended before the base class paints, so two painters are never active on the
    // widget at once.
    p.end();
    ClickableCard::paintEvent(event);
}
