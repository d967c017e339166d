#include "MainWindow.h"

#include <QCloseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "GeneratedPluginRegistrant.h"
#include "core/Async.h"
#include "main/Main.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"

namespace {
constexpr auto kGeometryKey = "window/geometry";
}

MainWindow::MainWindow(std::unique_ptr<DeepLinkReceiver> deepLinks, QWidget *parent)
    : QMainWindow(parent), m_container(new QWidget(this))
{
    setAttribute(Qt::WA_QuitOnClose);
    auto *layout = new QVBoxLayout(m_container);
    layout->setContentsMargins(0, 0, 0, 0);
    setCentralWidget(m_container);

    RegisterGeneratedPlugins(std::move(deepLinks));
    setMinimumSize(minimumWidth, minimumHeight);
    setWindowTitle(QStringLiteral("Velmora"));
    restoreLastGeometry();

    // The application's entry runs on the event loop, once the services above are in place.
    detach(velmoraMain(m_container), QStringLiteral("Start-up error: "));
}

MainWindow::~MainWindow() = default;

VelmoraAppState *MainWindow::root() const
{
    return m_container->findChild<VelmoraAppState *>(QString(), Qt::FindDirectChildrenOnly);
}

void MainWindow::restoreLastGeometry()
{
    const QByteArray saved = Platform::preferences()->value(QString::fromLatin1(kGeometryKey)).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        resize(1280, 800);
        if (QScreen *screen = this->screen()) {
            const QRect available = screen->availableGeometry();
            move(available.center() - rect().center());
        }
    }
}

// Closing ends the program, so the shell's services are disposed first, while the event loop still
// runs: after it has ended no request leaves. The window goes away at once; the close (and with
// it the program) follows when they are done, or after a short bounded wait.
void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_readyToClose || !root()) {
        if (!m_closing)
            Platform::preferences()->setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    if (m_closing)
        return;
    m_closing = true;
    Platform::preferences()->setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
    hide();
    // From the event loop: the close at the end must not run inside this close event.
    QTimer::singleShot(0, this, [this] { detach(_closeAfterServices(), QStringLiteral("Quit: ")); });
}

QCoro::Task<void> MainWindow::_closeAfterServices()
{
    QPointer<MainWindow> guard(this);
    if (VelmoraAppState *state = root())
        co_await state->prepareToQuit(kQuitWaitMs);
    if (!guard)
        co_return;
    m_readyToClose = true;
    close();
    Q_EMIT readyToQuit();   // also ends a quit that the first close interrupted
}
