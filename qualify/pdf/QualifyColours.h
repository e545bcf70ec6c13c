// Text that can be read on a coloured background, for the report's grid
// and the window's alike: the contrast of two colours as the web's
// accessibility guidelines measure it (1:1 to 21:1, 4.5:1 the least for
// small text).
#pragma once

#include <QColor>

// The ratio of the lighter colour's relative luminance to the darker's,
// each plus 0.05, from their sRGB components.
double ContrastRatio(const QColor& a, const QColor& b);

// Black or white, whichever contrasts more with background.
QColor ReadableOn(const QColor& background);
