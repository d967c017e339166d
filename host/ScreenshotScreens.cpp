#include "ScreenshotScreens.h"

#include <QMap>
#include <functional>

#include "main/VelmoraApp.h"
#include "screens/DesktopShell.h"
#include "screens/SplashScreen.h"

namespace {
using Factory = std::function<QWidget *()>;

const QMap<QString, Factory> &factories()
{
    static const QMap<QString, Factory> map = {
        {QStringLiteral("splash"), [] { return static_cast<QWidget *>(new SplashScreen); }},
        {QStringLiteral("shell"), [] { return static_cast<QWidget *>(new DesktopShell(QStringLiteral("chat"))); }},
    };
    return map;
}
} // namespace

QStringList screenshotScreenNames()
{
    return factories().keys();
}

QWidget *createScreenshotScreen(const QString &name)
{
    const auto it = factories().find(name);
    return it == factories().end() ? nullptr : (*it)();
}
