#include "MainWindow.h"

#include <QCloseEvent>
#include <QScreen>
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

void MainWindow::closeEvent(QCloseEvent *event)
{
    Platform::preferences()->setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
    QMainWindow::closeEvent(event);
}
