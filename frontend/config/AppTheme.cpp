/*
 * Builds the application's light and dark themes from a fixed accent colour, turns a ThemeData
 * into a QPalette and a Qt style sheet, and installs both on the running application. buildTheme
 * copies the roles of a TonalScheme generated from the accent, then overwrites a set of roles with
 * fixed colours and fills the per-widget settings. palette() and styleSheet() derive every colour
 * from those fields, and styleSheet() picks its paddings from Metrics according to the compact
 * flag. AppTheme::apply stores the theme in a process-wide static that ThemeData::current()
 * returns, and VelmoraStyle reads that static for tooltip delay and corner radii. apply then
 * cross-fades each visible window, installs VelmoraStyle once, and sets the palette, the tooltip
 * palette and font, and the sheet, in that order.
 */
#include "config/AppTheme.h"

#include "config/TonalPalette.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// QColor::fromRgba reads 0xAARRGGBB with alpha in the top byte; every constant below starts with
// FF and so is opaque.
QColor argb(quint32 v) { return QColor::fromRgba(v); }

// Replaces the alpha rather than scaling it: withAlpha(a half-transparent colour, 0.08) gives
// alpha 0.08, not 0.04.
QColor withAlpha(QColor c, qreal a)
{
    c.setAlphaF(a);
    return c;
}

// `over` at `amount` opacity laid on an opaque `base`: the colour a state layer produces.
QColor blend(const QColor &base, const QColor &over, qreal amount)
{
    // Linear mix per channel, with both alphas ignored and an opaque result: a white base (1.0), a
    // black layer (0.0) and amount 0.12 give 0.88 per channel.
    auto mix = [amount](qreal b, qreal o) { return b + (o - b) * amount; };
    return QColor::fromRgbF(mix(base.redF(), over.redF()), mix(base.greenF(), over.greenF()),
                            mix(base.blueF(), over.blueF()));
}

// An invalid colour becomes "transparent", which is how flatKind's QColor() fill reaches the
// sheet. Opaque colours use the #rrggbb name, and others use rgba() with alpha as an integer from
// 0 to 255.
QString css(const QColor &c)
{
    if (!c.isValid())
        return QStringLiteral("transparent");
    if (c.alpha() == 255)
        return c.name();
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// QString::number drops trailing zeros, so 1.5 gives "1.5px" and 8 gives "8px".
QString px(qreal v) { return QString::number(v) + QStringLiteral("px"); }

// A chevron image for the style sheet's arrows (a sheet takes images only by URL), drawn once per
// direction and colour into a folder that lives as long as the process. Twice the logical size, so
// it stays sharp on dense screens. Empty when it cannot be written: the arrow is then left out.
QString chevronImage(bool up, const QColor &color)
{
    // Created on first call and removed, with every image in it, when the process ends.
    static QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    // Keyed by direction and ARGB hex without the '#', so each direction and colour pair is drawn
    // once and later calls only find the file.
    const QString path = dir.filePath(QStringLiteral("chevron-%1-%2.png")
                                          .arg(up ? QStringLiteral("up") : QStringLiteral("down"),
                                               color.name(QColor::HexArgb).mid(1)));
    if (QFileInfo::exists(path))
        return path;
    // 20 × 20 pixels for arrows the sheet shows at 8 or 10 logical pixels. For up, the ends sit at
    // y 14 and the tip at y 6, so the chevron points upward.
    QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal edge = up ? 14 : 6, tip = up ? 6 : 14;
        const QPointF points[] = {{2, edge}, {10, tip}, {18, edge}};
        p.drawPolyline(points, 3);
    }
    // A failed save gives an empty path, and imageDecl then emits nothing for that arrow.
    return image.save(path) ? path : QString();
}

// An empty path yields no declaration at all, so the rule keeps only its size properties.
QString imageDecl(const QString &path)
{
    return path.isEmpty() ? QString() : QStringLiteral("image: url(%1);\n").arg(path);
}

// Material state layers.
constexpr qreal kHover = 0.08, kPressed = 0.12, kDisabledFill = 0.12, kDisabledText = 0.38;

// Whole pixels a border of this width occupies in a style sheet.
int borderBand(qreal width) { return int(std::ceil(width - 0.01)); }

