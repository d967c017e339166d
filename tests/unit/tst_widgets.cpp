// The shared controls: dialogs and their results, buttons and their busy state, the text field's
// properties, the status badge tables, the empty state, the decorated background, the card layout,
// the app bar and the snack bar.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <memory>
#include <optional>

#include "TestEnv.h"
#include "config/AppTheme.h"
#include "core/Navigator.h"
#include "widgets/AdaptiveActionButton.h"
#include "widgets/AdaptiveAppBar.h"
#include "widgets/AdaptiveAuthLayout.h"
#include "widgets/AdaptiveButton.h"
#include "widgets/AdaptiveDialogs.h"
#include "widgets/AdaptiveProgressIndicator.h"
#include "widgets/AdaptiveTextField.h"
#include "widgets/ClickableCard.h"
#include "widgets/EmptyState.h"
#include "widgets/GradientBackground.h"
#include "widgets/SnackBar.h"
#include "widgets/StatusBadge.h"

namespace {
// Compares only red, green and blue, each within `tolerance` (0–255 scale), and ignores alpha, so
// a grabbed pixel can be matched against a theme colour whatever its alpha channel says.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// `over` at its own alpha (times `amount`) laid on an opaque `base`.
QColor over(const QColor &base, const QColor &top, qreal amount = -1)
{
    // A negative `amount` (the default) means use the top colour's own alpha, so a translucent
    // theme colour can be composited as it would be painted.
    const qreal a = amount < 0 ? top.alphaF() : amount;
    // Linear blend per channel with an opaque result: for a white base, blue 0x2196F3 at 0.1 gives
    // red 255 - (255 - 33) * 0.1 ≈ 233, green 255 - (255 - 150) * 0.1 ≈ 245, blue 255 - (255 -
    // 243) * 0.1 ≈ 254.
    return QColor::fromRgbF(base.redF() + (top.redF() - base.redF()) * a, base.greenF() + (top.greenF() - base.greenF()) * a,
                            base.blueF() + (top.blueF() - base.blueF()) * a);
}

// Hex "#AARRGGBB" bytes, so a failure message shows both colours in full.
QByteArray describe(const QColor &c) { return c.name(QColor::HexArgb).toLatin1(); }

// Like QVERIFY, but on failure it prints the actual and the expected colour instead of just the
// expression.
#define QVERIFY_NEAR(actual, expected)                                                                   \
    QVERIFY2(near(actual, expected), describe(actual) + " is not " + describe(expected))

// Runs an awaitable to its end in the background; the test drives the UI meanwhile.
template<typename T>
struct Started
{
    // Both fields are shared pointers, so the copy handed to the wrapper coroutine and the copy
    // returned to the test see the same result and flag after `start` has returned.
    std::shared_ptr<std::optional<T>> result = std::make_shared<std::optional<T>>();
    // Set only after `result` has been written, so a test that sees it true may read `result`.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// The wrapper takes the task and a copy of the handles by value, so its frame keeps its own
// references to them; it awaits the task, stores the value, then raises `done`. The test polls
// `done` with QTRY_VERIFY, which also spins the event loop that the dialogs need in order to
// answer.
template<typename T>
Started<T> start(QCoro::Task<T> task)
{
    Started<T> s;
    [](QCoro::Task<T> t, Started<T> out) -> QCoro::Task<void> {
        *out.result = co_await std::move(t);
        *out.done = true;
    }(std::move(task), s);
    return s;
}

// Only visible top-level widgets are matched by object name; a matching widget that is not a
// QDialog yields null, the same as no match.
QDialog *visibleDialog(const QString &name)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return qobject_cast<QDialog *>(w);
    return nullptr;
}

// Waits for the dialog to open.
QDialog *openDialogNamed(const QString &name)
{
    (void)QTest::qWaitFor([&] { return visibleDialog(name) != nullptr; });
    // qWaitFor's own result is dropped; the lookup is repeated so the caller gets the dialog
    // pointer, or null after the timeout, and can check that itself.
    return visibleDialog(name);
}

// `at` is in the widget's own coordinates; grab() renders the widget with its children.
QColor pixel(QWidget *w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}
} // namespace

// Each test builds its widgets under `window` or as dialogs, and cleanup tears all of it down, so
// no widget or theme change leaks from one row or test into the next.
class TestWidgets : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;

    // Replacing `window` destroys the previous one and all its children first. Returns null if the
    // window is not exposed in time.
    QWidget *openWindow(QSize size = {800, 600})
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window.get();
    }

