#include "app/uFonts.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QToolTip>
#include <QWidget>

namespace {

// Debian's fonts-wine: Tahoma and Tahoma Bold as outlines, MS Sans Serif as
// the bitmap strikes of the original (13, 16 and 20 pixels).
constexpr const char* kFontFolder = "/usr/share/wine/fonts";
constexpr const char* kFontFiles[] = {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"};

QStringList& Loaded() {
    static QStringList files;
    return files;
}

void LoadFontFiles() {
    const QDir folder(QString::fromLatin1(kFontFolder));
    for (const char* name : kFontFiles) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile() && QFontDatabase::addApplicationFont(path) >= 0)
            Loaded().append(path);
    }
}

// Without the faces above: Liberation Sans (Arial's metrics) runs about as
// wide as Tahoma at 8 points, DejaVu Sans some 12 % wider.
void MapMissingFaces() {
    QFont::insertSubstitutions(QStringLiteral("Tahoma"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans")});
}

} // namespace

void InstallDesignFonts() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    LoadFontFiles();
    MapMissingFaces();
    QToolTip::setFont(DesignFont());
}

QFont DesignFont() {
    return QFont(QStringLiteral("Tahoma"), 8);
}

QFont DesignFixedFont() {
    QFont font(QStringLiteral("Courier New"), 8);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void ApplyToolWindowFont(QWidget* window) {
    window->setFont(DesignFont());
}

QStringList LoadedDesignFontFiles() {
    return Loaded();
}
