/*
 * Prepares the process environment a client test runs in and implements the widget look-ups
 * declared beside it. The constructor creates a temporary root, points HOME and the XDG variables
 * at subfolders of it, and sets Qt's test mode and application identity; all of this must happen
 * before the application object exists, which is why the test main macro builds it first.
 * candidates() gathers the widgets the find helpers scan, shown ones first, and accessibleNameIs()
 * and textIs() are the per-widget checks those helpers apply.
 */
#include "TestEnv.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSet>
#include <QStandardPaths>
#include <QTextDocumentFragment>

#include <cstdio>

TestEnvironment::TestEnvironment()
    : m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/velmora-test-XXXXXX")))
{
    // On failure nothing in the environment is changed; isValid() then returns false and the test
    // main returns 1.
    if (!m_dir->isValid()) {
        std::fprintf(stderr, "cannot create the test home: %s\n", qPrintable(m_dir->errorString()));
        return;
    }
    const QString root = m_dir->path();
    // Each variable gets its own subfolder of the root, created with mkpath before the variable is
    // set.
    const struct { const char *var; const char *sub; } dirs[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto &d : dirs) {
        const QString path = root + QLatin1Char('/') + QLatin1String(d.sub);
        QDir().mkpath(path);
        qputenv(d.var, QFile::encodeName(path));
    }
    // Qt refuses a runtime folder that others can read.
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The file "no-session-bus" is never created, so any attempt to reach the session bus fails to
    // connect.
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(root + QStringLiteral("/runtime/no-session-bus")));
    // An already chosen platform is kept; offscreen is only the fallback.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
}

TestEnvironment::~TestEnvironment() = default;

bool TestEnvironment::isValid() const
{
    // The pointer is set in the constructor's initializer, so validity depends only on whether the
    // folder was created.
    return m_dir && m_dir->isValid();
}

QString TestEnvironment::rootPath() const
{
    return isValid() ? m_dir->path() : QString();
}

namespace TestEnvDetail {

QList<QWidget *> candidates(QWidget *root)
{
    QList<QWidget *> all;
    if (root) {
        all << root;
        all += root->findChildren<QWidget *>();
    } else {
        // A top-level window with a parent is listed by topLevelWidgets() and also found among its
        // parent's children, so the set keeps each widget once.
        QSet<QWidget *> seen;
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *top : windows) {
            if (!seen.contains(top)) {
                seen.insert(top);
                all << top;
            }
            const auto children = top->findChildren<QWidget *>();
            for (QWidget *c : children)
                if (!seen.contains(c)) {
                    seen.insert(c);
                    all << c;
                }
        }
    }
    QList<QWidget *> shown;
    QList<QWidget *> hidden;
    for (QWidget *w : std::as_const(all)) {
        // With a root, isVisibleTo(root) counts widgets that would show once root is shown, so a
        // hidden dialog's contents still rank as shown; without a root only truly visible widgets
        // do.
        const bool visible = root ? (w == root || w->isVisibleTo(root)) : w->isVisible();
        (visible ? shown : hidden) << w;
    }
    // Order inside each group is kept, so earlier-found widgets still win among equals.
    return shown + hidden;
}

bool accessibleNameIs(QWidget *w, const QString &name)
{
    if (w->accessibleName() == name)
        return true;
    // A non-empty explicit name that differs rejects the widget without asking the accessibility
    // layer for a derived name.
    if (!w->accessibleName().isEmpty())
        return false;
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w);
    // The interface may be missing or invalid, and then the widget does not match.
    return iface && iface->isValid() && iface->text(QAccessible::Name) == name;
}

static QString withoutMnemonic(QString text)
{
    // "&Save" becomes "Save"; in "A&&B" the '&' at index 1 is removed, the loop steps past the
    // second one, and the result is "A&B".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&'))
            text.remove(i, 1); // "&&" keeps one ampersand: the loop steps over it
    }
    return text;
}

bool textIs(QWidget *w, const QString &text)
{
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text() == text || withoutMnemonic(button->text()) == text;
    if (auto *label = qobject_cast<QLabel *>(w)) {
        const QString t = label->text();
        // AutoText is judged with Qt::mightBeRichText; for example "<b>Hi</b>" compares as "Hi".
        const bool rich = label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(t));
        return (rich ? QTextDocumentFragment::fromHtml(t).toPlainText() : t) == text;
    }
    return false;
}

} // namespace TestEnvDetail

QWidget *topLevelByClass(const char *className)
{
    const auto windows = QApplication::topLevelWidgets();
    QWidget *hiddenMatch = nullptr;
    // A shown match returns at once; otherwise the first hidden match in topLevelWidgets() order
    // is returned.
    for (QWidget *w : windows) {
        if (!w->inherits(className))
            continue;
        if (w->isVisible())
            return w;
        if (!hiddenMatch)
            hiddenMatch = w;
    }
    return hiddenMatch;
}

bool waitUntil(const std::function<bool()> &pred, int timeoutMs)
{
    return QTest::qWaitFor(pred, timeoutMs);
}
