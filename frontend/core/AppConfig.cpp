/*
 * Resolves deployment settings from a table and keeps one process-wide copy. resolve walks
 * kSettings and lets each source override the one before it: the build fallback, then the INI
 * file, then the environment, then the command line. Each entry writes, through a member pointer,
 * either an AppConfig field or a field of the nested firebase options. validate checks the
 * transport of the API and realtime URLs, and current and setCurrent read and replace the shared
 * copy.
 */
#include "core/AppConfig.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "core/Http.h"

#ifndef VELMORA_DEFAULT_API_BASE_URL
// Build defaults, replaceable by compiler definitions of the same names; all three point at this
// machine.
#define VELMORA_DEFAULT_API_BASE_URL "http://127.0.0.1:8787/api/v1"
#endif
#ifndef VELMORA_DEFAULT_REGISTRATION_URL
#define VELMORA_DEFAULT_REGISTRATION_URL "http://127.0.0.1:8787/auth/register"
#endif
#ifndef VELMORA_DEFAULT_REALTIME_URL
#define VELMORA_DEFAULT_REALTIME_URL "http://127.0.0.1:8787/rtdb"
#endif

namespace {
// One resolvable setting: its name in each source and where its value is stored. In kSettings each
// entry sets exactly one of field or firebaseField, and resolve relies on this.
struct Setting
{
    const char *option;    // --option VALUE or --option=VALUE
    const char *env;
    const char *fileKey;
    const char *fallback;
    QString AppConfig::*field = nullptr;
    QString FirebaseOptions::*firebaseField = nullptr;
};

const Setting kSettings[] = {
    {"--api-base-url", "VELMORA_API_BASE_URL", "api_base_url", VELMORA_DEFAULT_API_BASE_URL, &AppConfig::apiBaseUrl},
    {"--registration-url", "VELMORA_REGISTRATION_URL", "registration_url", VELMORA_DEFAULT_REGISTRATION_URL, &AppConfig::webRegistrationUrl},
    {"--realtime-url", "VELMORA_REALTIME_URL", "realtime_url", VELMORA_DEFAULT_REALTIME_URL, &AppConfig::realtimeUrl},
    {"--firebase-api-key", "VELMORA_FIREBASE_API_KEY", "firebase/api_key", "", nullptr, &FirebaseOptions::apiKey},
    {"--firebase-app-id", "VELMORA_FIREBASE_APP_ID", "firebase/app_id", "", nullptr, &FirebaseOptions::appId},
    {"--firebase-messaging-sender-id", "VELMORA_FIREBASE_MESSAGING_SENDER_ID", "firebase/messaging_sender_id", "", nullptr, &FirebaseOptions::messagingSenderId},
    {"--firebase-project-id", "VELMORA_FIREBASE_PROJECT_ID", "firebase/project_id", "", nullptr, &FirebaseOptions::projectId},
    {"--firebase-storage-bucket", "VELMORA_FIREBASE_STORAGE_BUCKET", "firebase/storage_bucket", "", nullptr, &FirebaseOptions::storageBucket},
    {"--firebase-bundle-id", "VELMORA_FIREBASE_BUNDLE_ID", "firebase/bundle_id", "", nullptr, &FirebaseOptions::bundleId},
};

std::optional<QString> optionValue(const QStringList &args, const QString &option)
{
    // Index 0 (the program name) is skipped and the first match wins. A bare option given as the
    // last argument has no value and is ignored, while "--opt=" returns an empty string.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == option && i + 1 < args.size())
            return args.at(i + 1);
        if (a.startsWith(option + QLatin1Char('=')))
            return a.mid(option.size() + 1);
    }
    return std::nullopt;
}

AppConfig &currentConfig()
{
    // Built on first use from the file, the environment and the defaults only, since no arguments
    // are passed here. setCurrent overwrites it.
    static AppConfig config = AppConfig::resolve({});
    return config;
}
} // namespace

QString AppConfig::configFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Velmora/velmora.ini");
}

AppConfig AppConfig::resolve(const QStringList &arguments)
{
    AppConfig config;
    QSettings file(configFilePath(), QSettings::IniFormat);
    for (const Setting &s : kSettings) {
        QString value = QString::fromUtf8(s.fallback);
        // Empty values from the file or the environment are ignored, so an empty entry never hides
        // the fallback.
        if (const QString fromFile = file.value(QString::fromLatin1(s.fileKey)).toString(); !fromFile.isEmpty())
            value = fromFile;
        if (const QString fromEnv = qEnvironmentVariable(s.env); !fromEnv.isEmpty())
            value = fromEnv;
        // Unlike the file and the environment, an option present with an empty value still
        // overrides, so "--opt=" clears a setting.
        if (const auto fromOption = optionValue(arguments, QString::fromLatin1(s.option)))
            value = *fromOption;
        if (s.field == &AppConfig::realtimeUrl) {
            // Locations are joined as "/name": a trailing slash would double it.
            while (value.endsWith(QLatin1Char('/')))
                value.chop(1);
        }
        // Firebase entries have a null field, so their values go into the nested options.
        if (s.field)
            config.*(s.field) = value;
        else
            config.firebase.*(s.firebaseField) = value;
    }
    return config;
}

namespace {
// Plain HTTP is allowed only to this machine: elsewhere what travels would be readable on the way.
std::optional<QString> checkTransport(const QString &what, const QString &url, const QString &consequence)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // Empty, unparsable or host-less URLs are rejected before the scheme is looked at.
    if (url.isEmpty() || !parsed.isValid() || parsed.host().isEmpty())
        return QStringLiteral("The %1 \"%2\" is not a valid address.").arg(what, url);
    const QString scheme = parsed.scheme().toLower();
    // The scheme is compared case-insensitively. https always passes, http passes only for a
    // loopback host as judged by isLoopbackHost, and any other scheme is refused.
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http") && isLoopbackHost(parsed))
        return std::nullopt;
    if (scheme == QLatin1String("http"))
        return QStringLiteral("Refusing to use the %1 %2: plain HTTP is allowed only for a loopback address, "
                              "and %3. Use an https:// address.")
            .arg(what, url, consequence);
    return QStringLiteral("The %1 \"%2\" must use https://.").arg(what, url);
}
} // namespace

std::optional<QString> AppConfig::validate() const
{
    // Only the first problem is returned, and the API URL is checked before the realtime URL. The
    // registration URL and the firebase values are not checked.
    if (auto problem = checkTransport(QStringLiteral("API base URL"), apiBaseUrl,
                                      QStringLiteral("the session token would travel in the clear")))
        return problem;
    return checkTransport(QStringLiteral("realtime database URL"), realtimeUrl,
                          QStringLiteral("live updates would travel in the clear"));
}

const AppConfig &AppConfig::current() { return currentConfig(); }

void AppConfig::setCurrent(const AppConfig &config) { currentConfig() = config; }
