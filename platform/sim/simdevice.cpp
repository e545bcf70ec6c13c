// One simulated device: its model parsed once at Plug, its report channels,
// the input reports it sends and the output reports it records; and the
// interface path that names it.
#include "platform/sim/simdevice.h"

#include "platform/hidparse/hidparse.h"

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace kplat::sim::detail {

// Builds the device once at Plug. The path comes from id, vendor and product. The parsed
// descriptor gives the three report lengths. The registry properties are merged from the model.
// The model's feature reports are copied into features, so SetFeature later changes that copy and
// leaves the model as it was.
SimDevice::SimDevice(SimDeviceId deviceId, SimDeviceModel deviceModel)
    : id(deviceId), path(SimDevicePath(deviceId, deviceModel.VendorID, deviceModel.ProductID)),
      model(std::move(deviceModel)) {
    // An empty descriptor is not parsed: parsed stays null and every report length stays 0, so the
    // device has no input, output or feature report, and HasReport is false for all.
    if (!model.ReportDescriptor.empty())
        parsed = hidparse::ParseReportDescriptor(model.ReportDescriptor.data(),
                                                 model.ReportDescriptor.size());
    if (parsed) {
        HIDP_CAPS caps{};
        hidparse::HidP_GetCaps(parsed, &caps);
        inputLength = caps.InputReportByteLength;
        outputLength = caps.OutputReportByteLength;
        featureLength = caps.FeatureReportByteLength;
    }
    // The merge runs in three steps: defaults first, then the model's Properties replace or add
    // codes, then OmittedProperties erase codes last, so an omitted code is gone even when
    // Properties also gives it.
    std::map<DWORD, RegistryProperty> table;
    if (model.DefaultProperties)
        table = DefaultRegistryProperties(model, id);
    for (const auto& [code, value] : model.Properties)
        table[code] = value;
    for (DWORD code : model.OmittedProperties)
        table.erase(code);
    properties = FixedProperties(std::move(table));
    features = model.FeatureReports;
}

SimDevice::~SimDevice() {
    // Only the bus ends are closed here; each handle's own end belongs to its device file.
    for (auto& channel : channels)
        if (channel->busFd >= 0)
            ::close(channel->busFd);
    if (parsed)
        hidparse::FreePreparsedData(parsed);
}

// Asks the parser to initialize a scratch report of that type for the ID; a type whose caps length
// is 0, or an ID the descriptor lacks, gives false.
bool SimDevice::HasReport(HIDP_REPORT_TYPE type, UCHAR reportId) const {
    if (!parsed)
        return false;
    HIDP_CAPS caps{};
    hidparse::HidP_GetCaps(parsed, &caps);
    const USHORT length = hidparse::ReportByteLength(caps, type);
    if (length == 0)
        return false;
    std::vector<char> scratch(length);
    return hidparse::HidP_InitializeReportForID(type, reportId, parsed, scratch.data(), length) ==
           HIDP_STATUS_SUCCESS;
}

void SimDevice::SendToReaders(const std::vector<BYTE>& frame, bool countsAsReport) {
    for (auto& channel : channels) {
        if (!channel->readable || channel->busFd < 0)
            continue;
        // A handle whose socket is full loses the report, as hidraw drops
        // reports when its queue is full.
        const ssize_t sent =
            ::send(channel->busFd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        // A send that fails on a full socket is not counted, so queued counts only reports that
        // sit in the socket; wake frames never count. Recount then sets how many of the oldest to
        // drop: limit 32 and queued 33 give discard 1.
        if (sent >= 0 && countsAsReport) {
            ++channel->queued;
            channel->Recount();
        }
    }
}

void SimDevice::WakeReaders() {
    SendToReaders({kFrameWake}, false);
}

void SimDevice::RecordOutput(const std::vector<BYTE>& report) {
    outputs.push_back(report);
    outputArrived.notify_all();
}

// Drains without blocking until recv returns 0 or an error such as EAGAIN on an empty socket. With
// MSG_TRUNC, n is the datagram's full length, so a longer report is recorded cut to the buffer's
// kMaxReportBytes + 1 bytes.
void SimDevice::TakeWrittenReports(const Channel& channel) {
    std::vector<BYTE> buffer(kMaxReportBytes + 1);
    for (;;) {
        const ssize_t n =
            ::recv(channel.busFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n <= 0)
            return;
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(n), buffer.size());
        RecordOutput(std::vector<BYTE>(buffer.begin(), buffer.begin() + length));
    }
}

bool SimDevice::InjectInput(std::vector<BYTE> report) {
    std::lock_guard guard(lock);
    // Since inputLength is at least 1 past this check, report[0] below exists even when an empty
    // report was given; it becomes all zeros with ID 0.
    if (!plugged || inputLength == 0)
        return false;
    // The driver hands out whole reports of the caps length.
    report.resize(inputLength, 0);
    // The last report of each ID is kept apart from the queues, for GetInputReport.
    lastInput[report[0]] = report;
    std::vector<BYTE> frame;
    frame.reserve(report.size() + 1);
    // A frame is the kind byte followed by the whole report.
    frame.push_back(kFrameReport);
    frame.insert(frame.end(), report.begin(), report.end());
    SendToReaders(frame, true);
    return true;
}

// The id goes in as exactly 8 lowercase hex digits, vendor and product as 4, which is the form
// ParseSimDevicePath reads back.
WideString SimDevicePath(SimDeviceId id, USHORT vendorId, USHORT productId) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "\\\\?\\hid#vid_%04x&pid_%04x#ksim&0&%08x#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                  vendorId, productId, static_cast<unsigned>(id));
    return WideString(text, text + std::char_traits<char>::length(text));
}

// Matches without regard to ASCII case: the prefix must start the path, and the 8 characters after
// the first marker must be hex digits; anything after them is ignored. For example,
// "...#KSIM&0&0000002A#..." gives id 42.
bool ParseSimDevicePath(const WideString& path, SimDeviceId& id) {
    static constexpr char16_t kPrefix[] = u"\\\\?\\hid#";
    static constexpr char16_t kMarker[] = u"#ksim&0&";
    auto lower = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c; };
    WideString folded(path);
    std::transform(folded.begin(), folded.end(), folded.begin(), lower);
    if (folded.rfind(kPrefix, 0) != 0)
        return false;
    const auto marker = folded.find(kMarker);
    if (marker == WideString::npos)
        return false;
    const auto digits = marker + std::char_traits<char16_t>::length(kMarker);
    // A path that ends fewer than 8 characters after the marker is refused rather than read short.
    if (digits + 8 > folded.size())
        return false;
    SimDeviceId value = 0;
    for (std::size_t i = digits; i < digits + 8; ++i) {
        const WCHAR c = folded[i];
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            return false;
        // Eight digits of 4 bits each fill exactly the 32 bits of a DWORD, so nothing is shifted
        // out.
        value = (value << 4) | digit;
    }
    id = value;
    return true;
}

} // namespace kplat::sim::detail
