/*
 * Copies the whole version resource into FBlock once, in the constructor, and reads the first
 * translation entry. FixedFileVersion and Value then query that copy through Query, which fails on
 * an empty block, so a file without version information gives empty strings.
 */
#include "app/TVersionInfoReader.h"

#include "platform/version/versioninfo.h"

#include <QCoreApplication>

#include <cstring>

namespace {

LPCWSTR Wide(const QString& text) {
    // QString already stores UTF-16, which the wide system calls take as it is; the pointer lives
    // only as long as the string.
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

} // namespace

TVersionInfoReader::TVersionInfoReader(const QString& fileName) {
    const QString file = fileName.isEmpty() ? QCoreApplication::applicationFilePath() : fileName;
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(Wide(file), &handle);
    if (size == 0)
        return;
    FBlock.resize(size);
    if (!GetFileVersionInfoW(Wide(file), handle, size, FBlock.data())) {
        FBlock.clear();
        return;
    }
    const void* value = nullptr;
    UINT length = 0;
    // The translation entry holds pairs of words, language then code page; only the first pair is
    // used.
    if (Query(QStringLiteral("\\VarFileInfo\\Translation"), value, length) && length >= 4) {
        WORD pair[2];
        std::memcpy(pair, value, sizeof(pair));
        FLanguage = pair[0];
        FCodePage = pair[1];
        FHasTranslation = true;
    }
}

bool TVersionInfoReader::Query(const QString& path, const void*& value, UINT& length) const {
    if (FBlock.empty())
        return false;
    LPVOID found = nullptr;
    if (!VerQueryValueW(FBlock.data(), Wide(path), &found, &length))
        return false;
    value = found;
    return true;
}

QString TVersionInfoReader::FixedFileVersion() const {
    const void* value = nullptr;
    UINT length = 0;
    if (!Query(QStringLiteral("\\"), value, length) || length < sizeof(VS_FIXEDFILEINFO))
        return {};
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof(fixed));
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return {};
    return QStringLiteral("%1.%2.%3.%4")
        .arg(fixed.dwFileVersionMS >> 16)
        .arg(fixed.dwFileVersionMS & 0xFFFF)
        .arg(fixed.dwFileVersionLS >> 16)
        .arg(fixed.dwFileVersionLS & 0xFFFF);
}

QString TVersionInfoReader::Value(const QString& name) const {
    if (!FHasTranslation)
        return {};
    // Language 0x0409 and code page 0x04B0 name the table "040904B0", with four upper-case hex
    // digits each.
    const QString table = QStringLiteral("%1%2")
                              .arg(uint{FLanguage}, 4, 16, QLatin1Char('0'))
                              .arg(uint{FCodePage}, 4, 16, QLatin1Char('0'))
                              .toUpper();
    const QString path = QStringLiteral("\\StringFileInfo\\%1\\%2").arg(table, name);
    const void* value = nullptr;
    UINT length = 0;
    if (!Query(path, value, length) || length == 0)
        return {};
    // The length counts the terminating zero; stop at the first zero in any case.
    const auto* text = static_cast<const char16_t*>(value);
    return QString::fromUtf16(text, static_cast<qsizetype>(length)).section(QChar(0), 0, 0);
}
