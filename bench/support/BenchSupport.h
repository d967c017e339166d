#pragma once

// Shared by the benchmarks that drive the client against a real velmora-server: an in-memory
// preference store (a bench never touches the user's settings or keychain), running a task to its
// end, waiting with the event loop turning, the server process, sign-in, and median/worst figures.

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/AuthService.h"
#include "core/Http.h"
#include "platform/PreferenceStore.h"

namespace bench {

inline const char *kCode = "135790";

class MemoryPreferences : public PreferenceStore
{
public:
    QVariant value(const QString &key, const QVariant &def) const override { return m_values.value(key, def); }
    bool contains(const QString &key) const override { return m_values.contains(key); }
    void setValue(const QString &key, const QVariant &value) override { m_values.insert(key, value); }
    void remove(const QString &key) override { m_values.remove(key); }
    QCoro::Task<std::optional<QString>> readSecret(QString key) override
    {
        co_return m_values.contains(key) ? std::optional<QString>(m_values.value(key).toString()) : std::nullopt;
    }
    QCoro::Task<void> writeSecret(QString key, QString value) override
    {
        m_values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> removeSecret(QString key) override
    {
        m_values.remove(key);
        co_return;
    }

private:
    QMap<QString, QVariant> m_values;
};

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Stats
{
    double median = 0, worst = 0;
};

inline Stats stats(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

inline const char *verdict(double ms, double target) { return ms <= target ? "ok" : "OVER"; }

// Starts velmora-server with the demo data, its database at `dbPath` and the fixed sign-in code;
// the origin it listens on ("http://127.0.0.1:PORT"), or empty (with its output on stderr).
inline QString startServer(QProcess &server, const QString &dataDir, const QString &dbPath)
{
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(QStringLiteral(VELMORA_SERVER_BINARY),
                 {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), dataDir, QStringLiteral("--db"),
                  dbPath, QStringLiteral("--seed-demo"), QStringLiteral("--otp-code"), QString::fromLatin1(kCode)});
    QString origin;
    QByteArray output;
    const QRegularExpression listening(QStringLiteral("listening on (http://[^ ]+:\\d+)"));
    waitFor([&] {
        output += server.readAll();
        const auto m = listening.match(QString::fromUtf8(output));
        if (m.hasMatch())
            origin = m.captured(1);
        return !origin.isEmpty() || server.state() == QProcess::NotRunning;
    });
    if (origin.isEmpty())
        std::fprintf(stderr, "velmora-server did not start:\n%s\n", output.constData());
    return origin;
}

// Signs the demo owner in; the session token, or empty.
inline QString signInOwner(const AuthService &auth)
{
    run(auth.requestOtp(QStringLiteral("owner@example.com")));
    run(auth.verifyOtp(QStringLiteral("owner@example.com"), QString::fromLatin1(kCode)));
    return run(auth.getToken()).value_or(QString());
}

inline double timedGet(const QString &url, const HttpHeaders &headers, int *status)
{
    QElapsedTimer t;
    t.start();
    const HttpResponse r = run(sendHttp("GET", QUrl(url), headers));
    *status = r.status;
    return t.nsecsElapsed() / 1e6;
}

} // namespace bench
