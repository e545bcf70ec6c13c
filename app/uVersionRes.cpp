#include "app/uVersionRes.h"

#include "platform/version/versioninfo.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr WORD kFrench = 0x040C;
constexpr WORD kWesternEuropean = 1252;

} // namespace

std::vector<BYTE> ProgramVersionBlock() {
    kplat::VersionBlockBuilder builder;
    builder.SetFileVersion(1, 0, 0, 0).SetProductVersion(1, 0, 0, 0).SetFileType(VFT_APP);
    const struct {
        const WCHAR* Name;
        const WCHAR* Value;
    } strings[] = {
        {KW("Comments"), KW("Freeware")},
        {KW("CompanyName"), KW("Kestrine Instruments")},
        {KW("FileDescription"), KW("Kestrine Tool")},
        {KW("FileVersion"), KW("1.0.0.0")},
        {KW("InternalName"), KW("Kestrine")},
        {KW("LegalCopyright"), KW("\u00A9 2026 Kestrine Instruments")},
        {KW("OriginalFilename"), KW("Kestrine")},
        {KW("ProductName"), KW("Kestrine")},
        {KW("ProductVersion"), KW("1.0.0.0")},
    };
    // Every pair goes under the same language and code page.
    for (const auto& s : strings)
        builder.AddString(kFrench, kWesternEuropean, s.Name, s.Value);
    return builder.Build();
}

void RegisterProgramVersion() {
#ifndef _WIN32
    // Only the file name, without its folder, keys the block.
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    kplat::RegisterVersionBlock(WideString(reinterpret_cast<const WCHAR*>(name.utf16()),
                                           static_cast<std::size_t>(name.size())),
                                ProgramVersionBlock());
#endif
}
