// Turns the trace on and collects its records for the life of the object,
// then turns it off and drops the sink again.
#pragma once

#include "platform/trace.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::test {

class TraceCapture {
public:
    TraceCapture() {
        kplat::SetTraceSink([this](std::string_view record) {
            std::lock_guard guard(FLock);
            FRecords.emplace_back(record);
        });
        kplat::SetTraceOn(true);
    }
    ~TraceCapture() {
        kplat::SetTraceOn(false);
        kplat::SetTraceSink({});
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Records() const {
        std::lock_guard guard(FLock);
        return FRecords;
    }
    // The records that hold every one of the pieces.
    std::vector<std::string> Matching(std::initializer_list<std::string_view> pieces) const {
        std::vector<std::string> found;
        for (const std::string& record : Records())
            if (std::all_of(pieces.begin(), pieces.end(), [&](std::string_view piece) {
                    return record.find(piece) != std::string::npos;
                }))
                found.push_back(record);
        return found;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FRecords;
};

} // namespace kestrine::test
