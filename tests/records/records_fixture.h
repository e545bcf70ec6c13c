// Runs to record in the tests, the benchmarks and the writer helper: one run
// with every field set to values that catch a lost or mangled field, and a
// synthetic production of many runs (units tested again, several stations,
// operators and plans, failures with their diagnoses) made from an index
// alone, so that two processes make the same run from the same index.
#pragma once

#include "records/RunRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>

namespace kestrine::test {

// A run with every field set, channels 3 and 200 coupled, 17 stuck at 1.
TRunRecord FullRun(const QUuid& runId);

// Every channel made to pass, covered, with no error, partner or coupling.
void PassEveryChannel(TRunRecord& run);
// One channel made to fail with these diagnoses and errors (and the error
// rate of a full walking plan).
void FailChannel(TRunRecord& run, int channel, const QStringList& diagnoses, std::uint32_t errors);

// The UUID of production run index: the same in every process.
QUuid ProductionRunId(int index);
// Run index of the synthetic production: about 70 % pass, 20 % fail with one
// to three failing channels, 10 % incomplete; 60 units, 3 stations.
TRunRecord ProductionRun(int index);

// A file's bytes; empty when it cannot be read.
QByteArray FileBytes(const QString& path);

} // namespace kestrine::test
