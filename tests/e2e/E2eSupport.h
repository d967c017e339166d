#pragma once

// Shared by the end-to-end tests: look-ups of dialogs, buttons and menus as a user meets them, the
// sign-in through the real screens, and plain REST calls with a token of one's own for what another
// user does meanwhile.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QtTest/QTest>

#include "ServerProcess.h"
#include "TaskRunner.h"
#include "TestEnv.h"
#include "core/AppConfig.h"
#include "core/AuthService.h"
#include "core/Http.h"
#include "core/Json.h"
#include "core/Navigator.h"
#include "main/VelmoraApp.h"
#include "platform/Platform.h"
#include "screens/DesktopShell.h"
#include "screens/LoginScreen.h"
#include "screens/VerifyScreen.h"

namespace e2e {

// Generous: an ASan build on two busy cores.
constexpr int kWait = 20000;

// The shown top-level dialog with that object name, or nullptr.
inline QDialog *shownDialog(const QString &objectName)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == objectName && w->isVisible())
            return qobject_cast<QDialog *>(w);
    return nullptr;
}

// The shown, enabled button of `root` with that accessible name, or nullptr.
inline QAbstractButton *shownButton(QWidget *root, const QString &name)
{
    auto *b = findByAccessibleName<QAbstractButton>(root, name);
    return b && b->isVisible() && b->isEnabled() ? b : nullptr;
}

// Presses `button`, whose menu pops up, and picks the item `item` with the mouse. False when no
// menu showed or it had no such item.
inline bool chooseFromMenu(QAbstractButton *button, const QString &item)
{
    bool picked = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (menu && menu->isVisible()) {
            poll.stop();
            for (QAction *action : menu->actions()) {
                if (action->text() == item && action->isEnabled()) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    picked = true;
                    break;
                }
            }
            if (!picked)
                menu->close();
        } else if (clock.elapsed() > kWait) {
            poll.stop();
        }
    });
    poll.start();
    QTest::mouseClick(button, Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return picked || !poll.isActive(); }, kWait);
    poll.stop();
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    return picked;
}

// Whether the workspace switcher names `workspace`, in full or cut with an ellipsis.
inline bool switcherShows(QWidget *switcher, const QString &workspace)
{
    for (QLabel *l : switcher->findChildren<QLabel *>()) {
        if (!l->isVisible() || l->toolTip() != workspace)
            continue;
        const QString shown = l->text();
        if (shown == workspace)
            return true;
        if (shown.endsWith(QChar(0x2026)) && shown.size() > 1 && workspace.startsWith(shown.chopped(1)))
            return true;
    }
    return false;
}

// From the login screen on `nav`, the address and code screens up to the loaded shell.
inline bool signInThroughScreens(Navigator *nav, const QString &email, const QString &code)
{
    if (!QTest::qWaitFor([&] { return qobject_cast<LoginScreen *>(nav->currentPage()); }, kWait))
        return false;
    auto *login = qobject_cast<LoginScreen *>(nav->currentPage());
    auto *field = findByAccessibleName<QLineEdit>(login, QStringLiteral("Email address"));
    QAbstractButton *next = shownButton(login, QStringLiteral("Continue with Email"));
    if (!field || !next)
        return false;
    QTest::keyClicks(field, email);
    QTest::mouseClick(next, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return qobject_cast<VerifyScreen *>(nav->currentPage()); }, kWait))
        return false;
    auto *verify = qobject_cast<VerifyScreen *>(nav->currentPage());
    auto *codeField = findByAccessibleName<QLineEdit>(verify, QStringLiteral("Verification code"));
    QAbstractButton *go = shownButton(verify, QStringLiteral("Verify OTP"));
    if (!codeField || !go)
        return false;
    QTest::keyClicks(codeField, code);
    QTest::mouseClick(go, Qt::LeftButton);
    return QTest::qWaitFor(
        [&] {
            auto *shell = qobject_cast<DesktopShell *>(nav->currentPage());
            return shell && !shell->isLoading();
        },
        kWait);
}

// Another user's plain REST session with the server.
// Points the client at a started server and clears any stored session, so the run starts signed out.
[[nodiscard]] inline bool useServer(const ServerProcess &server)
{
    AppConfig c = AppConfig::current();
    c.apiBaseUrl = server.apiBaseUrl();
    c.realtimeUrl = server.realtimeUrl();
    AppConfig::setCurrent(c);
    return runTask(AuthService(c.apiBaseUrl).clearToken()).ok();
}

// Closes the client and whatever dialogs it left, lets the deferred deletions and the coroutines of
// removed pages run to their end, and forgets the platform fakes.
inline void closeClient(std::unique_ptr<VelmoraAppState> &app)
{
    app.reset();
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<QDialog *>(w))
            w->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    Platform::reset();
}

struct Rest
{
    QString apiBase;   // ".../api/v1"
    QString token;
    QString organizationId;

    HttpResponse call(const QByteArray &method, const QString &path, const Json &body = Json()) const
    {
        HttpHeaders headers = {{"Content-Type", "application/json"}};
        if (!token.isEmpty())
            headers.append({"Authorization", "Bearer " + token.toUtf8()});
        if (!organizationId.isEmpty())
            headers.append({"X-Organization-ID", organizationId.toUtf8()});
        const QByteArray payload = body.is_null() ? QByteArray() : dumpJson(body);
        auto outcome = runTask(sendHttp(method, QUrl(apiBase + path), headers, payload), kWait);
        return outcome.value.value_or(HttpResponse());
    }

    // The "data" of a 2xx answer; null otherwise.
    Json data(const QByteArray &method, const QString &path, const Json &body = Json()) const
    {
        const HttpResponse r = call(method, path, body);
        if (r.status < 200 || r.status >= 300 || r.body.isEmpty())
            return Json();
        const Json parsed = parseJson(r.body);
        return parsed.is_object() && parsed.contains("data") ? parsed["data"] : parsed;
    }

    // Signs `email` in with the fixed code; the session's token, empty on failure.
    static QString signIn(const QString &apiBase, const QString &email, const QString &code)
    {
        Rest anon{apiBase, {}, {}};
        anon.call("POST", QStringLiteral("/auth/request-otp/"), Json{{"email", email.toStdString()}});
        const Json session = anon.data("POST", QStringLiteral("/auth/verify-otp/"),
                                       Json{{"email", email.toStdString()}, {"otp", code.toStdString()}});
        return session.is_object() && session.contains("access_token")
                   ? QString::fromStdString(session["access_token"].get<std::string>())
                   : QString();
    }
};

} // namespace e2e
