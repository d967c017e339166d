/*
 * Receives links of the app's URL scheme from three sources: command-line arguments, file-open
 * events and a per-user local socket. The first process calls listen() to own the socket. A later
 * launch calls forwardToRunningInstance with its link, and the owner acknowledges it and emits
 * linkReceived. Every path checks the scheme before emitting. installDesktopEntry writes a
 * freedesktop .desktop entry registering the program as the scheme's handler, unless a packaged
 * entry already starts the same executable.
 */
#include "platform/DeepLinkReceiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileOpenEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QPointer>
#include <QStandardPaths>

#include "platform/DebugLog.h"

namespace {
// Cap on bytes buffered before a newline arrives; a peer that exceeds it is aborted.
constexpr qsizetype kMaxLinkBytes = 8192;

// The program an entry's Exec line starts (its first word, quoted or not), found on PATH when it is
// a bare name; empty when there is none.
QString entryProgram(const QString &entryPath)
{
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Only the first "Exec=" line counts, whichever group of the entry it is in.
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("Exec=")))
            continue;
        const QString command = line.mid(5).trimmed();
        QString program;
        if (command.startsWith(QLatin1Char('"'))) {
            // In a quoted program, a backslash keeps the next character literally. Example:
            // Exec="/opt/My App/app" %u gives /opt/My App/app.
            for (qsizetype i = 1; i < command.size() && command.at(i) != QLatin1Char('"'); ++i) {
                if (command.at(i) == QLatin1Char('\\') && i + 1 < command.size())
                    ++i;
                program += command.at(i);
            }
        } else {
            // An unquoted program is the first space-separated word, so "app %u" gives "app".
            program = command.section(QLatin1Char(' '), 0, 0);
        }
        if (program.isEmpty() || QDir::isAbsolutePath(program))
            return program;
        // A bare name is looked up on PATH, and a name not found gives an empty result.
        return QStandardPaths::findExecutable(program);
    }
    return {};
}

// True when an entry outside the user's own folder (a package's) already starts this program.
bool packagedEntryStarts(const QString &executablePath, const QString &userDir)
{
    // Canonical paths resolve symlinks, so an entry naming a link to this binary still matches. A
    // path that does not exist gives empty.
    const QString self = QFileInfo(executablePath).canonicalFilePath();
    if (self.isEmpty())
        return false;
    const QStringList entries =
        QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, QStringLiteral("velmora.desktop"));
    for (const QString &entry : entries) {
        // Entries in the user's own applications folder are skipped, since that is where
        // installDesktopEntry writes.
        if (QFileInfo(entry).absolutePath() == QFileInfo(userDir).absoluteFilePath())
            continue;
        const QString program = entryProgram(entry);
        if (!program.isEmpty() && QFileInfo(program).canonicalFilePath() == self)
            return true;
    }
    return false;
}
}  // namespace

LocalSocketDeepLinkReceiver::LocalSocketDeepLinkReceiver(std::optional<QUrl> initialLink, QObject *parent)
    : DeepLinkReceiver(parent), m_initialLink(std::move(initialLink))
{
    // Only this user may connect to the socket.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &LocalSocketDeepLinkReceiver::onNewConnection);
    // The filter sits on the application object to catch file-open events. Without an application
    // instance, no filter is installed.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool LocalSocketDeepLinkReceiver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FileOpen && watched == QCoreApplication::instance()) {
        const QUrl link = static_cast<QFileOpenEvent *>(event)->url();
        if (link.scheme() == QLatin1String("velmora")) {
            Q_EMIT linkReceived(link);
            // Returning true consumes the event; other schemes fall through to the base filter.
            return true;
        }
    }
    return DeepLinkReceiver::eventFilter(watched, event);
}

LocalSocketDeepLinkReceiver::~LocalSocketDeepLinkReceiver() { m_server.close(); }

QString LocalSocketDeepLinkReceiver::socketPath()
{
    // Both the listening and the forwarding instance derive the same path here. The temp directory
    // is used when no runtime directory is reported.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + QStringLiteral("/velmora-links.sock");
}