private Q_SLOTS:
    // Every colour check below reads ThemeData::current(), so a known theme must be in force
    // before the first test.
    void initTestCase() { AppTheme::apply(AppTheme::lightTheme()); }

    // The window goes first, taking its child dialogs with it; any top-level dialog left over is
    // then deleted. The topLevelWidgets() list is a copy, so deleting while looping over it is
    // allowed.
    void cleanup()
    {
        window.reset();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog *>(w))
                delete w;
        // Flushes deleteLater() requests so those widgets are really gone before the next test
        // counts children or looks for dialogs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // Some tests switch to the dark theme; this puts the light one back.
        AppTheme::apply(AppTheme::lightTheme());
    }

    // Each row names what is pressed, whether an action is passed, and whether the call should end
    // with true.
    void confirmDialog_data()
    {
        QTest::addColumn<QString>("press");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirm runs the action") << "Delete" << true << true;
        QTest::newRow("confirm without action is still true") << "Delete" << false << true;
        QTest::newRow("cancel never runs the action") << "Cancel" << true << false;
        QTest::newRow("escape is a cancel") << "Escape" << true << false;
    }
    void confirmDialog()
    {
        QFETCH(QString, press);
        QFETCH(bool, withAction);
        QFETCH(bool, confirmed);
        openWindow();
        int runs = 0;
        // Starts true so that, when the action never runs, the check at the end has nothing to
        // catch.
        bool dialogOpenWhileRunning = true;
        std::function<void()> action;
        if (withAction)
            action = [&] {
                ++runs;
                dialogOpenWhileRunning = visibleDialog(QStringLiteral("AdaptiveConfirmDialog")) != nullptr;
            };
        auto run = start(showAdaptiveConfirmDialog(window.get(), QStringLiteral("Delete issue?"),
                                                   QStringLiteral("This cannot be undone."), QStringLiteral("Delete"), action));
        QDialog *dialog = openDialogNamed(QStringLiteral("AdaptiveConfirmDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isModal());
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("Delete issue?")));
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("This cannot be undone.")));
        auto *cancel = findByText<QPushButton>(dialog, QStringLiteral("Cancel"));
        auto *confirm = findByText<QPushButton>(dialog, QStringLiteral("Delete"));
        QVERIFY(cancel && confirm);
        // Compares x positions: Cancel must lie to the left of the confirming button.
        QVERIFY(cancel->x() < confirm->x());   // "Cancel" first, then the confirm action
        // The confirming button's text is drawn in the theme's error colour.
        QVERIFY_NEAR(confirm->palette().color(QPalette::ButtonText), ThemeData::current().error);

        if (press == QLatin1String("Escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(press == QLatin1String("Cancel") ? cancel : confirm, Qt::LeftButton);
        QTRY_VERIFY(*run.done);
        // The stored value is an optional holding the call's optional<bool>; value_or collapses
        // the two levels. A confirm yields true, while Cancel and Escape yield no value, never
        // false.
        QCOMPARE(run.result->value_or(std::nullopt), confirmed ? std::optional<bool>(true) : std::nullopt);
        // The action runs exactly once, and only when one was given and the dialog was confirmed.
        QCOMPARE(runs, withAction && confirmed ? 1 : 0);
        // When it ran, the dialog had already closed by then.
        if (runs)
            QVERIFY(!dialogOpenWhileRunning);
    }

    // Rows vary the typed text and how the dialog is closed; whitespace-only input counts as no
    // result.
    void inputDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("press");   // a button, or "Return" in the field
        QTest::addColumn<QString>("expected"); // "<none>": no result
        QTest::newRow("trimmed") << "  Acme Labs  " << "Create" << "Acme Labs";
        QTest::newRow("return creates") << "Acme" << "Return" << "Acme";
        QTest::newRow("empty") << "" << "Create" << "<none>";
        QTest::newRow("blank") << "    " << "Create" << "<none>";
        QTest::newRow("cancel") << "Acme" << "Cancel" << "<none>";
    }
    void inputDialog()
    {
        QFETCH(QString, typed);
        QFETCH(QString, press);
        QFETCH(QString, expected);
        openWindow();
        auto run = start(showAdaptiveInputDialog(window.get()));
        QDialog *dialog = openDialogNamed(QStringLiteral("AdaptiveInputDialog"));
        QVERIFY(dialog);
        // The dialog's title label.
        QVERIFY(findByText<QLabel>(dialog, QStringLiteral("Create Workspace")));
        auto *field = findByAccessibleName<QLineEdit>(dialog, QStringLiteral("Workspace Name"));
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("Workspace Name"));
        // Checked right after opening, before anything is typed.
        QCOMPARE(dialog->focusWidget(), field);   // focused at once
        auto *cancel = findByText<QPushButton>(dialog, QStringLiteral("Cancel"));
        auto *create = findByText<QPushButton>(dialog, QStringLiteral("Create"));
        QVERIFY(cancel && create && cancel->x() < create->x());

        QTest::keyClicks(field, typed);
        if (press == QLatin1String("Return"))
            QTest::keyClick(field, Qt::Key_Return);
        else
            QTest::mouseClick(press == QLatin1String("Cancel") ? cancel : create, Qt::LeftButton);
        QTRY_VERIFY(*run.done);
        // Same collapsing as in the confirm test: no value means the dialog gave no name.
        const std::optional<QString> result = run.result->value_or(std::nullopt);
        // "  Acme Labs  " comes back as "Acme Labs"; empty, blank and cancelled rows all give no
        // value.
        QCOMPARE(result, expected == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(expected));
        // Whatever the result, the dialog no longer shows afterwards.
        QTRY_VERIFY(!visibleDialog(QStringLiteral("AdaptiveInputDialog")));
    }

    // A dialog that goes away with its window still lets the waiting code go on.
    void destroyedDialogResumesItsCaller()
    {
        openWindow();
        auto run = start(showAdaptiveConfirmDialog(window.get(), QStringLiteral("Remove?"), QString(), QStringLiteral("Remove")));
        QVERIFY(openDialogNamed(QStringLiteral("AdaptiveConfirmDialog")));
        // Destroying the window destroys the dialog with it.
        window.reset();   // the dialog is the window's child
        QTRY_VERIFY(*run.done);
        // The awaiting call still finishes, and it does so with no answer rather than a
        // confirmation.
        QCOMPARE(run.result->value_or(std::nullopt), std::nullopt);
    }

    // Each row is a factory, a raw status string, the expected label and the expected colour.
    void statusBadges_data()
    {
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("color");
        // The palette that the badge tables are expected to use; grey also serves for every status
        // a table does not know.
        const QColor grey(0xFF9E9E9E), blue(0xFF2196F3), orange(0xFFFF9800), green(0xFF4CAF50), red(0xFFF44336),
            amber(0xFFFFC107), purple(0xFF9C27B0);
        QTest::newRow("issue todo") << "issue" << "todo" << "To Do" << grey;
        QTest::newRow("issue in_progress") << "issue" << "in_progress" << "In Progress" << blue;
        QTest::newRow("issue review") << "issue" << "review" << "Review" << orange;
        QTest::newRow("issue done") << "issue" << "done" << "Done" << green;
        QTest::newRow("issue blocked") << "issue" << "blocked" << "Blocked" << red;
        QTest::newRow("attendance present") << "attendance" << "present" << "Present" << green;
        QTest::newRow("attendance absent") << "attendance" << "absent" << "Absent" << red;
        QTest::newRow("attendance late") << "attendance" << "late" << "Late" << orange;
        QTest::newRow("attendance half_day") << "attendance" << "half_day" << "Half Day" << amber;
        QTest::newRow("attendance leave") << "attendance" << "leave" << "Leave" << purple;
        QTest::newRow("project active") << "project" << "active" << "Active" << green;
        QTest::newRow("project archived") << "project" << "archived" << "Archived" << grey;
        // Not in the table: the status itself, in grey; no case folding, no cross-table look-up.
        QTest::newRow("issue archived") << "issue" << "archived" << "archived" << grey;
        // Case matters: "Active" is not "active", so it falls through to grey.
        QTest::newRow("project Active") << "project" << "Active" << "Active" << grey;
        QTest::newRow("issue DONE") << "issue" << "DONE" << "DONE" << grey;
        QTest::newRow("attendance with blank") << "attendance" << "late " << "late " << grey;
        QTest::newRow("attendance done") << "attendance" << "done" << "done" << grey;
        QTest::newRow("markup shown as text") << "issue" << "<b>x</b>" << "<b>x</b>" << grey;
    }
    void statusBadges()
    {
        QFETCH(QString, factory);
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(QColor, color);
        // Badges made without a parent are owned by the unique_ptr and freed when the row ends.
        std::unique_ptr<StatusBadge> badge(factory == QLatin1String("issue")        ? StatusBadge::issueStatus(status)
                                           : factory == QLatin1String("attendance") ? StatusBadge::attendanceStatus(status)
                                                                                    : StatusBadge::projectStatus(status));
        QCOMPARE(badge->label(), label);
        QCOMPARE(badge->color(), color);
        // Plain text, so a status such as "<b>x</b>" is shown literally.
        QCOMPARE(badge->textFormat(), Qt::PlainText);
    }

    // What the badge draws: its colour at 10 % over the page, the text in the colour.
    void statusBadgeRendering()
    {
        openWindow();
        // Parented to the window, so the grab below includes the page behind the translucent badge
        // fill.
        auto *badge = StatusBadge::issueStatus(QStringLiteral("in_progress"), window.get());
        badge->move(10, 10);
        badge->show();
        QTRY_VERIFY(badge->isVisible());
        const QImage image = window->grab(badge->geometry()).toImage();
        const QColor page = ThemeData::current().background;
        // The pixel 3 px in from the left at mid-height is taken as bare badge fill: the blue at
        // 0.1 strength over the page colour.
        QVERIFY_NEAR(image.pixelColor(3, image.height() / 2), over(page, QColor(0xFF2196F3), 0.1));
        bool textInColour = false;
        // Scans every pixel for one close to the badge blue (tolerance 12, to allow for
        // anti-aliased glyph edges); it stops at the first hit.
        for (int x = 0; x < image.width() && !textInColour; ++x)
            for (int y = 0; y < image.height() && !textInColour; ++y)
                textInColour = near(image.pixelColor(x, y), QColor(0xFF2196F3), 12);
        QVERIFY(textInColour);
    }

    void emptyState_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("withAction");
        QTest::addColumn<bool>("hasButton");
        // A button appears only when both a non-empty label and an action are given; either alone
        // gives none.
        QTest::newRow("label and action") << "New Project" << true << true;
        QTest::newRow("label without action") << "New Project" << false << false;
        QTest::newRow("action without label") << "" << true << false;
        QTest::newRow("neither") << "" << false << false;
    }
    void emptyState()
    {
        QFETCH(QString, label);
        QFETCH(bool, withAction);
        QFETCH(bool, hasButton);
        openWindow();
        int runs = 0;
        std::function<void()> action;
        if (withAction)
            action = [&] { ++runs; };
        // Parented to the window, so it is destroyed in cleanup.
        auto *state = new EmptyState(QStringLiteral("folder_open"), QStringLiteral("No projects yet"),
                                     QStringLiteral("Create one to start."), label, action, window.get());
        state->show();
        QVERIFY(findByText<QLabel>(state, QStringLiteral("No projects yet")));
        QVERIFY(findByText<QLabel>(state, QStringLiteral("Create one to start.")));
        // Counts all push buttons under the empty state, so an extra or missing button fails the
        // check.
        const auto buttons = state->findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), hasButton ? 1 : 0);
        if (hasButton) {
            QCOMPARE(buttons.first()->text(), label);
            // The button carries an icon, not only text.
            QVERIFY(!buttons.first()->icon().isNull());   // the plus icon
            QTest::mouseClick(buttons.first(), Qt::LeftButton);
            // One click runs the action once.
            QCOMPARE(runs, 1);
        }
    }

    void adaptiveButton()
    {
        openWindow({600, 200});
        auto *column = new QVBoxLayout(window.get());
        int presses = 0;
        auto *button = new AdaptiveButton(QStringLiteral("Continue"), [&] { ++presses; });
        auto *inert = new AdaptiveButton(QStringLiteral("No action"));
        column->addWidget(button);
        column->addWidget(inert);
        column->addStretch();
        // The button stretches to the whole row: with an 800 px window and default margins, width
        // = 800 - left margin - right margin.
        QTRY_COMPARE(button->width(), window->width() - column->contentsMargins().left() - column->contentsMargins().right());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        const ThemeData &t = ThemeData::current();
        // A pixel 6 px in at mid-height is the fill, which is the theme's primary colour when
        // enabled.
        QVERIFY_NEAR(pixel(button, {6, button->height() / 2}), t.primary);

        // Busy: a white spinner instead of the label, presses of every kind ignored.
        button->setLoading(true);
        QVERIFY(button->spinner()->isVisible());
        QCOMPARE(button->spinner()->color(), QColor(Qt::white));
        // Mouse, keyboard Space and a programmatic click are all tried while busy; the count must
        // stay at 1.
        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        button->click();
        QCOMPARE(presses, 1);
        const QColor page = t.background;
        // Samples through the window's grab at the button's position, so any page showing through
        // a translucent fill is included.
        auto fillOf = [&](QWidget *b) { return pixel(window.get(), b->geometry().topLeft() + QPoint(6, b->height() / 2)); };
        QVERIFY_NEAR(fillOf(button), t.primary);   // busy keeps its fill so the white spinner shows
        button->setLoading(false);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 2);
        // Leaving the busy state hides the spinner and lets presses through again, which brings
        // the count to 2.
        QVERIFY(!button->spinner()->isVisible());

        // No action: disabled, with the quaternary fill.
        QVERIFY(!inert->isEnabled());
        // An inert button uses disabledFill(false) at its own alpha over the page.
        QVERIFY_NEAR(fillOf(inert), over(page, AdaptiveButton::disabledFill(false)));
    }

    void actionButtonKinds_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("primary");
        QTest::addColumn<bool>("destructive");
        // The theme is applied only in the test function, so theme-dependent fills are stored as
        // an invalid colour plus a name, and resolved there.
        QTest::addColumn<QColor>("fill");   // invalid: the theme's colour named below
        QTest::addColumn<QString>("themeFill");
        QTest::addColumn<QColor>("foreground");
        for (bool dark : {false, true}) {
            const char *mode = dark ? "dark" : "light";
            QTest::addRow("%s destructive", mode) << dark << false << true << QColor() << "error" << QColor(Qt::white);
            // With both flags set, the error fill is expected, as for destructive alone.
            QTest::addRow("%s destructive wins over primary", mode) << dark << true << true << QColor() << "error" << QColor(Qt::white);
            QTest::addRow("%s primary", mode) << dark << true << false << QColor() << "primary" << QColor(Qt::white);
            // Only the neutral kind has fixed colours, one pair per mode.
            QTest::addRow("%s neutral", mode) << dark << false << false << QColor(dark ? 0xFF2B2523 : 0xFFF5F3F1) << ""
                                              << QColor(dark ? 0xFFF5F5F5 : 0xFF1B1B1B);
        }
    }
    void actionButtonKinds()
    {
        QFETCH(bool, dark);
        QFETCH(bool, primary);
        QFETCH(bool, destructive);
        QFETCH(QColor, fill);
        QFETCH(QString, themeFill);
        QFETCH(QColor, foreground);
        AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        // Resolved after the theme is applied, so "error" and "primary" are that mode's colours.
        if (!fill.isValid())
            fill = themeFill == QLatin1String("error") ? ThemeData::current().error : ThemeData::current().primary;
        openWindow();
        int presses = 0;
        auto *button = new AdaptiveActionButton(QStringLiteral("add"), QStringLiteral("New"), [&] { ++presses; }, window.get());
        button->setPrimary(primary);
        button->setDestructive(destructive);
        button->move(20, 20);
        button->show();
        QTRY_VERIFY(button->isVisible());
        // Both colours are checked as computed values first, then as painted pixels.
        QCOMPARE(button->fillColor(), fill);
        QCOMPARE(button->foregroundColor(), foreground);
        // Drawn: the fill at the left edge, the foreground in the icon and label.
        const QImage image = window->grab(button->geometry()).toImage();
        QVERIFY_NEAR(image.pixelColor(4, image.height() / 2), fill);
        bool drawsForeground = false;
        // Starts at x = 12, past the edge strip sampled for the fill; tolerance 10 allows for
        // anti-aliasing in the icon and label.
        for (int x = 12; x < image.width() && !drawsForeground; ++x)
            for (int y = 0; y < image.height() && !drawsForeground; ++y)
                drawsForeground = near(image.pixelColor(x, y), foreground, 10);
        QVERIFY(drawsForeground);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(presses, 1);
        button->setLoading(true);
        // Loading swaps the icon for a spinner in the foreground colour, kept in the left third
        // where the icon was.
        QVERIFY(button->spinner()->isVisible());   // in place of the icon
        QCOMPARE(button->spinner()->color(), foreground);
        QVERIFY(button->spinner()->x() < button->width() / 3);
        QTest::mouseClick(button, Qt::LeftButton);
        button->click();
        // A click while loading is ignored, whether by mouse or by click().
        QCOMPARE(presses, 1);
    }

    void textFieldProperties()
    {
        openWindow();
        auto *column = new QVBoxLayout(window.get());
        QStringList submitted;
        // A six-character code field: centred, numeric hint, large spaced font, lock prefix icon,
        // autofocus and a submit callback.
        AdaptiveTextField::Options code;
        code.placeholder = QStringLiteral("000000");
        code.keyboardType = AdaptiveTextField::KeyboardType::number;
        code.textAlign = Qt::AlignCenter;
        code.maxLength = 6;
        TextStyle big;
        big.pixelSize = 24;
        big.weight = 600;
        big.letterSpacing = 8;
        big.hasLetterSpacing = true;
        code.style = big;
        code.prefixIcon = QStringLiteral("lock");
        code.autofocus = true;
        code.onSubmitted = [&](QString text) { submitted << text; };
        auto *field = new AdaptiveTextField(code);
        // A second, disabled field is added above the code field, so autofocus is seen to win over
        // layout order.
        AdaptiveTextField::Options mail;
        mail.keyboardType = AdaptiveTextField::KeyboardType::emailAddress;
        mail.enabled = false;
        auto *other = new AdaptiveTextField(mail);
        column->addWidget(other);
        column->addWidget(field);
        column->addStretch();
        // Focus is only reported for the active window, so it is activated before waiting for
        // focus.
        QApplication::setActiveWindow(window.get());
        QTRY_COMPARE(QApplication::focusWidget(), field);   // autofocus, though it is not first

        QCOMPARE(field->placeholderText(), QStringLiteral("000000"));
        QCOMPARE(field->alignment(), Qt::AlignCenter);
        QVERIFY(field->inputMethodHints() & Qt::ImhDigitsOnly);
        QVERIFY(other->inputMethodHints() & Qt::ImhEmailCharactersOnly);
        QVERIFY(!other->isEnabled());
        // The prefix icon is drawn before the text, not offered as a button.
        QCOMPARE(field->textMargins().left(), AdaptiveTextField::kPrefixIconSize + AdaptiveTextField::kPrefixGap);
        QVERIFY(field->findChildren<QToolButton *>().isEmpty());
        // QFontInfo resolves the font actually used, so this checks the real 24 px size, not only
        // the request.
        QCOMPARE(QFontInfo(field->font()).pixelSize(), 24);
        QCOMPARE(field->font().letterSpacing(), 8.0);

        // At most six characters; a number field still takes letters (a code need not be digits).
        QTest::keyClicks(field, QStringLiteral("ab12cd34"));
        // Eight characters are typed; maxLength 6 keeps the first six, and the letters are kept
        // despite the number keyboard hint.
        QCOMPARE(field->text(), QStringLiteral("ab12cd"));
        QTest::keyClick(field, Qt::Key_Return);
        // Return passes the current text to onSubmitted exactly once.
        QCOMPARE(submitted, QStringList{QStringLiteral("ab12cd")});

        // The theme's colours: the highest surface container fill, placeholder in body-small.
        const ThemeData &t = ThemeData::current();
        QCOMPARE(field->palette().color(QPalette::PlaceholderText), t.bodySmall.color);
        // Cleared before grabbing, so the sampled pixel is not taken from typed characters.
        field->clear();
        const QImage image = field->grab().toImage();
        // Sampled 6 px in at mid-height and taken as the field's fill.
        QVERIFY_NEAR(image.pixelColor(6, image.height() / 2), t.surfaceContainerHighest);
    }

    void progressIndicatorRadius()
    {
        // The size is twice the given value: 16 gives 32 × 32, and the default gives 20 × 20.
        QCOMPARE(AdaptiveProgressIndicator().size(), QSize(20, 20));
        QCOMPARE(AdaptiveProgressIndicator(16).size(), QSize(32, 32));
    }

    // To assistive technology a spinner is a busy progress indicator named "Loading".
    void progressIndicatorIsBusy()
    {
        openWindow();
        // Parented to the window so it is shown and torn down with it.
        auto *spinner = new AdaptiveProgressIndicator(10, window.get());
        spinner->show();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(spinner);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::ProgressBar);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Loading"));
        // Reported busy as well as having the progress-bar role, since it shows no amount.
        QVERIFY(iface->state().busy);
    }

    // A clickable card is one button: the press action, Return, Enter and Space click it, like
    // the mouse; a disabled card offers no press.
    void clickableCardIsAButton()
    {
        openWindow();
        auto *column = new QVBoxLayout(window.get());
        // Created without a parent; adding it to the window's layout reparents it to the window.
        auto *card = new ClickableCard;
        card->setAccessibleName(QStringLiteral("Website Redesign"));
        card->setMinimumSize(200, 80);
        column->addWidget(card);
        // Every activation path below is counted by this one signal spy.
        QSignalSpy clicks(card, &ClickableCard::clicked);

        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(card);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Button);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Website Redesign"));
        QVERIFY(iface->state().focusable);
        QAccessibleActionInterface *actions = iface->actionInterface();
        QVERIFY(actions);
        // The press action must be offered, and invoking it emits clicked once.
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 1);

        card->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space})
            QTest::keyClick(card, key);
        // Return, Enter and Space each click once: 1 + 3 = 4.
        QCOMPARE(clicks.count(), 4);
        QTest::mouseClick(card, Qt::LeftButton);
        // The mouse adds the fifth.
        QCOMPARE(clicks.count(), 5);

        // Unnamed, it is named by the labels it shows.
        card->setAccessibleName(QString());
        auto *row = new QVBoxLayout(card);
        row->addWidget(new QLabel(QStringLiteral("Mobile App")));
        row->addWidget(new QLabel(QStringLiteral("Active")));
        // With the explicit name cleared, the name is the shown labels' texts joined by ", " in
        // layout order.
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Mobile App, Active"));

        card->setEnabled(false);
        // Disabled, the press action is no longer listed, and invoking it anyway emits nothing, so
        // the count stays at 5.
        QVERIFY(!actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(clicks.count(), 5);
    }

    void gradientBackground_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<qreal>("glow1");
        QTest::addColumn<qreal>("glow2");
        // Strengths of the two primary-colour glows over the page, stronger in dark mode.
        QTest::newRow("light") << false << 0.05 << 0.08;
        QTest::newRow("dark") << true << 0.08 << 0.12;
    }
    void gradientBackground()
    {
        QFETCH(bool, dark);
        QFETCH(qreal, glow1);
        QFETCH(qreal, glow2);
        AppTheme::apply(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        // The background itself is the window, so cleanup destroys it like any other window.
        window = std::make_unique<GradientBackground>();
        // The cast holds because `window` was just given a GradientBackground.
        auto *background = static_cast<GradientBackground *>(window.get());
        window->resize(1000, 600);   // L = 1000, radius 400
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const ThemeData &t = ThemeData::current();
        const QImage image = window->grab().toImage();
        // Each centre carries its glow at full strength; neither glow reaches the other's centre.
        QVERIFY_NEAR(image.pixelColor(150, 300), over(t.background, t.primary, glow1));
        QVERIFY_NEAR(image.pixelColor(850, 180), over(t.background, t.primary, glow2));
        // Half way out, half the strength; past the rim, the plain page.
        QVERIFY_NEAR(image.pixelColor(150 + 200, 300), over(t.background, t.primary, glow1 / 2));
        // The pixel centre at y = 599 lies 299.5 px below the first centre; the strength falls
        // linearly to zero at the rim, so in light mode it is 0.05 × (1 - 299.5 / 400) ≈ 0.0126.
        QVERIFY_NEAR(image.pixelColor(150, 599), over(t.background, t.primary, glow1 * (1 - 299.5 / 400)));
        // (999, 599) is about 445 px from the second centre and further from the first, so it is
        // beyond both rims.
        QCOMPARE(image.pixelColor(999, 599), t.background);
        // (500, 599) is about 460 px from the first centre and about 546 px from the second.
        QCOMPARE(image.pixelColor(500, 599), t.background);

        // Repainting with the same colours reuses the layer; another theme renders it again, once.
        const int renders = background->layerRenderCount();
        window->repaint();
        window->repaint();
        QCOMPARE(background->layerRenderCount(), renders);
        AppTheme::apply(dark ? AppTheme::lightTheme() : AppTheme::darkTheme());
        window->repaint();
        window->repaint();
        // Switching theme changes the colours, so exactly one new render follows, however many
        // repaints there are.
        QCOMPARE(background->layerRenderCount(), renders + 1);
    }

    void authLayoutCard()
    {
        // The expected centre (600, 400) and card width 420 follow from this 1200 × 800 size.
        openWindow({1200, 800});
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto *content = new QWidget;
        auto *contentColumn = new QVBoxLayout(content);
        auto *tall = new QWidget;
        // 500 px of content, more than the 400 px window height used at the end, so the page must
        // scroll there.
        tall->setMinimumHeight(500);
        contentColumn->addWidget(tall);
        auto *layout = new AdaptiveAuthLayout(content);
        column->addWidget(layout);
        QTRY_VERIFY(layout->card()->isVisible());
        // Lets pending layout events settle before positions are measured.
        QCoreApplication::processEvents();
        QFrame *card = layout->card();
        // The card's rectangle in window coordinates; the card sits inside a scroll area, so its
        // own geometry is relative to that.
        const QRect onScreen(card->mapTo(window.get(), QPoint(0, 0)), card->size());
        QCOMPARE(card->width(), 420);
        QVERIFY(std::abs(onScreen.center().x() - 600) <= 1);
        QVERIFY(std::abs(onScreen.center().y() - 400) <= 2);
        QCOMPARE(card->property("card").toBool(), true);   // surface fill, outline-variant border
        // The middle of the card's top edge is a border pixel.
        QVERIFY_NEAR(pixel(window.get(), onScreen.topLeft() + QPoint(card->width() / 2, 0)), ThemeData::current().outlineVariant);
        QVERIFY_NEAR(pixel(window.get(), onScreen.center()), ThemeData::current().surface);
        // The soft shadow: just below the card the page is a little darker than far away.
        const QColor below = pixel(window.get(), QPoint(onScreen.center().x(), onScreen.bottom() + 4));
        const QColor far = pixel(window.get(), QPoint(5, 5));
        QVERIFY2(below.lightness() < far.lightness(), describe(below) + " vs " + describe(far));

        // Narrow and low: the card fits the width and the page scrolls.
        window->resize(380, 400);
        // At 380 px wide the card shrinks below its 420 px width to fit.
        QTRY_VERIFY(card->width() < 380);
        // 400 px high is less than the 500 px content, so the vertical scroll bar has a range.
        QTRY_VERIFY(layout->scrollArea()->verticalScrollBar()->maximum() > 0);
    }

    void appBar()
    {
        Navigator nav;
        // Without animations, push and pop take effect at once, so the depth can be read right
        // after the click.
        nav.setAnimationsEnabled(false);
        nav.resize(800, 400);
        // A root page, so that pushing `page` makes two levels and Back has somewhere to return
        // to.
        nav.replaceAll(new QWidget);
        auto *page = new QWidget;
        auto *action = new QToolButton;
        action->setText(QStringLiteral("Edit"));
        auto *bar = buildAdaptiveAppBar(page, QStringLiteral("Issue detail"), {action});
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(bar);
        column->addStretch();
        nav.push(page);
        nav.show();
        QVERIFY(QTest::qWaitForWindowExposed(&nav));
        QCOMPARE(bar->titleLabel()->text(), QStringLiteral("Issue detail"));
        const QRect title = bar->titleLabel()->geometry();
        // The title is centred within 1 px of the bar's middle, whatever is placed on either side.
        QVERIFY(std::abs(title.center().x() - bar->width() / 2) <= 1);
        QCOMPARE(bar->titleLabel()->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
        QVERIFY(action->mapTo(bar, QPoint(0, 0)).x() > bar->width() / 2);
        // The action sits right of the bar's middle, starting no more than 8 px before the title's
        // right edge.
        QVERIFY(action->mapTo(bar, QPoint(0, 0)).x() > title.right() - 8);
        auto *back = findByAccessibleName<QToolButton>(bar, QStringLiteral("Back"));
        QVERIFY(back);
        QCOMPARE(back->toolTip(), QStringLiteral("Back"));
        QVERIFY(back->x() < title.left());
        QTest::mouseClick(back, Qt::LeftButton);
        // Back pops the pushed page, leaving only the root.
        QCOMPARE(nav.depth(), 1);
    }

    void snackBar()
    {
        openWindow({800, 600});
        // A widget deep inside the window, to show that the snack bar is placed over the whole
        // window and not over the widget it was shown from.
        auto *inner = new QWidget(window.get());
        showSnackBar(inner, QStringLiteral("Failed: first"));
        SnackBar *first = SnackBar::current(window.get());
        QVERIFY(first);
        QCOMPARE(first->text(), QStringLiteral("Failed: first"));
        QCOMPARE(first->parentWidget(), window.get());   // an overlay of the window
        QVERIFY(first->isVisible());
        // Floating: clear of the edges, centred at the bottom.
        const QRect g = first->geometry();
        // At least 16 px from each side of the 800 px window, centred within 1 px, its bottom more
        // than 8 px above the window's bottom and its top below y = 400.
        QVERIFY(g.left() >= 16 && g.right() <= 800 - 16);
        QVERIFY(std::abs(g.center().x() - 400) <= 1);
        QVERIFY(g.bottom() < 600 - 8 && g.top() > 400);
        // The window role of its palette holds the theme's snack-bar fill.
        QVERIFY_NEAR(first->palette().color(QPalette::Window), ThemeData::current().snackBar.fill);

        // A new one replaces the one showing.
        QElapsedTimer clock;
        // Timed from the second bar, so the lifetime checks below measure that bar alone.
        clock.start();
        showSnackBar(window.get(), QStringLiteral("Failed: second"));
        SnackBar *second = SnackBar::current(window.get());
        // Showing another bar creates a new object rather than changing the text of the current
        // one.
        QVERIFY(second && second != first);
        QCOMPARE(second->text(), QStringLiteral("Failed: second"));
        // The old bar's object may be removed later, so this polls until only the new one is left.
        QTRY_COMPARE(window->findChildren<SnackBar *>().size(), 1);

        // Shown for four seconds, then gone.
        QTest::qWait(3500 - int(clock.elapsed()));
        QCOMPARE(SnackBar::current(window.get()), second);
        QVERIFY(second->isVisible());
        // It must stop being current within 1500 ms more.
        QTRY_VERIFY_WITH_TIMEOUT(SnackBar::current(window.get()) == nullptr, 1500);
        // The end must not come much earlier than SnackBar::kDurationMs; 50 ms of slack allows for
        // timer granularity.
        QVERIFY(clock.elapsed() >= SnackBar::kDurationMs - 50);
        // Once gone, the bar's object is also removed from the window's children.
        QTRY_COMPARE(window->findChildren<SnackBar *>().size(), 0);
    }
};

VELMORA_TEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
