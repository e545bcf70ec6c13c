// One way to save a file the program makes (reports, the journal's export):
// whole or not at all, through a temporary file in the target folder renamed
// into place, and never through a symbolic link that someone else planted in
// a shared folder.
//
// In a sticky world-writable folder such as /tmp, anyone may create a link
// named like the file about to be saved, pointing at a file of the user's
// own; saving through it would overwrite that file. The kernel refuses to
// follow such a link when protected_symlinks is on; the rule is applied here
// on every system, whatever the kernel's setting: a link in a sticky
// world-writable folder is followed only when its owner is the user or the
// folder's owner.
#pragma once

#include <QByteArray>
#include <QString>

namespace ksave {

// Empty when path can be saved to now: its folder exists and may be written,
// the path is not a folder, and it is not a link planted as above. Else why
// not, in French. Lets a long job check its outputs before it starts.
QString SaveProblem(const QString& path);

// Writes data to path whole (or leaves what was there); on failure false
// and, in error, why (French).
bool SaveFile(const QString& path, const QByteArray& data, QString* error = nullptr);

} // namespace ksave
