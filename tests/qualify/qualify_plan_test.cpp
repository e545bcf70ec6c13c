// Plans as files: the default plan is the fast screen, a plan goes to JSON
// and comes back the same, and a bad file is refused with a French reason
// (unknown keys included, so that a misspelt limit never drops out unseen).
#include "qualify/QualifyPlan.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

// Every field shown differs from the default plan, so the round trip proves each one is saved and
// read back.
TQualifyPlan Sample() {
    TQualifyPlan plan;
    plan.Name = QStringLiteral("Réception lot 7");
    plan.Revision = 4;
    // Each entry reads sequence, repetitions, then patterns, so the random entry runs three times
    // with 40 patterns.
    plan.Entries = {{TQualifySequence::FastScreen, 1},
                    {TQualifySequence::Random, 3, 40},
                    {TQualifySequence::WalkingZero, 2}};
    plan.SeedPolicy = TSeedPolicy::Fixed;
    // Within this file, the round trip only succeeds if the seed is kept exact to all 64 bits, and
    // the refused cases show a fixed seed written as a JSON number being rejected.
    plan.Seed = 18446744073709551615ull; // beyond a JSON number's exact range
    plan.Timeout = std::chrono::milliseconds(250);
    plan.Limits.RoundTripP99Ms = 2.5;
    return plan;
}

} // namespace

// The default plan must equal FastScreenPlan(). With the per-run policy, Config takes the seed it
// is given (99), and the fast screen comes to 20 steps against 532 for the full walking plan.
TEST(QualifyPlan, ANewPlanIsTheFastScreen) {
    const TQualifyPlan plan;
    EXPECT_EQ(plan.Name, QStringLiteral("Dépistage rapide"));
    ASSERT_EQ(plan.Entries.size(), 1u);
    EXPECT_EQ(plan.Entries[0].Kind, TQualifySequence::FastScreen);
    EXPECT_EQ(plan.SeedPolicy, TSeedPolicy::PerRun);
    EXPECT_TRUE(plan.Problem().isEmpty());
    EXPECT_EQ(FastScreenPlan(), plan);
    const TQualifyConfig config = plan.Config(99);
    EXPECT_EQ(config.Seed, 99u);
    EXPECT_EQ(config.TotalSteps(), 20);
    EXPECT_EQ(config.PlanName, plan.Name);
    EXPECT_EQ(FullWalkingPlan().Config(1).TotalSteps(), 532);
}

// Goes through a real file, while the second half goes through JSON in memory only.
TEST(QualifyPlan, SavedAndLoadedTheSame) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("plan.json"));
    QString error;
    ASSERT_TRUE(SaveQualifyPlan(Sample(), path, &error)) << error.toStdString();
    TQualifyPlan loaded;
    ASSERT_TRUE(LoadQualifyPlan(path, loaded, &error)) << error.toStdString();
    EXPECT_EQ(loaded, Sample());
    const TQualifyConfig config = loaded.Config(1);
    // Config receives 1, but the fixed policy keeps the plan's own seed.
    EXPECT_EQ(config.Seed, 18446744073709551615ull); // fixed: the drawn one is not used
    EXPECT_EQ(config.PlanRevision, 4);
    EXPECT_EQ(config.Limits.RoundTripP99Ms, 2.5);

    // Covers the other seed policy and a plan with no limits, which must come back with no
    // round-trip limit set.
    TQualifyPlan perRun = Sample();
    perRun.SeedPolicy = TSeedPolicy::PerRun;
    perRun.Limits = {};
    ASSERT_TRUE(QualifyPlanFromJson(QualifyPlanJson(perRun), loaded, &error));
    EXPECT_EQ(loaded.SeedPolicy, TSeedPolicy::PerRun);
    EXPECT_FALSE(loaded.Limits.RoundTripP99Ms);
}

// A refused plan's JSON, with a fragment that must appear in the French error.
struct BadPlan {
    const char* name;
    std::string json;
    const char* why;
};

void PrintTo(const BadPlan& c, std::ostream* os) {
    *os << c.name;
}

// A valid minimal plan with member spliced in before the closing brace. member must start with a
// comma, so With("") alone is accepted.
std::string With(const std::string& member) {
    return R"({"format": "kestrine256-plan", "version": 1, "name": "P", "revision": 1,
               "entries": [{"sequence": "fast-screen"}], "timeout_ms": 100)" +
           member + "}";
}

