/*
 * Turns the CLI's data into JSON: listed devices, one device's inspection with its capabilities,
 * link collections and decoded report descriptor, and recorded run summaries and statistics. The
 * exported builders assemble objects from the helpers in the anonymous namespaces, and JsonText
 * serialises any of them as indented text. Many values that could not be read are written as null
 * rather than left out, so their keys stay present. Windows error codes become objects holding a
 * code and a message, with success written as null.
 */
#include "tools/cli/CliJson.h"

#include "inspect/HexText.h"
#include "interface/InterfaceIdentity.h"

#include "platform/hidparse/descriptor_decoder.h"
#include "platform/hidparse/usage_names.h"
#include "records/QualifyRecord.h"
#include "tools/cli/CliQualify.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace kcli {

namespace {

QString Text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

// Wide strings go through kinspect::Utf8 first and then become a QString.
QString Text(const WideString& text) {
    return Text(kinspect::Utf8(text));
}

// Joins the vendor and product ids with a colon, each one formatted by Hex4.
QString Ids(USHORT vendorId, USHORT productId) {
    return QString::fromStdString(kinspect::Hex4(vendorId) + ":" + kinspect::Hex4(productId));
}

// ERROR_SUCCESS maps to null, so an error key is null when nothing failed.
QJsonValue ErrorJson(DWORD error) {
    if (error == ERROR_SUCCESS)
        return QJsonValue::Null;
    return QJsonObject{{"code", static_cast<qint64>(error)},
                       {"message", Text(kinspect::ErrorText(error))}};
}

// Picks the error that matches the access level reached: none for read-write, the read-write error
// when only querying worked, and the query error when nothing worked.
QJsonValue AccessErrorJson(const kinspect::AccessProbe& probe) {
    switch (probe.access) {
    case kinspect::Access::ReadWrite:
        return QJsonValue::Null;
    case kinspect::Access::QueryOnly:
        return ErrorJson(probe.readWriteError);
    case kinspect::Access::None:
        break;
    }
    return ErrorJson(probe.queryError);
}

// Fields read from an opened device are null when entry.device is null. The ids depend on hasIds
// instead, and index, path, is_interface and access are always written.
QJsonObject DeviceJson(const DeviceEntry& entry) {
    const bool made = entry.device != nullptr;
    auto number = [made](unsigned value) {
        return made ? QJsonValue(static_cast<qint64>(value)) : QJsonValue(QJsonValue::Null);
    };
    auto text = [made](const WideString& value) {
        return made ? QJsonValue(Text(value)) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject object{
        {"index", static_cast<qint64>(entry.index)},
        {"path", Text(entry.path)},
        {"id", entry.hasIds ? QJsonValue(Ids(entry.vendorId, entry.productId))
                            : QJsonValue(QJsonValue::Null)},
        {"vendor_id", entry.hasIds ? QJsonValue(entry.vendorId) : QJsonValue(QJsonValue::Null)},
        {"product_id", entry.hasIds ? QJsonValue(entry.productId) : QJsonValue(QJsonValue::Null)},
        {"version", number(entry.version)},
        {"manufacturer", text(entry.manufacturer)},
        {"product", text(entry.product)},
        {"serial", text(entry.serialNumber)},
        {"usage_page", number(entry.caps.UsagePage)},
        {"usage", number(entry.caps.Usage)},
        {"input_report_length", number(entry.caps.InputReportByteLength)},
        {"output_report_length", number(entry.caps.OutputReportByteLength)},
        {"feature_report_length", number(entry.caps.FeatureReportByteLength)},
        {"is_interface", entry.isInterface},
        {"access", AccessKey(entry.access.access)},
        {"access_error", AccessErrorJson(entry.access)},
    };
    return object;
}

// Writes the fields shared by button and value caps. Range and NotRange share storage in the
// Windows HID structures, so which of them is read is decided by the flags: IsRange picks usage
// min/max or a single usage. String and designator ranges have their own flags, and their single
// index is written only when the caps are not a range.
template <class Caps> void PutUsages(const Caps& caps, QJsonObject& object) {
    object["report_id"] = caps.ReportID;
    object["usage_page"] = caps.UsagePage;
    object["is_range"] = caps.IsRange != 0;
    if (caps.IsRange) {
        object["usage_min"] = caps.Range.UsageMin;
        object["usage_max"] = caps.Range.UsageMax;
        object["data_index_min"] = caps.Range.DataIndexMin;
        object["data_index_max"] = caps.Range.DataIndexMax;
    } else {
        object["usage"] = caps.NotRange.Usage;
        object["data_index"] = caps.NotRange.DataIndex;
    }
    if (caps.IsStringRange) {
        object["string_min"] = caps.Range.StringMin;
        object["string_max"] = caps.Range.StringMax;
    } else if (!caps.IsRange) {
        object["string_index"] = caps.NotRange.StringIndex;
    }
    if (caps.IsDesignatorRange) {
        object["designator_min"] = caps.Range.DesignatorMin;
        object["designator_max"] = caps.Range.DesignatorMax;
    } else if (!caps.IsRange) {
        object["designator_index"] = caps.NotRange.DesignatorIndex;
    }
    object["link_collection"] = caps.LinkCollection;
    object["link_usage_page"] = caps.LinkUsagePage;
    object["link_usage"] = caps.LinkUsage;
    object["is_absolute"] = caps.IsAbsolute != 0;
    object["is_alias"] = caps.IsAlias != 0;
    object["bit_field"] = caps.BitField;
}

QJsonObject ButtonCapsJson(const HIDP_BUTTON_CAPS& caps) {
    QJsonObject object;
    PutUsages(caps, object);
    return object;
}

// Value caps add their sizes and limits on top of the shared fields, with the signed limits and
// units widened to qint64.
QJsonObject ValueCapsJson(const HIDP_VALUE_CAPS& caps) {
    QJsonObject object;
    PutUsages(caps, object);
    object["bit_size"] = caps.BitSize;
    object["report_count"] = caps.ReportCount;
    object["logical_min"] = static_cast<qint64>(caps.LogicalMin);
    object["logical_max"] = static_cast<qint64>(caps.LogicalMax);
    object["physical_min"] = static_cast<qint64>(caps.PhysicalMin);
    object["physical_max"] = static_cast<qint64>(caps.PhysicalMax);
    object["units"] = static_cast<qint64>(caps.Units);
    object["units_exp"] = static_cast<qint64>(caps.UnitsExp);
    object["has_null"] = caps.HasNull != 0;
    return object;
}

// The three vectors are indexed by report type in the order input, output, feature, matching
// kKeys; each element is converted with the given function.
template <class Caps, class Convert>
QJsonObject PerReportType(const std::vector<Caps> (&caps)[3], Convert convert) {
    static const char* const kKeys[3] = {"input", "output", "feature"};
    QJsonObject object;
    for (int type = 0; type < 3; ++type) {
        QJsonArray list;
        for (const Caps& one : caps[type])
            list.append(convert(one));
        object[kKeys[type]] = list;
    }
    return object;
}

// Holds only the per-report-type counts; the caps themselves are written through PerReportType.
QJsonObject CapsJson(const HIDP_CAPS& c) {
    auto counts = [](USHORT buttons, USHORT values, USHORT indices) {
        return QJsonObject{
            {"button_caps", buttons}, {"value_caps", values}, {"data_indices", indices}};
    };
    return QJsonObject{
        {"usage_page", c.UsagePage},
        {"usage", c.Usage},
        {"input_report_length", c.InputReportByteLength},
        {"output_report_length", c.OutputReportByteLength},
        {"feature_report_length", c.FeatureReportByteLength},
        {"link_collection_nodes", c.NumberLinkCollectionNodes},
        {"input",
         counts(c.NumberInputButtonCaps, c.NumberInputValueCaps, c.NumberInputDataIndices)},
        {"output",
         counts(c.NumberOutputButtonCaps, c.NumberOutputValueCaps, c.NumberOutputDataIndices)},
        {"feature",
         counts(c.NumberFeatureButtonCaps, c.NumberFeatureValueCaps, c.NumberFeatureDataIndices)},
    };
}

// The collection type is given both as its number and as the name from CollectionTypeName.
QJsonObject LinkJson(const HIDP_LINK_COLLECTION_NODE& node) {
    return QJsonObject{
        {"usage_page", node.LinkUsagePage},
        {"usage", node.LinkUsage},
        {"collection_type", static_cast<qint64>(node.CollectionType)},
        {"collection_type_name", Text(kplat::hidparse::CollectionTypeName(node.CollectionType))},
        {"parent", node.Parent},
        {"children", node.NumberOfChildren},
        {"first_child", node.FirstChild},
        {"next_sibling", node.NextSibling},
        {"is_alias", node.IsAlias != 0},
    };
}

// Without a descriptor, only its error object is written. Otherwise the raw bytes are decoded into
// items, each with its offset, bytes, nesting depth and text, and any decoding fault is written
// alongside the items.
QJsonValue DescriptorJson(const kinspect::DeviceInspection& in) {
    if (!in.hasDescriptor)
        return QJsonObject{{"error", ErrorJson(in.descriptorError)}};
    const auto decoded = kplat::hidparse::DecodeReportDescriptor(in.reportDescriptor);
    QJsonArray items;
    for (const auto& item : decoded.items) {
        items.append(QJsonObject{
            {"offset", static_cast<qint64>(item.offset)},
            {"bytes", Text(kplat::hidparse::HexBytes(item.bytes))},
            {"depth", static_cast<qint64>(item.depth)},
            {"type", Text(item.type)},
            {"name", Text(item.name)},
            {"value", Text(item.value)},
            {"known", item.known},
            {"text", Text(kplat::hidparse::ItemText(item))},
        });
    }
    QJsonValue fault = QJsonValue::Null;
    if (decoded.fault)
        fault = QJsonObject{{"offset", static_cast<qint64>(decoded.fault->offset)},
                            {"bytes", Text(kplat::hidparse::HexBytes(decoded.fault->bytes))},
                            {"message", Text(decoded.fault->message)}};
    return QJsonObject{
        {"length", static_cast<qint64>(in.reportDescriptor.size())},
        {"bytes", Text(kplat::hidparse::HexBytes(in.reportDescriptor))},
        {"items", items},
        {"fault", fault},
    };
}

} // namespace

// Gives stable keys for the access levels; None falls out of the switch to "none", as does any
// value the switch does not list.
const char* AccessKey(kinspect::Access access) {
    switch (access) {
    case kinspect::Access::ReadWrite:
        return "read-write";
    case kinspect::Access::QueryOnly:
        return "query-only";
    case kinspect::Access::None:
        break;
    }
    return "none";
}

QJsonObject ListJson(const std::vector<DeviceEntry>& devices) {
    QJsonArray list;
    for (const DeviceEntry& entry : devices)
        list.append(DeviceJson(entry));
    return QJsonObject{{"devices", list}};
}

// The path and open error are always present, and the access keys only when a probe ran. If the
// open failed the object stops there, so the attribute, string and caps keys are absent rather
// than null.
QJsonObject InspectionJson(const kinspect::DeviceInspection& in) {
    QJsonObject object{{"path", Text(in.path)}};
    if (in.access) {
        object["access"] = AccessKey(in.access->access);
        object["access_error"] = AccessErrorJson(*in.access);
    }
    // A successful open goes through ERROR_SUCCESS and so is written as a null open_error.
    object["open_error"] = ErrorJson(in.opened ? ERROR_SUCCESS : in.openError);
    if (!in.opened)
        return object;
    const HIDD_ATTRIBUTES& a = in.attributes;
    const QJsonValue none = QJsonValue::Null;
    object["id"] = in.hasAttributes ? QJsonValue(Ids(a.VendorID, a.ProductID)) : none;
    object["vendor_id"] = in.hasAttributes ? QJsonValue(a.VendorID) : none;
    object["product_id"] = in.hasAttributes ? QJsonValue(a.ProductID) : none;
    object["version"] = in.hasAttributes ? QJsonValue(a.VersionNumber) : none;
    // A string that was not read becomes an empty string here, not null as in the list form.
    object["manufacturer"] = Text(in.manufacturer.value_or(WideString()));
    object["product"] = Text(in.product.value_or(WideString()));
    object["serial"] = Text(in.serialNumber.value_or(WideString()));
    QJsonArray languages;
    for (const auto& language : in.languages)
        languages.append(QJsonObject{{"id", language.id}, {"name", Text(language.name)}});
    object["languages"] = languages;
    // Only a device whose attributes were read can be identified as the interface.
    object["is_interface"] =
        in.hasAttributes &&
        IsInterfaceIdentity(a.VendorID, a.ProductID, in.product.value_or(WideString()));
    // When the caps were not read, the caps key is null, while the per-type caps arrays are still
    // written from whatever the inspection holds.
    object["caps"] = in.hasCaps ? QJsonValue(CapsJson(in.caps)) : none;
    object["button_caps"] = PerReportType(in.buttonCaps, ButtonCapsJson);
    object["value_caps"] = PerReportType(in.valueCaps, ValueCapsJson);
    QJsonArray links;
    for (const auto& node : in.linkCollections)
        links.append(LinkJson(node));
    object["link_collections"] = links;
    object["report_descriptor"] = DescriptorJson(in);
    return object;
}

namespace {

// "2026-03-01T09:00:12.345+01:00": the station's time with its offset.
QString InstantJson(const QDateTime& instant) {
    // Uses ISO 8601 with milliseconds, keeping the offset carried by the QDateTime.
    return instant.toString(Qt::ISODateWithMs);
}

// Texts are written as stored, and the verdict is given both as an id and as display text.
QJsonObject RunSummaryJson(const TRunSummary& run) {
    return QJsonObject{
        {"run_id", run.RunId.toString(QUuid::WithoutBraces)},
        {"started_at", InstantJson(run.StartedAt)},
        {"duration_ms", run.DurationMs},
        {"serial", run.SerialNumber},
        {"station", run.Station},
        {"socket", run.Socket},
        {"operator", run.Operator},
        {"plan", run.PlanName},
        {"plan_revision", run.PlanRevision},
        {"verdict", RecordVerdictId(run.Verdict)},
        {"verdict_text", RecordVerdictText(run.Verdict)},
        {"end_cause", run.EndCause},
        {"failed_channels", run.FailedChannels},
        {"simulated", run.Simulated},
    };
}

// Uses the same four names as the text breakdown; an unknown or empty name yields an empty array.
QJsonArray BreakdownJson(const TRecordsStatistics& s, const std::string& by) {
    QJsonArray entries;
    if (by == "day") {
        for (const TDayCount& day : s.PerDay)
            entries.append(QJsonObject{{"day", day.Day.toString(Qt::ISODate)},
                                       {"runs", day.Runs},
                                       {"passed", day.Passed}});
    } else if (by == "station") {
        for (const TGroupCount& group : s.PerStation)
            entries.append(QJsonObject{{"station", group.Name},
                                       {"runs", group.Runs},
                                       {"passed", group.Passed},
                                       {"failed", group.Failed},
                                       {"incomplete", group.Incomplete}});
    } else if (by == "channel") {
        for (const TChannelCount& channel : s.Channels)
            entries.append(QJsonObject{{"channel", channel.Channel}, {"runs", channel.Runs}});
    } else if (by == "diagnosis") {
        for (const TDiagnosisCount& diagnosis : s.Diagnoses)
            entries.append(
                QJsonObject{{"diagnosis", diagnosis.Diagnosis}, {"channels", diagnosis.Channels}});
    }
    return entries;
}

} // namespace

// total is the full number of matching runs and may exceed the size of runs when the page was
// limited.
QJsonObject HistoryJson(const std::vector<TRunSummary>& runs, qint64 total) {
    QJsonArray array;
    for (const TRunSummary& run : runs)
        array.append(RunSummaryJson(run));
    return QJsonObject{{"runs", array}, {"total", total}};
}

// Yields are written as fractions, not percentages, and by is null when no breakdown was asked
// for.
QJsonObject StatisticsJson(const TRecordsStatistics& s, const std::string& by) {
    return QJsonObject{
        {"runs", s.Runs},
        {"passed", s.Passed},
        {"failed", s.Failed},
        {"incomplete", s.Incomplete},
        {"units", s.Units},
        {"units_first_pass", s.UnitsFirstPass},
        {"units_final_pass", s.UnitsFinalPass},
        {"first_pass_yield", s.FirstPassYield()},
        {"final_yield", s.FinalYield()},
        {"by", by.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Text(by))},
        {"breakdown", BreakdownJson(s, by)},
    };
}

std::string JsonText(const QJsonObject& object) {
    // Serialises the object as indented JSON and turns the resulting bytes into a std::string.
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace kcli
