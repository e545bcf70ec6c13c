/*
 * Runs the device commands list, info, send, recv, watch and feature against the session's
 * devices, with the helpers they share. Run calls the request's handler through the
 * member-function pointer in the command table. A handler resolves the named device with Device,
 * rejects what the enumerated capabilities rule out, checks read-write access, checks the device
 * out with Hold, and only then transfers. Every failure goes through Error, which prints to the
 * error stream and returns the exit status, so a handler can return it directly. Recv and Watch
 * register a listener on the session, wait, and release the device before reporting the outcome.
 */
#include "tools/cli/CliCommands.h"

#include "interface/InterfaceWriter.h"

#include "hid/HidDevice.h"
#include "inspect/DeviceText.h"
#include "inspect/HexText.h"
#include "inspect/InspectionText.h"
#include "platform/hidparse/descriptor_decoder.h"
#include "platform/win32api.h"
#include "tools/cli/CliJson.h"

#include <QTime>

#include <algorithm>

namespace kcli {

namespace {

using kinspect::Hex4;

// Used by recv when --timeout is absent, which the request marks with a negative timeoutMs.
constexpr int kDefaultRecvTimeoutMs = 1000;
// Data bytes after the report-ID byte in ChannelReport's report: channels 0 to 255 land in data
// bytes 0 to 31, and the remaining bytes stay zero.
constexpr std::size_t kInterfaceDataBytes = 64;

std::string Hex(const std::vector<BYTE>& bytes) {
    return kplat::hidparse::HexBytes(bytes);
}

// Chooses the noun by the French rule, singular for 0 and 1: Plural(0, ...) gives "0 périphérique
// HID" and Plural(2, ...) gives "2 périphériques HID".
std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n <= 1 ? one : many);
}

// True when an access-denied error is what stopped the device short. That is either read-write
// refused on a device that still answers queries, or the query open itself refused. Callers print
// the udev hint only then.
bool AccessDenied(const kinspect::AccessProbe& probe) {
    return (probe.access == kinspect::Access::QueryOnly &&
            probe.readWriteError == ERROR_ACCESS_DENIED) ||
           (probe.access == kinspect::Access::None && probe.queryError == ERROR_ACCESS_DENIED);
}

// The error that explains the missing access. Read-write has none, query-only gives the read-write
// open's error, and None breaks out to the final return, which gives the query open's error.
std::string AccessReason(const kinspect::AccessProbe& probe) {
    switch (probe.access) {
    case kinspect::Access::ReadWrite:
        return {};
    case kinspect::Access::QueryOnly:
        return kinspect::ErrorText(probe.readWriteError);
    case kinspect::Access::None:
        break;
    }
    return kinspect::ErrorText(probe.queryError);
}

// Device strings and paths go out on one line, nothing in them reaching the
// terminal as a control: a line break in a product string must not forge a
// list entry, nor an escape sequence clear the screen.
void PrintListEntry(std::ostream& out, const DeviceEntry& e) {
    // Identifiers are printed only when enumeration found them; the version, strings and
    // capabilities are printed only when the entry has a device attached.
    out << "[" << e.index << "] ";
    if (e.hasIds)
        out << Hex4(e.vendorId) << ":" << Hex4(e.productId) << " ";
    if (e.device != nullptr)
        out << "v" << Hex4(e.version) << " ";
    out << kinspect::DeviceTextUtf8(e.path) << "\n";
    if (e.device != nullptr) {
        out << "    fabricant : " << kinspect::DeviceTextUtf8(e.manufacturer)
            << " | produit : " << kinspect::DeviceTextUtf8(e.product)
            << " | série : " << kinspect::DeviceTextUtf8(e.serialNumber) << "\n";
        out << "    usage " << Hex4(e.caps.UsagePage) << ":" << Hex4(e.caps.Usage)
            << " | rapports entrée " << e.caps.InputReportByteLength << ", sortie "
            << e.caps.OutputReportByteLength << ", fonctionnalité "
            << e.caps.FeatureReportByteLength << " octets\n";
    }
    // The access level always appears. Its reason is added only below read-write, and the udev
    // hint line only when a denial caused it.
    out << "    accès : " << kinspect::AccessText(e.access.access);
    if (e.access.access != kinspect::Access::ReadWrite)
        out << " (" << AccessReason(e.access) << ")";
    if (e.isInterface)
        out << " | interface 256 voies";
    out << "\n";
    if (AccessDenied(e.access))
        out << "    note : " << kinspect::kUdevRuleHint << "\n";
}

// Separates sections by one blank line, with none before the first or after the last, and indents
// each section's lines by two spaces.
void PrintSections(std::ostream& out, const std::vector<kinspect::TextSection>& sections) {
    bool first = true;
    for (const auto& section : sections) {
        if (!first)
            out << "\n";
        first = false;
        out << section.title << "\n";
        for (const std::string& line : section.lines)
            out << "  " << line << "\n";
    }
}

} // namespace

