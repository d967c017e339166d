#pragma once

#include <QColor>

// A family of colours sharing one hue and chroma that differ only in tone (perceptual lightness,
// CIE L*, 0 = black, 100 = white). The colour roles a theme does not list are taken from such
// palettes derived from the accent, in the manner of the Material 3 tonal system. CIE LCh is used
// instead of CAM16: the tones (and so the contrast between roles) are the same, only hues drift a
// little in the blues, which the warm accent never reaches.
class TonalPalette
{
public:
    TonalPalette() = default;
    TonalPalette(qreal hue, qreal chroma) : m_hue(hue), m_chroma(chroma) {}

    // Hue (degrees) and chroma of an sRGB colour in CIE LCh(ab), D65.
    static TonalPalette fromColor(const QColor &color);

    qreal hue() const { return m_hue; }
    qreal chroma() const { return m_chroma; }

    // The colour of this hue at the given tone (0..100). Where the palette's chroma does not fit in
    // sRGB at that tone, chroma is reduced until it does, so hue and tone are always kept.
    QColor tone(qreal tone) const;

    // CIE L* of a colour (its tone).
    static qreal toneOf(const QColor &color);
    // WCAG relative luminance (0..1) and contrast ratio (1..21) of two colours.
    static qreal relativeLuminance(const QColor &color);
    static qreal contrastRatio(const QColor &a, const QColor &b);

private:
    qreal m_hue = 0;
    qreal m_chroma = 0;
};

// The generated (unlisted) roles of a colour scheme, from a seed colour, for light or dark.
struct TonalScheme
{
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface;
    QColor shadow, scrim;

    static TonalScheme fromSeed(const QColor &seed, bool dark);
};
