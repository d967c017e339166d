/*
 * Builds the root view and keeps it in step with the settings. The constructor installs the
 * theme-refresh hook, shows the splash page, creates the desktop presence, then starts settings
 * loading and deep-link intake as detached tasks. Every restyle goes through applyTheme, which
 * records the identity key, so _onSettingsChanged restyles only when the mode, animations or
 * density changed. A sign-in link is checked against the backend, then saved after an optional
 * confirmation, and the stack is reset to a shell. Any other velmora link jumps to a shell
 * section. prepareToQuit disposes the services of each shell under a time limit.
 */
#include "main/VelmoraApp.h"

#include <QApplication>
#include <QStyleHints>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "platform/DebugLog.h"
#include "core/Navigator.h"
#include "main/DesktopPresence.h"
#include "widgets/DesktopTray.h"
#include "core/ThemeRefresh.h"
#include "platform/Platform.h"
#include "screens/DesktopShell.h"
#include "screens/SplashScreen.h"
#include "core/JsonRead.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/SnackBar.h"

QPointer<VelmoraAppState> &VelmoraApp::appKey()
{
    // A function-local static QPointer that clears itself when the state is destroyed, so
    // refreshTheme does nothing after teardown.
    static QPointer<VelmoraAppState> key;
    return key;
}

void VelmoraApp::refreshTheme()
{
    if (VelmoraAppState *state = appKey())
        state->_refresh();
}

VelmoraAppState *VelmoraApp::create(QWidget *parent)
{
    auto *state = new VelmoraAppState(parent);
    // A second create overwrites the key, so refreshTheme reaches only the newest state.
    appKey() = state;
    return state;
}

bool VelmoraAppState::systemPrefersDark()
{
    return Platform::colorScheme()->prefersDark();
}

VelmoraAppState::VelmoraAppState(QWidget *parent)
    : QWidget(parent)
    , m_navigator(new Navigator(this))
    , m_authService(apiBaseUrl())
    , m_settings(AppSettings::instance())
{
    setObjectName(QStringLiteral("VelmoraApp"));
    setWindowTitle(QStringLiteral("Velmora"));
    // The shared hook points at the static refresher, which goes through appKey instead of
    // capturing this.
    theme_refresh::setHandler(&VelmoraApp::refreshTheme);
    (void)systemPrefersDark();   // before our palette replaces the platform's
    // "system" follows the desktop while the program runs.
    m_colorSchemeConnection = connect(Platform::colorScheme(), &SystemColorScheme::changed, this, [this] {
        // Only the system mode reacts to desktop scheme changes. An explicit light or dark choice
        // keeps its look.
        if (_themeMode() == ThemeMode::system)
            _refresh();
    });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);

    // The first frames use the defaults; loading notifies and the view follows.
    applyTheme(false);
    // replaceAll makes the splash the only page, so nothing can be popped back past it.
    m_navigator->replaceAll(new SplashScreen);
    // window() is taken at construction time. Without a parent, it is this widget itself.
    m_presence = new DesktopPresence(m_navigator, window(), DesktopTray::desktopHasTray(), this);

    // Listen first: loading may finish before this constructor returns.
    m_settingsConnection = connect(&m_settings, &AppSettings::changed, this, &VelmoraAppState::_onSettingsChanged);
    detach(m_settings.load(), QStringLiteral("Settings load error: "));
    detach(_initDeepLinks(), QStringLiteral("Deep link error: "));
}

VelmoraAppState::~VelmoraAppState()
{
    // Disconnecting here, before the QWidget base destructor deletes the children, keeps these
    // handlers from running on a partly destroyed state.
    disconnect(m_settingsConnection);
    disconnect(m_linkSubscription);
    disconnect(m_colorSchemeConnection);
}

