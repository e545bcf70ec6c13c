// The few lines that sum a run up for the operator: verdict, how it ended,
// the failures one line per cause with the channels it concerns (a unit with
// 256 faulty channels reads in a few lines rather than 256), the steps and
// round trips. Shared by the test window and the history, so that a recorded
// run reads as it did when it ended.
#pragma once

#include "qualify/QualifyResult.h"

#include <QString>
#include <QStringList>

#include <vector>

// Channels in ascending order as compact ranges: "0–7, 12, 200–201".
QString ChannelRanges(std::vector<int> channels);

// One line per cause, in the order of the findings: the channels stuck at
// 0, at 1, without acknowledgement and intermittent each in one line with
// their ranges ("3 voies collées à 0 : 0–1, 17"); each net and each drive
// in a line of its own, as it names its channels; the unconfirmed ones
// apart, marked "(à confirmer)".
QStringList FailureGroups(const TQualifyResult& result);

// The whole summary, one fact per line.
QString QualifySummaryText(const TQualifyResult& result);
