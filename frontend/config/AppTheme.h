#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QWidget;

// A text style of the theme. Size, weight and letter spacing are only applied where set, so a style
// can be laid over any base font; the family always stays the system font.
struct TextStyle
{
    int weight = -1;            // 100..900; -1: keep the base font's weight
    qreal letterSpacing = 0;    // absolute, in pixels
    bool hasLetterSpacing = false;
    QColor color;
    qreal pixelSize = 0;        // the toolkit's default size for this style; 0: keep the base size

    QFont font(const QFont &base) const;
};

// Everything a screen needs to draw in the current look: the colour scheme (listed roles and the
// roles generated from the accent), text styles, component measures and the density.
//
// The generated style sheet styles Qt's own widgets directly (QPushButton, the input widgets, QMenu,
// QToolTip, QScrollBar, QDialog) and offers these opt-in selectors for screens:
//
//   QPushButton                       raised button: primary fill, white text (the default)
//   QPushButton[variant="filled"]     filled button (primary / onPrimary)
//   QPushButton[variant="outlined"]   1px outline border, onSurface text
//   QPushButton[variant="text"]       no border or fill, primary text
//   QPushButton[variant="neutral"]    the quiet action button of the shared controls
//   QPushButton[variant="destructive"] error fill, white text
//   QToolButton[variant="icon"]       flat icon button with a hover layer
//   QFrame[card="true"]               card: surface fill, 1px outline-variant border, radius 12
//   QFrame[dialog="true"]             an in-window dialog panel: surface fill, radius 16
//   QFrame#SnackBar                   snack bar: inverse surface, radius 8; its QLabel and
//                                     QPushButton children are coloured for it
//   QFrame[divider="horizontal"|"vertical"]  a 1px divider line
//   QLabel[textStyle="<name>"]        a text style by name (displayLarge, headlineMedium, titleLarge,
//                                     titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall,
//                                     labelMedium): colour, weight and size. Letter spacing cannot be
//                                     said in a style sheet; set it with TextStyle::font().
//   QLabel[fieldLabel="true"]         the label above an input field (13px, label colour)
//
// A property set after the widget is shown needs style()->unpolish(w); style()->polish(w) to apply.
struct ThemeData
{
    bool dark = false;

    // Colour-scheme roles given explicitly.
    QColor primary, onPrimary, surface, onSurface, surfaceContainerHighest, outline, outlineVariant;

    // Roles generated from the seed (tonal palettes, Material 3 tones).
    QColor primaryContainer, onPrimaryContainer, inversePrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh;
    QColor inverseSurface, onInverseSurface;
    QColor shadow, scrim;

    QColor seed;
    QColor background; // page background
    QColor divider;
    int dividerThickness = 1;
    int dividerSpace = 1;

    TextStyle displayLarge, headlineMedium, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium,
        bodySmall, labelMedium;

    struct Card { int radius = 12; int borderWidth = 1; int elevation = 0; QColor fill, border; } card;
    struct Button
    {
        int radius = 8;
        int borderWidth = 0;
        int textSize = 13;
        int weight = 600;
        int elevation = 0;
        QColor fill, text, border; // fill invalid: transparent
    } raisedButton, filledButton, outlinedButton, textButton;
    struct Input
    {
        int radius = 8;
        qreal borderWidth = 1;
        qreal focusedBorderWidth = 1.5;
        int labelSize = 13;
        int hintSize = 13;
        QColor fill, border, focusedBorder, label, hint;
    } input;
    struct Menu { int radius = 10; int elevation = 6; QColor fill, text, border; } menu;
    struct Dialog { int radius = 16; QColor fill, text; } dialog;
    struct Tooltip { int radius = 6; int textSize = 12; int waitMs = 400; QColor box, text; } tooltip;
    struct SnackBar { int radius = 8; bool floating = true; QColor fill, text, action; } snackBar;

    // Colours the sidebar and shared controls use as they are, per brightness.
    QColor sidebarFill;          // the sidebar's own fill
    QColor sidebarSelectedFill;  // a selected navigation item (white 8 % / black 6 %)
    QColor neutralButtonFill, neutralButtonText; // the action button that is neither primary nor destructive

    bool compact = false;        // compact visual density (smaller paddings and heights)
    bool pageAnimations = true;  // false: pages appear without a transition

    ThemeData withCompactDensity() const;
    ThemeData withoutPageAnimations() const;

    QPalette palette() const;
    QString styleSheet() const;

    // The theme last applied with AppTheme::apply; the light theme before the first apply.
    static const ThemeData &current();
};

class AppTheme
{
public:
    // How long a theme change cross-fades when animations are on.
    static constexpr int kThemeChangeMs = 200;

    static ThemeData lightTheme();
    static ThemeData darkTheme();

    // Applies palette, style sheet, tooltip font and tooltip delay to the application and makes the
    // theme current(). Open windows restyle in place; no widget is recreated. With transitionMs > 0
    // each visible window cross-fades from a snapshot of its old look over that time.
    // Custom-painted widgets read ThemeData::current() and repaint on QEvent::PaletteChange and
    // QEvent::StyleChange.
    static void apply(const ThemeData &theme, int transitionMs = 0);
};
