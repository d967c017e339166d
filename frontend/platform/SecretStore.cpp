/*
 * Runs QtKeychain read, write and delete jobs as awaitable tasks under one fixed service name.
 * makeJob builds each job, and resultOf turns the job's error code into a Status. Each method
 * starts its job, waits for the finished signal, then maps the outcome. available() probes the
 * session bus once for a secret-service or KWallet name and caches the answer.
 */
#include "platform/SecretStore.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <memory>
#include <qt6keychain/keychain.h>

namespace {
constexpr auto kKeychainService = "Velmora";

template<class JobT>
std::unique_ptr<JobT> makeJob(const QString &key)
{
    auto job = std::make_unique<JobT>(QString::fromLatin1(kKeychainService));
    // Auto-delete is off so the job outlives its finished signal; the results are read after it,
    // and the unique_ptr frees the job when the coroutine ends.
    job->setAutoDelete(false);
    job->setKey(key);
    return job;
}

SecretStore::Result resultOf(const QKeychain::Job &job)
{
    SecretStore::Result r;
    switch (job.error()) {
    case QKeychain::NoError: r.status = SecretStore::Status::ok; break;
    case QKeychain::EntryNotFound: r.status = SecretStore::Status::notFound; break;
    // Every other keychain error counts as failed, and its text is kept for the caller.
    default:
        r.status = SecretStore::Status::failed;
        r.error = job.errorString();
        break;
    }
    return r;
}
} // namespace

// A keychain answers when the desktop session bus has a secret service (or KWallet) registered.
// Asking is a quick local bus call; without a session bus the answer is "no" at once, so headless
// runs never wait on a keychain timeout.
bool KeychainSecretStore::available()
{
    // Only the first call touches the bus; later calls return the cached answer.
    if (m_available)
        return *m_available;
    bool found = false;
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected() && bus.interface()) {
            for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"}) {
                // The first of the three names found registered is enough.
                if (bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value()) {
                    found = true;
                    break;
                }
            }
        }
    }
    m_available = found;
    return found;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Result r = resultOf(*job);
    // Only a successful read carries a value; notFound and failed leave it empty.
    if (r.status == Status::ok)
        r.value = job->textData();
    co_return r;
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return resultOf(*job);
}

QCoro::Task<SecretStore::Result> KeychainSecretStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(key);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return resultOf(*job);
}