bool LocalSocketDeepLinkReceiver::listen()
{
    const QString path = socketPath();
    if (m_server.listen(path))
        return true;
    if (m_server.serverError() == QAbstractSocket::AddressInUseError) {
        // A socket file left by a crashed instance: take it over only if nobody answers on it.
        QLocalSocket probe;
        probe.connectToServer(path);
        // Another instance answering within 300 ms owns the socket, so the file is left alone and
        // listen fails.
        if (probe.waitForConnected(300))
            return false;
        // No instance answered, so the stale file is removed before the second attempt.
        QLocalServer::removeServer(path);
        return m_server.listen(path);
    }
    debugLog(QStringLiteral("Deep links: cannot listen: ") + m_server.errorString());
    return false;
}

QCoro::Task<std::optional<QUrl>> LocalSocketDeepLinkReceiver::getInitialLink()
{
    // The link passed at construction, returned unchanged on every call.
    co_return m_initialLink;
}

void LocalSocketDeepLinkReceiver::onNewConnection()
{
    // Drains every pending connection, since one signal can stand for several.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket deletes itself after disconnecting, and the QPointer turns null then, so a
        // late readyRead does nothing.
        QPointer<QLocalSocket> guard(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard)
                return;
            // Checked before waiting for a full line, so a peer that never sends a newline cannot
            // grow the buffer past the cap.
            if (guard->bytesAvailable() > kMaxLinkBytes) {
                guard->abort();
                return;
            }
            // A partial line waits for the next readyRead.
            if (!guard->canReadLine())
                return;
            const QByteArray line = guard->readLine().trimmed();
            // The acknowledgement goes out before the link is validated, so the sender sees "ok"
            // even for a rejected link. Only the first line is read.
            guard->write("ok\n");
            guard->flush();
            guard->disconnectFromServer();
            const QUrl link(QString::fromUtf8(line), QUrl::StrictMode);
            if (link.isValid() && link.scheme() == QLatin1String("velmora"))
                Q_EMIT linkReceived(link);
        });
    }
}

bool LocalSocketDeepLinkReceiver::forwardToRunningInstance(const QUrl &link, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // toEncoded gives percent-encoded ASCII, so the link itself holds no newline and the line
    // framing holds.
    socket.write(link.toEncoded() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Wait for the acknowledgement so the link is not lost if we exit too early.
    return socket.waitForReadyRead(timeoutMs) && socket.readLine().trimmed() == "ok";
}

std::optional<QUrl> LocalSocketDeepLinkReceiver::linkFromArguments(const QStringList &arguments)
{
    // Index 0 is the program itself; the first argument with the scheme wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments.at(i), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("velmora"))
            return url;
    }
    return std::nullopt;
}

bool LocalSocketDeepLinkReceiver::installDesktopEntry(const QString &executablePath)
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (dir.isEmpty() || executablePath.isEmpty())
        return false;
    // An installed program's package brings the entry (with its icon); a copy of ours under the same
    // name in the user's folder would hide it.
    if (packagedEntryStarts(executablePath, dir))
        return true;
    QDir().mkpath(dir);
    QString exec = executablePath;
    // Backslashes are doubled before quotes are escaped, so the backslashes added for quotes are
    // not doubled again. Example: /opt/a"b becomes /opt/a\"b.
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    // %u is the desktop-entry field code for one URL. The x-scheme-handler MimeType ties the entry
    // to the scheme.
    const QByteArray entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Velmora\n"
        "Comment=Projects, issues, chat and notifications for your workspace\n"
        "Exec=\"%1\" %u\n"
        "Terminal=false\n"
        "Categories=Office;ProjectManagement;\n"
        "MimeType=x-scheme-handler/velmora;\n").arg(exec).toUtf8();
    const QString path = dir + QStringLiteral("/velmora.desktop");
    QFile existing(path);
    // An identical entry already on disk means nothing is rewritten and nothing re-registered.
    if (existing.open(QIODevice::ReadOnly) && existing.readAll() == entry)
        return true;
    existing.close();
    QFile file(path);
    // Truncate keeps an older, longer entry from leaving a tail.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(entry);
    file.close();
    // Register as the scheme's handler; both tools are optional on a desktop.
    QProcess::startDetached(QStringLiteral("update-desktop-database"), {dir});
    QProcess::startDetached(QStringLiteral("xdg-mime"),
                            {QStringLiteral("default"), QStringLiteral("velmora.desktop"),
                             QStringLiteral("x-scheme-handler/velmora")});
    return true;
}
