// The light and dark themes: listed values, generated roles, the generated style sheet as it renders,
// and applying a theme to open windows.

#include "TestEnv.h"

#include "config/AppTheme.h"
#include "config/TonalPalette.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include <functional>

namespace {

using Getter = std::function<QColor(const ThemeData &)>;

ThemeData themeFor(bool dark) { return dark ? AppTheme::darkTheme() : AppTheme::lightTheme(); }

// The body of the rule whose selector list names `selector` exactly; empty when there is none.
QString ruleBody(const QString &sheet, const QString &selector)
{
    qsizetype pos = 0;
    while (true) {
        const qsizetype open = sheet.indexOf(QLatin1Char('{'), pos);
        // No opening brace is left after pos, so no rule matches.
        if (open < 0)
            return {};
        const qsizetype close = sheet.indexOf(QLatin1Char('}'), open);
        const QString selectors = sheet.mid(pos, open - pos);
        for (const QString &s : selectors.split(QLatin1Char(',')))
            if (s.trimmed() == selector)
                return sheet.mid(open + 1, close - open - 1);
        // Resume after this rule's closing brace so the next selector list starts clean.
        pos = close + 1;
    }
}

// Compares red, green and blue within the tolerance and ignores alpha, which absorbs rounding from
// antialiasing and blending in grabbed pixels. For example, #9E2C2C and #9F2A2C are near at
// tolerance 2.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Linear blend in floating-point RGB: 0 gives base, 1 gives over, and the result is opaque. Mixing
// white with black at 0.38 gives 1 + (0 - 1) * 0.38 = 0.62 per channel, which is how disabled
// colours are predicted below.
QColor mix(const QColor &base, const QColor &over, qreal amount)
{
    return QColor::fromRgbF(base.redF() + (over.redF() - base.redF()) * amount,
                            base.greenF() + (over.greenF() - base.greenF()) * amount,
                            base.blueF() + (over.blueF() - base.blueF()) * amount);
}

// Includes alpha, so translucent colours compare and print correctly in failure messages.
QString describe(const QColor &c) { return c.name(QColor::HexArgb); }

// Counts the palette and style changes a custom-painted widget would repaint on.
class PaintedWidget : public QWidget
{
public:
    using QWidget::QWidget;
    // Number of PaletteChange events received; tests compare it before and after applying a theme.
    int paletteChanges = 0;

protected:
    void changeEvent(QEvent *e) override
    {
        if (e->type() == QEvent::PaletteChange)
            ++paletteChanges;
        // Passes every event on so normal widget behaviour is kept.
        QWidget::changeEvent(e);
    }
};

} // namespace

// Registers Getter so it can serve as a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(Getter)

