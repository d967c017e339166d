/*
 * Starts the desktop client. It sets the application identity and style, then resolves and
 * validates configuration from the command line. It then either forwards a deep link to an
 * instance that is already running, or listens for links itself before showing the main window.
 * The link receiver is handed to MainWindow, and the event loop ends only when the window emits
 * readyToQuit. Platform::reset runs after the window has been destroyed.
 */
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "MainWindow.h"
#include "core/AppConfig.h"
#include "platform/DeepLinkReceiver.h"
#include "platform/Platform.h"

namespace {
// For the start-up benchmark: prints "first-frame" once the splash has been painted.
class FirstFrameReporter : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Walks from the painted widget up through its parents, so a paint of any child of the
        // splash also counts; m_done limits the output to one line.
        if (event->type() == QEvent::Paint && !m_done) {
            for (auto *w = qobject_cast<QWidget *>(watched); w; w = w->parentWidget()) {
                if (w->objectName() == QLatin1String("SplashScreen")) {
                    m_done = true;
                    // Printing is deferred to a later event-loop pass rather than done inside the
                    // paint event.
                    QTimer::singleShot(0, [] {
                        std::printf("first-frame\n");
                        std::fflush(stdout);
                    });
                    break;
                }
            }
        }
        // Never consumes the event, so painting carries on as usual.
        return false;
    }

private:
    bool m_done = false;
};
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    // Lives on main's stack until main returns, so it outlives the event loop that calls it.
    FirstFrameReporter reporter;
    if (qEnvironmentVariableIsSet("VELMORA_REPORT_FIRST_FRAME"))
        app.installEventFilter(&reporter);

    const QStringList args = QApplication::arguments();
    const AppConfig config = AppConfig::resolve(args);
    if (const auto problem = config.validate()) {
        std::fprintf(stderr, "velmora: %s\n", qPrintable(*problem));
        // The dialog is skipped on the offscreen platform; the message has already gone to stderr,
        // and exit code 2 marks a configuration problem.
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Velmora"), *problem);
        return 2;
    }
    AppConfig::setCurrent(config);

    // A second launch carrying a link hands it to the running instance and ends.
    const std::optional<QUrl> link = LocalSocketDeepLinkReceiver::linkFromArguments(args);
    // Only a launch carrying a link tries to forward it; if forwarding fails, this process keeps
    // the link and continues as the main instance.
    if (link && LocalSocketDeepLinkReceiver::forwardToRunningInstance(*link))
        return 0;
    auto receiver = std::make_unique<LocalSocketDeepLinkReceiver>(link);
    // A listen failure is reported only when no link was given, since a launch with a link has
    // already tried forwarding.
    if (!receiver->listen() && !link)
        std::fprintf(stderr, "velmora: another instance may be running; links go to it\n");
    if (qEnvironmentVariable("VELMORA_NO_DESKTOP_ENTRY") != QLatin1String("1"))
        LocalSocketDeepLinkReceiver::installDesktopEntry(QApplication::applicationFilePath());

    int result = 0;
    {
        // The inner scope destroys the window, and the receiver it owns, before Platform::reset
        // runs.
        MainWindow window(std::move(receiver));
        // Closing waits (briefly) for the services to say goodbye; the window then says when.
        QObject::connect(&window, &MainWindow::readyToQuit, &app, &QCoreApplication::quit, Qt::QueuedConnection);
        window.show();
        result = QApplication::exec();
    }
    Platform::reset();
    return result;
}