// Sets bit channel % 8 of data byte channel / 8, after the report-ID byte at index 0, which stays
// 0: channel 17 sets 0x02 in report[3]. A repeated channel sets the same bit again, and an empty
// list gives 65 zero bytes.
std::vector<BYTE> ChannelReport(const std::vector<int>& channels) {
    std::vector<BYTE> report(1 + kInterfaceDataBytes, 0);
    for (int channel : channels)
        report[1 + static_cast<std::size_t>(channel / 8)] |= static_cast<BYTE>(1u << (channel % 8));
    return report;
}

// Help and version requests carry no command, and a table entry may have no handler; both give the
// usage status.
int Commands::Run() {
    const CommandSpec* command = FRequest.command;
    if (command == nullptr || command->run == nullptr)
        return kExitUsage;
    return (this->*command->run)();
}

// Returns status unchanged so a handler can end with return Error(...). The flush writes the
// message out at once instead of leaving it buffered.
int Commands::Error(int status, const std::string& message) {
    FIo.err << "kestrine256-cli : " << message << "\n";
    FIo.err.flush();
    return status;
}

void Commands::Hint() {
    FIo.err << "  " << kinspect::kUdevRuleHint << "\n";
}

// The status passed to Error here is dropped; callers turn the null result into kExitUsage
// themselves, so an unknown device is a usage error.
const DeviceEntry* Commands::Device() {
    std::string error;
    const DeviceEntry* entry = FSession.Find(FRequest.device, error);
    if (entry == nullptr)
        Error(kExitUsage, error);
    return entry;
}

// None gets the cannot-open message and query-only gets the no-read-write message. Both give
// status 1, and both add the udev hint when access was denied.
bool Commands::RequireReadWrite(const DeviceEntry& entry) {
    if (entry.access.access == kinspect::Access::ReadWrite)
        return true;
    const std::string path = kinspect::DeviceTextUtf8(entry.path);
    if (entry.access.access == kinspect::Access::None)
        Error(kExitFailure,
              "le périphérique " + path + " ne s'ouvre pas : " + AccessReason(entry.access));
    else
        Error(kExitFailure,
              "pas d'accès en lecture-écriture à " + path + " : " + AccessReason(entry.access));
    if (AccessDenied(entry.access))
        Hint();
    return false;
}

// An entry that had no device at enumeration is reported as not opening (status 1). One that had a
// device but can no longer be held is reported lost (status 3). Send and Feature pick their return
// status by the same test.
THidDevice* Commands::Hold(const DeviceEntry& entry) {
    THidDevice* device = FSession.Hold(entry);
    if (device == nullptr) {
        if (entry.device == nullptr)
            Error(kExitFailure, "le périphérique " + kinspect::DeviceTextUtf8(entry.path) +
                                    " ne s'ouvre pas : " + AccessReason(entry.access));
        else
            Error(kExitLost, "périphérique perdu : " + kinspect::DeviceTextUtf8(entry.path));
    }
    return device;
}

// Asks the parser to lay out a report of that type and ID in a scratch buffer of the device's
// length. Only the two statuses meaning no such report or ID count as missing; any other status
// lets the transfer go ahead and report its own failure.
bool Commands::RequireReport(THidDevice* device, HIDP_REPORT_TYPE type, int reportId,
                             USHORT length) {
    device->PreparsedData(); // fetched while the device is held
    std::vector<BYTE> scratch(length, 0);
    const NTSTATUS status = device->InitializeReportForID(
        static_cast<ULONG>(type), static_cast<BYTE>(reportId), scratch.data(), length);
    if (status != HIDP_STATUS_REPORT_DOES_NOT_EXIST && status != HIDP_STATUS_INCOMPATIBLE_REPORT_ID)
        return true;
    // Indexed by the report type, whose HidP_Input, HidP_Output and HidP_Feature values are 0, 1
    // and 2.
    static const char* const kNouns[3] = {"d'entrée", "de sortie", "de fonctionnalité"};
    Error(kExitUsage, std::string("le périphérique n'a pas de rapport ") + kNouns[type] + " d'ID " +
                          std::to_string(reportId));
    return false;
}

// The session decides from the error code whether the device is gone, which gives status 3.
// Otherwise the status is 1, with the udev hint for access denied.
int Commands::TransferFailure(const std::string& what, DWORD error) {
    if (FSession.ConfirmLost(error))
        return Error(kExitLost,
                     "périphérique perdu pendant " + what + " : " + kinspect::ErrorText(error));
    const int status = Error(kExitFailure, what + " refusée : " + kinspect::ErrorText(error));
    if (error == ERROR_ACCESS_DENIED)
        Hint();
    return status;
}

