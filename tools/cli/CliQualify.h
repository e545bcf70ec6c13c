// What qualify prints at the end of a run and the reports it writes, shared
// with history show, which gives the same for a recorded run.
#pragma once

#include "qualify/QualifyResult.h"
#include "qualify/QualifyWriters.h"
#include "records/RunRecord.h"

#include <ostream>
#include <string>

namespace kcli {

// A string a device or a station chose, on one line and with no control
// reaching the terminal (DeviceText).
QString ShownText(const QString& text);

// The interface, the plan, the verdict, the failing channels with their
// diagnoses, the steps and the round-trip times.
void PrintQualifyResult(std::ostream& out, const TQualifyResult& result);

// The report as the file's extension says (PDF, CSV or JSON), saved whole or
// not at all; false with why.
bool WriteQualifyReport(const TQualifyResult& result, const std::string& file, TCsvForm csvForm,
                        std::string& error);

} // namespace kcli
