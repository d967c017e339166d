/*
 * Converts sRGB colours to CIE Lab/LCh with a D65 white and back, so a palette can be held as just
 * a hue and a chroma and sampled at any lightness. fromColor reads those two values from a colour.
 * tone rebuilds a colour at a given L* and lowers the chroma by bisection when the colour would
 * fall outside the sRGB cube. fromSeed builds six palettes from a seed and reads fixed tones from
 * them for each role, with one tone table for light and one for dark.
 */
#include "config/TonalPalette.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal kPi = 3.14159265358979323846;
// D65 reference white.
constexpr qreal kXn = 0.95047, kYn = 1.0, kZn = 1.08883;

// sRGB transfer curve: it turns a gamma-encoded channel (0..1) into linear light, with a linear
// segment below 0.04045. delinearize is its inverse and splits at the matching linear value
// 0.0031308.
qreal linearize(qreal c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
qreal delinearize(qreal c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; }

// Lab companding uses the cube root above (6/29)^3 = 216/24389 and a linear segment below it.
// labFInv undoes it by testing the cube of f against the same threshold.
qreal labF(qreal t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; }
qreal labFInv(qreal f) { return f * f * f > 216.0 / 24389.0 ? f * f * f : (116 * f - 16) / (24389.0 / 27.0); }

struct Lab { qreal l, a, b; };

Lab toLab(const QColor &c)
{
    const qreal r = linearize(c.redF()), g = linearize(c.greenF()), b = linearize(c.blueF());
    // Standard linear-sRGB to XYZ matrix. Each row sums to the reference white, so (1,1,1) maps to
    // kXn, kYn, kZn.
    const qreal x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
    const qreal y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
    const qreal z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
    const qreal fx = labF(x / kXn), fy = labF(y / kYn), fz = labF(z / kZn);
    // White gives fy = 1, so L* = 116 - 16 = 100. Black gives fy = 16/116, so L* = 0.
    return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Linear sRGB of a Lab colour; may fall outside 0..1.
void labToLinearRgb(const Lab &lab, qreal rgb[3])
{
    const qreal fy = (lab.l + 16) / 116, fx = fy + lab.a / 500, fz = fy - lab.b / 200;
    const qreal x = kXn * labFInv(fx), y = kYn * labFInv(fy), z = kZn * labFInv(fz);
    // Inverse of the matrix in toLab. The result is not clamped, so callers can still check it
    // with inGamut.
    rgb[0] = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
    rgb[1] = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
    rgb[2] = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
}

bool inGamut(const qreal rgb[3])
{
    // The tolerance absorbs rounding in the Lab round trip, so a colour lying on the face of the
    // cube is still accepted.
    constexpr qreal eps = 1e-4;
    return std::all_of(rgb, rgb + 3, [](qreal v) { return v >= -eps && v <= 1 + eps; });
}

Lab lch(qreal l, qreal c, qreal hDeg)
{
    // Chroma is the radius and hue the angle in the a/b plane. For example, hue 90 puts all the
    // chroma into +b.
    const qreal h = hDeg * kPi / 180;
    return {l, c * std::cos(h), c * std::sin(h)};
}

QColor fromLinear(const qreal rgb[3])
{
    // Small overshoots that inGamut tolerated are clipped before encoding. The outer clamp keeps
    // the rounded value in 0..255.
    auto channel = [](qreal v) { return std::clamp(qRound(delinearize(std::clamp(v, 0.0, 1.0)) * 255), 0, 255); };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

} // namespace

TonalPalette TonalPalette::fromColor(const QColor &color)
{
    const Lab lab = toLab(color);
    // The angle of (a, b) is folded into 0..360. For a grey, a = b = 0, so atan2 gives 0 and the
    // chroma is 0.
    qreal hue = std::atan2(lab.b, lab.a) * 180 / kPi;
    if (hue < 0)
        hue += 360;
    return TonalPalette(hue, std::hypot(lab.a, lab.b));
}

QColor TonalPalette::tone(qreal t) const
{
    // The ends are pure black and white whatever the hue.
    if (t <= 0)
        return QColor(0, 0, 0);
    if (t >= 100)
        return QColor(255, 255, 255);
    qreal rgb[3];
    labToLinearRgb(lch(t, m_chroma, m_hue), rgb);
    if (inGamut(rgb))
        return fromLinear(rgb);
    // Largest chroma that still fits, by bisection; chroma 0 (a grey) always fits.
    qreal lo = 0, hi = m_chroma;
    // After 24 halvings the interval is m_chroma / 2^24 wide. lo always holds a chroma that
    // fitted, and hi one that did not.
    for (int i = 0; i < 24; ++i) {
        const qreal mid = (lo + hi) / 2;
        labToLinearRgb(lch(t, mid, m_hue), rgb);
        (inGamut(rgb) ? lo : hi) = mid;
    }
    // Uses lo rather than the last midpoint, so the colour returned is one that was tested and
    // fitted.
    labToLinearRgb(lch(t, lo, m_hue), rgb);
    return fromLinear(rgb);
}

qreal TonalPalette::toneOf(const QColor &color) { return toLab(color).l; }

qreal TonalPalette::relativeLuminance(const QColor &c)
{
    return 0.2126 * linearize(c.redF()) + 0.7152 * linearize(c.greenF()) + 0.0722 * linearize(c.blueF());
}

qreal TonalPalette::contrastRatio(const QColor &a, const QColor &b)
{
    const qreal la = relativeLuminance(a), lb = relativeLuminance(b);
    // The 0.05 offset keeps the ratio finite for black. White against black gives 1.05 / 0.05 =
    // 21, two equal colours give 1, and swapping the arguments changes nothing.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TonalScheme TonalScheme::fromSeed(const QColor &seed, bool dark)
{
    // "Tonal spot" chromas: a vivid primary, muted secondary, a tertiary a third of the way round
    // the hue circle, near-greys for the neutrals. The LCh chroma scale runs a little higher than
    // CAM16's, hence the values above the usual 48/16/24/4/8.
    const TonalPalette seedPalette = TonalPalette::fromColor(seed);
    // The primary keeps the seed's chroma but never goes below 56, so a greyish seed still gives a
    // coloured primary.
    const TonalPalette p(seedPalette.hue(), std::max(seedPalette.chroma(), 56.0));
    const TonalPalette s(seedPalette.hue(), 18);
    // fmod wraps the shifted hue: a seed hue of 330 gives a tertiary hue of 30.
    const TonalPalette t(std::fmod(seedPalette.hue() + 60, 360), 28);
    const TonalPalette n(seedPalette.hue(), 4);
    const TonalPalette nv(seedPalette.hue(), 9);
    // The error palette comes from a fixed colour and does not depend on the seed.
    const TonalPalette e = TonalPalette::fromColor(QColor(0xB3, 0x26, 0x1E));

    TonalScheme x;
    // In light mode, accents sit at tone 40 over on-colours at 100, and containers at 90 under
    // text at 10, so each pair is at least 50 tones apart.
    if (!dark) {
        x.primary = p.tone(40), x.onPrimary = p.tone(100), x.primaryContainer = p.tone(90), x.onPrimaryContainer = p.tone(10);
        x.inversePrimary = p.tone(80);
        x.secondary = s.tone(40), x.onSecondary = s.tone(100), x.secondaryContainer = s.tone(90), x.onSecondaryContainer = s.tone(10);
        x.tertiary = t.tone(40), x.onTertiary = t.tone(100), x.tertiaryContainer = t.tone(90), x.onTertiaryContainer = t.tone(10);
        x.error = e.tone(40), x.onError = e.tone(100), x.errorContainer = e.tone(90), x.onErrorContainer = e.tone(10);
        x.surface = n.tone(98), x.onSurface = n.tone(10), x.surfaceVariant = nv.tone(90), x.onSurfaceVariant = nv.tone(30);
        x.surfaceDim = n.tone(87), x.surfaceBright = n.tone(98);
        x.surfaceContainerLowest = n.tone(100), x.surfaceContainerLow = n.tone(96), x.surfaceContainer = n.tone(94);
        x.surfaceContainerHigh = n.tone(92), x.surfaceContainerHighest = n.tone(90);
        x.outline = nv.tone(50), x.outlineVariant = nv.tone(80);
        x.inverseSurface = n.tone(20), x.onInverseSurface = n.tone(95);
    } else {
        x.primary = p.tone(80), x.onPrimary = p.tone(20), x.primaryContainer = p.tone(30), x.onPrimaryContainer = p.tone(90);
        x.inversePrimary = p.tone(40);
        x.secondary = s.tone(80), x.onSecondary = s.tone(20), x.secondaryContainer = s.tone(30), x.onSecondaryContainer = s.tone(90);
        x.tertiary = t.tone(80), x.onTertiary = t.tone(20), x.tertiaryContainer = t.tone(30), x.onTertiaryContainer = t.tone(90);
        x.error = e.tone(80), x.onError = e.tone(20), x.errorContainer = e.tone(30), x.onErrorContainer = e.tone(90);
        x.surface = n.tone(6), x.onSurface = n.tone(90), x.surfaceVariant = nv.tone(30), x.onSurfaceVariant = nv.tone(80);
        x.surfaceDim = n.tone(6), x.surfaceBright = n.tone(24);
        x.surfaceContainerLowest = n.tone(4), x.surfaceContainerLow = n.tone(10), x.surfaceContainer = n.tone(12);
        x.surfaceContainerHigh = n.tone(17), x.surfaceContainerHighest = n.tone(22);
        x.outline = nv.tone(60), x.outlineVariant = nv.tone(30);
        x.inverseSurface = n.tone(90), x.onInverseSurface = n.tone(20);
    }
    // Tone 0 returns pure black before any palette maths, so shadow and scrim are the same in both
    // modes.
    x.shadow = n.tone(0), x.scrim = n.tone(0);
    return x;
}
