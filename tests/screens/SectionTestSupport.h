#pragma once

// Shared by the section screen tests: a window holding a navigator with the screen under test, the
// loopback server the screen's services talk to, and look-ups of dialogs and snack bars.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>

#include "TaskRunner.h"
#include "TestEnv.h"
#include "TestHttpServer.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Navigator.h"
#include "widgets/SnackBar.h"

Q_DECLARE_METATYPE(Response)

namespace section_test {

// Points the application at `server` and stores a session token.
inline bool useServer(TestHttpServer &server)
{
    AppConfig c = AppConfig::current();
    c.apiBaseUrl = server.baseUrl() + QStringLiteral("/api/v1");
    AppConfig::setCurrent(c);
    return runTask(AuthService(c.apiBaseUrl).saveToken(QStringLiteral("tok-1"))).ok();
}

// useServer() for a test case of its own: no routes and no requests left from the one before.
inline bool useFreshServer(TestHttpServer &server)
{
    const bool ok = useServer(server);
    server.clearRoutes();
    server.clearRequests();
    return ok;
}

// A shown window whose navigator holds `page` as its only page.
struct Host
{
    std::unique_ptr<QWidget> window;
    Navigator *nav = nullptr;

    template<typename Page>
    Page *open(Page *page, QSize size = {1200, 800})
    {
        window = std::make_unique<QWidget>();
        nav = new Navigator(window.get());
        nav->setAnimationsEnabled(false);
        nav->replaceAll(page);
        window->resize(size);
        nav->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return page;
    }

    // Opens `page` and waits until it has finished loading; nullptr when it does not.
    template<typename Page>
    Page *openLoaded(Page *page, QSize size = {1200, 800})
    {
        if (!open(page, size) || !waitUntil([&] { return !page->isLoading(); }))
            return nullptr;
        return page;
    }

    void close()
    {
        window.reset();
        nav = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                w->deleteLater();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();   // pushers resume with their null result
    }
};

// The visible top-level dialog with that object name, waited for.
inline QDialog *dialogNamed(const QString &name, int timeoutMs = 3000)
{
    QDialog *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->objectName() == name && w->isVisible())
                    found = qobject_cast<QDialog *>(w);
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Clicks the button of `root` showing `text`; false when there is none.
inline bool clickButton(QWidget *root, const QString &text)
{
    auto *button = findByText<QAbstractButton>(root, text);
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Clicks the button of `root` whose accessible name is `name` (icon buttons: their tooltip).
inline bool clickNamed(QWidget *root, const QString &name)
{
    auto *button = findByAccessibleName<QAbstractButton>(root, name);
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

inline QString snackText(QWidget *anyWidgetInWindow)
{
    SnackBar *bar = SnackBar::current(anyWidgetInWindow);
    return bar ? bar->text() : QString();
}

// Texts of the visible labels of `root` with that object name, in layout order.
inline QStringList labelTexts(QWidget *root, const QString &objectName)
{
    QStringList out;
    for (QLabel *l : root->findChildren<QLabel *>(objectName))
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

} // namespace section_test