// Maps the wait results that ended badly. TimedOut and Done print nothing and give status 1, so a
// caller that can meet them, as recv does, handles them first.
int Commands::WaitFailure(Session::WaitResult result, const std::string& what) {
    switch (result) {
    case Session::WaitResult::Lost:
        return Error(kExitLost, "périphérique perdu pendant " + what);
    case Session::WaitResult::ReadError:
        return Error(kExitFailure,
                     "lecture impossible : " + kinspect::ErrorText(FSession.ReadErrorCode()));
    case Session::WaitResult::Interrupted:
        return Error(kExitFailure, what + " interrompue");
    case Session::WaitResult::TimedOut:
    case Session::WaitResult::Done:
        break;
    }
    return kExitFailure;
}

// --- list and info ----------------------------------------------------------

int Commands::List() {
    const auto& devices = FSession.Devices();
    // JSON output replaces both the listing and its count line.
    if (FRequest.json) {
        FIo.out << JsonText(ListJson(devices));
        return kExitOk;
    }
    for (const DeviceEntry& entry : devices)
        PrintListEntry(FIo.out, entry);
    FIo.out << Plural(devices.size(), "périphérique HID", "périphériques HID") << "\n";
    return kExitOk;
}

int Commands::Info() {
    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    kinspect::InspectOptions options;
    options.probeAccess = true;
    const kinspect::DeviceInspection inspection = kinspect::InspectDevice(entry->path, options);
    // The inspection is printed even when the device would not open, so the user still sees what
    // the query found.
    if (FRequest.json)
        FIo.out << JsonText(InspectionJson(inspection));
    else
        PrintSections(FIo.out, kinspect::InspectionText(inspection));
    if (inspection.opened)
        return kExitOk;
    // The status then separates a device-gone error (lost, 3) from any other open failure (1).
    if (kinspect::IsDeviceGoneError(inspection.openError))
        return Error(kExitLost, "périphérique perdu : " + kinspect::DeviceTextUtf8(entry->path));
    const int status =
        Error(kExitFailure, "le périphérique " + kinspect::DeviceTextUtf8(entry->path) +
                                " ne s'ouvre pas : " + kinspect::ErrorText(inspection.openError));
    if (inspection.openError == ERROR_ACCESS_DENIED)
        Hint();
    return status;
}

// --- reports ------------------------------------------------------------------

int Commands::Send() {
    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    // --channels replaces the hex bytes with the interface's channel report.
    std::vector<BYTE> report =
        FRequest.channels ? ChannelReport(*FRequest.channels) : FRequest.bytes;
    const USHORT length = entry->caps.OutputReportByteLength;
    // Limits are checked only when the entry has a device, whose capabilities give the lengths.
    // They are checked before access, so an oversize report is a usage error (2) even on a device
    // the user cannot open.
    if (entry->device != nullptr && length == 0)
        return Error(kExitUsage, "le périphérique n'a pas de rapport de sortie");
    if (entry->device != nullptr && report.size() > length)
        return Error(kExitUsage, "rapport trop long pour le périphérique : " +
                                     std::to_string(report.size()) + " octets, il en prend " +
                                     std::to_string(length) + " (octet d'ID compris)");
    if (!RequireReadWrite(*entry))
        return kExitFailure;
    // Pads with zeros to the full output length: "00 01" against a 65-byte report goes out as 00
    // 01 followed by 63 zeros. report[0] is the report ID that is checked below.
    report.resize(length, 0);
    THidDevice* device = Hold(*entry);
    if (device == nullptr)
        return entry->device == nullptr ? kExitFailure : kExitLost;
    if (!RequireReport(device, HidP_Output, report[0], length))
        return kExitUsage;
    const TWriteEnd end = FSession.Writer()->Write(report.data(), report.size());
    // ERROR_TIMEOUT is the writer giving up after kWriteBound, which is reported apart from the
    // device refusing the write.
    if (end.Error == ERROR_TIMEOUT)
        return Error(kExitFailure, "écriture abandonnée : le périphérique ne l'a pas prise en " +
                                       std::to_string(TInterfaceWriter::kWriteBound.count()) +
                                       " ms");
    if (!end.Written())
        return TransferFailure("l'écriture", end.Error);
    const DWORD written = end.Bytes;
    // A shortened write fails with status 1 instead of counting as sent.
    if (written != length)
        return Error(kExitFailure, "écriture partielle : " + std::to_string(written) +
                                       " octets sur " + std::to_string(length));
    FIo.out << "rapport écrit (" << length << " octets) : " << Hex(report) << "\n";
    return kExitOk;
}

