/*
 * Runs a private dbus-daemon from a configuration written into a temporary folder, reads the
 * address it prints, and keeps the names of the connections tests open to it so stop() can close
 * them before ending the daemon. connect() uses the address that start() read, so start() must
 * succeed first. stop() also runs from the destructor; each of its steps clears or checks its own
 * state, so a second call finds nothing left to do. The fake settings portal keeps one scheme
 * number, answers every Read with it and announces each change with a signal.
 */
#include "PrivateSessionBus.h"

#include <QFile>
#include <QStandardPaths>

PrivateSessionBus::PrivateSessionBus() = default;

PrivateSessionBus::~PrivateSessionBus()
{
    stop();
}

QString PrivateSessionBus::daemonPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
}

bool PrivateSessionBus::start()
{
    const QString daemon = daemonPath();
    // An empty path means no executable named dbus-daemon was found on the search path.
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return false;
    }
    // The temporary folder holds both the configuration file and the bus socket, so nothing can
    // start without it.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder for the bus");
        return false;
    }
    // A configuration of its own: no service folders, so a call to a name nobody owns fails at
    // once instead of starting whatever program the machine has installed for it.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // The socket path sits inside the temporary folder and is escaped because it is placed inside
    // XML; the default policy lets any connection send anywhere and own any name.
    file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:path=" + m_dir.filePath(QStringLiteral("bus")).toHtmlEscaped().toUtf8() + "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n");
    file.close();
    // Separate channels keep stdout holding only the printed address, while stderr is kept apart
    // for the error text below.
    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // With --nofork the daemon stays this child process, so terminate() and kill() in stop() reach
    // it; --print-address writes its address as one line on stdout.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(10000)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    // A read may bring part of a line, so this waits until a whole line is buffered or ten seconds
    // pass with no new output.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(10000)) {
            m_error = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(m_daemon.readAllStandardError());
            // The daemon started but gave no address, so it is ended here rather than left
            // running.
            stop();
            return false;
        }
    }
    // The trailing newline is trimmed; the result is what connect() and address() use, and an
    // empty one makes start() fail.
    m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

QDBusConnection PrivateSessionBus::connect(const QString &name)
{
    // The name is recorded before connecting, so stop() disconnects it whatever connectToBus
    // returned.
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateSessionBus::stop()
{
    // The callback is taken out before it runs, so the routing is undone once even if stop() is
    // called again; it runs before the connections below are closed.
    if (m_undoRouting)
        std::exchange(m_undoRouting, nullptr)();
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    m_connections.clear();
    // SIGTERM first, then kill if the daemon has not exited within five seconds.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    // An empty address makes isRunning() false again.
    m_address.clear();
}

FakeSettingsPortal::~FakeSettingsPortal()
{
    // An empty name means registerOn() was never called, so there is nothing to unregister.
    if (!m_connection.isEmpty())
        QDBusConnection(m_connection).unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
}

bool FakeSettingsPortal::registerOn(QDBusConnection bus)
{
    // The connection name is kept before registering, so the destructor unregisters the path even
    // when registration fails part way.
    m_connection = bus.name();
    return bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))
           && bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

void FakeSettingsPortal::setScheme(uint value)
{
    // The value changes before the signal goes out, so a Read made in answer to the signal sees
    // the new scheme.
    scheme = value;
    Q_EMIT SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                          QDBusVariant(QVariant::fromValue(scheme)));
}

QDBusVariant FakeSettingsPortal::Read(const QString &ns, const QString &key)
{
    // Every namespace and key gets the same answer: the stored scheme.
    Q_UNUSED(ns);
    Q_UNUSED(key);
    // The portal's Read answers the value wrapped twice.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme))));
}
