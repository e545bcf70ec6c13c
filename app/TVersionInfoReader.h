// Reads the version information of a program file through the system's
// version-information calls: the fixed file version and the strings of the
// first language listed in its translation table.
#pragma once

#include "platform/win32types.h"

#include <QString>

#include <vector>

class TVersionInfoReader {
public:
    // Reads the version information of `fileName` (the running program when
    // empty). A file without one leaves every value empty.
    explicit TVersionInfoReader(const QString& fileName = QString());

    bool HasInfo() const { return !FBlock.empty(); }
    WORD Language() const { return FLanguage; }
    WORD CodePage() const { return FCodePage; }
    // "major.minor.release.build" from the fixed information.
    QString FixedFileVersion() const;

    // A string of the first language's table, empty when absent.
    QString Value(const QString& name) const;
    QString FileVersion() const { return Value(QStringLiteral("FileVersion")); }
    QString LegalCopyright() const { return Value(QStringLiteral("LegalCopyright")); }
    QString Comments() const { return Value(QStringLiteral("Comments")); }
    QString FileDescription() const { return Value(QStringLiteral("FileDescription")); }
    QString ProductName() const { return Value(QStringLiteral("ProductName")); }

private:
    bool Query(const QString& path, const void*& value, UINT& length) const;

    std::vector<BYTE> FBlock;
    WORD FLanguage = 0;
    WORD FCodePage = 0;
    bool FHasTranslation = false;
};
