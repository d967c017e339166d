#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// A place for secrets that is not a plain file: the system keychain. Every operation reports
// whether the entry was missing or the store failed, so the caller can fall back or warn.
class SecretStore
{
public:
    enum class Status { ok, notFound, failed };
    struct Result
    {
        Status status = Status::failed;
        QString value;   // the secret, for a successful read
        QString error;   // why it failed; never holds the secret
    };

    virtual ~SecretStore() = default;

    // Whether a store answers at all on this desktop (asked once, quickly).
    virtual bool available() = 0;
    virtual QCoro::Task<Result> read(QString key) = 0;
    virtual QCoro::Task<Result> write(QString key, QString value) = 0;
    virtual QCoro::Task<Result> remove(QString key) = 0;
};

// The system keychain through QtKeychain (Secret Service or KWallet on Linux).
class KeychainSecretStore : public SecretStore
{
public:
    bool available() override;
    QCoro::Task<Result> read(QString key) override;
    QCoro::Task<Result> write(QString key, QString value) override;
    QCoro::Task<Result> remove(QString key) override;

private:
    std::optional<bool> m_available;
};