ThemeMode VelmoraAppState::_themeMode() const
{
    // Any stored value other than "light" or "dark", an empty one included, means system.
    const QString mode = m_settings.themeMode();
    if (mode == QLatin1String("light"))
        return ThemeMode::light;
    if (mode == QLatin1String("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}

ThemeData VelmoraAppState::_applyOverrides(ThemeData theme) const
{
    // Each override returns a changed copy, and both can apply to the same base theme.
    if (m_settings.compactMode())
        theme = theme.withCompactDensity();
    if (!m_settings.animationsEnabled())
        theme = theme.withoutPageAnimations();
    return theme;
}

QString VelmoraAppState::identityKey() const
{
    // Example: mode "dark", animations on and compact off give "dark_true_false". Comparing this
    // with m_appliedKey shows whether a restyle is needed.
    return QStringLiteral("%1_%2_%3")
        .arg(m_settings.themeMode())
        .arg(m_settings.animationsEnabled() ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(m_settings.compactMode() ? QStringLiteral("true") : QStringLiteral("false"));
}

ThemeData VelmoraAppState::effectiveTheme() const
{
    bool dark = false;
    switch (_themeMode()) {
    case ThemeMode::light: dark = false; break;
    case ThemeMode::dark: dark = true; break;
    // The system mode is resolved against the platform on every call, so the same settings can
    // give different themes as the desktop changes.
    case ThemeMode::system: dark = systemPrefersDark(); break;
    }
    return _applyOverrides(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
}

void VelmoraAppState::_onSettingsChanged()
{
    // Theme mode, animations and density restyle the whole view; the page stack stays as it is.
    // A change of avatars alone is picked up by the screens that show them.
    if (identityKey() != m_appliedKey)
        _refresh();
}

void VelmoraAppState::_refresh()
{
    // The animations setting also decides the cross-fade, so with animations off the restyle is
    // instant.
    applyTheme(m_settings.animationsEnabled());
}

void VelmoraAppState::applyTheme(bool animated)
{
    const ThemeData theme = effectiveTheme();
    // The change cross-fades over 200 ms from a picture of the old look, or happens at once.
    AppTheme::apply(theme, animated && isVisible() ? AppTheme::kThemeChangeMs : 0);
    // Page transitions follow the theme's flag, which _applyOverrides clears when animations are
    // off.
    m_navigator->setAnimationsEnabled(theme.pageAnimations);
    // Recorded after applying, so the next settings change is compared against what is actually
    // shown.
    m_appliedKey = identityKey();
}

QCoro::Task<void> VelmoraAppState::_initDeepLinks()
{
    // The guard is checked after every await, because the state may be gone by the time the
    // initial link arrives.
    QPointer<VelmoraAppState> guard(this);
    DeepLinkReceiver *receiver = Platform::deepLinks();
    // The subscription is made before the initial link is requested, and it stays active even if
    // that request fails.
    m_linkSubscription = connect(receiver, &DeepLinkReceiver::linkReceived, this, [this](const QUrl &link) {
        detach(_handleDeepLink(link), QStringLiteral("Deep link error: "));
    });
    std::optional<QUrl> initial;
    try {
        initial = co_await receiver->getInitialLink();
    } catch (...) {
        debugLog(QStringLiteral("Failed to receive initial uri"));
        co_return;
    }
    if (!guard)
        co_return;
    if (initial)
        co_await _handleDeepLink(*initial);
}

QCoro::Task<void> VelmoraAppState::_handleDeepLink(QUrl uri)
{
    QPointer<VelmoraAppState> guard(this);
    // Kept as a copy, so the coroutine holds a usable service across awaits even if this object is
    // destroyed.
    const AuthService auth = m_authService;
    // A link with any other scheme is reported as handled without any action.
    if (uri.scheme() != QLatin1String("velmora")) {
        Q_EMIT deepLinkHandled(uri);
        co_return;
    }
    if (uri.host() == QLatin1String("auth") && uri.path() == QLatin1String("/callback")) {
        const QString token = QUrlQuery(uri).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        // A callback without a token only reports the link as handled.
        if (!token.isEmpty()) {
            // A link is outside input: the backend must recognise the token before it becomes the
            // session, and a different stored session is replaced only when the user agrees.
            std::optional<Profile> profile;
            bool unreachable = false;
            try {
                profile = co_await auth.profileForToken(token);
            } catch (const std::exception &e) {
                debugLog(QStringLiteral("Sign-in link could not be checked: ") + errorText(e));
                unreachable = true;
            }
            if (!guard)
                co_return;
            // No profile and no exception means the backend refused the token. An exception means
            // it could not be reached. The message depends on which, and the stored session is
            // left untouched in both cases.
            if (!profile) {
                if (!unreachable)
                    debugLog(QStringLiteral("Sign-in link refused: the backend did not accept its token"));
                showSnackBar(this,
                             unreachable ? QStringLiteral("The sign-in link could not be checked. Try again when you are online.")
                                         : QStringLiteral("This sign-in link is no longer valid. Sign in again."),
                             SnackTone::error);
                Q_EMIT deepLinkHandled(uri);
                co_return;
            }
            const auto current = co_await auth.getToken();
            if (!guard)
                co_return;
            // The user is asked only when a different non-empty token is already stored. The same
            // token, or none, signs in without a question.
            if (current && !current->isEmpty() && *current != token) {
                // Only shown to the user: a profile whose "email" is not text still signs in.
                QString who;
                try {
                    // A non-string email throws FormatError. The empty who then selects the
                    // generic question.
                    who = json_read::string(*profile, "email");
                } catch (const FormatError &) {
                }
                const QString question =
                    who.isEmpty() ? QStringLiteral("A sign-in link wants to replace your current session.")
                                  : QStringLiteral("A sign-in link wants to sign you in as %1, replacing your current session.").arg(who);
                const auto confirmed =
                    co_await showAdaptiveConfirmDialog(this, QStringLiteral("Switch account?"), question, QStringLiteral("Switch"));
                if (!guard)
                    co_return;
                if (!confirmed) {
                    Q_EMIT deepLinkHandled(uri);
                    co_return;
                }
            }
            // The stack is reset only after the token has been stored. A destroyed state stops
            // before it touches the navigator.
            co_await auth.saveToken(token);
            if (!guard)
                co_return;
            m_navigator->replaceAll(new DesktopShell());
        }
        Q_EMIT deepLinkHandled(uri);
        co_return;
    }
    // Any other velmora link opens a new shell at the section named by the host and drops every
    // page, including any open shell.
    m_navigator->replaceAll(new DesktopShell(uri.host()));
    Q_EMIT deepLinkHandled(uri);
}

QCoro::Task<void> VelmoraAppState::prepareToQuit(int limitMs)
{
    // Held as QPointers, so a shell deleted during an earlier await in the loop is skipped.
    QList<QPointer<DesktopShell>> shells;
    for (DesktopShell *shell : findChildren<DesktopShell *>())
        shells << shell;
    auto disposeAll = [](QList<QPointer<DesktopShell>> list) -> QCoro::Task<void> {
        for (const QPointer<DesktopShell> &shell : list)
            if (shell)
                co_await shell->disposeServices();
    };
    // awaitWithin gives false when the limit passes first. Quitting goes on either way.
    const bool done = co_await awaitWithin(disposeAll(std::move(shells)), limitMs, QStringLiteral("Quit: "));
    if (!done)
        debugLog(QStringLiteral("Quit: services still closing after %1 ms; ending anyway").arg(limitMs));
}
