/*
 * Shows the signed-in user's profile read-only: a header with avatar and names, three detail rows
 * and two action buttons. The constructor builds the widgets once and keeps pointers to the
 * labels. rebuild fills them from m_profile; it runs at construction, on setProfile and on each
 * AppSettings change. applyTheme repaints the row icons that infoRow recorded. Log-out goes
 * through an asynchronous confirmation before the shell's callback runs.
 */
#include "screens/profile/DesktopProfileView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "screens/profile/AvatarSquare.h"
#include "screens/profile/ProfileFields.h"
#include "screens/profile/ProfileLayout.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/Icons.h"
#include "widgets/ScreenLayout.h"

using namespace profile_layout;
using namespace screen_layout;

DesktopProfileView::DesktopProfileView(Profile profile, std::function<void()> onSignOut,
                                       std::function<void()> onEditProfile, QWidget *parent)
    : QWidget(parent), m_profile(std::move(profile)), m_onSignOut(std::move(onSignOut)),
      m_onEditProfile(std::move(onEditProfile))
{
    setObjectName(QStringLiteral("DesktopProfileView"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(styledLabel(QStringLiteral("Profile"), "headlineMedium"));
    column->addSpacing(24);

    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    m_avatar = new AvatarSquare(kAvatarSide);
    header->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    m_displayName = styledLabel(QString(), "titleLarge");
    m_displayName->setObjectName(QStringLiteral("ProfileDisplayName"));
    m_email = styledLabel(QString(), "bodyMedium");
    m_email->setObjectName(QStringLiteral("ProfileEmail"));
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(m_displayName);
    names->addWidget(m_email);
    header->addLayout(names, 1);
    column->addLayout(header);

    column->addSpacing(24);
    column->addWidget(divider());
    column->addSpacing(24);
    column->addWidget(styledLabel(QStringLiteral("Account Details"), "titleMedium"));
    column->addSpacing(8);
    // infoRow writes the value label it creates into the member whose address it receives, so all
    // three value pointers are set before rebuild first reads them.
    column->addWidget(infoRow(QStringLiteral("person"), QStringLiteral("Name"), &m_nameValue));
    column->addWidget(divider());
    column->addWidget(infoRow(QStringLiteral("email"), QStringLiteral("Email"), &m_emailValue));
    column->addWidget(divider());
    column->addWidget(infoRow(QStringLiteral("calendar_today"), QStringLiteral("Joined"), &m_joinedValue));
    column->addSpacing(32);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    // Either callback may be empty; Edit then does nothing, and Log out only shows the
    // confirmation.
    m_edit = new AdaptiveActionButton(QStringLiteral("edit"), QStringLiteral("Edit Profile"), [this] {
        if (m_onEditProfile)
            m_onEditProfile();
    });
    m_edit->setPrimary(true);
    m_logout = new AdaptiveActionButton(QStringLiteral("logout"), QStringLiteral("Log out"), [this] {
        // The confirmation coroutine is handed to detach rather than awaited, since a click
        // handler cannot await it.
        detach(_confirmSignOut(), QStringLiteral("Sign-out error: "));
    });
    m_logout->setDestructive(true);
    actions->addWidget(m_edit);
    actions->addWidget(m_logout);
    actions->addStretch();
    column->addLayout(actions);
    column->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(centredScrollColumn(content, kMaxWidth));

    // Settings changes, such as turning avatars off, re-run rebuild, so the avatar's visibility
    // follows them without a reload.
    connect(&AppSettings::instance(), &AppSettings::changed, this, &DesktopProfileView::rebuild);
    // applyTheme runs once here because infoRow has by now recorded all three icons; later palette
    // changes re-run it through changeEvent.
    applyTheme();
    rebuild();
}

QWidget *DesktopProfileView::infoRow(const QString &iconName, const QString &label, QLabel **value)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(16);
    auto *icon = new QLabel;
    icon->setFixedSize(22, 22);
    icon->setAlignment(Qt::AlignCenter);
    // The icon is stored together with its name so that applyTheme can redraw it in the current
    // theme colour.
    m_icons.append({icon, iconName});
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(styledLabel(label, "bodySmall"));
    *value = styledLabel(QString(), "bodyLarge");
    (*value)->setObjectName(QStringLiteral("ProfileValue") + label);
    (*value)->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(*value);
    layout->addLayout(texts, 1);
    return row;
}

void DesktopProfileView::setProfile(Profile profile)
{
    m_profile = std::move(profile);
    rebuild();
}

void DesktopProfileView::rebuild()
{
    using namespace profile_fields;
    const QString name = text(m_profile, "name");
    const QString email = text(m_profile, "email");
    // A name made only of spaces counts as blank: the header then reads "Anonymous User" and the
    // Name row reads "-".
    const bool blankName = name.trimmed().isEmpty();

    m_avatar->setVisible(AppSettings::instance().showAvatars());
    // The initial is set even while the avatar is hidden, so it is already correct when a settings
    // change shows the square again.
    m_avatar->setInitial(userInitial(name, email));
    m_displayName->setText(blankName ? QStringLiteral("Anonymous User") : name);
    m_email->setText(email);
    m_nameValue->setText(blankName ? QStringLiteral("-") : name);
    m_emailValue->setText(email);
    m_joinedValue->setText(joinedDate(text(m_profile, "created_at")));
}

void DesktopProfileView::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    for (const auto &[icon, name] : m_icons)
        icon->setPixmap(icons::pixmap(name, t.onSurfaceVariant, 22, devicePixelRatioF()));
}

void DesktopProfileView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

QCoro::Task<void> DesktopProfileView::_confirmSignOut()
{
    QPointer<DesktopProfileView> guard(this);
    const QString title = QStringLiteral("Log out");
    const QString message = QStringLiteral("Are you sure you want to log out?");
    const std::function<void()> noAction;   // signing out waits for the guard below
    const std::optional<bool> confirmed = co_await showAdaptiveConfirmDialog(this, title, message, title, noAction);
    // The view may be destroyed while the dialog is open; the guard stops any member access after
    // that.
    if (!guard)
        co_return;
    // A dialog closed without an answer yields no value, which value_or treats as a refusal.
    if (confirmed.value_or(false) && m_onSignOut) {
        // The shell replaces everything, this view included: run a copy.
        const std::function<void()> signOut = m_onSignOut;
        signOut();
    }
}