// Qt style sheets take border widths in whole pixels and round anything else (1.5px becomes 2px).
// A 1.5px line on the pixel grid covers one pixel fully and the next one by half, so a fractional
// width is drawn as a band of whole pixels whose outer part is the full colour and whose last pixel
// carries the colour at the fractional strength, per side as a gradient from the outside in. That is
// the same ink as the true line at 1x and close to it on denser screens.
QString borderDecl(qreal width, const QColor &color)
{
    // Both roundings carry a 0.01 tolerance for float error. Width 1.5 gives band 2 and whole 1,
    // so it takes the gradient path. Width 1 or 1.001 gives band 1 and whole 1, so it takes the
    // plain border.
    const int band = borderBand(width);
    const qreal whole = std::floor(width + 0.01);
    if (band == int(whole))
        return QStringLiteral("border: %1 solid %2;\n").arg(px(band), css(color));
    // The partial pixel's alpha is the fraction times the colour's own alpha: 1.5px of an opaque
    // colour gives alpha 0.5.
    const QColor partial = withAlpha(color, (width - whole) * color.alphaF());
    // Each side's gradient starts at the outer edge, so for a band of 2 with whole 1, stop 0.5
    // keeps the outer pixel at full colour. From 0.51 on, the inner pixel takes the partial
    // colour.
    const qreal stop = whole / band;
    auto side = [&](const char *name, const char *coords) {
        return QStringLiteral("border-%1-color: qlineargradient(%2, stop:0 %3, stop:%4 %3, stop:%5 %6, stop:1 %6);\n")
            .arg(QLatin1String(name), QLatin1String(coords), css(color), QString::number(stop),
                 QString::number(stop + 0.01), css(partial));
    };
    return QStringLiteral("border-width: %1;\nborder-style: solid;\n").arg(px(band))
        + side("top", "x1:0, y1:0, x2:0, y2:1") + side("bottom", "x1:0, y1:1, x2:0, y2:0")
        + side("left", "x1:0, y1:0, x2:1, y2:0") + side("right", "x1:1, y1:0, x2:0, y2:0");
}

// Measures that change with the density.
struct Metrics
{
    int buttonPadV, buttonPadH, buttonMinHeight, textButtonPadH;
    // Padding values are computed by subtracting the border band from these, so the total inset
    // stays the same whatever the border width.
    int inputInsetV, inputInsetH; // border + padding
    int menuItemPadV, menuItemPadH;
    int scrollBarWidth;
};

// Values follow the field order. Compact gives button padding 5/12, minimum height 18, text-button
// padding 8, input inset 5/10, menu item 4/12 and scroll bar 8. Normal gives 8/16, 20, 12, 8/12,
// 6/14 and 10.
Metrics metricsFor(bool compact)
{
    if (compact)
        return {5, 12, 18, 8, 5, 10, 4, 12, 8};
    return {8, 16, 20, 12, 8, 12, 6, 14, 10};
}

// A weight of -1 or a size of 0 means the base font's value is kept, and hasSpacing false leaves
// letter spacing alone. Both TextStyle::font and the style sheet skip such fields.
TextStyle style(int weight, qreal spacing, bool hasSpacing, const QColor &color, qreal size)
{
    TextStyle s;
    s.weight = weight;
    s.letterSpacing = spacing;
    s.hasLetterSpacing = hasSpacing;
    s.color = color;
    s.pixelSize = size;
    return s;
}