int Commands::Recv() {
    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    if (entry->device != nullptr && entry->caps.InputReportByteLength == 0)
        return Error(kExitUsage, "le périphérique n'a pas de rapport d'entrée");
    if (!RequireReadWrite(*entry))
        return kExitFailure;
    if (Hold(*entry) == nullptr)
        return kExitLost;
    const int wanted = FRequest.count;
    int received = 0;
    // The callback counts and prints reports until count is reached and ignores any after that, so
    // at most count lines come out.
    FSession.Listen([&](const std::vector<BYTE>& report) {
        if (received >= wanted)
            return;
        ++received;
        FIo.out << Hex(report) << "\n";
        FIo.out.flush();
    });
    // Wait ends once the predicate sees count reports or after timeout ms. The device is released
    // before any outcome is reported.
    const int timeout = FRequest.timeoutMs < 0 ? kDefaultRecvTimeoutMs : FRequest.timeoutMs;
    const auto result = FSession.Wait([&] { return received >= wanted; }, timeout, true);
    FSession.Release();
    if (result == Session::WaitResult::Done)
        return kExitOk;
    // Example: --count 3 with one report in time prints "délai dépassé : 1 rapport reçu sur 3";
    // the plural s appears only above one.
    if (result == Session::WaitResult::TimedOut)
        return Error(kExitFailure, "délai dépassé : " + std::to_string(received) + " rapport" +
                                       (received > 1 ? "s" : "") + " reçu" +
                                       (received > 1 ? "s" : "") + " sur " +
                                       std::to_string(wanted));
    return WaitFailure(result, "la lecture");
}

int Commands::Watch() {
    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    if (entry->device != nullptr && entry->caps.InputReportByteLength == 0)
        return Error(kExitUsage, "le périphérique n'a pas de rapport d'entrée");
    if (!RequireReadWrite(*entry))
        return kExitFailure;
    if (Hold(*entry) == nullptr)
        return kExitLost;
    // The prompt goes to the error stream, and only when that stream is a terminal, so redirected
    // output holds nothing but reports.
    if (FIo.errIsTerminal)
        FIo.err << "rapports d'entrée de " << kinspect::DeviceTextUtf8(entry->path)
                << " ; Ctrl-C pour arrêter\n";
    // Each report is stamped with the local time to the millisecond and flushed at once, so a pipe
    // sees each line as it arrives.
    FSession.Listen([&](const std::vector<BYTE>& report) {
        FIo.out << QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")).toStdString()
                << "  " << Hex(report) << "\n";
        FIo.out.flush();
    });
    // The predicate is never true, so watching ends only through another wait result. Interruption
    // by Ctrl-C is the normal end and gives success.
    const auto result = FSession.Wait([] { return false; }, 0, true);
    FSession.Release();
    if (result == Session::WaitResult::Interrupted)
        return kExitOk;
    return WaitFailure(result, "l'écoute");
}

int Commands::Feature() {
    const DeviceEntry* entry = Device();
    if (entry == nullptr)
        return kExitUsage;
    const USHORT length = entry->caps.FeatureReportByteLength;
    if (entry->device != nullptr && length == 0)
        return Error(kExitUsage, "le périphérique n'a pas de rapport de fonctionnalité");
    std::vector<BYTE> report = FRequest.bytes;
    // The report is the ID byte followed by the given data: ID 5 with "01 02" gives 05 01 02,
    // later padded to the feature length. The length check counts the ID byte.
    report.insert(report.begin(), static_cast<BYTE>(FRequest.reportId));
    if (entry->device != nullptr && report.size() > length)
        return Error(kExitUsage, "rapport trop long pour le périphérique : " +
                                     std::to_string(report.size()) + " octets, il en prend " +
                                     std::to_string(length) + " (octet d'ID compris)");
    THidDevice* device = Hold(*entry);
    if (device == nullptr)
        return entry->device == nullptr ? kExitFailure : kExitLost;
    // Padding happens after Hold here. RequireReport is given the request's ID, which is the same
    // value as report[0].
    report.resize(length, 0);
    if (!RequireReport(device, HidP_Feature, FRequest.reportId, length))
        return kExitUsage;
    if (FRequest.featureSet) {
        if (!device->SetFeature(report.data(), length))
            return TransferFailure("l'écriture du rapport de fonctionnalité", GetLastError());
        FIo.out << "rapport de fonctionnalité écrit (" << length << " octets) : " << Hex(report)
                << "\n";
        return kExitOk;
    }
    // GetFeature fills the same buffer, so the printed bytes start with the ID byte.
    if (!device->GetFeature(report.data(), length))
        return TransferFailure("la lecture du rapport de fonctionnalité", GetLastError());
    FIo.out << Hex(report) << "\n";
    return kExitOk;
}

} // namespace kcli
