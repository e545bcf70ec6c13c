/*
 * Renders a DeviceInspection as French text sections for people. InspectionText always starts with
 * the device section. Only when the device was opened does it add the capabilities summary, the
 * button and value caps, the link collections and the decoded report descriptor, in that order.
 * The section builders only read the inspection. The line helpers share one way of naming pages,
 * usages and collection types, so every number shows with its name or at least its hex form.
 * Strings the device chose pass through DeviceTextUtf8 before joining a line.
 */
#include "inspect/InspectionText.h"
#include "inspect/DeviceText.h"
#include "inspect/HexText.h"
#include "interface/InterfaceIdentity.h"

#include "platform/hidparse/descriptor_decoder.h"
#include "platform/hidparse/usage_names.h"

namespace kinspect {

// Shown in the device section only when the access probe failed with access denied.
const char* const kUdevRuleHint =
    "pour l'interface, la règle udev packaging/70-kestrine256.rules donne l'accès sans root : "
    "voir « Access to the interface without root » dans README.md";

namespace {

using kplat::hidparse::HexNumber;
using kplat::hidparse::UsageName;
using kplat::hidparse::UsagePageName;

std::string Count(std::size_t n, const char* one, const char* many) {
    // Zero takes the singular, as French does: Count(0, "octet", "octets") gives "0 octet".
    return std::to_string(n) + " " + (n <= 1 ? one : many);
}

// A string the device chose, on one line with nothing disguised: a line
// break in a product string must not forge a "Numéro de série" line.
std::string StringOrNone(const std::optional<WideString>& text) {
    // An absent string shows as "(aucun)"; a present but empty one shows as nothing after the
    // label.
    return text ? DeviceTextUtf8(*text) : std::string("(aucun)");
}

// "Generic Desktop (0x0001)", or "0x0013" when the page has no name.
std::string Named(const std::string& name, std::uint32_t value) {
    const std::string hex = HexNumber(value, 4);
    // If the table's name already contains the hex form, it is not repeated, so a bare hex name
    // never turns into "0x0013 (0x0013)".
    return name.find(hex) != std::string::npos ? name : name + " (" + hex + ")";
}

// The pages from 0xFF00 up are the vendor's: their usages mean what the
// maker of the device says.
std::string PageText(USAGE page) {
    // Vendor pages skip the name table entirely, since no standard name applies there.
    if (page >= 0xFF00)
        return "page " + HexNumber(page, 4) + " définie par le fabricant";
    return "page " + Named(UsagePageName(page), page);
}

// The HID tables name the types up to 0x06; 0x80 and up are the vendor's,
// the others reserved.
std::string CollectionText(ULONG type) {
    // The vendor test comes first, so 0x80 and up are never called reserved; 0x07 to 0x7F are
    // reserved, and only 0x00 to 0x06 reach the name table.
    if (type >= 0x80)
        return "type " + HexNumber(type, 2) + " défini par le fabricant";
    if (type > 0x06)
        return "type " + HexNumber(type, 2) + " réservé";
    return kplat::hidparse::CollectionTypeName(type);
}

std::string UsageText(USAGE page, USAGE usage) {
    return Named(UsageName(page, usage), usage);
}

std::string CapsHeader(int type, std::size_t index, UCHAR reportId, USAGE page) {
    // Gives, for example, "entrée #2 : rapport 1, page …" for input caps entry 2 of report 1. The
    // index counts within its report type only.
    return ReportTypeText(type) + " #" + std::to_string(index) + " : rapport " +
           std::to_string(reportId) + ", " + PageText(page);
}

template <class Caps> std::string UsagesAndIndices(const Caps& caps) {
    // A range entry covers consecutive usages and data indices, shown as min à max. Otherwise the
    // single usage and index come from NotRange. Either way the usages are named within the
    // entry's own page.
    if (caps.IsRange) {
        return ", usages " + UsageText(caps.UsagePage, caps.Range.UsageMin) + " à " +
               UsageText(caps.UsagePage, caps.Range.UsageMax) + ", indices " +
               std::to_string(caps.Range.DataIndexMin) + " à " +
               std::to_string(caps.Range.DataIndexMax);
    }
    return ", usage " + UsageText(caps.UsagePage, caps.NotRange.Usage) + ", indice " +
           std::to_string(caps.NotRange.DataIndex);
}

template <class Caps> std::string CommonTail(const Caps& caps) {
    // Shared by button and value caps, which both carry the link collection, absolute flag, bit
    // field, alias and string and designator fields under the same names.
    std::string text = ", collection " + std::to_string(caps.LinkCollection) +
                       (caps.IsAbsolute ? ", absolu" : ", relatif") + ", bits " +
                       HexNumber(caps.BitField, 4);
    if (caps.IsAlias)
        text += ", alias";
    // Range and NotRange share storage in the HID caps structures. String and designator indices
    // are therefore read from Range only when the entry flags a range of them, and from NotRange
    // only when the entry is not a usage range. A single index of 0 is treated as none and left
    // out.
    if (caps.IsStringRange)
        text += ", chaînes " + std::to_string(caps.Range.StringMin) + " à " +
                std::to_string(caps.Range.StringMax);
    else if (!caps.IsRange && caps.NotRange.StringIndex != 0)
        text += ", chaîne " + std::to_string(caps.NotRange.StringIndex);
    if (caps.IsDesignatorRange)
        text += ", désignateurs " + std::to_string(caps.Range.DesignatorMin) + " à " +
                std::to_string(caps.Range.DesignatorMax);
    else if (!caps.IsRange && caps.NotRange.DesignatorIndex != 0)
        text += ", désignateur " + std::to_string(caps.NotRange.DesignatorIndex);
    return text;
}

std::string ButtonCapsLine(int type, std::size_t index, const HIDP_BUTTON_CAPS& caps) {
    return CapsHeader(type, index, caps.ReportID, caps.UsagePage) + UsagesAndIndices(caps) +
           CommonTail(caps);
}

std::string ValueCapsLine(int type, std::size_t index, const HIDP_VALUE_CAPS& caps) {
    // "8 bits × 4" means four 8-bit fields. Units is shown as eight hex digits, the width of its
    // 32-bit code.
    std::string text = CapsHeader(type, index, caps.ReportID, caps.UsagePage) +
                       UsagesAndIndices(caps) + ", " + std::to_string(caps.BitSize) + " bits × " +
                       std::to_string(caps.ReportCount) + ", logique " +
                       std::to_string(caps.LogicalMin) + " à " + std::to_string(caps.LogicalMax) +
                       ", physique " + std::to_string(caps.PhysicalMin) + " à " +
                       std::to_string(caps.PhysicalMax) + ", unité " + HexNumber(caps.Units, 8) +
                       ", exposant " + std::to_string(caps.UnitsExp);
    if (caps.HasNull)
        text += ", état nul";
    return text + CommonTail(caps);
}

std::string LinkLine(std::size_t index, const HIDP_LINK_COLLECTION_NODE& node) {
    // Started from a string, not a literal: GCC 12 at -O3 warns otherwise.
    std::string text =
        std::string("#") + std::to_string(index) + " : " + CollectionText(node.CollectionType) +
        ", " + PageText(node.LinkUsagePage) + ", usage " +
        UsageText(node.LinkUsagePage, node.LinkUsage) + ", parent " + std::to_string(node.Parent) +
        ", " + Count(node.NumberOfChildren, "enfant", "enfants") + ", premier enfant " +
        std::to_string(node.FirstChild) + ", suivant " + std::to_string(node.NextSibling);
    if (node.IsAlias)
        text += ", alias";
    return text;
}

std::string AccessLine(const AccessProbe& probe) {
    // Query-only access shows why the read-write open failed, and no access shows why even the
    // query open failed. Read-write access has no error to add.
    std::string text = "Accès : " + AccessText(probe.access);
    // A holder that knows the access but not why (the window) leaves the
    // error at ERROR_SUCCESS.
    if (probe.access == Access::QueryOnly && probe.readWriteError != ERROR_SUCCESS)
        text += " (lecture-écriture : " + ErrorText(probe.readWriteError) + ")";
    else if (probe.access == Access::None && probe.queryError != ERROR_SUCCESS)
        text += " (" + ErrorText(probe.queryError) + ")";
    return text;
}

bool AccessDenied(const AccessProbe& probe) {
    // Only an access-denied error earns the udev hint; any other failure does not.
    return (probe.access == Access::QueryOnly && probe.readWriteError == ERROR_ACCESS_DENIED) ||
           (probe.access == Access::None && probe.queryError == ERROR_ACCESS_DENIED);
}

TextSection DeviceSection(const DeviceInspection& in) {
    // The path is device text too, so it is escaped like the strings.
    TextSection section{"Périphérique", {"Chemin : " + DeviceTextUtf8(in.path)}};
    auto& lines = section.lines;
    if (in.access) {
        lines.push_back(AccessLine(*in.access));
        if (AccessDenied(*in.access))
            lines.push_back(std::string("Note : ") + kUdevRuleHint);
    }
    // An unopened device gets only its path, its access and the open error, since nothing else
    // could be read.
    if (!in.opened) {
        lines.push_back("Ouverture impossible : " + ErrorText(in.openError));
        return section;
    }
    if (in.hasAttributes) {
        const HIDD_ATTRIBUTES& a = in.attributes;
        // IDs and version are each four upper-case hex digits, for example "VID:PID : 04D8:FF00,
        // version 0100".
        lines.push_back("VID:PID : " + Hex4(a.VendorID) + ":" + Hex4(a.ProductID) + ", version " +
                        Hex4(a.VersionNumber));
    } else {
        lines.push_back("VID:PID : non lus");
    }
    lines.push_back("Fabricant : " + StringOrNone(in.manufacturer));
    lines.push_back("Produit : " + StringOrNone(in.product));
    lines.push_back("Numéro de série : " + StringOrNone(in.serialNumber));
    std::string languages = "Langues :";
    if (in.languages.empty())
        languages += " (aucune)";
    // Each language shows as its ID in four hex digits and its name; entries after the first are
    // separated by commas.
    for (std::size_t i = 0; i < in.languages.size(); ++i)
        languages +=
            (i == 0 ? " " : ", ") + Hex4(in.languages[i].id) + " " + Utf8(in.languages[i].name);
    lines.push_back(languages);
    // Without attributes the IDs are unknown, so the answer is "non". A missing product string
    // counts as empty, which can never contain the word.
    const bool isInterface =
        in.hasAttributes && ::IsInterfaceIdentity(in.attributes.VendorID, in.attributes.ProductID,
                                                  in.product.value_or(WideString()));
    lines.push_back(std::string("Interface 256 voies : ") + (isInterface ? "oui" : "non"));
    return section;
}

TextSection CapsSection(const DeviceInspection& in) {
    TextSection section{"Capacités", {}};
    if (!in.hasCaps) {
        section.lines.push_back(
            "non lues : le périphérique n'a pas donné de données pré-analysées");
        return section;
    }
    const HIDP_CAPS& c = in.caps;
    section.lines = {
        "Collection de niveau supérieur : " + PageText(c.UsagePage) + ", usage " +
            UsageText(c.UsagePage, c.Usage),
        "Longueurs des rapports (octet d'ID compris) : entrée " +
            std::to_string(c.InputReportByteLength) + ", sortie " +
            std::to_string(c.OutputReportByteLength) + ", fonctionnalité " +
            std::to_string(c.FeatureReportByteLength),
        "Nœuds de collections liées : " + std::to_string(c.NumberLinkCollectionNodes),
    };
    // Rows follow the report type numbers 0, 1 and 2 that ReportTypeText names as input, output
    // and feature. Columns hold button caps, value caps and data indices.
    const USHORT counts[3][3] = {
        {c.NumberInputButtonCaps, c.NumberInputValueCaps, c.NumberInputDataIndices},
        {c.NumberOutputButtonCaps, c.NumberOutputValueCaps, c.NumberOutputDataIndices},
        {c.NumberFeatureButtonCaps, c.NumberFeatureValueCaps, c.NumberFeatureDataIndices}};
    for (int type = 0; type < 3; ++type) {
        std::string line = ReportTypeText(type);
        // This ASCII arithmetic requires each of ReportTypeText's names to start with a lower-case
        // ASCII letter; any other first byte would be garbled.
        line[0] = static_cast<char>(line[0] - 'a' + 'A'); // the three names start in ASCII
        section.lines.push_back(
            line + " : " + Count(counts[type][0], "capacité de boutons", "capacités de boutons") +
            ", " + Count(counts[type][1], "capacité de valeurs", "capacités de valeurs") + ", " +
            Count(counts[type][2], "indice de données", "indices de données"));
    }
    return section;
}

TextSection ButtonCapsSection(const DeviceInspection& in) {
    TextSection section{"Capacités des boutons", {}};
    // Entries are grouped by report type, with indices restarting at 0 for each type. "(aucune)"
    // appears only when all three types are empty.
    for (int type = 0; type < 3; ++type)
        for (std::size_t i = 0; i < in.buttonCaps[type].size(); ++i)
            section.lines.push_back(ButtonCapsLine(type, i, in.buttonCaps[type][i]));
    if (section.lines.empty())
        section.lines.push_back("(aucune)");
    return section;
}

TextSection ValueCapsSection(const DeviceInspection& in) {
    TextSection section{"Capacités des valeurs", {}};
    for (int type = 0; type < 3; ++type)
        for (std::size_t i = 0; i < in.valueCaps[type].size(); ++i)
            section.lines.push_back(ValueCapsLine(type, i, in.valueCaps[type][i]));
    if (section.lines.empty())
        section.lines.push_back("(aucune)");
    return section;
}

TextSection LinkSection(const DeviceInspection& in) {
    TextSection section{"Collections liées", {}};
    for (std::size_t i = 0; i < in.linkCollections.size(); ++i)
        section.lines.push_back(LinkLine(i, in.linkCollections[i]));
    if (section.lines.empty())
        section.lines.push_back("(aucune)");
    return section;
}

TextSection DescriptorSection(const DeviceInspection& in) {
    // ERROR_NOT_SUPPORTED gets its own plain phrase; any other error is shown through ErrorText.
    if (!in.hasDescriptor) {
        const std::string why = in.descriptorError == ERROR_NOT_SUPPORTED
                                    ? "le système ne le donne pas"
                                    : ErrorText(in.descriptorError);
        return TextSection{"Descripteur de rapport", {"non disponible : " + why}};
    }
    // The title counts the raw descriptor bytes, while the lines are the decoder's listing of
    // them.
    const auto decoded = kplat::hidparse::DecodeReportDescriptor(in.reportDescriptor);
    return TextSection{"Descripteur de rapport (" +
                           Count(in.reportDescriptor.size(), "octet", "octets") + ")",
                       kplat::hidparse::DescriptorListing(decoded)};
}

} // namespace

std::string AccessText(Access access) {
    // Access::None, and any value outside the enum, fall through to "aucun".
    switch (access) {
    case Access::ReadWrite:
        return "lecture-écriture";
    case Access::QueryOnly:
        return "requêtes seulement";
    case Access::None:
        break;
    }
    return "aucun";
}

std::string ReportTypeText(int reportType) {
    // Any type other than input or output is called feature, out-of-range values included.
    switch (reportType) {
    case HidP_Input:
        return "entrée";
    case HidP_Output:
        return "sortie";
    default:
        return "fonctionnalité";
    }
}

std::vector<TextSection> InspectionText(const DeviceInspection& inspection) {
    // The first section is built even for an unopened device, so the result is never empty.
    std::vector<TextSection> sections{DeviceSection(inspection)};
    if (!inspection.opened)
        return sections;
    sections.push_back(CapsSection(inspection));
    sections.push_back(ButtonCapsSection(inspection));
    sections.push_back(ValueCapsSection(inspection));
    sections.push_back(LinkSection(inspection));
    sections.push_back(DescriptorSection(inspection));
    return sections;
}

} // namespace kinspect