// TonalScheme roles are copied first and the fixed colours assigned afterwards, so a role set in
// both places, such as error in dark mode, surface, outline or surfaceContainerHighest, ends with
// the fixed value.
ThemeData buildTheme(bool dark)
{
    ThemeData t;
    t.dark = dark;
    const QColor accent = argb(dark ? 0xFFD4443C : 0xFF9E2C2C);
    t.seed = accent;

    // The scheme is generated from the same accent that becomes primary, so its derived roles such
    // as inversePrimary and secondaryContainer match the button colour.
    const TonalScheme g = TonalScheme::fromSeed(accent, dark);
    t.primaryContainer = g.primaryContainer, t.onPrimaryContainer = g.onPrimaryContainer;
    t.inversePrimary = g.inversePrimary;
    t.secondary = g.secondary, t.onSecondary = g.onSecondary;
    t.secondaryContainer = g.secondaryContainer, t.onSecondaryContainer = g.onSecondaryContainer;
    t.tertiary = g.tertiary, t.onTertiary = g.onTertiary;
    t.tertiaryContainer = g.tertiaryContainer, t.onTertiaryContainer = g.onTertiaryContainer;
    t.error = g.error, t.onError = g.onError, t.errorContainer = g.errorContainer, t.onErrorContainer = g.onErrorContainer;
    if (dark) {
        // Destructive buttons put white on the error colour: the tonal scheme's pale dark-mode error
        // would make them unreadable. This red still reads as text on the dark surfaces.
        t.error = argb(0xFFE5484D);
        t.onError = argb(0xFFFFFFFF);
    }
    t.surfaceVariant = g.surfaceVariant, t.onSurfaceVariant = g.onSurfaceVariant;
    t.surfaceDim = g.surfaceDim, t.surfaceBright = g.surfaceBright;
    t.surfaceContainerLowest = g.surfaceContainerLowest, t.surfaceContainerLow = g.surfaceContainerLow;
    t.surfaceContainer = g.surfaceContainer, t.surfaceContainerHigh = g.surfaceContainerHigh;
    t.inverseSurface = g.inverseSurface, t.onInverseSurface = g.onInverseSurface;
    t.shadow = g.shadow, t.scrim = g.scrim;

    // The listed roles.
    t.primary = accent;
    t.onPrimary = argb(0xFFFFFFFF);
    t.surface = argb(dark ? 0xFF1E1A18 : 0xFFFFFFFF);
    t.onSurface = argb(dark ? 0xFFF5F5F5 : 0xFF1B1B1B);
    t.surfaceContainerHighest = argb(dark ? 0xFF252120 : 0xFFF5F3F1);
    t.outline = argb(dark ? 0xFF3A3432 : 0xFFE0DBD8);
    t.outlineVariant = argb(dark ? 0xFF2E2926 : 0xFFEBE7E4);

    t.background = argb(dark ? 0xFF161312 : 0xFFFAF9F8);
    t.divider = argb(dark ? 0xFF2E2926 : 0xFFEBE7E4);
    t.dividerThickness = 1;
    t.dividerSpace = 1;

    // The three text tones: strong for titles and body, muted for secondary text and labels, faint
    // for small text and input hints.
    const QColor strong = t.onSurface;
    const QColor muted = argb(dark ? 0xFFA19A97 : 0xFF6D6B67);
    const QColor faint = argb(dark ? 0xFF787270 : 0xFF9A9590);
    // Sizes: the toolkit's default type scale; the family stays the system font.
    t.displayLarge = style(700, -0.5, true, strong, 57);
    t.headlineMedium = style(600, -0.3, true, strong, 28);
    t.titleLarge = style(600, -0.2, true, strong, 22);
    t.titleMedium = style(500, 0, false, strong, 16);
    t.titleSmall = style(500, 0, false, muted, 14);
    // Weight -1 keeps whatever weight the base font has.
    t.bodyLarge = style(-1, 0, false, strong, 16);
    t.bodyMedium = style(-1, 0, false, muted, 14);
    t.bodySmall = style(-1, 0, false, faint, 12);
    t.labelMedium = style(500, 0.5, true, muted, 12);

    t.card.fill = t.surface;
    t.card.border = t.outlineVariant;

    // The plain QPushButton and the filled variant both take the accent, since primary is set to
    // the accent above.
    t.raisedButton.fill = accent;
    t.raisedButton.text = argb(0xFFFFFFFF);
    t.filledButton.fill = t.primary;
    t.filledButton.text = t.onPrimary;
    t.outlinedButton.weight = 500;
    t.outlinedButton.borderWidth = 1;
    t.outlinedButton.text = strong;
    t.outlinedButton.border = t.outline;
    t.textButton.weight = 500;
    t.textButton.text = accent;

    t.input.fill = t.surfaceContainerHighest;
    t.input.border = t.outline;
    t.input.focusedBorder = accent;
    t.input.label = muted;
    t.input.hint = faint;

    // "No surface tint": menus and dialogs sit on the plain surface colour.
    t.menu.fill = t.surface;
    t.menu.text = t.onSurface;
    t.menu.border = t.outlineVariant;
    t.dialog.fill = t.surface;
    t.dialog.text = t.onSurface;

    t.tooltip.box = argb(dark ? 0xFFE8E4E1 : 0xFF2D2826);
    t.tooltip.text = argb(dark ? 0xFF1B1B1B : 0xFFFFFFFF);

    t.snackBar.fill = t.inverseSurface;
    t.snackBar.text = t.onInverseSurface;
    t.snackBar.action = t.inversePrimary;

    t.sidebarFill = argb(dark ? 0xFF1A1716 : 0xFFF6F3F1);
    // A translucent selection fill, so it darkens or lightens whatever sidebar colour lies beneath
    // instead of replacing it.
    t.sidebarSelectedFill = dark ? withAlpha(Qt::white, 0.08) : withAlpha(Qt::black, 0.06);
    t.neutralButtonFill = argb(dark ? 0xFF2B2523 : 0xFFF5F3F1);
    t.neutralButtonText = argb(dark ? 0xFFF5F5F5 : 0xFF1B1B1B);
    return t;
}

// A function-local static, built as the light theme on first use, so current() has a theme before
// apply runs. apply overwrites it by assignment.
ThemeData &currentTheme()
{
    static ThemeData theme = AppTheme::lightTheme();
    return theme;
}

