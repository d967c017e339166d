#pragma once

#include <QCoroTask>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

#include "platform/SecretStore.h"

// The persistent key-value preference store, plus secrets. Plain preferences live in the platform's
// preference file; secrets go to the system keychain when one answers and otherwise to the same file,
// which is kept readable by its owner only.
class PreferenceStore
{
public:
    virtual ~PreferenceStore() = default;

    virtual QVariant value(const QString &key, const QVariant &def = {}) const = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
    virtual void remove(const QString &key) = 0;

    virtual QCoro::Task<std::optional<QString>> readSecret(QString key) = 0;
    virtual QCoro::Task<void> writeSecret(QString key, QString value) = 0;
    virtual QCoro::Task<void> removeSecret(QString key) = 0;
};

class SettingsPreferenceStore : public PreferenceStore
{
public:
    // `useKeychain`: try the system keychain for secrets. Forced off by VELMORA_NO_KEYCHAIN=1.
    explicit SettingsPreferenceStore(bool useKeychain = true);
    // Secrets go to `secrets` when it answers (none: the file only).
    explicit SettingsPreferenceStore(std::unique_ptr<SecretStore> secrets);
    ~SettingsPreferenceStore() override;

    QVariant value(const QString &key, const QVariant &def = {}) const override;
    bool contains(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;
    void remove(const QString &key) override;

    QCoro::Task<std::optional<QString>> readSecret(QString key) override;
    QCoro::Task<void> writeSecret(QString key, QString value) override;
    QCoro::Task<void> removeSecret(QString key) override;

    QString fileName() const;
    bool keychainInUse() const;

    // The preference-file key that remembers a secret the keychain would not delete.
    static QString clearedMarkerKey(const QString &key);

private:
    void sync();
    // True while the keychain answers and has not failed this session; reads and writes then use it.
    bool keychainAnswers() const;
    // Removes the file copy of `key` once the keychain holds `value`.
    QCoro::Task<void> moveFileCopyToKeychain(QString key, QString value);

    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<SecretStore> m_secrets;
    bool m_keychainFailed = false;
};
