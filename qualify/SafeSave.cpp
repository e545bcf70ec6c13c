/*
 * Checks that a path can be saved to, then writes it through QSaveFile, so the target is replaced
 * only once every byte has been written and committed. SaveProblem runs its checks in a fixed
 * order and returns the first reason as French text, or an empty string. The order is: empty path,
 * planted link (Unix only), a folder as target, a missing or read-only folder, then a read-only
 * existing file. SaveFile runs the same checks first, so a caller gets the same wording whether it
 * asked ahead or only saved.
 */
#include "qualify/SafeSave.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ksave {

namespace {

QString Refused(const QString& path, const QString& why) {
    return QStringLiteral("Impossible d'écrire %1 : %2").arg(path, why);
}

#ifdef Q_OS_UNIX
// A link in a sticky world-writable folder, owned neither by the user nor
// by the folder's owner.
bool PlantedLink(const QString& path) {
    const QByteArray file = QFile::encodeName(path);
    // lstat looks at the link itself, not at what it points to; anything that is not a link
    // passes.
    struct stat link {};
    if (::lstat(file.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat dir {};
    if (::stat(folder.constData(), &dir) != 0)
        return true; // a link whose folder cannot be looked at is not trusted
    // Example: /tmp with mode 1777 is shared. In a root-owned /tmp, a link owned by uid 1001 is
    // refused for a user whose effective uid is 1000.
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid;
}
#endif

} // namespace

QString SaveProblem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("Aucun fichier indiqué.");
#ifdef Q_OS_UNIX
    if (PlantedLink(path))
        return Refused(path, QStringLiteral("c'est un lien symbolique posé par un autre "
                                            "utilisateur dans un dossier partagé ; "
                                            "enregistrement refusé"));
#endif
    const QFileInfo target(path);
    if (target.isDir())
        return Refused(path, QStringLiteral("c'est un dossier"));
    const QFileInfo folder(target.absolutePath());
    if (!folder.isDir())
        return Refused(path, QStringLiteral("le dossier %1 n'existe pas").arg(folder.filePath()));
    if (!folder.isWritable())
        return Refused(path, QStringLiteral("le dossier %1 n'est pas accessible en écriture")
                                 .arg(folder.filePath()));
    if (target.exists() && !target.isWritable())
        return Refused(path, QStringLiteral("le fichier n'est pas accessible en écriture"));
    return {};
}

bool SaveFile(const QString& path, const QByteArray& data, QString* error) {
    if (const QString problem = SaveProblem(path); !problem.isEmpty()) {
        if (error != nullptr)
            *error = problem;
        return false;
    }
    QSaveFile file(path);
    // A short write counts as failure. Without a commit the temporary file is dropped and the
    // existing file stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error != nullptr)
            *error = Refused(path, file.errorString());
        return false;
    }
    return true;
}

} // namespace ksave