// Fusion, with the tooltip wake-up delay of the current theme.
class VelmoraStyle : public QProxyStyle
{
public:
    // Fusion is the base, and QProxyStyle takes ownership of the base style it is given.
    VelmoraStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Read on every query, so a newly applied theme changes the delay without reinstalling the
        // style.
        if (hint == SH_ToolTip_WakeUpDelay)
            return ThemeData::current().tooltip.waitMs;
        // Tooltips and menus are windows of their own: the sheet rounds their painted box, the mask
        // cuts the window's corners to match (a translucent window would need a compositor).
        if (hint == SH_ToolTip_Mask || hint == SH_Menu_Mask) {
            // Null when returnData is not a mask return, and the hint is then left to Fusion.
            auto *mask = qstyleoption_cast<QStyleHintReturnMask *>(returnData);
            // Tooltips are recognised by their QTipLabel class name and menus by QMenu. Other
            // widgets asking for a mask keep Fusion's answer.
            const bool ours = hint == SH_ToolTip_Mask ? widget && widget->inherits("QTipLabel")
                                                      : qobject_cast<const QMenu *>(widget) != nullptr;
            if (!mask || !option || !ours)
                return QProxyStyle::styleHint(hint, option, widget, returnData);
            const int radius = hint == SH_ToolTip_Mask ? ThemeData::current().tooltip.radius
                                                       : ThemeData::current().menu.radius;
            QPainterPath path;
            // The rounded rect is flattened to an integer polygon, so the window's corners are cut
            // without antialiasing.
            path.addRoundedRect(QRectF(option->rect), radius, radius);
            mask->region = QRegion(path.toFillPolygon().toPolygon());
            return 1;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    // Arrows of combo boxes, spin boxes and menus as thin chevrons in the text colour.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // Each arrow is the right-pointing chevron rotated: 90 degrees for down, -90 for up, 180
        // for left.
        switch (element) {
        case PE_IndicatorArrowDown:
        case PE_IndicatorSpinDown:
            drawChevron(option, painter, 90);
            return;
        case PE_IndicatorArrowUp:
        case PE_IndicatorSpinUp:
            drawChevron(option, painter, -90);
            return;
        case PE_IndicatorArrowLeft:
            drawChevron(option, painter, 180);
            return;
        case PE_IndicatorArrowRight:
            drawChevron(option, painter, 0);
            return;
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        }
    }

private:
    static void drawChevron(const QStyleOption *option, QPainter *painter, qreal rotation)
    {
        const QRectF r = option->rect;
        // half is a quarter of the smallest of width, height and 10, so the chevron is at most 10
        // pixels tall and 5 deep. A 16 × 16 rect gives half 2.5 and points (-2.5, -5), (2.5, 0),
        // (-2.5, 5).
        const qreal half = std::min({r.width(), r.height(), 10.0}) / 4; // half the chevron's depth
        if (half <= 0)
            return;
        // Taken from the option's palette, so the chevron follows the widget's palette and its
        // disabled group.
        QColor color = option->palette.color(QPalette::ButtonText);
        if (!(option->state & State_Enabled))
            color = option->palette.color(QPalette::Disabled, QPalette::ButtonText);
        // Save and restore keep the translation, rotation and pen from leaking into whatever the
        // caller paints next.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(r.center());
        painter->rotate(rotation);
        painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF points[] = {{-half, -2 * half}, {half, 0}, {-half, 2 * half}};
        painter->drawPolyline(points, 3);
        painter->restore();
    }
};

// A QPointer turns null if the application deletes the style, and apply then creates and installs
// a new one.
QPointer<QStyle> &installedStyle()
{
    static QPointer<QStyle> style;
    return style;
}

// A snapshot of a window's old look laid over it and faded out, so a theme change cross-fades.
class ThemeFade : public QWidget
{
public:
    // A child of the window covering its whole rect and raised above its siblings. Mouse events
    // pass through it. Opacity animates from 1 to 0 over ms, and the overlay deletes itself when
    // the animation finishes.
    ThemeFade(QWidget *window, QPixmap snapshot, int ms) : QWidget(window), m_snapshot(std::move(snapshot))
    {
        setObjectName(QStringLiteral("ThemeFade"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background is filled behind the overlay, so only the fading snapshot is drawn over
        // the window's new look.
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
        auto *anim = new QVariantAnimation(this);
        anim->setStartValue(1.0);
        anim->setEndValue(0.0);
        anim->setDuration(ms);
        connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_opacity = v.toReal();
            update();
        });
        connect(anim, &QVariantAnimation::finished, this, &QObject::deleteLater);
        show();
        raise();
        anim->start();
    }

protected:
    // Draws the snapshot scaled to the overlay's rect at the current opacity; each animation step
    // calls update() to repaint.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setOpacity(m_opacity);
        p.drawPixmap(rect(), m_snapshot);
    }

private:
    QPixmap m_snapshot;
    qreal m_opacity = 1.0;
};

} // namespace

