#include "platform/PreferenceStore.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qt6keychain/keychain.h>

#include "platform/DebugLog.h"

namespace {
constexpr auto kKeychainService = "Velmora";

void makeOwnerOnly(const QString &path)
{
    if (path.isEmpty())
        return;
    QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    if (!info.exists()) {
        // Create it owner-only first: later rewrites keep the permissions of the existing file.
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.close();
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

SettingsPreferenceStore::SettingsPreferenceStore(bool useKeychain)
    : m_settings(std::make_unique<QSettings>())
    , m_tryKeychain(useKeychain && qEnvironmentVariable("VELMORA_NO_KEYCHAIN") != QLatin1String("1"))
{
    makeOwnerOnly(m_settings->fileName());
}

SettingsPreferenceStore::~SettingsPreferenceStore() = default;

QString SettingsPreferenceStore::fileName() const { return m_settings->fileName(); }

QVariant SettingsPreferenceStore::value(const QString &key, const QVariant &def) const
{
    return m_settings->value(key, def);
}

bool SettingsPreferenceStore::contains(const QString &key) const { return m_settings->contains(key); }

void SettingsPreferenceStore::setValue(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    sync();
}

void SettingsPreferenceStore::remove(const QString &key)
{
    m_settings->remove(key);
    sync();
}

void SettingsPreferenceStore::sync()
{
    makeOwnerOnly(m_settings->fileName());
    m_settings->sync();
    makeOwnerOnly(m_settings->fileName());
}

// A keychain answers when the desktop session bus has a secret service (or KWallet) registered.
// Asking is a quick local bus call; without a session bus the answer is "no" at once, so headless
// runs never wait on a keychain timeout.
bool SettingsPreferenceStore::keychainAnswers() const
{
    if (!m_tryKeychain)
        return false;
    if (m_keychainAvailable)
        return *m_keychainAvailable;
    bool available = false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface()) {
            for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"}) {
                if (bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value()) {
                    available = true;
                    break;
                }
            }
        }
    }
    m_keychainAvailable = available;
    return available;
}

bool SettingsPreferenceStore::keychainInUse() const { return keychainAnswers(); }

QCoro::Task<std::optional<QString>> SettingsPreferenceStore::readSecret(QString key)
{
    if (keychainAnswers()) {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(kKeychainService));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError)
            co_return job->textData();
        if (job->error() == QKeychain::EntryNotFound)
            co_return std::nullopt;
        debugLog(QStringLiteral("Keychain unavailable, using the preference file: ") + job->errorString());
        m_keychainAvailable = false;
    }
    if (!m_settings->contains(key))
        co_return std::nullopt;
    co_return m_settings->value(key).toString();
}

QCoro::Task<void> SettingsPreferenceStore::writeSecret(QString key, QString value)
{
    if (keychainAnswers()) {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(kKeychainService));
        job->setAutoDelete(false);
        job->setKey(key);
        job->setTextData(value);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            if (m_settings->contains(key))
                remove(key);   // never leave an older copy in the file
            co_return;
        }
        debugLog(QStringLiteral("Keychain unavailable, using the preference file: ") + job->errorString());
        m_keychainAvailable = false;
    }
    setValue(key, value);
}

QCoro::Task<void> SettingsPreferenceStore::removeSecret(QString key)
{
    if (keychainAnswers()) {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(kKeychainService));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
    }
    if (m_settings->contains(key))
        remove(key);
}
