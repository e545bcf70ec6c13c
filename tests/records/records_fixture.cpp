/*
 * Builds the run records the database tests write and compare. PassingRun gives every channel a
 * number and a passing state. FullRun fills every field with awkward text, mixed UTC offsets, an
 * unsigned seed and a coupled pair of channels. ProductionRun builds a varied but repeatable run
 * from an index alone, using a SplitMix64 generator seeded from that index, and a name-based UUID
 * so the same index always gives the same id. FileBytes reads a file whole for before-and-after
 * comparisons.
 */
#include "tests/records/records_fixture.h"

#include <QFile>
#include <QTimeZone>

#include <array>

namespace kestrine::test {

namespace {

TRunRecord PassingRun(const QUuid& runId) {
    TRunRecord run;
    run.RunId = runId;
    run.Channels.resize(kRecordChannels);
    // Channel numbers follow position, 0 up to the last, which the unique-channel and range rules
    // require.
    for (int n = 0; n < kRecordChannels; ++n)
        run.Channels[std::size_t(n)].Channel = n;
    PassEveryChannel(run);
    return run;
}

// SplitMix64: the production's choices from its index alone.
class TDraw {
public:
    explicit TDraw(std::uint64_t seed) : FState(seed) {}
    std::uint64_t Next() {
        // The state advances by a fixed step on every call, so the n-th value depends only on the
        // seed and on n.
        std::uint64_t z = (FState += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Reduces a draw modulo n, giving 0 to n−1; Below(3) is 0, 1 or 2.
    int Below(int n) { return int(Next() % std::uint64_t(n)); }

private:
    std::uint64_t FState;
};

} // namespace

// Resets every per-channel verdict field but leaves Channel alone; a passing channel keeps exactly
// one diagnosis, "pass".
void PassEveryChannel(TRunRecord& run) {
    for (TChannelRecord& c : run.Channels) {
        c.Failed = false;
        c.Diagnoses = QStringList{QStringLiteral("pass")};
        c.Partners.clear();
        c.Coupling = TCouplingDirection::None;
        c.Errors = 0;
        c.ErrorRate = 0;
        c.Coverage = 1;
    }
}

void FailChannel(TRunRecord& run, int channel, const QStringList& diagnoses, std::uint32_t errors) {
    TChannelRecord& c = run.Channels[std::size_t(channel)];
    c.Failed = true;
    c.Diagnoses = diagnoses;
    c.Errors = errors;
    // The rate is errors over 532, the step count of a production run; 269 errors give about
    // 0.506, which stays within the 0-to-1 range the validator enforces.
    c.ErrorRate = errors / 532.0;
}

TRunRecord FullRun(const QUuid& runId) {
    TRunRecord run = PassingRun(runId);
    run.Station = QStringLiteral("Poste « B2 »");
    run.Socket = QStringLiteral("usb-0000:00:14.0-3.2");
    // Quotes, a statement separator and accents: stored as text, nothing more.
    run.Operator = QStringLiteral("Zoé O'Brien\"; DROP TABLE run; --");
    run.HostName = QStringLiteral("banc-07");
    run.ProgramVersion = QStringLiteral("Kestrine-256 1.2.3");
    run.PlanName = QStringLiteral("Plan série");
    run.PlanRevision = QStringLiteral("C.4");
    run.PlanText = QStringLiteral("[plan]\nnom=Plan série\nrévision=C.4\nséquences=walking-one:2,"
                                  "random:16x3\n");
    run.Limits = QStringLiteral("erreurs max 0 ; aller-retour p99 < 5 ms");
    run.Device = {0x1234,
                  0x0001,
                  0x0102,
                  QStringLiteral("Ateliers Kestrine"),
                  QStringLiteral("Quivane 256 canaux"),
                  QStringLiteral("KQ256-000317"),
                  QStringLiteral("/dev/hidraw3")};
    // Start at +01:00 and end at +02:00: in UTC the run lasts 1 h 0 min 6.333 s, and ExpectSameRun
    // checks each offset as well as each instant.
    run.StartedAt = QDateTime(QDate(2026, 3, 29), QTime(1, 59, 58, 123), QTimeZone(3600));
    run.EndedAt = QDateTime(QDate(2026, 3, 29), QTime(3, 0, 4, 456), QTimeZone(7200));
    run.Verdict = TRecordVerdict::Fail;
    run.EndCause = QStringLiteral("completed");
    run.EndDetail = QStringLiteral("Test terminé.");
    run.StepsTotal = 1060;
    // Fewer steps done than planned, and fewer acknowledged than done, so each counter is stored
    // on its own and not derived from another.
    run.StepsDone = 1058;
    run.Acknowledged = 1051;
    run.Timeouts = 7;
    run.UnexplainedTimeouts = 1;
    run.LateAcknowledgements = 3;
    run.Retries = 5;
    run.RoundTrip = {1051, 31.25, 40.5, 3520.125, 7110.0625};
    run.Seed = 0xfedcba9876543210ull; // above the signed range
    run.TimeoutMs = 250;
    run.Simulated = true;
    run.InjectedFaults = {QStringLiteral("stuck1:17"), QStringLiteral("couple:3,200")};
    run.Extra = QStringLiteral("{\"sequences\":[\"walking-one\"],\"note\":\"é\"}");
    FailChannel(run, 17, {QStringLiteral("stuck-at-1")}, 269);
    // Channel 3 carries two diagnoses, and channels 3 and 200 are each other's partners with
    // opposite coupling directions.
    FailChannel(run, 3, {QStringLiteral("coupled"), QStringLiteral("erratic")}, 8);
    FailChannel(run, 200, {QStringLiteral("coupled")}, 8);
    run.Channels[3].Partners = {200};
    run.Channels[3].Coupling = TCouplingDirection::ToPartner;
    run.Channels[200].Partners = {3};
    run.Channels[200].Coupling = TCouplingDirection::FromPartner;
    // Partial and zero coverage on passing channels, and channel 91 is not-tested without being
    // failed.
    run.Channels[90].Coverage = 0.75;
    run.Channels[91].Diagnoses = {QStringLiteral("not-tested")};
    run.Channels[91].Coverage = 0;
    return run;
}

QUuid ProductionRunId(int index) {
    // A fixed namespace with version-5 UUIDs makes the id a function of the index, so writing the
    // same index twice gives the same RunId.
    static const QUuid space = QUuid::fromString(u"6f1c2a52-0c4e-4a55-9a7e-6a1d3c0b9e10");
    return QUuid::createUuidV5(space, QString::number(index));
}

TRunRecord ProductionRun(int index) {
    static const std::array<QString, 5> diagnoses{"stuck-at-0", "stuck-at-1", "coupled",
                                                  "no-acknowledgement", "erratic"};
    static const std::array<int, 3> offsets{3600, 7200, -18000};
    // The seed depends only on the index; index 2 gives 2 × 7919 + 17 = 15855. Each Below or Next
    // call uses one draw, so reordering the calls below changes every later field.
    TDraw draw(std::uint64_t(index) * 7919u + 17u);
    TRunRecord run = PassingRun(ProductionRunId(index));
    const int station = draw.Below(3);
    run.Station = QStringLiteral("Poste-%1").arg(station + 1);
    run.Socket = QStringLiteral("usb-1-%1").arg(draw.Below(4) + 1);
    run.Operator = QStringList{"Anne", "Bruno", "Chloé"}[draw.Below(3)];
    run.HostName = QStringLiteral("banc-%1").arg(station + 1);
    run.ProgramVersion = QStringLiteral("Kestrine-256 1.0.0");
    // One run in four on average uses the quick plan.
    const bool quick = draw.Below(4) == 0;
    run.PlanName = quick ? QStringLiteral("Plan rapide") : QStringLiteral("Plan complet");
    run.PlanRevision = quick ? QStringLiteral("3") : QStringLiteral("B");
    run.PlanText = run.PlanName + QStringLiteral(" révision ") + run.PlanRevision;
    run.Device = {0x1234,
                  0x0001,
                  0x0100,
                  QStringLiteral("Ateliers Kestrine"),
                  QStringLiteral("Quivane 256 canaux"),
                  QString(),
                  QStringLiteral("/dev/hidraw0")};
    // Every 50th run comes from a unit without a serial number.
    if (index % 50 != 7)
        run.Device.SerialNumber = QStringLiteral("KQ256-%1").arg(draw.Below(60), 6, 10, QChar('0'));
    // A run about every 37 minutes, the stations in their own time zones.
    const QDateTime start = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone::utc())
                                .addSecs(qint64(index) * 37 * 60 + draw.Below(600));
    // The station's draw chooses the offset: stations 1, 2 and 3 get +01:00, +02:00 and −05:00.
    const QTimeZone zone(offsets[std::size_t(station)]);
    run.StartedAt = start.toTimeZone(zone);
    // Runs last 20 000 to 39 999 ms, so the end always comes after the start.
    run.EndedAt = start.addMSecs(20000 + draw.Below(20000)).toTimeZone(zone);
    run.Seed = draw.Next();
    run.TimeoutMs = 100;
    run.StepsTotal = run.StepsDone = run.Acknowledged = 532;
    run.RoundTrip = {532, 30.0, 40.0, 3500.0, 7000.0};
    run.Simulated = index % 17 == 0;
    run.EndCause = QStringLiteral("completed");
    // Rolls 0 to 6 give a pass, 7 and 8 a failure, and 9 a stopped run.
    const int roll = draw.Below(10);
    if (roll < 7) {
        run.Verdict = TRecordVerdict::Pass;
    } else if (roll < 9) {
        run.Verdict = TRecordVerdict::Fail;
        const int failing = 1 + draw.Below(3);
        for (int k = 0; k < failing; ++k) {
            // Low channels fail more often: a Pareto with a head.
            const int channel = draw.Below(4) == 0 ? draw.Below(256) : draw.Below(8);
            QStringList ids{diagnoses[std::size_t(draw.Below(5))]};
            // Erratic is added only when it is not already the first diagnosis, so a duplicate
            // diagnosis, which the database refuses, cannot occur.
            if (draw.Below(5) == 0 && ids.front() != diagnoses[4])
                ids << diagnoses[4];
            // The same channel can be drawn twice, and then the later call replaces the earlier
            // one's diagnoses and errors.
            FailChannel(run, channel, ids, 1 + std::uint32_t(draw.Below(300)));
        }
    } else {
        run.Verdict = TRecordVerdict::Incomplete;
        run.EndCause = QStringLiteral("stopped");
        // A stopped run reaches step 100, and channels 100 onward get not-tested with zero
        // coverage while staying unfailed.
        run.StepsDone = run.Acknowledged = 100;
        for (int n = 100; n < kRecordChannels; ++n) {
            run.Channels[std::size_t(n)].Diagnoses = {QStringLiteral("not-tested")};
            run.Channels[std::size_t(n)].Coverage = 0;
        }
    }
    return run;
}

QByteArray FileBytes(const QString& path) {
    QFile file(path);
    // An unreadable or missing file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace kestrine::test
