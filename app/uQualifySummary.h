// The few lines that sum a run up for the operator: verdict, how it ended,
// the failing channels with their diagnoses, the steps and round trips.
// Shared by the test window and the history, so that a recorded run reads
// as it did when it ended.
#pragma once

#include "qualify/QualifyResult.h"

#include <QString>

QString QualifySummaryText(const TQualifyResult& result);
