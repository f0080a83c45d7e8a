#pragma once
// Material 3 dynamic colour: the HCT colour space (CAM16 hue and chroma with
// L* tone), tonal palettes and the colour roles of each scheme variant,
// computed from one seed colour. Colours are 0xAARRGGBB values so the model
// layer stays free of Qt Gui.

#include "model/enums.h"

#include <QString>
#include <QtGlobal>

#include <utility>
#include <vector>

namespace qv {

// A colour as hue (CAM16, degrees), chroma (CAM16) and tone (L*, 0..100).
// The three numbers always describe the sRGB colour kept alongside: `from`
// solves for the displayable colour nearest to the request and reports that
// colour's own hue, chroma and tone.
struct Hct {
    double hue = 0.0;
    double chroma = 0.0;
    double tone = 0.0;

    static Hct fromArgb(quint32 argb);
    static Hct from(double hue, double chroma, double tone);
    quint32 toArgb() const { return m_argb; }

private:
    quint32 m_argb = 0xFF000000u;
};

// All tones of one hue and chroma.
class TonalPalette {
public:
    TonalPalette() = default;
    static TonalPalette fromArgb(quint32 argb);
    static TonalPalette of(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    quint32 tone(int tone) const;
    // Colours between the whole tones, as the scheme roles ask for them.
    Hct hctAt(double tone) const;

private:
    double m_hue = 0.0;
    double m_chroma = 0.0;
};

// One colour per role of the interface.
struct ColorScheme {
    quint32 primary = 0;
    quint32 onPrimary = 0;
    quint32 primaryContainer = 0;
    quint32 onPrimaryContainer = 0;
    quint32 secondary = 0;
    quint32 onSecondary = 0;
    quint32 secondaryContainer = 0;
    quint32 onSecondaryContainer = 0;
    quint32 tertiary = 0;
    quint32 onTertiary = 0;
    quint32 tertiaryContainer = 0;
    quint32 onTertiaryContainer = 0;
    quint32 error = 0;
    quint32 onError = 0;
    quint32 errorContainer = 0;
    quint32 onErrorContainer = 0;
    quint32 surface = 0;
    quint32 onSurface = 0;
    quint32 surfaceDim = 0;
    quint32 surfaceBright = 0;
    quint32 surfaceContainerLowest = 0;
    quint32 surfaceContainerLow = 0;
    quint32 surfaceContainer = 0;
    quint32 surfaceContainerHigh = 0;
    quint32 surfaceContainerHighest = 0;
    quint32 onSurfaceVariant = 0;
    quint32 surfaceVariant = 0;
    quint32 outline = 0;
    quint32 outlineVariant = 0;
    quint32 shadow = 0;
    quint32 scrim = 0;
    quint32 inverseSurface = 0;
    quint32 inverseOnSurface = 0;
    quint32 inversePrimary = 0;
    quint32 surfaceTint = 0;

    // Role name -> colour, in the order above.
    std::vector<std::pair<QString, quint32>> roles() const;

    bool operator==(const ColorScheme &) const = default;
};

ColorScheme generateColorScheme(quint32 seedArgb, Brightness brightness, SchemeVariant variant);

// A fixed colour (a status green, a warning orange) turned towards `source`
// so it sits with the scheme: its HCT hue moves half the way to the source's
// hue, at most 15 degrees; chroma and tone stay.
quint32 harmonize(quint32 designArgb, quint32 sourceArgb);

} // namespace qv
