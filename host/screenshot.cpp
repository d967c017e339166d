// Renders the client, or one named screen built with fixture data, offscreen to a PNG.
//   velmora-screenshot [--theme light|dark] [--size 1280x800] [--delay MS] [--compact] --screen NAME|app OUT.png
//   With --screen app: [--sign-in EMAIL --otp CODE] signs in first; [--section NAME] opens that section.
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>

#include "MainWindow.h"
#include "ScreenshotScreens.h"
#include "config/AppTheme.h"
#include "core/AppConfig.h"
#include "core/AppSettings.h"
#include "core/Async.h"
#include "core/AuthService.h"
#include "platform/DeepLinkReceiver.h"
#include <QCoroTask>
#include "platform/Platform.h"

int main(int argc, char *argv[])
{
    // The offscreen platform is only a default, so a caller can still choose another; it has to be
    // set before QApplication is constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Velmora"));
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("theme"), QStringLiteral("light or dark"), QStringLiteral("mode"), QStringLiteral("light")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("window size WxH"), QStringLiteral("size"), QStringLiteral("1280x800")});
    parser.addOption({QStringLiteral("delay"), QStringLiteral("milliseconds before the picture"), QStringLiteral("ms"), QStringLiteral("600")});
    parser.addOption({QStringLiteral("screen"), QStringLiteral("screen name, or app for the whole client"), QStringLiteral("name"), QStringLiteral("app")});
    parser.addOption({QStringLiteral("compact"), QStringLiteral("compact density")});
    parser.addOption({QStringLiteral("list"), QStringLiteral("list the screen names")});
    parser.addOption({QStringLiteral("sign-in"), QStringLiteral("sign in as this address first (app only)"), QStringLiteral("email")});
    parser.addOption({QStringLiteral("otp"), QStringLiteral("the one-time code for --sign-in"), QStringLiteral("code")});
    parser.addOption({QStringLiteral("click"), QStringLiteral("press the button with this accessible name or text first (repeatable)"), QStringLiteral("name")});
    parser.addOption({QStringLiteral("section"), QStringLiteral("open the shell on this section (app only)"), QStringLiteral("name")});
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("PNG file to write"));
    // process() handles --help itself and stops the program on unknown options.
    parser.process(app);

    // --list is checked before the output argument, so it works without an output file.
    if (parser.isSet(QStringLiteral("list"))) {
        for (const QString &name : screenshotScreenNames())
            std::printf("%s\n", qPrintable(name));
        return 0;
    }
    if (parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "velmora-screenshot: give the output file\n");
        return 2;
    }
    const QString output = parser.positionalArguments().constFirst();
    const bool dark = parser.value(QStringLiteral("theme")) == QLatin1String("dark");
    const QStringList wh = parser.value(QStringLiteral("size")).split(QLatin1Char('x'));
    // Each dimension falls back on its own. For example, "900x0" or plain "900" gives 900x800, and
    // "abc" gives 1280x800 because toInt returns 0.
    const QSize size(wh.value(0).toInt() > 0 ? wh.value(0).toInt() : 1280, wh.value(1).toInt() > 0 ? wh.value(1).toInt() : 800);
    const QString screen = parser.value(QStringLiteral("screen"));

    AppConfig::setCurrent(AppConfig::resolve(QApplication::arguments()));
    qputenv("VELMORA_NO_KEYCHAIN", "1");

    std::unique_ptr<QWidget> window;
    if (screen == QLatin1String("app")) {
        // The whole client as a user would see it, against the configured backend.
        detach(AppSettings::instance().setThemeMode(dark ? QStringLiteral("dark") : QStringLiteral("light")), {});
        detach(AppSettings::instance().setCompactMode(parser.isSet(QStringLiteral("compact"))), {});
        if (parser.isSet(QStringLiteral("sign-in"))) {
            // A developer tool, so waiting here in a nested loop is fine.
            const AuthService auth(AppConfig::current().apiBaseUrl);
            bool ok = false;
            QString problem;
            // The coroutine takes the service and strings by value so they survive suspension.
            // Results come back through two pointers to locals that outlive waitFor.
            auto signIn = [](AuthService a, QString email, QString code, bool *done, QString *err) -> QCoro::Task<void> {
                try {
                    // The code is requested and then verified at once with the value from --otp,
                    // so that code must already be known. Any exception leaves ok false and puts
                    // its text in problem.
                    co_await a.requestOtp(email);
                    co_await a.verifyOtp(email, code);
                    *done = true;
                } catch (const std::exception &e) {
                    *err = errorText(e);
                }
            };
            // waitFor runs a nested event loop until the coroutine finishes.
            QCoro::waitFor(signIn(auth, parser.value(QStringLiteral("sign-in")), parser.value(QStringLiteral("otp")), &ok, &problem));
            if (!ok) {
                std::fprintf(stderr, "velmora-screenshot: sign-in failed: %s\n", qPrintable(problem));
                return 1;
            }
        }
        std::optional<QUrl> link;
        if (parser.isSet(QStringLiteral("section")))
            link = QUrl(QStringLiteral("velmora://") + parser.value(QStringLiteral("section")));
        window = std::make_unique<MainWindow>(std::make_unique<LocalSocketDeepLinkReceiver>(link));
    } else {
        ThemeData theme = dark ? AppTheme::darkTheme() : AppTheme::lightTheme();
        if (parser.isSet(QStringLiteral("compact")))
            theme = theme.withCompactDensity();
        AppTheme::apply(theme);
        // Takes ownership of the widget; a null result means the name is unknown.
        window.reset(createScreenshotScreen(screen));
        if (!window) {
            std::fprintf(stderr, "velmora-screenshot: no screen named %s (see --list)\n", qPrintable(screen));
            return 2;
        }
    }
    window->resize(size);
    window->show();

    // Buttons to press half-way through the delay, to look at other states of a screen.
    const QStringList clicks = parser.values(QStringLiteral("click"));
    // Clicks happen at half the delay. With the default 600 ms they fire at 300 ms, which leaves
    // 300 ms for the screen to update before the grab. Names are handled in the order given, and
    // each presses only the first visible button in findChildren order whose accessible name or
    // text matches.
    QTimer::singleShot(parser.value(QStringLiteral("delay")).toInt() / 2, [&] {
        for (const QString &name : clicks) {
            bool pressed = false;
            for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) {
                if (b->isVisible() && (b->accessibleName() == name || b->text() == name)) {
                    b->click();
                    pressed = true;
                    break;
                }
            }
            if (!pressed)
                std::fprintf(stderr, "velmora-screenshot: no button %s\n", qPrintable(name));
        }
    });
    int result = 0;
    QTimer::singleShot(parser.value(QStringLiteral("delay")).toInt(), [&] {
        const QPixmap picture = window->grab();
        // A failed save sets exit code 1, but the program still quits normally.
        if (!picture.save(output, "PNG")) {
            std::fprintf(stderr, "velmora-screenshot: cannot write %s\n", qPrintable(output));
            result = 1;
        }
        QApplication::quit();
    });
    QApplication::exec();
    // The window is destroyed before Platform::reset, the same order the client uses at shutdown.
    window.reset();
    Platform::reset();
    return result;
}
