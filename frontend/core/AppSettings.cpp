/*
 * Keeps the interface preferences in memory and mirrors them to the platform preference store.
 * load reads all four with their defaults and signals once. Each setter updates memory, signals
 * and then writes the store, so listeners see a new value before it is persisted.
 */
#include "core/AppSettings.h"

#include "platform/Platform.h"

AppSettings &AppSettings::instance()
{
    // The object is leaked on purpose and never destroyed, so it stays reachable during shutdown.
    static AppSettings *settings = new AppSettings;   // never disposed
    return *settings;
}

void AppSettings::notify()
{
    Q_EMIT changed();
}

QCoro::Task<void> AppSettings::load()
{
    PreferenceStore *store = Platform::preferences();
    m_compactMode = store->value(QString::fromLatin1(compactModeKey), false).toBool();
    m_showAvatars = store->value(QString::fromLatin1(showAvatarsKey), true).toBool();
    m_animationsEnabled = store->value(QString::fromLatin1(animationsKey), true).toBool();
    m_themeMode = store->value(QString::fromLatin1(themeModeKey), QStringLiteral("system")).toString();
    // One signal covers all four values and is emitted even when nothing changed.
    notify();
    co_return;
}

QCoro::Task<void> AppSettings::setCompactMode(bool value)
{
    m_compactMode = value;
    notify();
    Platform::preferences()->setValue(QString::fromLatin1(compactModeKey), value);
    co_return;
}

QCoro::Task<void> AppSettings::setShowAvatars(bool value)
{
    m_showAvatars = value;
    notify();
    Platform::preferences()->setValue(QString::fromLatin1(showAvatarsKey), value);
    co_return;
}

QCoro::Task<void> AppSettings::setAnimationsEnabled(bool value)
{
    m_animationsEnabled = value;
    notify();
    Platform::preferences()->setValue(QString::fromLatin1(animationsKey), value);
    co_return;
}

QCoro::Task<void> AppSettings::setThemeMode(QString value)
{
    m_themeMode = value;
    notify();
    Platform::preferences()->setValue(QString::fromLatin1(themeModeKey), value);
    co_return;
}

void AppSettings::resetToDefaults()
{
    // Unlike the setters, this emits no changed signal.
    m_compactMode = false;
    m_showAvatars = true;
    m_animationsEnabled = true;
    m_themeMode = QStringLiteral("system");
}
