#pragma once

// Test process set-up and widget look-ups shared by every client test.

#include <QApplication>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QTest>

#include <functional>
#include <memory>

// Gives the test process a private home: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_RUNTIME_DIR (0700) point into a temporary folder, Qt's standard paths are in test mode, the
// session bus address points nowhere (so no test reaches the user's keychain), the platform is
// offscreen unless one was chosen, and the application identity is "Velmora"/"Velmora".
// Construct before the application object; the folder is removed when it goes away.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment &) = delete;
    TestEnvironment &operator=(const TestEnvironment &) = delete;

    bool isValid() const;
    QString rootPath() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Use in place of QTEST_MAIN.
#define VELMORA_TEST_MAIN(TestClass)                                                   \
    int main(int argc, char *argv[])                                                   \
    {                                                                                  \
        TestEnvironment velmoraTestEnvironment;                                        \
        if (!velmoraTestEnvironment.isValid())                                         \
            return 1;                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestClass>();              \
        QApplication app(argc, argv);                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                       \
        TestClass tc;                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                     \
        return QTest::qExec(&tc, argc, argv);                                          \
    }

namespace TestEnvDetail {
// `root` itself and its descendants (every top-level window and its descendants when null);
// widgets that are shown, or would be when `root` is, come first.
QList<QWidget *> candidates(QWidget *root);
bool accessibleNameIs(QWidget *w, const QString &name);
bool textIs(QWidget *w, const QString &text);
} // namespace TestEnvDetail

// The widget whose accessible name is `name`: the explicit accessibleName, else the name that
// the accessibility layer derives (a button's text, a field's buddy label), as a screen reader
// hears it. Shown widgets win over hidden ones; nullptr when none matches.
template<class T = QWidget>
T *findByAccessibleName(QWidget *root, const QString &name)
{
    for (QWidget *w : TestEnvDetail::candidates(root))
        if (T *t = dynamic_cast<T *>(w); t && TestEnvDetail::accessibleNameIs(w, name))
            return t;
    return nullptr;
}

// Matches the visible text of buttons (QAbstractButton::text(), with or without its '&' mnemonic)
// and labels (QLabel::text(), rich text compared as its plain text). Field contents and
// placeholders never match: find fields by accessible name.
template<class T = QWidget>
QList<T *> findAllByText(QWidget *root, const QString &text)
{
    QList<T *> out;
    for (QWidget *w : TestEnvDetail::candidates(root))
        if (T *t = dynamic_cast<T *>(w); t && TestEnvDetail::textIs(w, text))
            out.append(t);
    return out;
}

template<class T = QWidget>
T *findByText(QWidget *root, const QString &text)
{
    for (QWidget *w : TestEnvDetail::candidates(root))
        if (T *t = dynamic_cast<T *>(w); t && TestEnvDetail::textIs(w, text))
            return t;
    return nullptr;
}

// A top-level window that inherits `className` (a shown one first), or nullptr.
QWidget *topLevelByClass(const char *className);

template<class T>
T *topLevel()
{
    for (QWidget *w : TestEnvDetail::candidates(nullptr))
        if (w->isWindow())
            if (T *t = dynamic_cast<T *>(w))
                return t;
    return nullptr;
}

// A key as the user presses it: sent to the focused widget, or to the active window when nothing
// has the focus (shortcuts included). False when there is neither.
inline bool pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *target = QApplication::focusWidget();
    if (!target)
        target = QApplication::activeWindow();
    if (!target)
        return false;
    QTest::keyClick(target, key, modifiers);
    return true;
}

// Processes events until `pred` holds or the time runs out; returns the last value of `pred`.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 5000);
