/*
 * ExecFile checks that the file exists and that any folder given is a folder, then hands the call
 * to the opener kept in a function-local static. SetShellOpener replaces that opener, which by
 * default opens documents through QDesktopServices.
 */
#include "app/uMisc.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {

bool DesktopOpener(const QString& file, const QString& parameters, const QString& /*folder*/,
                   int /*showCmd*/) {
    if (!parameters.isEmpty())
        return false; // a document opener cannot pass them on
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

TShellOpener& Opener() {
    static TShellOpener opener = DesktopOpener;
    return opener;
}

} // namespace

void SetShellOpener(TShellOpener opener) {
    Opener() = opener ? std::move(opener) : TShellOpener(DesktopOpener);
}

int ExecFile(const QString& file, const QString& parameters, const QString& folder, int showCmd) {
    if (file.isEmpty() || !QFileInfo::exists(file))
        return kExecFileNotFound;
    if (!folder.isEmpty() && !QFileInfo(folder).isDir())
        return kExecPathNotFound;
    return Opener()(file, parameters, folder, showCmd) ? kExecOk : kExecNoAssociation;
}

bool ExecFileOk(const QString& file, int showCmd) {
    // Success is a code above 32, which among ExecFile's results only kExecOk is.
    return static_cast<unsigned>(ExecFile(file, QString(""), QString(""), showCmd)) > 32u;
}

int IfInt(bool flag, int a, int b) {
    return flag ? a : b;
}

QString IfStr(bool flag, const QString& a, const QString& b) {
    return flag ? a : b;
}

QString ShownCaption(const QString& caption) {
    QString shown;
    shown.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // A lone '&' at the end has no next character and is kept: "&Save && Close" shows as "Save
        // & Close", and "A&" stays "A&".
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i; // the next character is shown, underlined or a lone '&'
        shown += caption[i];
    }
    return shown;
}