// Each field overrides the base only when set: a positive pixel size (rounded, so 13.5 becomes
// 14), a positive weight, or letter spacing when hasLetterSpacing is true.
QFont TextStyle::font(const QFont &base) const
{
    QFont f = base;
    if (pixelSize > 0)
        f.setPixelSize(qRound(pixelSize));
    if (weight > 0)
        f.setWeight(QFont::Weight(weight));
    if (hasLetterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

// Both rebuild the whole theme on every call.
ThemeData AppTheme::lightTheme() { return buildTheme(false); }
ThemeData AppTheme::darkTheme() { return buildTheme(true); }

// Only the flag changes; styleSheet() picks the compact Metrics from it.
ThemeData ThemeData::withCompactDensity() const
{
    ThemeData t = *this;
    t.compact = true;
    return t;
}

ThemeData ThemeData::withoutPageAnimations() const
{
    ThemeData t = *this;
    t.pageAnimations = false;
    return t;
}

const ThemeData &ThemeData::current() { return currentTheme(); }

// Active and Inactive get identical colours, so a window that loses focus keeps its look. Light is
// white in light mode and surfaceBright in dark mode. Dark is the outline made 30 % lighter in
// dark mode and 30 % darker in light mode.
QPalette ThemeData::palette() const
{
    QPalette p;
    const QColor light = dark ? surfaceBright : QColor(Qt::white);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, background);
        p.setColor(group, QPalette::WindowText, onSurface);
        p.setColor(group, QPalette::Base, surface);
        p.setColor(group, QPalette::AlternateBase, surfaceContainerLow);
        p.setColor(group, QPalette::Text, onSurface);
        p.setColor(group, QPalette::PlaceholderText, input.hint);
        p.setColor(group, QPalette::Button, surfaceContainerHighest);
        p.setColor(group, QPalette::ButtonText, onSurface);
        p.setColor(group, QPalette::BrightText, onError);
        p.setColor(group, QPalette::Light, light);
        p.setColor(group, QPalette::Midlight, outlineVariant);
        p.setColor(group, QPalette::Mid, outline);
        p.setColor(group, QPalette::Dark, dark ? outline.lighter(130) : outline.darker(130));
        p.setColor(group, QPalette::Shadow, shadow);
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::LinkVisited, tertiary);
        p.setColor(group, QPalette::ToolTipBase, tooltip.box);
        p.setColor(group, QPalette::ToolTipText, tooltip.text);
    }
    // Disabled: on-surface at 38 % for text and 12 % for fills, laid on the page so that code that
    // paints without blending still gets the faded look.
    const QColor disabledText = blend(background, onSurface, kDisabledText);
    const QColor disabledFill = blend(background, onSurface, kDisabledFill);
    p.setColor(QPalette::Disabled, QPalette::Window, background);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Base, blend(surface, onSurface, 0.04));
    p.setColor(QPalette::Disabled, QPalette::AlternateBase, blend(surfaceContainerLow, onSurface, 0.04));
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, disabledFill);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::BrightText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Light, light);
    p.setColor(QPalette::Disabled, QPalette::Midlight, outlineVariant);
    p.setColor(QPalette::Disabled, QPalette::Mid, outline);
    p.setColor(QPalette::Disabled, QPalette::Dark, dark ? outline.lighter(130) : outline.darker(130));
    p.setColor(QPalette::Disabled, QPalette::Shadow, shadow);
    p.setColor(QPalette::Disabled, QPalette::Highlight, disabledFill);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Link, disabledText);
    p.setColor(QPalette::Disabled, QPalette::LinkVisited, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ToolTipBase, tooltip.box);
    p.setColor(QPalette::Disabled, QPalette::ToolTipText, tooltip.text);
    return p;
}

