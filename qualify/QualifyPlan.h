// A test plan as data: what a quality department signs once and every run
// plays. Its name and revision, its entries (sequences with repetitions),
// its seed policy (one fixed seed, or one drawn for each run), the wait for
// an acknowledgement and the limits a conforming interface must also meet.
//
// A plan is saved as a JSON file (UTF-8):
//
//   {
//     "format": "kestrine256-plan",
//     "version": 1,
//     "name": "Dépistage rapide",
//     "revision": 1,
//     "entries": [ { "sequence": "fast-screen", "repetitions": 1 },
//                  { "sequence": "random", "repetitions": 2, "patterns": 16 } ],
//     "seed": { "policy": "per-run" },       or { "policy": "fixed", "value": "42" }
//     "timeout_ms": 100,
//     "limits": { "round_trip_p99_ms": 5 }   (optional, as each of its keys)
//   }
//
// A key the format does not know is refused, not ignored: a misspelt limit
// would otherwise drop out of a signed plan unseen. A file of a later
// version is refused with the version it carries. The seed is a string, as
// a 64-bit value does not fit a JSON number exactly.
#pragma once

#include "qualify/QualifyTypes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

inline constexpr int kQualifyPlanVersion = 1;
inline constexpr char kQualifyPlanFormat[] = "kestrine256-plan";

enum class TSeedPolicy {
    PerRun, // a new seed for each run, printed in its report so it can be replayed
    Fixed,  // every run plays the same random patterns
};

struct TQualifyPlan {
    QString Name = QStringLiteral("Dépistage rapide");
    int Revision = 1;
    std::vector<TPlanEntry> Entries{TPlanEntry{TQualifySequence::FastScreen, 1}};
    TSeedPolicy SeedPolicy = TSeedPolicy::PerRun;
    std::uint64_t Seed = 1; // Fixed
    std::chrono::milliseconds Timeout{100};
    TQualifyLimits Limits;

    // The run's settings; drawnSeed serves a per-run plan.
    TQualifyConfig Config(std::uint64_t drawnSeed) const;
    // Empty when the plan can run; else why not, in French.
    QString Problem() const;
    bool operator==(const TQualifyPlan&) const = default;
};

// The plan of a new test: the fast screen ("Dépistage rapide").
TQualifyPlan FastScreenPlan();
// Every sequence of the walking plan once, 16 random patterns ("Plan complet").
TQualifyPlan FullWalkingPlan();

QByteArray QualifyPlanJson(const TQualifyPlan& plan);
// False, with why in error (French), for anything that is not a plan of
// this format and version, or a plan that cannot run.
bool QualifyPlanFromJson(const QByteArray& json, TQualifyPlan& plan, QString* error = nullptr);
bool SaveQualifyPlan(const TQualifyPlan& plan, const QString& path, QString* error = nullptr);
bool LoadQualifyPlan(const QString& path, TQualifyPlan& plan, QString* error = nullptr);
