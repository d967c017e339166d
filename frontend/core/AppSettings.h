/*
 * Declares a process-wide QObject singleton for four interface preferences. Read them through the
 * getters, persist them with the asynchronous setters, and listen on changed for any update; the
 * private constructor leaves instance() as the only way in.
 */
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

// The four interface preferences, process-wide. `changed` is the change notification.
class AppSettings : public QObject
{
    Q_OBJECT
public:
    // Keys in the preference store, used by both load and the setters; renaming one leaves values
    // saved earlier unread.
    static constexpr auto compactModeKey = "ui_pref_compact_mode";
    static constexpr auto showAvatarsKey = "ui_pref_show_avatars";
    static constexpr auto animationsKey = "ui_pref_animations";
    static constexpr auto themeModeKey = "ui_pref_theme_mode";

    static AppSettings &instance();

    bool compactMode() const { return m_compactMode; }
    bool showAvatars() const { return m_showAvatars; }
    bool animationsEnabled() const { return m_animationsEnabled; }
    QString themeMode() const { return m_themeMode; }

    QCoro::Task<void> load();
    QCoro::Task<void> setCompactMode(bool value);
    QCoro::Task<void> setShowAvatars(bool value);
    QCoro::Task<void> setAnimationsEnabled(bool value);
    QCoro::Task<void> setThemeMode(QString value);

    // Back to the defaults without touching the store (tests).
    void resetToDefaults();

Q_SIGNALS:
    void changed();

private:
    AppSettings() = default;
    void notify();

    bool m_compactMode = false;
    bool m_showAvatars = true;
    bool m_animationsEnabled = true;
    QString m_themeMode = QStringLiteral("system");
};
