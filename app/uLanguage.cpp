/*
 * Makes French the default locale, then installs Qt's French catalogue from the first of two
 * folders that holds it.
 */
#include "app/uLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

namespace {

// Qt's own folder first; a copied program (Windows) carries its catalogues
// in a folder beside itself.
QStringList CatalogueFolders() {
    return {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))};
}

} // namespace

bool InstallFrenchTranslations() {
    // Remembers the installed translator, so later calls return true without loading again; after
    // a failure each call tries again.
    static QTranslator* installed = nullptr;
    if (installed != nullptr)
        return true;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    // Parented to the application object; released from the unique_ptr only once installed, and
    // deleted otherwise.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    for (const QString& folder : CatalogueFolders()) {
        if (translator->load(QStringLiteral("qtbase_fr"), folder) &&
            QCoreApplication::installTranslator(translator.get())) {
            installed = translator.release();
            return true;
        }
    }
    return false;
}
