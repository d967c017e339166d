#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>

#include "config/AppTheme.h"
#include "core/AuthService.h"

class DesktopPresence;
class Navigator;
class AppSettings;

enum class ThemeMode { light, dark, system };

class VelmoraAppState;

// The root view: owns the navigation stack, applies the themes with the user's overrides, shows the
// splash page as home and turns "velmora:" links into a session or a jump to a shell section.
class VelmoraApp
{
public:
    // The one live root state, if any (set when it is created, cleared when it goes away).
    static QPointer<VelmoraAppState> &appKey();
    // Re-applies the theme from the current settings.
    static void refreshTheme();
    // Creates the root view and makes it the `appKey` state.
    static VelmoraAppState *create(QWidget *parent = nullptr);
};

class VelmoraAppState : public QWidget
{
    Q_OBJECT
public:
    explicit VelmoraAppState(QWidget *parent = nullptr);
    ~VelmoraAppState() override;

    Navigator *navigator() const { return m_navigator; }
    // The tray icon, the launcher badge and keeping the program running with its window closed.
    DesktopPresence *presence() const { return m_presence; }
    const AuthService &authService() const { return m_authService; }

    ThemeMode _themeMode() const;
    ThemeData _applyOverrides(ThemeData theme) const;
    // The identity key: theme mode, animations and compact mode joined by "_".
    QString identityKey() const;
    // The theme the current settings select.
    ThemeData effectiveTheme() const;

    void _onSettingsChanged();
    void _refresh();
    QCoro::Task<void> _initDeepLinks();
    QCoro::Task<void> _handleDeepLink(QUrl uri);

    // Whether the platform's own appearance is dark (the "system" mode follows it).
    static bool systemPrefersDark();

    // Before the program ends, while the event loop still runs: closes the realtime stream and
    // unregisters push messaging of every open shell, waiting at most `limitMs` for the answers.
    QCoro::Task<void> prepareToQuit(int limitMs);

Q_SIGNALS:
    // A deep link was handled (tests wait on it).
    void deepLinkHandled(const QUrl &uri);

private:
    void applyTheme(bool animated);

    Navigator *m_navigator;
    AuthService m_authService;
    AppSettings &m_settings;
    QMetaObject::Connection m_settingsConnection;
    QMetaObject::Connection m_linkSubscription;
    QMetaObject::Connection m_colorSchemeConnection;
    QString m_appliedKey;
    DesktopPresence *m_presence = nullptr;
};
