// The record of every qualification run of the command line, in the results
// database that --db or KESTRINE_DB names (the default SQLite file without
// either).
#pragma once

#include "qualify/QualifyResult.h"
#include "records/RecordsLocation.h"

#include <optional>
#include <ostream>
#include <string>

namespace kcli {

struct Request;

// --db, else KESTRINE_DB, else the default file; nothing, with why, when the
// text given is not a location.
std::optional<TRecordsLocation> RecordsLocationOf(const Request& request, std::string& error);

// Writes the run to the database, or to the spool when the server is away,
// and says where on out (or why not on err), with the runs still waiting to
// be sent. False when nothing could keep the run.
bool RecordQualifyRun(const TQualifyResult& result, const TRecordsLocation& location,
                      std::ostream& out, std::ostream& err);

} // namespace kcli
