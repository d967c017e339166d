#include "platform/PreferenceStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/DebugLog.h"

namespace {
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
    : SettingsPreferenceStore(useKeychain && qEnvironmentVariable("VELMORA_NO_KEYCHAIN") != QLatin1String("1")
                                  ? std::make_unique<KeychainSecretStore>()
                                  : nullptr)
{
}

SettingsPreferenceStore::SettingsPreferenceStore(std::unique_ptr<SecretStore> secrets)
    : m_settings(std::make_unique<QSettings>()), m_secrets(std::move(secrets))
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

QString SettingsPreferenceStore::clearedMarkerKey(const QString &key)
{
    return QStringLiteral("secrets_cleared/") + key;
}

bool SettingsPreferenceStore::keychainAnswers() const
{
    return m_secrets && !m_keychainFailed && m_secrets->available();
}

bool SettingsPreferenceStore::keychainInUse() const { return keychainAnswers(); }

// Every successful keychain write removes the file copy, so a file copy was written while the
// keychain failed and is the newest value there is.
QCoro::Task<std::optional<QString>> SettingsPreferenceStore::readSecret(QString key)
{
    if (m_settings->contains(clearedMarkerKey(key))) {
        // Signed out while the keychain refused to delete: the session ended all the same, and the
        // delete is tried again.
        co_await removeSecret(key);
        co_return std::nullopt;
    }
    const std::optional<QString> fileCopy =
        m_settings->contains(key) ? std::optional<QString>(m_settings->value(key).toString()) : std::nullopt;
    if (keychainAnswers()) {
        const SecretStore::Result r = co_await m_secrets->read(key);
        if (r.status != SecretStore::Status::failed) {
            if (fileCopy) {
                co_await moveFileCopyToKeychain(key, *fileCopy);
                co_return fileCopy;
            }
            if (r.status == SecretStore::Status::ok)
                co_return r.value;
            co_return std::nullopt;
        }
        debugLog(QStringLiteral("Keychain unavailable, using the preference file: ") + r.error);
        m_keychainFailed = true;
    }
    co_return fileCopy;
}

QCoro::Task<void> SettingsPreferenceStore::moveFileCopyToKeychain(QString key, QString value)
{
    const SecretStore::Result r = co_await m_secrets->write(key, value);
    if (r.status != SecretStore::Status::ok) {
        debugLog(QStringLiteral("Keychain refused a secret kept in the preference file; it stays there: ") + r.error);
        co_return;
    }
    if (m_settings->value(key).toString() == value)   // unless it changed meanwhile
        remove(key);
}

QCoro::Task<void> SettingsPreferenceStore::writeSecret(QString key, QString value)
{
    if (m_settings->contains(clearedMarkerKey(key)))
        remove(clearedMarkerKey(key));
    if (keychainAnswers()) {
        const SecretStore::Result r = co_await m_secrets->write(key, value);
        if (r.status == SecretStore::Status::ok) {
            if (m_settings->contains(key))
                remove(key);   // never leave an older copy in the file
            co_return;
        }
        debugLog(QStringLiteral("Keychain unavailable, using the preference file: ") + r.error);
        m_keychainFailed = true;
    }
    setValue(key, value);
}

// Removes the secret from every place it may be kept. The keychain is asked even after it failed
// this session, since it may still hold an older copy; when it refuses, a marker in the file ends
// the session all the same and the delete is tried again at the next read.
QCoro::Task<void> SettingsPreferenceStore::removeSecret(QString key)
{
    bool removedEverywhere = true;
    if (m_secrets && m_secrets->available()) {
        const SecretStore::Result r = co_await m_secrets->remove(key);
        if (r.status == SecretStore::Status::failed) {
            debugLog(QStringLiteral("Keychain delete failed; the secret may remain in the keychain: ") + r.error);
            removedEverywhere = false;
        }
    }
    if (m_settings->contains(key))
        remove(key);
    if (!removedEverywhere)
        setValue(clearedMarkerKey(key), true);
    else if (m_settings->contains(clearedMarkerKey(key)))
        remove(clearedMarkerKey(key));
}
