/*
 * Computes the contrast ratio of two colours from their relative luminance and picks black or
 * white text for a background. Example: the untested grey #B8B8B8 has luminance about 0.48, which
 * gives about 10.6:1 with black and 2:1 with white.
 */
#include "qualify/pdf/QualifyColours.h"

#include <algorithm>
#include <cmath>

namespace {

// An sRGB component (0 to 1) back to linear light.
double Linear(double component) {
    return component <= 0.04045 ? component / 12.92 : std::pow((component + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

} // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& background) {
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // On a tie black wins.
    return ContrastRatio(background, black) >= ContrastRatio(background, white) ? black : white;
}
