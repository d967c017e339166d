/*
 * Shows the application mark, title and a spinner on the gradient background, and on its first
 * show schedules a session check kDelayMs later. _checkAuth asks whether a session exists and then
 * fetches the profile. It replaces this page with the login screen when there is no session, or
 * when the backend returns no profile (after clearing the token). It replaces it with the shell
 * when the profile arrives or the fetch throws. After every await it re-checks that the page still
 * exists and is still on top of its navigator, so a splash that has been covered or removed
 * navigates nowhere.
 */
#include "screens/SplashScreen.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/Async.h"
#include "core/Navigator.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/GradientBackground.h"
#include "widgets/Icons.h"

SplashScreen::SplashScreen(QWidget *parent) : QWidget(parent), m_authService(apiBaseUrl())
{
    setObjectName(QStringLiteral("SplashScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);

    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("SplashIcon"));
    m_icon->setFixedSize(80, 80);
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setAccessibleName(QStringLiteral("Velmora"));

    m_title = new QLabel(QStringLiteral("Velmora"));
    m_title->setObjectName(QStringLiteral("SplashTitle"));
    m_title->setAlignment(Qt::AlignCenter);

    auto *spinner = new AdaptiveProgressIndicator(10);

    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    column->addWidget(m_title, 0, Qt::AlignHCenter);
    column->addSpacing(32);
    column->addWidget(spinner, 0, Qt::AlignHCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new GradientBackground(content));
    applyTheme();
}

void SplashScreen::applyTheme()
{
    const ThemeData &t = ThemeData::current();
    QColor tint = t.primary;
    tint.setAlphaF(0.1);
    m_icon->setPixmap(icons::pixmap(QStringLiteral("sync"), t.primary, 40, devicePixelRatioF()));
    // A radius of 40 on the fixed 80×80 label makes the tinted backdrop a circle.
    m_icon->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 40px;").arg(tint.name(QColor::HexArgb)));
    m_title->setFont(t.headlineMedium.font(font()));
    QFont f = m_title->font();
    // The theme's headline font is taken first, then its size is forced to 28 px for this title.
    f.setPixelSize(28);   // headline size
    m_title->setFont(f);
    QPalette pal = m_title->palette();
    // QLabel draws its text with the WindowText role, so the headline colour is set through the
    // palette.
    pal.setColor(QPalette::WindowText, t.headlineMedium.color);
    m_title->setPalette(pal);
}

void SplashScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void SplashScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // showEvent fires on every show, for example after the window is restored; the flag makes sure
    // only the first one schedules the check.
    if (!m_checkStarted) {
        m_checkStarted = true;
        // A timer owned by the page, not a suspended coroutine: a splash that goes away during the
        // wait leaves nothing pending behind. Precise, since a coarse timer may fire 5 % early.
        QTimer::singleShot(kDelayMs, Qt::PreciseTimer, this,
                           [this] { detach(_checkAuth(), QStringLiteral("Auth check error: ")); });
    }
}

bool SplashScreen::isCurrentPage() const
{
    // Navigator::of takes a non-const widget, hence the cast in this const query.
    Navigator *nav = Navigator::of(const_cast<SplashScreen *>(this));
    return nav && nav->currentPage() == this;
}

QCoro::Task<void> SplashScreen::_checkAuth()
{
    QPointer<SplashScreen> guard(this);
    const AuthService auth = m_authService;
    // If the splash is no longer on top when the timer fires, no request is sent at all.
    if (!isCurrentPage())
        co_return;

    const bool loggedIn = co_await auth.isLoggedIn();
    if (!guard || !isCurrentPage())
        co_return;
    if (!loggedIn) {
        // Navigator::of is non-null here because isCurrentPage just confirmed a navigator with
        // this page on top.
        Navigator::of(this)->replace(new LoginScreen);
        co_return;
    }

    std::optional<Profile> profile;
    bool failed = false;
    try {
        profile = co_await auth.getProfile();
    } catch (const std::exception &e) {
        // Unreachable backend and the like: the shell reports it when it loads.
        debugLog(QStringLiteral("Auth check error: ") + errorText(e));
        failed = true;
    }
    if (!guard || !isCurrentPage())
        co_return;
    // Three outcomes: the fetch threw (go to the shell, which reports the error), a profile
    // arrived (go to the shell), or no profile and no error (the session is rejected, so fall
    // through to clearing it).
    if (failed || profile) {
        Navigator::of(this)->replace(new DesktopShell());
        co_return;
    }
    // The backend no longer accepts the session.
    co_await auth.clearToken();
    if (!guard || !isCurrentPage())
        co_return;
    Navigator::of(this)->replace(new LoginScreen);
}