class QualifyPlanRefused : public ::testing::TestWithParam<BadPlan> {};

// Loads into a filled plan to check that a refusal leaves the target exactly as it was.
TEST_P(QualifyPlanRefused, WithAReason) {
    TQualifyPlan plan = Sample();
    QString error;
    EXPECT_FALSE(QualifyPlanFromJson(QByteArray::fromStdString(GetParam().json), plan, &error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(GetParam().why))) << error.toStdString();
    EXPECT_EQ(plan, Sample()); // untouched
}

// In the "timeout" case, the first "100" in With("") is the timeout, which is replaced with 0.
// Both "seedAsNumber" and "negativeSeed" expect the same reason, so a fixed seed must be a
// non-negative number written as a string.
INSTANTIATE_TEST_SUITE_P(
    Table, QualifyPlanRefused,
    ::testing::Values(
        BadPlan{"notJson", "{", "JSON invalide"},
        BadPlan{"notAPlan", R"({"format": "autre"})", "ce n'est pas un plan de test"},
        BadPlan{"laterVersion", R"({"format": "kestrine256-plan", "version": 2})",
                "plan de version 2 : ce programme lit la version 1"},
        BadPlan{"unknownKey", With(R"(, "limites": {})"), "clé inconnue « limites »"},
        BadPlan{"unknownLimit", With(R"(, "limits": {"p99": 3})"), "clé inconnue « p99 »"},
        BadPlan{"unknownSequence",
                R"({"format": "kestrine256-plan", "version": 1, "name": "P", "revision": 1,
                    "entries": [{"sequence": "walk"}], "timeout_ms": 100})",
                "séquence inconnue dans l'entrée 1"},
        BadPlan{"noEntries",
                R"({"format": "kestrine256-plan", "version": 1, "name": "P", "revision": 1,
                    "entries": [], "timeout_ms": 100})",
                "Aucune séquence"},
        BadPlan{"patternsOfWalking",
                R"({"format": "kestrine256-plan", "version": 1, "name": "P", "revision": 1,
                    "entries": [{"sequence": "walking-one", "patterns": 3}], "timeout_ms": 100})",
                "« patterns » ne vaut que pour « random »"},
        BadPlan{"zeroRepetitions",
                R"({"format": "kestrine256-plan", "version": 1, "name": "P", "revision": 1,
                    "entries": [{"sequence": "random", "repetitions": 0}], "timeout_ms": 100})",
                "répétitions de l'entrée 1 hors limites"},
        BadPlan{"timeout", With("").replace(With("").find("100"), 3, "0"),
                "« timeout_ms » hors limites"},
        BadPlan{"seedAsNumber", With(R"(, "seed": {"policy": "fixed", "value": 5})"),
                "graine fixe invalide"},
        BadPlan{"negativeSeed", With(R"(, "seed": {"policy": "fixed", "value": "-5"})"),
                "graine fixe invalide"},
        BadPlan{"seedPolicy", With(R"(, "seed": {"policy": "sometimes"})"),
                "politique de graine inconnue"},
        BadPlan{"negativeLimit", With(R"(, "limits": {"round_trip_p99_ms": -1})"), "99e centile"},
        BadPlan{"noName",
                R"({"format": "kestrine256-plan", "version": 1, "name": " ", "revision": 1,
                    "entries": [{"sequence": "all-on"}], "timeout_ms": 100})",
                "pas de nom"}),
    [](const ::testing::TestParamInfo<BadPlan>& param) { return std::string(param.param.name); });

// A path that cannot be opened gives an error starting "Impossible de lire".
TEST(QualifyPlan, AnUnreadableOrHugeFileIsRefused) {
    TQualifyPlan plan;
    QString error;
    EXPECT_FALSE(LoadQualifyPlan(QStringLiteral("/nonexistent/plan.json"), plan, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Impossible de lire"))) << error.toStdString();
    QTemporaryDir dir;
    QFile big(dir.filePath(QStringLiteral("big.json")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 2 << 20 is 2 MiB of spaces. As JSON it would be refused as invalid, so the "trop grand"
    // reason shows that the size is checked before parsing.
    big.write(QByteArray(2 << 20, ' '));
    big.close();
    EXPECT_FALSE(LoadQualifyPlan(big.fileName(), plan, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("trop grand"))) << error.toStdString();
}
