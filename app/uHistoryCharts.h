// The charts of the history's statistics, drawn with Qt Charts: runs per
// day, and the Pareto of failing channels and of diagnoses (bars, most
// first, with the cumulative share on a second axis).
#pragma once

#include "records/RecordsHistory.h"

#include <QString>

class QChart;

// The bars a Pareto shows: the most frequent ones; the rest is in the
// cumulative share only.
inline constexpr int kParetoBars = 20;

QChart* RunsPerDayChart(const std::vector<TDayCount>& days);
QChart* ChannelParetoChart(const std::vector<TChannelCount>& channels, qint64 runs);
QChart* DiagnosisParetoChart(const std::vector<TDiagnosisCount>& diagnoses);
