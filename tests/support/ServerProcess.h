#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real velmora-server for end-to-end tests: a free loopback port, a temporary database and data
// folder, the demo seed and a fixed sign-in code. Stopped (SIGTERM, then kill) when it goes away.
class ServerProcess
{
public:
    static constexpr auto otpCode = "246810";

    ServerProcess();
    ~ServerProcess();

    // Starts the binary (VELMORA_SERVER_BINARY, or `binary` when given) and waits until it listens.
    bool start(const QStringList &extraArguments = {}, const QString &binary = {});
    void stop();

    QString origin() const { return m_origin; }          // "http://127.0.0.1:PORT"
    QString apiBaseUrl() const { return m_origin + QStringLiteral("/api/v1"); }
    QString realtimeUrl() const { return m_origin + QStringLiteral("/rtdb"); }
    QString output() const { return m_output; }
    QString errorString() const { return m_error; }
    // Runs one statement on the server's SQLite file from outside (the sqlite3 shell), for states no
    // route makes (a clock that disagrees); its printed rows, or "ERROR: ..." when it failed.
    QString sql(const QString &statement) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_origin;
    QString m_output;
    QString m_error;
};
