/*
 * An entry coroutine that awaits the Firebase core initialisation, logging a std::exception
 * instead of passing it on, and then builds the root view into the container.
 */
#include "main/Main.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "core/AppConfig.h"
#include "platform/DebugLog.h"
#include "core/Errors.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"

QCoro::Task<VelmoraAppState *> velmoraMain(QWidget *container)
{
    Q_ASSERT(qApp);
    // The container can be deleted during the await. The QPointer detects this, so nothing is
    // added to a dead widget and the task yields nullptr.
    QPointer<QWidget> guard(container);
    try {
        co_await Platform::firebaseCore()->initializeApp(AppConfig::current().firebase);
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Firebase not available on this platform: ") + errorText(e));
    }
    if (!guard)
        co_return nullptr;
    VelmoraAppState *root = VelmoraApp::create(container);
    if (!container->layout()) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    container->layout()->addWidget(root);
    co_return root;
}
