// The accessibility tree of the shell in every section and of every screen with fixture data: every
// control has a name, every button can be pressed, and every value a widget paints is readable.
// A screen joins this walk by registering with the screenshot screens (host/ScreenshotScreens.cpp);
// a section joins it by being built by the shell.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QtTest/QTest>
#include <memory>

#include "AccessibilityAudit.h"
#include "ScreenshotScreens.h"
#include "TestEnv.h"
#include "screens/DesktopShell.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AppSidebar.h"

namespace {

// A widget that paints a count and tells nobody.
class SilentCounter : public QWidget
{
public:
    QSize sizeHint() const override { return {40, 20}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("42"));
    }
};

bool spinnerShowing(QWidget *root)
{
    for (auto *spinner : root->findChildren<AdaptiveProgressIndicator *>())
        if (spinner->isVisible() && !qobject_cast<QAbstractButton *>(spinner->parentWidget()))
            return true;
    return false;
}

// Lets the screen load: until its accessible tree has not changed for half a second and no spinner
// shows (or, for screens that show spinners on purpose, three seconds have passed).
void settle(QWidget *root)
{
    QElapsedTimer clock;
    clock.start();
    QStringList last;
    qint64 stableSince = 0;
    while (clock.elapsed() < 10000) {
        QTest::qWait(100);
        const QStringList now = a11y_audit::audit(root).names;
        if (now != last) {
            last = now;
            stableSince = clock.elapsed();
            continue;
        }
        if (clock.elapsed() - stableSince >= 500 && (!spinnerShowing(root) || clock.elapsed() > 3000))
            return;
    }
}

// The problems of `report`, one line each after `where`; each is also printed whole, since a
// failure message is cut short.
QString problemsOf(const QString &where, const a11y_audit::Report &report)
{
    QStringList lines;
    for (const QString &p : report.problems) {
        lines << where + QStringLiteral(": ") + p;
        qWarning().noquote() << lines.constLast();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(!screenshotScreenNames().isEmpty());
    }

    // Each rule can fail: a nameless icon button, a frame that only looks clickable and a painted
    // count nobody can read are all reported, and named, exposed versions of them are not.
    void theAuditFindsWhatIsMissing()
    {
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *nameless = new QToolButton;
        nameless->setIcon(QIcon(QPixmap(16, 16)));
        auto *frame = new QFrame;
        frame->setObjectName(QStringLiteral("LooksClickable"));
        frame->setCursor(Qt::PointingHandCursor);
        frame->setMinimumSize(20, 20);
        auto *counter = new SilentCounter;
        auto *named = new QToolButton;
        named->setAccessibleName(QStringLiteral("Refresh"));
        auto *exposedCounter = new SilentCounter;
        exposedCounter->setAccessibleDescription(QStringLiteral("42 unread"));
        for (QWidget *w : {static_cast<QWidget *>(nameless), static_cast<QWidget *>(frame), static_cast<QWidget *>(counter),
                           static_cast<QWidget *>(named), static_cast<QWidget *>(exposedCounter)})
            row->addWidget(w);
        row->addWidget(new QLabel(QStringLiteral("A label reads itself")));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(a11y_audit::paintedTexts(counter), QStringList{QStringLiteral("42")});
        const a11y_audit::Report report = a11y_audit::audit(&window);
        const QString all = report.problems.join(QLatin1Char('\n'));
        QCOMPARE(report.problems.size(), 3);
        QVERIFY2(all.contains(QStringLiteral("QToolButton is a Button without an accessible name")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("QFrame 'LooksClickable' looks clickable")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("paints \"42\"")), qPrintable(all));
        QVERIFY(report.names.contains(QStringLiteral("Button: Refresh")));
    }

    void everyScreen_data()
    {
        QTest::addColumn<QString>("screen");
        for (const QString &name : screenshotScreenNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void everyScreen()
    {
        QFETCH(QString, screen);
        std::unique_ptr<QWidget> window(createScreenshotScreen(screen));
        QVERIFY(window);
        window->resize(1280, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const a11y_audit::Report early = a11y_audit::audit(window.get());   // as it opens (loading)
        QVERIFY2(early.problems.isEmpty(), qPrintable(problemsOf(screen + QStringLiteral(" (opening)"), early)));
        settle(window.get());
        const a11y_audit::Report report = a11y_audit::audit(window.get());
        QVERIFY(report.interfaces > 3);
        QVERIFY2(report.problems.isEmpty(), qPrintable(problemsOf(screen, report)));
    }

    // The shell with its sidebar, its badge and the screen of each of its sections; then collapsed.
    void everyShellSection()
    {
        std::unique_ptr<QWidget> window(createScreenshotScreen(QStringLiteral("shell")));
        QVERIFY(window);
        window->resize(1280, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *shell = window->findChild<DesktopShell *>();
        QVERIFY(shell);
        QTRY_VERIFY_WITH_TIMEOUT(!shell->isLoading(), 10000);
        QVERIFY(shell->currentOrganization());
        QTRY_COMPARE(shell->unreadCount(), 120);

        QStringList problems;
        for (int i = 0; i <= int(NavSection::editProfile); ++i) {
            const auto section = NavSection(i);
            shell->selectSection(section);
            settle(window.get());
            const a11y_audit::Report report = a11y_audit::audit(window.get());
            if (!report.problems.isEmpty())
                problems << problemsOf(navSectionTitle(section), report);
            if (section == NavSection::dashboard)
                QVERIFY2(report.names.contains(QStringLiteral("Button: Notifications")), qPrintable(report.names.join(", ")));
        }
        shell->selectSection(NavSection::dashboard);
        shell->toggleCollapsed();
        settle(window.get());
        problems << problemsOf(QStringLiteral("collapsed sidebar"), a11y_audit::audit(window.get()));
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    // The workspace menu, open, is read like any other control.
    void workspaceMenu()
    {
        std::unique_ptr<QWidget> window(createScreenshotScreen(QStringLiteral("shell")));
        window->resize(1280, 800);
        window->show();
        auto *shell = window->findChild<DesktopShell *>();
        QTRY_VERIFY_WITH_TIMEOUT(shell && !shell->isLoading(), 10000);
        QMenu *menu = shell->sidebar()->workspaceMenu();
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const a11y_audit::Report report = a11y_audit::audit(menu);
        QVERIFY2(report.problems.isEmpty(), qPrintable(problemsOf(QStringLiteral("workspace menu"), report)));
        QVERIFY2(report.names.contains(QStringLiteral("MenuItem: Create Workspace")), qPrintable(report.names.join(", ")));
        menu->hide();
    }
};

VELMORA_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
