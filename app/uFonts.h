// The faces of the design: Tahoma (main window, command buttons) and MS Sans
// Serif (the about box's thanks line). Debian has neither; its fonts-wine
// package has free faces made to the same metrics under the same names, in a
// folder that fontconfig does not search. They are loaded for this program
// only, so that other programs keep their own choice of fonts.
#pragma once

#include <QStringList>

// Loads the metric-compatible faces that are installed and maps the design's
// names to the nearest free faces where they are not, so text keeps about
// the width it was laid out for. Safe to call more than once; needs the
// application object.
void InstallDesignFonts();

// The font files that InstallDesignFonts() found and loaded (tests, support).
QStringList LoadedDesignFontFiles();