// Rules are appended one after another. Each state rule (:hover, :pressed, :disabled) follows its
// base rule, and property selectors such as [variant="filled"] are more specific than plain
// QPushButton, so they override it.
QString ThemeData::styleSheet() const
{
    const Metrics m = metricsFor(compact);
    QString s;
    auto rule = [&s](const QString &selectors, const QString &body) {
        s += selectors + QStringLiteral(" {\n") + body + QStringLiteral("}\n");
    };
    // Clamped at zero, so a border wider than its inset never produces negative padding.
    auto pad = [](int v, int h) { return QStringLiteral("padding: %1 %2;\n").arg(px(std::max(v, 0)), px(std::max(h, 0))); };
    auto decl = [](const char *name, const QString &value) {
        return QLatin1String(name) + QStringLiteral(": ") + value + QStringLiteral(";\n");
    };
    // Translucent, so in the sheet the disabled fill and text show whatever lies beneath them.
    const QColor disabledFill = withAlpha(onSurface, kDisabledFill);
    const QColor disabledText = withAlpha(onSurface, kDisabledText);

    // Buttons. Every kind has the same outer size: a bordered kind gives its border back from the
    // padding.
    auto buttonBase = [&](const Button &b, const QColor &fill, int padH) {
        return decl("background-color", css(fill)) + decl("color", css(b.text))
            + (b.borderWidth > 0 ? QStringLiteral("border: %1 solid %2;\n").arg(px(b.borderWidth), css(b.border))
                                 : QStringLiteral("border: none;\n"))
            + decl("border-radius", px(b.radius)) + decl("font-size", px(b.textSize))
            + decl("font-weight", QString::number(b.weight))
            + pad(m.buttonPadV - b.borderWidth, padH - b.borderWidth) + decl("min-height", px(m.buttonMinHeight));
    };
    // Hover and pressed mix the text colour over the fill at 8 % and 12 %, giving opaque state
    // colours.
    auto filledKind = [&](const QString &sel, const Button &b) {
        rule(sel, buttonBase(b, b.fill, m.buttonPadH));
        rule(sel + QStringLiteral(":hover"), decl("background-color", css(blend(b.fill, b.text, kHover))));
        rule(sel + QStringLiteral(":pressed"), decl("background-color", css(blend(b.fill, b.text, kPressed))));
        rule(sel + QStringLiteral(":disabled"), decl("background-color", css(disabledFill)) + decl("color", css(disabledText)));
    };
    filledKind(QStringLiteral("QPushButton"), raisedButton);
    filledKind(QStringLiteral("QPushButton[variant=\"filled\"]"), filledButton);
    {
        // Destructive, neutral and tonal are copies of filledButton with only colours and, for
        // neutral, weight replaced, so radius, text size and border follow filledButton.
        Button destructive = filledButton;
        destructive.fill = error;
        destructive.text = onError;
        filledKind(QStringLiteral("QPushButton[variant=\"destructive\"]"), destructive);
        Button neutral = filledButton;
        neutral.fill = neutralButtonFill;
        neutral.text = neutralButtonText;
        neutral.weight = 500;
        filledKind(QStringLiteral("QPushButton[variant=\"neutral\"]"), neutral);
        Button tonal = filledButton;
        tonal.fill = secondaryContainer;
        tonal.text = onSecondaryContainer;
        filledKind(QStringLiteral("QPushButton[variant=\"tonal\"]"), tonal);
    }
    // The fill is an invalid QColor, which css() writes as transparent. Hover and pressed tint
    // with the text colour at 8 % and 12 % alpha, and a disabled border fades only when the kind
    // has one.
    auto flatKind = [&](const QString &sel, const Button &b, int padH) {
        rule(sel, buttonBase(b, QColor(), padH));
        rule(sel + QStringLiteral(":hover"), decl("background-color", css(withAlpha(b.text, kHover))));
        rule(sel + QStringLiteral(":pressed"), decl("background-color", css(withAlpha(b.text, kPressed))));
        rule(sel + QStringLiteral(":disabled"), decl("background-color", QStringLiteral("transparent"))
                 + decl("color", css(disabledText))
                 + (b.borderWidth > 0 ? decl("border-color", css(disabledFill)) : QString()));
    };
    flatKind(QStringLiteral("QPushButton[variant=\"outlined\"]"), outlinedButton, m.buttonPadH);
    // Text buttons use the narrower horizontal padding from Metrics.
    flatKind(QStringLiteral("QPushButton[variant=\"text\"]"), textButton, m.textButtonPadH);

    // Padding 3 in compact density and 5 otherwise, all round.
    rule(QStringLiteral("QToolButton[variant=\"icon\"]"),
         QStringLiteral("background-color: transparent;\nborder: none;\n") + decl("border-radius", px(8))
             + decl("color", css(onSurface)) + pad(compact ? 3 : 5, compact ? 3 : 5));
    rule(QStringLiteral("QToolButton[variant=\"icon\"]:hover"), decl("background-color", css(withAlpha(onSurface, kHover))));
    rule(QStringLiteral("QToolButton[variant=\"icon\"]:pressed"), decl("background-color", css(withAlpha(onSurface, kPressed))));
    rule(QStringLiteral("QToolButton[variant=\"icon\"]:disabled"), decl("color", css(disabledText)));

    // Input fields: dense, filled, outlined.
    const QString inputs = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QAbstractSpinBox");
    // Appends the state to each selector in a comma list: "QLineEdit, QComboBox" with ":focus"
    // gives "QLineEdit:focus, QComboBox:focus". The split needs the ", " separator used in inputs.
    auto focused = [](const QString &list, const QString &state) {
        QStringList out;
        for (const QString &sel : list.split(QStringLiteral(", ")))
            out << sel + state;
        return out.join(QStringLiteral(", "));
    };
    // At normal density a 1px border leaves vertical padding 8 − 1 = 7, and a 2px focused border
    // leaves 8 − 2 = 6, so the content edge stays at 8.
    const int normalBand = borderBand(input.borderWidth);
    const int focusBand = borderBand(input.focusedBorderWidth);
    rule(inputs, decl("background-color", css(input.fill)) + decl("color", css(onSurface))
                     + borderDecl(input.borderWidth, input.border) + decl("border-radius", px(input.radius))
                     + decl("font-size", px(input.hintSize))
                     + pad(m.inputInsetV - normalBand, m.inputInsetH - normalBand)
                     + decl("selection-background-color", css(primary)) + decl("selection-color", css(onPrimary)));
    // The thicker focused border takes its extra width from the padding, so text does not move.
    rule(focused(inputs, QStringLiteral(":focus")) + QStringLiteral(", QComboBox:on"),
         borderDecl(input.focusedBorderWidth, input.focusedBorder)
             + pad(m.inputInsetV - focusBand, m.inputInsetH - focusBand));
    rule(focused(inputs, QStringLiteral(":disabled")),
         decl("background-color", css(withAlpha(onSurface, 0.04))) + decl("color", css(disabledText))
             + decl("border-color", css(disabledFill)));
    // Once a field has its own border the base style would draw bevelled buttons over it, so the
    // drop-down and spin buttons are flat here, with chevron images for arrows.
    const QString downArrow = imageDecl(chevronImage(false, input.label));
    const QString upArrow = imageDecl(chevronImage(true, input.label));
    const QString downArrowOff = imageDecl(chevronImage(false, disabledText));
    const QString upArrowOff = imageDecl(chevronImage(true, disabledText));
    // A 20px transparent area at the right inside the padding, without Fusion's bevelled button.
    rule(QStringLiteral("QComboBox::drop-down, QDateTimeEdit::drop-down"),
         QStringLiteral("subcontrol-origin: padding;\nsubcontrol-position: center right;\nborder: none;\n"
                        "background: transparent;\nwidth: 20px;\n"));
    rule(QStringLiteral("QComboBox::down-arrow, QDateTimeEdit::down-arrow"),
         downArrow + QStringLiteral("width: 10px;\nheight: 10px;\n"));
    rule(QStringLiteral("QComboBox::down-arrow:disabled, QDateTimeEdit::down-arrow:disabled"), downArrowOff);
    rule(QStringLiteral("QAbstractSpinBox::up-button, QAbstractSpinBox::down-button"),
         QStringLiteral("subcontrol-origin: border;\nborder: none;\nbackground: transparent;\nwidth: 20px;\n"));
    // Both spin buttons are inset by the focused band in every state, so they stay inside the
    // thicker border when the field gains focus.
    rule(QStringLiteral("QAbstractSpinBox::up-button"),
         QStringLiteral("subcontrol-position: top right;\nmargin-top: %1;\n").arg(px(focusBand)));
    rule(QStringLiteral("QAbstractSpinBox::down-button"),
         QStringLiteral("subcontrol-position: bottom right;\nmargin-bottom: %1;\n").arg(px(focusBand)));
    rule(QStringLiteral("QAbstractSpinBox::up-arrow"), upArrow + QStringLiteral("width: 8px;\nheight: 8px;\n"));
    rule(QStringLiteral("QAbstractSpinBox::down-arrow"), downArrow + QStringLiteral("width: 8px;\nheight: 8px;\n"));
    rule(QStringLiteral("QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off"), upArrowOff);
    rule(QStringLiteral("QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off"), downArrowOff);
    // The combo box popup list takes the menu colours, and its selection is the primary colour at
    // 12 %.
    rule(QStringLiteral("QComboBox QAbstractItemView"),
         decl("background-color", css(menu.fill)) + decl("color", css(menu.text))
             + QStringLiteral("border: 1px solid %1;\n").arg(css(menu.border)) + QStringLiteral("outline: 0;\n")
             + decl("selection-background-color", css(withAlpha(primary, kPressed))) + decl("selection-color", css(onSurface)));
    rule(QStringLiteral("QLabel[fieldLabel=\"true\"]"), decl("color", css(input.label)) + decl("font-size", px(input.labelSize)));

    // Text styles by name.
    const std::pair<const char *, const TextStyle *> styles[] = {
        {"displayLarge", &displayLarge}, {"headlineMedium", &headlineMedium}, {"titleLarge", &titleLarge},
        {"titleMedium", &titleMedium},   {"titleSmall", &titleSmall},         {"bodyLarge", &bodyLarge},
        {"bodyMedium", &bodyMedium},     {"bodySmall", &bodySmall},           {"labelMedium", &labelMedium}};
    // Colour is always written; weight and size only when set. Letter spacing is left out here, so
    // it reaches a widget only through TextStyle::font.
    for (const auto &[name, ts] : styles) {
        QString body = decl("color", css(ts->color));
        if (ts->weight > 0)
            body += decl("font-weight", QString::number(ts->weight));
        if (ts->pixelSize > 0)
            body += decl("font-size", px(ts->pixelSize));
        rule(QStringLiteral("QLabel[textStyle=\"%1\"]").arg(QLatin1String(name)), body);
    }

    // Cards, dialogs, dividers.
    rule(QStringLiteral("QFrame[card=\"true\"]"),
         decl("background-color", css(card.fill))
             + QStringLiteral("border: %1 solid %2;\n").arg(px(card.borderWidth), css(card.border))
             + decl("border-radius", px(card.radius)));
    // A top-level window cannot round its corners without a translucent background, which costs the
    // native frame; dialogs take the fill, and in-window dialog panels also the radius.
    rule(QStringLiteral("QDialog"), decl("background-color", css(dialog.fill)) + decl("color", css(dialog.text)));
    rule(QStringLiteral("QFrame[dialog=\"true\"]"),
         decl("background-color", css(dialog.fill)) + decl("border-radius", px(dialog.radius))
             + QStringLiteral("border: 1px solid %1;\n").arg(css(outlineVariant)));
    // Equal minimum and maximum fix the divider's thickness whatever the layout offers.
    rule(QStringLiteral("QFrame[divider=\"horizontal\"]"),
         QStringLiteral("border: none;\n") + decl("background-color", css(divider))
             + decl("min-height", px(dividerThickness)) + decl("max-height", px(dividerThickness)));
    rule(QStringLiteral("QFrame[divider=\"vertical\"]"),
         QStringLiteral("border: none;\n") + decl("background-color", css(divider))
             + decl("min-width", px(dividerThickness)) + decl("max-width", px(dividerThickness)));

    // Menus. The elevation shadow is the window system's; the border keeps the menu apart from a
    // surface of the same colour.
    rule(QStringLiteral("QMenu"),
         decl("background-color", css(menu.fill)) + decl("color", css(menu.text))
             + QStringLiteral("border: 1px solid %1;\n").arg(css(menu.border)) + decl("border-radius", px(menu.radius))
             + QStringLiteral("padding: 6px 0px;\n"));
    // Menu items are inset 6px from the menu edge, so the rounded selection highlight does not
    // touch the border.
    rule(QStringLiteral("QMenu::item"),
         QStringLiteral("background-color: transparent;\nmargin: 0px 6px;\nborder-radius: 6px;\n")
             + pad(m.menuItemPadV, m.menuItemPadH));
    rule(QStringLiteral("QMenu::item:selected"), decl("background-color", css(withAlpha(onSurface, kHover))));
    rule(QStringLiteral("QMenu::item:disabled"), decl("color", css(disabledText)));
    rule(QStringLiteral("QMenu::separator"),
         decl("height", px(dividerThickness)) + decl("background-color", css(divider)) + QStringLiteral("margin: 4px 0px;\n"));

    // Tooltips: inverted against the theme.
    rule(QStringLiteral("QToolTip"),
         decl("background-color", css(tooltip.box)) + decl("color", css(tooltip.text))
             + QStringLiteral("border: 1px solid %1;\n").arg(css(tooltip.box)) + decl("border-radius", px(tooltip.radius))
             + decl("font-size", px(tooltip.textSize)) + QStringLiteral("padding: 4px 8px;\n"));

    // Snack bar: inverse surface, action in the inverse primary.
    rule(QStringLiteral("QFrame#SnackBar"),
         decl("background-color", css(snackBar.fill)) + QStringLiteral("border: none;\n") + decl("border-radius", px(snackBar.radius)));
    rule(QStringLiteral("QFrame#SnackBar QLabel"), decl("color", css(snackBar.text)) + QStringLiteral("background: transparent;\n"));
    rule(QStringLiteral("QFrame#SnackBar QPushButton"),
         QStringLiteral("background-color: transparent;\nborder: none;\n") + decl("color", css(snackBar.action))
             + decl("font-weight", QString::number(textButton.weight)) + pad(m.buttonPadV, m.textButtonPadH));
    rule(QStringLiteral("QFrame#SnackBar QPushButton:hover"), decl("background-color", css(withAlpha(snackBar.action, kHover))));

    // Scroll bars: thin, rounded handle, no track and no arrows.
    const int w = m.scrollBarWidth;
    // The scroll bar has a transparent track; only the handle is drawn.
    rule(QStringLiteral("QScrollBar:vertical"),
         QStringLiteral("background: transparent;\nborder: none;\nmargin: 0px;\n") + decl("width", px(w)));
    rule(QStringLiteral("QScrollBar:horizontal"),
         QStringLiteral("background: transparent;\nborder: none;\nmargin: 0px;\n") + decl("height", px(w)));
    // With width 10 the 2px margin leaves a 6px handle, and radius (10 − 4) / 2 = 3 rounds its
    // ends fully. Compact width 8 gives a 4px handle with radius 2.
    const QString handle = decl("background-color", css(outline)) + decl("border-radius", px((w - 4) / 2))
        + QStringLiteral("margin: 2px;\n");
    rule(QStringLiteral("QScrollBar::handle:vertical"), handle + QStringLiteral("min-height: 32px;\n"));
    rule(QStringLiteral("QScrollBar::handle:horizontal"), handle + QStringLiteral("min-width: 32px;\n"));
    rule(QStringLiteral("QScrollBar::handle:hover"), decl("background-color", css(onSurfaceVariant)));
    // Zero-size step buttons remove the arrows and give their space to the track.
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line"),
         QStringLiteral("width: 0px;\nheight: 0px;\nborder: none;\nbackground: none;\n"));
    rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page"), QStringLiteral("background: transparent;\n"));
    return s;
}

