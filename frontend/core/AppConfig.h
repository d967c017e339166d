#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "platform/FirebaseCore.h"

// Deployment settings, each resolved in this order: command-line option, environment variable,
// configuration file in the user's config directory, build default.
struct AppConfig
{
    QString apiBaseUrl;
    QString webRegistrationUrl;
    QString realtimeUrl;
    FirebaseOptions firebase;

    static AppConfig resolve(const QStringList &arguments);
    // The configuration file: <config dir>/Velmora/velmora.ini.
    static QString configFilePath();

    // An error message when the configuration must not be used (a plain-HTTP remote API would send
    // the session token in the clear); none when it is fine.
    std::optional<QString> validate() const;

    static const AppConfig &current();
    static void setCurrent(const AppConfig &config);
};

// Shorthands for the configured values.
inline QString apiBaseUrl() { return AppConfig::current().apiBaseUrl; }
inline QString webRegistrationUrl() { return AppConfig::current().webRegistrationUrl; }
inline QString realtimeBaseUrl() { return AppConfig::current().realtimeUrl; }
