/*
 * Starts the server binary for end-to-end tests on port 0 with a database and data folder in its
 * own temporary directory, then scrapes its merged output until a "listening on" line gives the
 * origin. sql() opens that same database file through the sqlite3 shell. stop() sends SIGTERM and
 * kills the process if it lingers, and also runs from the destructor.
 */
#include "ServerProcess.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest/QTest>

#ifdef Q_OS_LINUX
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#endif

ServerProcess::ServerProcess() = default;

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QStringList &extraArguments, const QString &binary)
{
    // The binary is chosen in this order: the argument, then the environment variable, then the
    // path compiled in.
    QString program = binary;
    if (program.isEmpty())
        program = qEnvironmentVariable("VELMORA_SERVER_BINARY");
#ifdef VELMORA_SERVER_BINARY
    if (program.isEmpty())
        program = QStringLiteral(VELMORA_SERVER_BINARY);
#endif
    if (!QFileInfo(program).isExecutable()) {
        m_error = QStringLiteral("velmora-server not built: ") + program;
        return false;
    }
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Leak checking is turned off for the child, so a sanitizer build does not add leak reports
    // when it is stopped.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    m_process.setProcessEnvironment(env);
    // Merged channels let the scan below find the listening line whether the server prints it on
    // stdout or stderr.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // A test that crashes never leaves its server behind, nor the descriptors it inherited (the
    // build lock among them) held open by it.
    m_process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // This runs in the child before exec. A failed sysconf (-1) or a very large limit falls
        // back to 1024, so for example a limit of 1048576 scans only descriptors 3 to 1023;
        // descriptors 0 to 2 stay open.
        const long maxFd = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (maxFd > 0 && maxFd < 65536 ? maxFd : 1024); ++fd)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    });
#endif
    // Port 0 lets the server pick a free port, which is why the origin has to be read back from
    // its output.
    QStringList args = {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"),
                        m_dir.filePath(QStringLiteral("velmora.db")), QStringLiteral("--data-dir"),
                        m_dir.filePath(QStringLiteral("files")), QStringLiteral("--seed-demo"),
                        QStringLiteral("--otp-code"), QString::fromLatin1(otpCode)};
    args += extraArguments;
    m_process.start(program, args);
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    const QRegularExpression listening(QStringLiteral("listening on (http://[0-9.]+:[0-9]+)"));
    QElapsedTimer clock;
    clock.start();
    // Output is accumulated and matched as a whole each round, because the listening line may
    // arrive split across reads; the loop gives up after 20 seconds or as soon as the process
    // stops running.
    while (clock.elapsed() < 20000 && m_process.state() == QProcess::Running) {
        m_output += QString::fromUtf8(m_process.readAll());
        const auto match = listening.match(m_output);
        if (match.hasMatch()) {
            m_origin = match.captured(1);
            return true;
        }
        // qWait keeps the event loop running so the process's output gets read in.
        QTest::qWait(20);
    }
    m_error = QStringLiteral("velmora-server did not start: ") + m_output;
    return false;
}

QString ServerProcess::sql(const QString &statement) const
{
    QProcess shell;
    // The .timeout command makes the shell wait up to five seconds on a database the server holds
    // locked, instead of failing at once.
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"),
                                            m_dir.filePath(QStringLiteral("velmora.db")), statement});
    // A timeout, a crash or a non-zero exit all give "ERROR: " followed by the shell's stderr.
    if (!shell.waitForFinished(20000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        return QStringLiteral("ERROR: ") + QString::fromUtf8(shell.readAllStandardError());
    return QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
}

void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // SIGTERM first, with ten seconds to exit, then kill; the last wait collects a killed process.
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(2000);
}