class TestAppTheme : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Restores the light theme after each test, because applying a theme changes global
        // application state and applyRestylesInPlace expects light to be current.
        AppTheme::apply(AppTheme::lightTheme());
    }

    void listedColours_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<Getter>("get");
        QTest::addColumn<quint32>("expected");
        // Each row holds the colour expected in the light theme and in the dark one, as ARGB
        // values.
        struct Row { const char *name; Getter get; quint32 light, dark; };
        const Row rows[] = {
            {"primary", [](const ThemeData &t) { return t.primary; }, 0xFF9E2C2C, 0xFFD4443C},
            {"seed", [](const ThemeData &t) { return t.seed; }, 0xFF9E2C2C, 0xFFD4443C},
            {"onPrimary", [](const ThemeData &t) { return t.onPrimary; }, 0xFFFFFFFF, 0xFFFFFFFF},
            {"surface", [](const ThemeData &t) { return t.surface; }, 0xFFFFFFFF, 0xFF1E1A18},
            {"onSurface", [](const ThemeData &t) { return t.onSurface; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"surfaceContainerHighest", [](const ThemeData &t) { return t.surfaceContainerHighest; }, 0xFFF5F3F1, 0xFF252120},
            {"outline", [](const ThemeData &t) { return t.outline; }, 0xFFE0DBD8, 0xFF3A3432},
            {"outlineVariant", [](const ThemeData &t) { return t.outlineVariant; }, 0xFFEBE7E4, 0xFF2E2926},
            {"background", [](const ThemeData &t) { return t.background; }, 0xFFFAF9F8, 0xFF161312},
            {"divider", [](const ThemeData &t) { return t.divider; }, 0xFFEBE7E4, 0xFF2E2926},
            {"displayLarge", [](const ThemeData &t) { return t.displayLarge.color; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"headlineMedium", [](const ThemeData &t) { return t.headlineMedium.color; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"titleLarge", [](const ThemeData &t) { return t.titleLarge.color; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"titleMedium", [](const ThemeData &t) { return t.titleMedium.color; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"titleSmall", [](const ThemeData &t) { return t.titleSmall.color; }, 0xFF6D6B67, 0xFFA19A97},
            {"bodyLarge", [](const ThemeData &t) { return t.bodyLarge.color; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"bodyMedium", [](const ThemeData &t) { return t.bodyMedium.color; }, 0xFF6D6B67, 0xFFA19A97},
            {"bodySmall", [](const ThemeData &t) { return t.bodySmall.color; }, 0xFF9A9590, 0xFF787270},
            {"labelMedium", [](const ThemeData &t) { return t.labelMedium.color; }, 0xFF6D6B67, 0xFFA19A97},
            {"card fill", [](const ThemeData &t) { return t.card.fill; }, 0xFFFFFFFF, 0xFF1E1A18},
            {"card border", [](const ThemeData &t) { return t.card.border; }, 0xFFEBE7E4, 0xFF2E2926},
            {"raised fill", [](const ThemeData &t) { return t.raisedButton.fill; }, 0xFF9E2C2C, 0xFFD4443C},
            {"raised text", [](const ThemeData &t) { return t.raisedButton.text; }, 0xFFFFFFFF, 0xFFFFFFFF},
            {"filled fill", [](const ThemeData &t) { return t.filledButton.fill; }, 0xFF9E2C2C, 0xFFD4443C},
            {"outlined text", [](const ThemeData &t) { return t.outlinedButton.text; }, 0xFF1B1B1B, 0xFFF5F5F5},
            {"outlined border", [](const ThemeData &t) { return t.outlinedButton.border; }, 0xFFE0DBD8, 0xFF3A3432},
            {"text button", [](const ThemeData &t) { return t.textButton.text; }, 0xFF9E2C2C, 0xFFD4443C},
            {"input fill", [](const ThemeData &t) { return t.input.fill; }, 0xFFF5F3F1, 0xFF252120},
            {"input border", [](const ThemeData &t) { return t.input.border; }, 0xFFE0DBD8, 0xFF3A3432},
            {"input focused", [](const ThemeData &t) { return t.input.focusedBorder; }, 0xFF9E2C2C, 0xFFD4443C},
            {"input label", [](const ThemeData &t) { return t.input.label; }, 0xFF6D6B67, 0xFFA19A97},
            {"input hint", [](const ThemeData &t) { return t.input.hint; }, 0xFF9A9590, 0xFF787270},
            {"tooltip box", [](const ThemeData &t) { return t.tooltip.box; }, 0xFF2D2826, 0xFFE8E4E1},
            {"tooltip text", [](const ThemeData &t) { return t.tooltip.text; }, 0xFFFFFFFF, 0xFF1B1B1B},
            {"sidebar", [](const ThemeData &t) { return t.sidebarFill; }, 0xFFF6F3F1, 0xFF1A1716},
            {"sidebar selected", [](const ThemeData &t) { return t.sidebarSelectedFill; }, 0x0F000000, 0x14FFFFFF},
            {"neutral fill", [](const ThemeData &t) { return t.neutralButtonFill; }, 0xFFF5F3F1, 0xFF2B2523},
            {"neutral text", [](const ThemeData &t) { return t.neutralButtonText; }, 0xFF1B1B1B, 0xFFF5F5F5},
        };
        // Each table row becomes two data rows, for example "light primary" and "dark primary".
        for (const Row &r : rows) {
            QTest::addRow("light %s", r.name) << false << r.get << r.light;
            QTest::addRow("dark %s", r.name) << true << r.get << r.dark;
        }
    }

    void listedColours()
    {
        QFETCH(bool, dark);
        QFETCH(Getter, get);
        QFETCH(quint32, expected);
        const ThemeData t = themeFor(dark);
        // Guards against themeFor returning the wrong theme, which would make the colour check
        // meaningless.
        QCOMPARE(t.dark, dark);
        // Comparing hex ARGB strings includes alpha, which matters for the translucent sidebar
        // selection rows.
        QCOMPARE(describe(get(t)), describe(QColor::fromRgba(expected)));
    }

    void textStylesAndMeasures()
    {
        for (bool dark : {false, true}) {
            const ThemeData t = themeFor(dark);
            // A weight of -1 marks the body styles; below, bodyMedium keeps the base font's
            // weight.
            struct Row { const TextStyle &s; int weight; bool hasSpacing; qreal spacing; };
            const Row rows[] = {{t.displayLarge, 700, true, -0.5}, {t.headlineMedium, 600, true, -0.3},
                                {t.titleLarge, 600, true, -0.2},   {t.titleMedium, 500, false, 0},
                                {t.titleSmall, 500, false, 0},     {t.bodyLarge, -1, false, 0},
                                {t.bodyMedium, -1, false, 0},      {t.bodySmall, -1, false, 0},
                                {t.labelMedium, 500, true, 0.5}};
            for (const Row &r : rows) {
                QCOMPARE(r.s.weight, r.weight);
                QCOMPARE(r.s.hasLetterSpacing, r.hasSpacing);
                // Exact comparison works because these are the stored style values, before any
                // conversion into a font.
                QCOMPARE(r.s.letterSpacing, r.spacing);
            }
            QCOMPARE(t.dividerThickness, 1);
            QCOMPARE(t.dividerSpace, 1);
            QCOMPARE(t.card.radius, 12);
            QCOMPARE(t.card.borderWidth, 1);
            QCOMPARE(t.card.elevation, 0);
            for (const ThemeData::Button *b : {&t.raisedButton, &t.filledButton, &t.outlinedButton})
                QCOMPARE(b->radius, 8);
            QCOMPARE(t.raisedButton.elevation, 0);
            for (const ThemeData::Button *b : {&t.raisedButton, &t.filledButton, &t.outlinedButton, &t.textButton})
                QCOMPARE(b->textSize, 13);
            QCOMPARE(t.raisedButton.weight, 600);
            QCOMPARE(t.filledButton.weight, 600);
            QCOMPARE(t.outlinedButton.weight, 500);
            QCOMPARE(t.outlinedButton.borderWidth, 1);
            QCOMPARE(t.textButton.weight, 500);
            QCOMPARE(t.input.radius, 8);
            QCOMPARE(t.input.borderWidth, 1.0);
            QCOMPARE(t.input.focusedBorderWidth, 1.5);
            QCOMPARE(t.input.labelSize, 13);
            QCOMPARE(t.input.hintSize, 13);
            QCOMPARE(t.menu.radius, 10);
            QCOMPARE(t.menu.elevation, 6);
            QCOMPARE(t.dialog.radius, 16);
            QCOMPARE(t.tooltip.radius, 6);
            QCOMPARE(t.tooltip.textSize, 12);
            QCOMPARE(t.tooltip.waitMs, 400);
            QCOMPARE(t.snackBar.radius, 8);
            QVERIFY(t.snackBar.floating);
            QVERIFY(!t.compact);
            QVERIFY(t.pageAnimations);
        }

        // A style only changes what it sets; the family is always the base's.
        QFont base(QStringLiteral("DejaVu Sans"));
        base.setPixelSize(13);
        base.setWeight(QFont::Normal);
        const ThemeData t = AppTheme::lightTheme();
        const QFont headline = t.headlineMedium.font(base);
        QCOMPARE(headline.family(), base.family());
        QCOMPARE(headline.weight(), QFont::Weight(600));
        QCOMPARE(headline.letterSpacingType(), QFont::AbsoluteSpacing);
        // QFont keeps letter spacing in 1/64-pixel steps, so -0.3 comes back only to within about
        // 0.016.
        QVERIFY(std::abs(headline.letterSpacing() + 0.3) < 0.02); // stored in 1/64 px
        QVERIFY(headline.pixelSize() > base.pixelSize());
        const QFont body = t.bodyMedium.font(base);
        QCOMPARE(body.weight(), QFont::Normal);
        // A style without spacing leaves the base font's spacing as it was.
        QCOMPARE(body.letterSpacing(), base.letterSpacing());
    }

    // The unlisted roles come from the accent: each pair stays legible, the two themes differ, and
    // the palettes keep the accent's hue.
    void generatedRoles()
    {
        const ThemeData light = AppTheme::lightTheme(), dark = AppTheme::darkTheme();
        // Pointers to members let one table name each background role and its foreground role for
        // both themes.
        struct Pair { const char *name; QColor ThemeData::*bg; QColor ThemeData::*fg; };
        const Pair pairs[] = {
            {"primary", &ThemeData::primary, &ThemeData::onPrimary},
            {"primaryContainer", &ThemeData::primaryContainer, &ThemeData::onPrimaryContainer},
            {"secondary", &ThemeData::secondary, &ThemeData::onSecondary},
            {"secondaryContainer", &ThemeData::secondaryContainer, &ThemeData::onSecondaryContainer},
            {"tertiary", &ThemeData::tertiary, &ThemeData::onTertiary},
            {"tertiaryContainer", &ThemeData::tertiaryContainer, &ThemeData::onTertiaryContainer},
            {"error", &ThemeData::error, &ThemeData::onError},
            {"errorContainer", &ThemeData::errorContainer, &ThemeData::onErrorContainer},
            {"surface", &ThemeData::surface, &ThemeData::onSurface},
            {"surfaceVariant", &ThemeData::surfaceVariant, &ThemeData::onSurfaceVariant},
            {"inverseSurface", &ThemeData::inverseSurface, &ThemeData::onInverseSurface},
        };
        for (const ThemeData *t : {&light, &dark}) {
            for (const Pair &p : pairs) {
                // A ratio above 3 is the bar for legibility used here; the message gives both
                // colours on failure.
                const qreal ratio = TonalPalette::contrastRatio(t->*p.bg, t->*p.fg);
                QVERIFY2(ratio > 3, qPrintable(QStringLiteral("%1 %2: contrast %3 (%4 on %5)")
                                                   .arg(t->dark ? "dark" : "light", p.name).arg(ratio)
                                                   .arg(describe(t->*p.fg), describe(t->*p.bg))));
                // Backgrounds must be fully opaque, or the contrast computed above would not match
                // what is drawn.
                QVERIFY((t->*p.bg).isValid() && (t->*p.bg).alpha() == 255);
            }
            // Containers are the quiet version of their role: closer to the surface in tone.
            const qreal surfaceTone = TonalPalette::toneOf(t->surface);
            // Measured as tone distance from the surface: a container must sit closer to it than
            // its role does.
            QVERIFY(std::abs(TonalPalette::toneOf(t->secondaryContainer) - surfaceTone)
                    < std::abs(TonalPalette::toneOf(t->secondary) - surfaceTone));
            // Light surfaces climb towards the page in the light theme and the reverse in the dark.
            const qreal low = TonalPalette::toneOf(t->surfaceContainerLow);
            const qreal high = TonalPalette::toneOf(t->surfaceContainerHigh);
            // In the dark theme, High has a higher tone than Low, and in the light theme a lower
            // one.
            QVERIFY(t->dark ? high > low : high < low);
        }
        for (const Pair &p : pairs) {
            // Surface is left out of this check; every other background role must differ between
            // the two themes.
            if (QByteArray(p.name) == "surface")
                continue;
            QVERIFY2(light.*p.bg != dark.*p.bg, p.name);
        }
        for (QColor ThemeData::*role : {&ThemeData::secondary, &ThemeData::primaryContainer, &ThemeData::shadow}) {
            QVERIFY((light.*role).isValid());
        }

        // The secondary palette shares the accent's hue; the tertiary one is turned away from it.
        const qreal seedHue = TonalPalette::fromColor(light.seed).hue();
        // Hue distance across the 0/360 wrap: for 350 and 10, d is 340 and the result min(340, 20)
        // = 20.
        auto hueDistance = [](qreal a, qreal b) { const qreal d = std::fmod(std::abs(a - b), 360.0); return std::min(d, 360 - d); };
        QVERIFY(hueDistance(TonalPalette::fromColor(light.secondaryContainer).hue(), seedHue) < 15);
        QVERIFY(hueDistance(TonalPalette::fromColor(light.tertiaryContainer).hue(), seedHue) > 30);
    }

    void tonalPaletteKeepsToneAndHue()
    {
        // A colour is found again at its own tone of its own palette.
        for (quint32 argb : {0xFF9E2C2C, 0xFFD4443C, 0xFF2196F3, 0xFF4CAF50, 0xFF808080}) {
            const QColor c = QColor::fromRgba(argb);
            const TonalPalette p = TonalPalette::fromColor(c);
            // Rebuilding a colour from its own palette at its own tone must come back within one
            // unit per channel. The inputs include a grey, which has no hue to keep.
            QVERIFY2(near(p.tone(TonalPalette::toneOf(c)), c, 1), qPrintable(describe(c)));
        }
        // Tones that the palette's chroma cannot reach in sRGB keep their lightness.
        const TonalPalette vivid(30, 120);
        // Even at the extreme tones, the tone of the colour produced must be within 1 of the tone
        // asked for.
        for (int tone : {0, 10, 40, 90, 99, 100}) {
            const QColor c = vivid.tone(tone);
            QVERIFY2(std::abs(TonalPalette::toneOf(c) - tone) < 1.0, qPrintable(QString::number(tone)));
        }
        QCOMPARE(vivid.tone(100).name(), QStringLiteral("#ffffff"));
        QCOMPARE(vivid.tone(0).name(), QStringLiteral("#000000"));
        // Black on white is the maximum contrast ratio, 21:1; qRound absorbs floating-point error.
        QCOMPARE(qRound(TonalPalette::contrastRatio(Qt::black, Qt::white)), 21);
    }

    void paletteRoles()
    {
        for (bool dark : {false, true}) {
            const ThemeData t = themeFor(dark);
            const QPalette p = t.palette();
            QCOMPARE(p.color(QPalette::Active, QPalette::Window), t.background);
            QCOMPARE(p.color(QPalette::Active, QPalette::WindowText), t.onSurface);
            QCOMPARE(p.color(QPalette::Active, QPalette::Base), t.surface);
            QCOMPARE(p.color(QPalette::Active, QPalette::Text), t.onSurface);
            QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), t.primary);
            QCOMPARE(p.color(QPalette::Active, QPalette::HighlightedText), t.onPrimary);
            QCOMPARE(p.color(QPalette::Active, QPalette::PlaceholderText), t.input.hint);
            QCOMPARE(p.color(QPalette::Active, QPalette::ToolTipBase), t.tooltip.box);
            QCOMPARE(p.color(QPalette::Active, QPalette::ToolTipText), t.tooltip.text);
            // Inactive windows keep the same window colour, so the page does not change shade when
            // focus moves away.
            QCOMPARE(p.color(QPalette::Inactive, QPalette::Window), t.background);
            // Disabled text is faded towards the page but still there.
            const QColor disabled = p.color(QPalette::Disabled, QPalette::Text);
            // Disabled text sits 38% of the way from the page colour to the normal text colour.
            QVERIFY(near(disabled, mix(t.background, t.onSurface, 0.38)));
            const qreal disabledContrast = TonalPalette::contrastRatio(disabled, t.background);
            // Disabled text must stay visible against the page, but must contrast less than
            // enabled text does.
            QVERIFY(disabledContrast > 1.3);
            QVERIFY(disabledContrast < TonalPalette::contrastRatio(t.onSurface, t.background));
        }
    }

    // The focused field's border is 1.5 wide in the accent, the unfocused one 1 wide in the outline
    // colour: as written in each generated sheet, and as drawn.
    void inputBorders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("compact");
        QTest::newRow("light") << false << false;
        QTest::newRow("dark") << true << false;
        QTest::newRow("light compact") << false << true;
        QTest::newRow("dark compact") << true << true;
    }

    void inputBorders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, compact);
        ThemeData t = themeFor(dark);
        // Compact density must not change the border rules, so each theme is checked in both
        // densities.
        if (compact)
            t = t.withCompactDensity();
        const QString sheet = t.styleSheet();

        const QString accent = t.input.focusedBorder.name();
        // The same accent at alpha 128, written as rgba() just as the generated sheet writes it.
        const QColor halfAccent = QColor(t.input.focusedBorder.red(), t.input.focusedBorder.green(),
                                         t.input.focusedBorder.blue(), 128);
        const QString half = QStringLiteral("rgba(%1, %2, %3, 128)")
                                 .arg(halfAccent.red()).arg(halfAccent.green()).arg(halfAccent.blue());
        // Every text-entry widget type gets the same border, radius and fill rules.
        for (const char *widget : {"QLineEdit", "QTextEdit", "QPlainTextEdit", "QComboBox", "QAbstractSpinBox"}) {
            const QString normal = ruleBody(sheet, QLatin1String(widget));
            QVERIFY2(normal.contains(QStringLiteral("border: 1px solid %1;").arg(t.input.border.name())), widget);
            QVERIFY2(normal.contains(QStringLiteral("border-radius: 8px;")), widget);
            QVERIFY2(normal.contains(QStringLiteral("background-color: %1;").arg(t.input.fill.name())), widget);
            const QString focused = ruleBody(sheet, QLatin1String(widget) + QStringLiteral(":focus"));
            // The focused border is 2px wide and coloured with a gradient from full accent to half
            // accent, which draws as one full pixel and one half pixel, 1.5 in effect.
            QVERIFY2(focused.contains(QStringLiteral("border-width: 2px;")), widget);
            for (const char *side : {"top", "bottom", "left", "right"}) {
                const QString decl = QStringLiteral("border-%1-color:").arg(QLatin1String(side));
                const qsizetype at = focused.indexOf(decl);
                QVERIFY2(at >= 0, side);
                // Reads the declaration up to its semicolon, so the colour stops are searched only
                // in that side's value.
                const QString value = focused.mid(at, focused.indexOf(QLatin1Char(';'), at) - at);
                QVERIFY2(value.contains(QStringLiteral("stop:0 %1").arg(accent)), qPrintable(value));
                QVERIFY2(value.contains(QStringLiteral("stop:1 %1").arg(half)), qPrintable(value));
            }
        }

        // Drawn: an unfocused field has one outline pixel; a focused one a full accent pixel and one
        // at half strength, and its text stays where it was.
        AppTheme::apply(t);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *plain = new QLineEdit(QStringLiteral("plain"));
        auto *focus = new QLineEdit(QStringLiteral("focus"));
        layout->addWidget(plain);
        layout->addWidget(focus);
        window.resize(240, 120);
        window.show();
        // Focus is only granted inside an active window, so the test waits for activation before
        // setting focus.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        // Same height and same cursor position show that the wider focused border does not shift
        // the field's size or its text.
        QCOMPARE(plain->height(), focus->height());
        plain->setCursorPosition(0);
        focus->setCursorPosition(0);
        QCOMPARE(plain->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(),
                 focus->inputMethodQuery(Qt::ImCursorRectangle).toRect().left());

        const QImage a = plain->grab().toImage();
        const QImage b = focus->grab().toImage();
        // Sampling at mid-height avoids the rounded corners.
        const int y = a.height() / 2;
        QVERIFY2(near(a.pixelColor(0, y), t.input.border), qPrintable(describe(a.pixelColor(0, y))));
        QVERIFY2(near(a.pixelColor(1, y), t.input.fill), qPrintable(describe(a.pixelColor(1, y))));
        QVERIFY2(near(b.pixelColor(0, y), t.input.focusedBorder), qPrintable(describe(b.pixelColor(0, y))));
        // The second column of the focused field blends the half-alpha accent over the fill, so it
        // is predicted as a 50% mix; the tolerance is 3 for rounding.
        QVERIFY2(near(b.pixelColor(1, y), mix(t.input.fill, t.input.focusedBorder, 0.5), 3),
                 qPrintable(describe(b.pixelColor(1, y))));
        QVERIFY2(near(b.pixelColor(2, y), t.input.fill), qPrintable(describe(b.pixelColor(2, y))));
        const int x = b.width() / 2;
        // The top and bottom rows are full accent as well, so the border applies on every side.
        QVERIFY(near(b.pixelColor(x, 0), t.input.focusedBorder));
        QVERIFY(near(b.pixelColor(x, b.height() - 1), t.input.focusedBorder));
    }

    // Every button kind, as drawn on the page, in both themes.
    void buttonKinds()
    {
        for (bool dark : {false, true}) {
            const ThemeData t = themeFor(dark);
            AppTheme::apply(t);
            QWidget window;
            auto *row = new QHBoxLayout(&window);
            // A null variant produces the default raised button; the variant property selects the
            // sheet's variant rules.
            auto make = [&](const char *variant, bool enabled = true) {
                auto *b = new QPushButton(QStringLiteral("Button"));
                if (variant)
                    b->setProperty("variant", variant);
                b->setEnabled(enabled);
                row->addWidget(b);
                return b;
            };
            QPushButton *raised = make(nullptr), *filled = make("filled"), *outlined = make("outlined"),
                        *text = make("text"), *disabled = make(nullptr, false);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            // Sampled from the window, so that a transparent button shows the page behind it.
            const QImage shot = window.grab().toImage();
            // Samples at x pixels from the button's left edge, on its vertical centre line.
            auto sample = [&shot](QPushButton *b, int x) {
                return shot.pixelColor(b->geometry().left() + x, b->geometry().center().y());
            };
            const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            QVERIFY2(near(sample(raised, 3), t.raisedButton.fill), qPrintable(theme));
            QVERIFY2(near(sample(filled, 3), t.filledButton.fill), qPrintable(theme));
            // Column 0 of an outlined button is its border and column 3 its see-through inside;
            // text buttons are see-through as well.
            QVERIFY2(near(sample(outlined, 0), t.outlinedButton.border), qPrintable(theme));
            QVERIFY2(near(sample(outlined, 3), t.background), qPrintable(theme));
            QVERIFY2(near(sample(text, 3), t.background), qPrintable(theme));
            // A disabled button's fill is 12% of the way from the page colour to the text colour.
            QVERIFY2(near(sample(disabled, 3), mix(t.background, t.onSurface, 0.12)), qPrintable(theme));
            QCOMPARE(raised->font().pixelSize(), 13);
            QCOMPARE(raised->font().weight(), QFont::DemiBold);
            QCOMPARE(outlined->font().weight(), QFont::Medium);
            QCOMPARE(text->font().weight(), QFont::Medium);
            // Raised and outlined buttons must have the same height, so a row of mixed kinds lines
            // up.
            QCOMPARE(raised->height(), outlined->height());

            const QString sheet = t.styleSheet();
            QVERIFY(ruleBody(sheet, QStringLiteral("QPushButton")).contains(QStringLiteral("border-radius: 8px;")));
            QVERIFY(ruleBody(sheet, QStringLiteral("QPushButton[variant=\"text\"]"))
                        .contains(QStringLiteral("color: %1;").arg(t.textButton.text.name())));
            QVERIFY(ruleBody(sheet, QStringLiteral("QFrame[card=\"true\"]")).contains(QStringLiteral("border-radius: 12px;")));
            QVERIFY(ruleBody(sheet, QStringLiteral("QMenu")).contains(QStringLiteral("border-radius: 10px;")));
            QVERIFY(ruleBody(sheet, QStringLiteral("QFrame#SnackBar"))
                        .contains(QStringLiteral("background-color: %1;").arg(t.inverseSurface.name())));
        }
    }

    // Tooltips invert against the theme, in 12px text after 400 ms.
    void tooltipsInvert()
    {
        for (bool dark : {false, true}) {
            const ThemeData t = themeFor(dark);
            // Dark box on the light page, light box on the dark page, each with readable text.
            QCOMPARE(TonalPalette::toneOf(t.tooltip.box) < 50, !dark);
            QCOMPARE(TonalPalette::toneOf(t.background) < 50, dark);
            QVERIFY(TonalPalette::contrastRatio(t.tooltip.box, t.tooltip.text) > 7);

            const QString rule = ruleBody(t.styleSheet(), QStringLiteral("QToolTip"));
            QVERIFY(rule.contains(QStringLiteral("background-color: %1;").arg(t.tooltip.box.name())));
            QVERIFY(rule.contains(QStringLiteral("color: %1;").arg(t.tooltip.text.name())));
            QVERIFY(rule.contains(QStringLiteral("border-radius: 6px;")));
            QVERIFY(rule.contains(QStringLiteral("font-size: 12px;")));

            AppTheme::apply(t);
            // Applying the theme sets the tooltip delay to 400 ms through the style hint, together
            // with the tooltip palette and font.
            QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 400);
            QCOMPARE(QToolTip::palette().color(QPalette::ToolTipBase), t.tooltip.box);
            QCOMPARE(QToolTip::font().pixelSize(), 12);

            QWidget anchor;
            anchor.resize(100, 40);
            anchor.show();
            QVERIFY(QTest::qWaitForWindowExposed(&anchor));
            QToolTip::showText(anchor.mapToGlobal(QPoint(10, 10)), QStringLiteral("Switch workspace"), &anchor);
            QWidget *tip = nullptr;
            // QTipLabel is the class of Qt's tooltip window; QTRY waits for it to appear, since
            // showing it is not immediate.
            QTRY_VERIFY((tip = topLevelByClass("QTipLabel")) && tip->isVisible());
            const QImage img = tip->grab().toImage();
            QVERIFY2(near(img.pixelColor(3, img.height() / 2), t.tooltip.box),
                     qPrintable(describe(img.pixelColor(3, img.height() / 2))));
            // The tip window's corners are cut to its radius.
            QVERIFY(!tip->mask().isEmpty());
            // The top-left corner pixel is cut away by the mask, while a point one radius along
            // the top edge is kept.
            QVERIFY(!tip->mask().contains(QPoint(0, 0)));
            QVERIFY(tip->mask().contains(QPoint(t.tooltip.radius, 0)));
            QVERIFY(tip->mask().contains(tip->rect().center()));
            QToolTip::hideText();
        }
    }

    void menusRoundTheirCorners()
    {
        const ThemeData t = AppTheme::darkTheme();
        AppTheme::apply(t);
        QMenu menu;
        menu.addAction(QStringLiteral("Rename"));
        menu.addAction(QStringLiteral("Delete"));
        menu.popup(QPoint(20, 20));
        QTRY_VERIFY(menu.isVisible());
        // Point (1, 1) lies inside the rounded-off corner and so falls outside the mask, while
        // (radius, 0) lies on the straight top edge.
        QVERIFY(!menu.mask().contains(QPoint(1, 1)));
        QVERIFY(menu.mask().contains(QPoint(t.menu.radius, 0)));
        const QImage img = menu.grab().toImage();
        // Row 3 is inside the fill and row 0 the border line.
        QVERIFY(near(img.pixelColor(img.width() / 2, 3), t.menu.fill));
        QVERIFY(near(img.pixelColor(img.width() / 2, 0), t.menu.border));
        menu.close();
    }

    // Applying a theme restyles open windows in place and makes it current.
    void applyRestylesInPlace()
    {
        // cleanup left the light theme current, so the test starts from a known state.
        QCOMPARE(ThemeData::current().dark, false);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *painted = new PaintedWidget;
        painted->setMinimumSize(40, 20);
        auto *button = new QPushButton(QStringLiteral("Save"));
        layout->addWidget(painted);
        layout->addWidget(button);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Keeps the window's address to prove that apply restyles the window rather than replacing
        // it.
        QWidget *const before = &window;

        const ThemeData light = AppTheme::lightTheme(), dark = AppTheme::darkTheme();
        QCOMPARE(window.palette().color(QPalette::Window), light.background);
        QVERIFY(near(button->grab().toImage().pixelColor(3, button->height() / 2), light.primary));
        // The count before applying, so the check below ignores palette events from showing the
        // window.
        const int changes = painted->paletteChanges;

        AppTheme::apply(dark);
        QCOMPARE(&window, before);
        QCOMPARE(window.palette().color(QPalette::Window), dark.background);
        QCOMPARE(painted->palette().color(QPalette::WindowText), dark.onSurface);
        // Custom-painted widgets must receive a palette-change event so they can repaint in the
        // new colours.
        QVERIFY(painted->paletteChanges > changes);
        QVERIFY(ThemeData::current().dark);
        QCOMPARE(ThemeData::current().primary, dark.primary);
        // The push button redraws with the dark accent without being recreated.
        QVERIFY(near(button->grab().toImage().pixelColor(3, button->height() / 2), dark.primary));
        QVERIFY(near(window.grab().toImage().pixelColor(1, 1), dark.background));

        AppTheme::apply(light);
        QCOMPARE(window.palette().color(QPalette::Window), light.background);
        QVERIFY(!ThemeData::current().dark);
    }

    // With a transition, a snapshot of the old look covers the window and fades away.
    void themeChangeCrossFades()
    {
        QWidget window;
        window.resize(200, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        AppTheme::apply(AppTheme::darkTheme());
        // An apply without a duration switches at once and leaves no fade overlay behind.
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("ThemeFade")));

        AppTheme::apply(AppTheme::lightTheme(), AppTheme::kThemeChangeMs);
        QWidget *fade = window.findChild<QWidget *>(QStringLiteral("ThemeFade"));
        QVERIFY(fade);
        // The overlay covers the whole window and lets mouse events through, so the window stays
        // usable during the fade.
        QCOMPARE(fade->geometry(), window.rect());
        QVERIFY(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
        // The new palette is already in place under the overlay; only the snapshot fades.
        QCOMPARE(window.palette().color(QPalette::Window), AppTheme::lightTheme().background);
        // The overlay removes itself once the fade ends; two seconds leaves room beyond the
        // transition time.
        QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget *>(QStringLiteral("ThemeFade")), 2000);
    }

    // Compact density makes controls smaller; the copies change only their flag.
    void compactDensity()
    {
        const ThemeData normal = AppTheme::lightTheme();
        const ThemeData compact = normal.withCompactDensity();
        // Each copy changes only its own flag, as the checks below show.
        const ThemeData still = normal.withoutPageAnimations();
        QVERIFY(compact.compact && compact.pageAnimations);
        QVERIFY(!still.pageAnimations && !still.compact);
        QVERIFY(!normal.compact && normal.pageAnimations);
        QCOMPARE(compact.primary, normal.primary);
        QCOMPARE(compact.input.focusedBorderWidth, normal.input.focusedBorderWidth);
        // Page animations do not change the style sheet, while compact density does.
        QCOMPARE(still.styleSheet(), normal.styleSheet());
        QVERIFY(compact.styleSheet() != normal.styleSheet());

        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *button = new QPushButton(QStringLiteral("Create"));
        auto *outlined = new QPushButton(QStringLiteral("Cancel"));
        outlined->setProperty("variant", "outlined");
        auto *edit = new QLineEdit;
        layout->addWidget(button);
        layout->addWidget(outlined);
        layout->addWidget(edit);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        AppTheme::apply(normal);
        // Size hints are taken after each apply, since the sheet in force sets control sizes.
        const QSize buttonNormal = button->sizeHint(), outlinedNormal = outlined->sizeHint(), editNormal = edit->sizeHint();
        AppTheme::apply(compact);
        QVERIFY(button->sizeHint().height() < buttonNormal.height());
        QVERIFY(outlined->sizeHint().height() < outlinedNormal.height());
        QVERIFY(edit->sizeHint().height() < editNormal.height());
        // Compact fields still stay at least 24 pixels high.
        QVERIFY(edit->sizeHint().height() >= 24);
        AppTheme::apply(normal);
        // Applying the normal theme again gives back exactly the original size, so the density
        // switch can be reversed.
        QCOMPARE(button->sizeHint(), buttonNormal);
    }
};

VELMORA_TEST_MAIN(TestAppTheme)
#include "tst_apptheme.moc"
