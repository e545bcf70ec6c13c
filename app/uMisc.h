// Small helpers of the main window: opening a file with the desktop's default
// application, and choosing between two values.
#pragma once

#include <QString>

#include <functional>

// The normal show command, for the show-command arguments below.
constexpr int kShowNormal = 1;

// Result codes of ExecFile, as the shell's execute operation reports them:
// above 32 on success, 32 or below on failure.
constexpr int kExecOk = 42;
constexpr int kExecFileNotFound = 2;   // no file at that path
constexpr int kExecPathNotFound = 3;   // the folder given is not a folder
constexpr int kExecNoAssociation = 31; // the desktop could not open it

// Hands one file to the desktop's default application for its type. The path
// travels as a single argument, never through a shell command line. Returns
// true when the desktop accepted the request.
using TShellOpener = std::function<bool(const QString& file, const QString& parameters,
                                        const QString& folder, int showCmd)>;

// Replaces the opener (tests watch what is handed over without launching
// anything); an empty function restores the desktop's own.
void SetShellOpener(TShellOpener opener);

// Opens `file` with the default action of its type and returns a code above
// 32 on success. The desktop's opener opens documents: it takes no parameters
// (a call with parameters is refused with kExecNoAssociation) and chooses the
// started application's folder and window state itself.
int ExecFile(const QString& file, const QString& parameters, const QString& folder, int showCmd);

// True when ExecFile(file, "", "", showCmd) succeeds.
bool ExecFileOk(const QString& file, int showCmd);

int IfInt(bool flag, int a, int b);
QString IfStr(bool flag, const QString& a, const QString& b);

// A caption as it is shown: the access key marks ('&') gone, "&&" a single '&'.
QString ShownCaption(const QString& caption);
