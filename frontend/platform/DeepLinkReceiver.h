#pragma once

#include <QCoroTask>
#include <QLocalServer>
#include <QObject>
#include <QUrl>
#include <optional>

// Delivers "velmora:" links: the one that launched the program and every later one.
class DeepLinkReceiver : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<std::optional<QUrl>> getInitialLink() = 0;

Q_SIGNALS:
    void linkReceived(const QUrl &link);
};

// The first instance listens on a per-user local socket; a later launch carrying a link hands it
// over (forwardToRunningInstance) and exits. On macOS the system delivers "velmora:" URLs to the
// running application as open events (the bundle declares the scheme); those arrive here too.
class LocalSocketDeepLinkReceiver : public DeepLinkReceiver
{
    Q_OBJECT
public:
    explicit LocalSocketDeepLinkReceiver(std::optional<QUrl> initialLink, QObject *parent = nullptr);
    ~LocalSocketDeepLinkReceiver() override;

    // Starts listening; false when another instance already listens.
    bool listen();
    QCoro::Task<std::optional<QUrl>> getInitialLink() override;

    static QString socketPath();
    // Sends `link` to a running instance; true when one took it.
    static bool forwardToRunningInstance(const QUrl &link, int timeoutMs = 1000);
    // The first "velmora:" link among the program's arguments.
    static std::optional<QUrl> linkFromArguments(const QStringList &arguments);
    // Writes the desktop entry that makes this program the handler of the "velmora" scheme, unless a
    // system entry (the package's) already starts this very program.
    static bool installDesktopEntry(const QString &executablePath);

private:
    void onNewConnection();
    bool eventFilter(QObject *watched, QEvent *event) override;

    std::optional<QUrl> m_initialLink;
    QLocalServer m_server;
};