// The theme is stored first, so current() already returns it while the new style and sheet are
// applied. Without a QApplication, such as under QCoreApplication, it is stored and nothing else
// happens.
void AppTheme::apply(const ThemeData &theme, int transitionMs)
{
    currentTheme() = theme;
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app)
        return;

    // Snapshots are grabbed before the palette and sheet change, so they capture the old look that
    // then fades out.
    if (transitionMs > 0) {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            const Qt::WindowType type = w->windowType();
            // Hidden, minimised, popup, tooltip and desktop windows get no fade.
            if (!w->isVisible() || type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop || w->isMinimized())
                continue;
            // Parented to the window, which owns it until it deletes itself at the end of its
            // animation.
            new ThemeFade(w, w->grab(), transitionMs);
        }
    }

    QPointer<QStyle> &style = installedStyle();
    // The style is created and installed only once; later calls reuse it and change only palette
    // and sheet.
    if (!style) {
        style = new VelmoraStyle;
        QApplication::setStyle(style);
    }
    QApplication::setPalette(theme.palette());
    // Tooltips keep a palette of their own, so the theme's tooltip colours are set on it
    // separately.
    QPalette tipPalette = QToolTip::palette();
    tipPalette.setColor(QPalette::ToolTipBase, theme.tooltip.box);
    tipPalette.setColor(QPalette::ToolTipText, theme.tooltip.text);
    QToolTip::setPalette(tipPalette);
    QFont tipFont = QApplication::font();
    // The tooltip font is the application font at the theme's tooltip pixel size.
    tipFont.setPixelSize(theme.tooltip.textSize);
    QToolTip::setFont(tipFont);
    // The sheet comes last, after palette and style, so the restyle it triggers uses the new
    // palette and style.
    app->setStyleSheet(theme.styleSheet());
}
