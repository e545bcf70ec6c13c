/*
 * Turns a finished qualification result into a TRunRecord for storage, and rebuilds a result from
 * one so a report can be reissued. Fields with their own place in the record are copied across
 * directly. The plan is stored as JSON text with the run's seed fixed, and each channel gets a
 * summary row. Everything else, including findings and any coverage short of full, goes into a
 * versioned compact JSON string in Extra. Reading back parses Extra first, refuses a later
 * version, restores the configuration through the plan reader, copies counters and times, and
 * restores channels last; any malformed part yields nothing, with a French reason in error.
 */
#include "records/QualifyRecord.h"

#include "qualify/QualifyPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <set>

namespace {

// Bumped when Extra changes shape; a record with a later one is not guessed at.
constexpr int kExtraVersion = 1;

// These are the kinds FindingKindFromId can read back; a kind missing here would be written by
// FindingObject but rejected on reading.
constexpr std::array kFindingKinds{
    TFindingKind::StuckAt0, TFindingKind::StuckAt1, TFindingKind::NoAcknowledgement,
    TFindingKind::Short,    TFindingKind::Drive,    TFindingKind::Intermittent};

// Linear search comparing each kind's FindingId with id; an unknown or empty id gives nullopt.
std::optional<TFindingKind> FindingKindFromId(const QString& id) {
    for (TFindingKind kind : kFindingKinds) {
        if (FindingId(kind) == id)
            return kind;
    }
    return std::nullopt;
}

TRecordVerdict RecordVerdict(TQualifyVerdict verdict) {
    // Incomplete breaks out to the shared return, so it, and any value not listed, maps to
    // TRecordVerdict::Incomplete.
    switch (verdict) {
    case TQualifyVerdict::Pass:
        return TRecordVerdict::Pass;
    case TQualifyVerdict::Fail:
        return TRecordVerdict::Fail;
    case TQualifyVerdict::Incomplete:
        break;
    }
    return TRecordVerdict::Incomplete;
}

QJsonArray IntArray(const std::vector<int>& values) {
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

QJsonObject FindingObject(const TChannelFinding& finding) {
    // Wiring is kept as a single flag, "and"; on reading, false becomes TWiring::Or.
    return QJsonObject{{QStringLiteral("kind"), FindingId(finding.Kind)},
                       {QStringLiteral("channels"), IntArray(finding.Channels)},
                       {QStringLiteral("and"), finding.Wiring == TWiring::And},
                       {QStringLiteral("errors"), static_cast<qint64>(finding.Errors)},
                       {QStringLiteral("steps"), static_cast<qint64>(finding.Steps)},
                       {QStringLiteral("confirmed"), finding.Confirmed}};
}

std::optional<TChannelFinding> FindingFromObject(const QJsonObject& json) {
    const auto kind = FindingKindFromId(json.value(QStringLiteral("kind")).toString());
    if (!kind)
        return std::nullopt;
    TChannelFinding finding;
    finding.Kind = *kind;
    for (const QJsonValue& channel : json.value(QStringLiteral("channels")).toArray()) {
        // A channel that is not an integer reads as -1. Like any number outside 0 to
        // kQualifyChannels - 1, it rejects the whole finding.
        const int n = channel.toInt(-1);
        if (n < 0 || n >= kQualifyChannels)
            return std::nullopt;
        finding.Channels.push_back(n);
    }
    finding.Wiring = json.value(QStringLiteral("and")).toBool() ? TWiring::And : TWiring::Or;
    // An absent count reads as 0 through toInteger.
    finding.Errors = static_cast<std::uint32_t>(json.value(QStringLiteral("errors")).toInteger());
    finding.Steps = static_cast<std::uint32_t>(json.value(QStringLiteral("steps")).toInteger());
    // A record without "confirmed" reads as confirmed.
    finding.Confirmed = json.value(QStringLiteral("confirmed")).toBool(true);
    return finding;
}

QJsonArray FindingsArray(const std::vector<TChannelFinding>& findings) {
    QJsonArray array;
    for (const TChannelFinding& finding : findings)
        array.append(FindingObject(finding));
    return array;
}

std::optional<std::vector<TChannelFinding>> FindingsFromArray(const QJsonArray& array) {
    // All or nothing: one unreadable finding rejects the whole array. A value that is not an
    // object reads as an empty object, whose missing kind rejects it. An empty array gives an
    // empty vector.
    std::vector<TChannelFinding> findings;
    for (const QJsonValue& value : array) {
        auto finding = FindingFromObject(value.toObject());
        if (!finding)
            return std::nullopt;
        findings.push_back(std::move(*finding));
    }
    return findings;
}

// What the channel rows of the record say of one channel.
TCouplingDirection CouplingOf(const TChannelResult& channel, int n) {
    // Only two-channel Drive findings count: the first channel is taken as the driver and the
    // second as the driven one. Example: channel 7 holding Drive {3,7} is FromPartner; adding
    // Drive {7,3} makes it Mutual.
    bool drives = false, driven = false;
    for (const TChannelFinding& finding : channel.Findings) {
        if (finding.Kind != TFindingKind::Drive || finding.Channels.size() != 2)
            continue;
        drives = drives || finding.Channels[0] == n;
        driven = driven || finding.Channels[1] == n;
    }
    if (drives && driven)
        return TCouplingDirection::Mutual;
    if (driven)
        return TCouplingDirection::FromPartner;
    return drives ? TCouplingDirection::ToPartner : TCouplingDirection::None;
}

TChannelRecord ChannelRecord(const TQualifyResult& result, int n) {
    const TChannelResult& channel = result.Channels[static_cast<std::size_t>(n)];
    TChannelRecord row;
    row.Channel = n;
    row.Failed = channel.Failed();
    std::set<int> partners;
    // The number of checks defaults to the run's completed steps, never negative. An Intermittent
    // finding with its own step count replaces it, and the last such finding wins.
    std::uint32_t checks = static_cast<std::uint32_t>(std::max(result.StepsDone, 0));
    for (const TChannelFinding& finding : channel.Findings) {
        row.Diagnoses.append(FindingId(finding.Kind));
        for (int other : finding.Channels) {
            if (other != n)
                partners.insert(other);
        }
        if (finding.Kind == TFindingKind::Intermittent && finding.Steps > 0)
            checks = finding.Steps;
    }
    // Two findings of one kind give one id. A channel with none is "pass" when it passed and
    // "not-tested" otherwise.
    row.Diagnoses.removeDuplicates();
    if (row.Diagnoses.isEmpty())
        row.Diagnoses.append(channel.Passed() ? QStringLiteral("pass")
                                              : QStringLiteral("not-tested"));
    // The set leaves the partners sorted and unique, without the channel itself.
    row.Partners.assign(partners.begin(), partners.end());
    row.Coupling = CouplingOf(channel, n);
    row.Errors = channel.Errors;
    // Example: 5 errors over 200 checks gives 0.025. The rate is capped at 1, and it is 0 when
    // there were no checks.
    row.ErrorRate = checks == 0 ? 0 : std::min(1.0, channel.Errors / static_cast<double>(checks));
    // Percent is divided by 100, so coverage is stored as a value from 0 to 1.
    row.Coverage = channel.Coverage.Percent() / 100.0;
    return row;
}

// A coverage as four numbers; only the channels short of full coverage are
// kept, as a sound unit's 256 would say the same thing.
bool FullCoverage(const TChannelCoverage& coverage) {
    // Full means both flags set and both counts at kQualifyChannels - 1. RestoreChannels starts
    // every channel at this same value, so a channel left out reads back as full.
    return coverage == TChannelCoverage{true, true, kQualifyChannels - 1, kQualifyChannels - 1};
}

QJsonObject ChannelDetails(const TQualifyResult& result) {
    // Keys are decimal channel numbers. A channel appears under "findings" only if it has
    // findings, and under "coverage" only if it falls short of full. The four coverage values go
    // in the order Off, On, Separated, Required, and RestoreChannels reads them back by position.
    QJsonObject findings, coverage;
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& channel = result.Channels[static_cast<std::size_t>(n)];
        const QString key = QString::number(n);
        if (!channel.Findings.empty())
            findings.insert(key, FindingsArray(channel.Findings));
        const TChannelCoverage& c = channel.Coverage;
        if (!FullCoverage(c))
            coverage.insert(key, QJsonArray{c.Off, c.On, c.Separated, c.Required});
    }
    return QJsonObject{{QStringLiteral("findings"), findings},
                       {QStringLiteral("coverage"), coverage}};
}

QString ExtraJson(const TQualifyResult& result) {
    // station_given records whether a station was entered, because the record's Station falls back
    // to the host name. Without it, a reissue could not tell the two apart.
    QJsonObject extra{
        {QStringLiteral("version"), kExtraVersion},
        {QStringLiteral("station_given"), !result.Config.Station.isEmpty()},
        {QStringLiteral("write_error"), static_cast<qint64>(result.WriteError)},
        {QStringLiteral("slow_median_ms"), result.SlowMedianMs},
        {QStringLiteral("diagnosis_steps"), result.DiagnosisSteps},
        {QStringLiteral("duplicate_acknowledgements"), result.DuplicateAcknowledgements},
        {QStringLiteral("write_timeouts"), result.WriteTimeouts},
        {QStringLiteral("resyncs"), result.Resyncs},
        {QStringLiteral("findings"), FindingsArray(result.Findings)},
        {QStringLiteral("channels"), ChannelDetails(result)},
    };
    return QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact));
}

// The plan as its file would hold it, with the run's own seed: read back, it
// gives the entries, the wait and the limits exactly.
QString PlanText(const TQualifyConfig& config) {
    TQualifyPlan plan;
    plan.Name = config.PlanName;
    plan.Revision = config.PlanRevision;
    plan.Entries = config.Entries;
    // The fixed policy stores the seed in the plan text itself, though RestoreConfig still takes
    // the seed from the record's own field.
    plan.SeedPolicy = TSeedPolicy::Fixed;
    plan.Seed = config.Seed;
    plan.Timeout = config.Timeout;
    plan.Limits = config.Limits;
    return QString::fromUtf8(QualifyPlanJson(plan));
}

// Reports print local times: an instant recorded on a station in this
// computer's zone comes back in it, any other keeps its own offset.
QDateTime ShownTime(const QDateTime& recorded) {
    if (!recorded.isValid())
        return recorded;
    QDateTime local = recorded.toLocalTime();
    // Offsets are compared at that instant. Example: a time recorded at +01:00 and read where
    // local time is +01:00 then takes the local form. One recorded at +05:30 and read at +01:00
    // keeps +05:30.
    return local.offsetFromUtc() == recorded.offsetFromUtc() ? local : recorded;
}

bool Fail(QString* error, const QString& why) {
    // Always returns false. The readers use it with the comma operator to set error and then
    // return nullopt.
    if (error != nullptr)
        *error = QStringLiteral("Enregistrement illisible : %1.").arg(why);
    return false;
}

// A run of sequences chosen by hand has an unnamed plan, which the plan's
// reader refuses as a file; the name it wants is not used here.
QByteArray PlanToRead(const TRunRecord& record) {
    const QByteArray text = record.PlanText.toUtf8();
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // The text is left as it is when it is not a JSON object or the record has a plan name. Only
    // an unnamed plan whose own name is blank gets "-".
    if (!document.isObject() || !record.PlanName.trimmed().isEmpty())
        return text;
    QJsonObject root = document.object();
    if (root.value(QStringLiteral("name")).toString().trimmed().isEmpty())
        root.insert(QStringLiteral("name"), QStringLiteral("-"));
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

bool RestoreConfig(const TRunRecord& record, TQualifyConfig& config, QString* error) {
    TQualifyPlan plan;
    QString planError;
    // The plan supplies the revision, entries and limits. The name, seed and timeout come from the
    // record's own fields, and the station is left to the caller.
    if (!QualifyPlanFromJson(PlanToRead(record), plan, &planError))
        return Fail(error, QStringLiteral("plan : %1").arg(planError));
    config.PlanName = record.PlanName;
    config.PlanRevision = plan.Revision;
    config.Entries = plan.Entries;
    config.Seed = record.Seed;
    config.Timeout = std::chrono::milliseconds(record.TimeoutMs);
    config.Limits = plan.Limits;
    config.Operator = record.Operator;
    config.Socket = record.Socket;
    config.Simulated = record.Simulated;
    config.InjectedFaults.assign(record.InjectedFaults.begin(), record.InjectedFaults.end());
    return true;
}

bool RestoreChannels(const QJsonObject& details, TQualifyResult& result, const TRunRecord& record,
                     QString* error) {
    // Every channel starts at full coverage, the value ChannelDetails leaves out, before the
    // stored exceptions are applied.
    for (std::size_t n = 0; n < result.Channels.size(); ++n)
        result.Channels[n].Coverage =
            TChannelCoverage{true, true, kQualifyChannels - 1, kQualifyChannels - 1};
    for (const TChannelRecord& row : record.Channels) {
        // Rows whose channel lies outside 0 to kQualifyChannels - 1 are skipped, whereas a bad
        // findings or coverage entry fails the restore.
        if (row.Channel >= 0 && row.Channel < kQualifyChannels)
            result.Channels[static_cast<std::size_t>(row.Channel)].Errors = row.Errors;
    }
    const QJsonObject findings = details.value(QStringLiteral("findings")).toObject();
    for (auto it = findings.begin(); it != findings.end(); ++it) {
        const int n = it.key().toInt();
        auto list = FindingsFromArray(it.value().toArray());
        // A bad channel key or an unreadable list fails the whole restore.
        if (n < 0 || n >= kQualifyChannels || !list)
            return Fail(error, QStringLiteral("constats de la voie %1").arg(it.key()));
        result.Channels[static_cast<std::size_t>(n)].Findings = std::move(*list);
    }
    const QJsonObject coverage = details.value(QStringLiteral("coverage")).toObject();
    for (auto it = coverage.begin(); it != coverage.end(); ++it) {
        const int n = it.key().toInt();
        const QJsonArray c = it.value().toArray();
        // Each coverage entry must have exactly four values, read by position as Off, On,
        // Separated, Required.
        if (n < 0 || n >= kQualifyChannels || c.size() != 4)
            return Fail(error, QStringLiteral("couverture de la voie %1").arg(it.key()));
        result.Channels[static_cast<std::size_t>(n)].Coverage =
            TChannelCoverage{c[0].toBool(), c[1].toBool(), c[2].toInt(), c[3].toInt()};
    }
    return true;
}

} // namespace

TRunRecord RunRecordFromResult(const TQualifyResult& result) {
    const TQualifyConfig& config = result.Config;
    TRunRecord record;
    record.RunId = result.RunId;
    // With no station given, the host name stands in; station_given in Extra keeps the difference.
    record.Station = config.Station.isEmpty() ? result.HostName : config.Station;
    record.Socket = config.Socket;
    record.Operator = config.Operator;
    record.HostName = result.HostName;
    record.ProgramVersion = result.ProgramVersion;
    record.PlanName = config.PlanName;
    // The revision is stored as text.
    record.PlanRevision = QString::number(config.PlanRevision);
    record.PlanText = PlanText(config);
    // The limits are kept as one newline-separated string built from LimitLines.
    record.Limits = LimitLines(config).join(QLatin1Char('\n'));
    // The two device aggregates are filled in different orders: manufacturer then product here,
    // product then manufacturer in ResultFromRunRecord. Each order must match its own type's
    // member order.
    record.Device = TRecordDevice{result.Device.VendorID,      result.Device.ProductID,
                                  result.Device.VersionNumber, result.Device.Manufacturer,
                                  result.Device.Product,       result.Device.SerialNumber,
                                  result.Device.Path};
    record.StartedAt = result.StartedAt;
    record.EndedAt = result.EndedAt;
    record.Verdict = RecordVerdict(result.Verdict());
    record.EndCause = QualifyEndId(result.End);
    record.EndDetail = EndText(result);
    record.StepsTotal = result.StepsTotal;
    record.StepsDone = result.StepsDone;
    record.Acknowledged = result.Acknowledged;
    record.Timeouts = result.Timeouts;
    record.UnexplainedTimeouts = result.UnexplainedTimeouts;
    record.LateAcknowledgements = result.LateAcknowledgements;
    record.Retries = result.Retries;
    const TRoundTripStats& rt = result.RoundTrip;
    record.RoundTrip = TRoundTripRecord{rt.Count, rt.MinUs, rt.MedianUs, rt.P99Us, rt.MaxUs};
    record.Seed = config.Seed;
    // The timeout is stored as an int count of milliseconds.
    record.TimeoutMs = static_cast<int>(config.Timeout.count());
    record.Simulated = config.Simulated;
    for (const QString& fault : config.InjectedFaults)
        record.InjectedFaults.append(fault);
    record.Extra = ExtraJson(result);
    // One row per channel, in channel order.
    record.Channels.reserve(kRecordChannels);
    for (int n = 0; n < kQualifyChannels; ++n)
        record.Channels.push_back(ChannelRecord(result, n));
    return record;
}

std::optional<TQualifyResult> ResultFromRunRecord(const TRunRecord& record,
                                                  const QDateTime& reissuedAt, QString* error) {
    QJsonParseError parse{};
    // A parse error rejects the record. A document that is not an object gives an empty object,
    // whose missing version reads as 0.
    const QJsonObject extra = QJsonDocument::fromJson(record.Extra.toUtf8(), &parse).object();
    if (parse.error != QJsonParseError::NoError)
        return Fail(error, QStringLiteral("données complémentaires")), std::nullopt;
    // Versions up to kExtraVersion are read; a later one is refused rather than misread.
    if (extra.value(QStringLiteral("version")).toInt() > kExtraVersion)
        return Fail(error, QStringLiteral("écrit par une version plus récente du programme")),
               std::nullopt;
    const auto end = QualifyEndFromId(record.EndCause);
    auto findings = FindingsFromArray(extra.value(QStringLiteral("findings")).toArray());
    // An unknown end cause or unreadable run-wide findings fail the read before anything is built.
    if (!end || !findings)
        return Fail(error, QStringLiteral("fin d'essai ou constats")), std::nullopt;

    TQualifyResult result;
    if (!RestoreConfig(record, result.Config, error))
        return std::nullopt;
    // A record without station_given keeps its stored station. When the flag is false the station
    // stays empty, as it was for the run.
    if (extra.value(QStringLiteral("station_given")).toBool(true))
        result.Config.Station = record.Station;
    result.RunId = record.RunId;
    const TRecordDevice& d = record.Device;
    result.Device = TQualifyDevice{d.VendorID,     d.ProductID,    d.VersionNumber, d.Product,
                                   d.Manufacturer, d.SerialNumber, d.Path};
    result.ProgramVersion = record.ProgramVersion;
    result.HostName = record.HostName;
    // Times go through ShownTime, so they print in this computer's zone when its offset at that
    // instant matches the recorded one.
    result.StartedAt = ShownTime(record.StartedAt);
    result.EndedAt = ShownTime(record.EndedAt);
    // The caller's reissue time; the report prints it when it is valid.
    result.ReissuedAt = reissuedAt;
    result.StepsTotal = record.StepsTotal;
    result.StepsDone = record.StepsDone;
    result.Acknowledged = record.Acknowledged;
    // Counters kept only in Extra read as 0 when absent.
    result.DiagnosisSteps = extra.value(QStringLiteral("diagnosis_steps")).toInt();
    result.Retries = record.Retries;
    result.LateAcknowledgements = record.LateAcknowledgements;
    result.DuplicateAcknowledgements =
        extra.value(QStringLiteral("duplicate_acknowledgements")).toInt();
    result.Timeouts = record.Timeouts;
    result.UnexplainedTimeouts = record.UnexplainedTimeouts;
    result.WriteTimeouts = extra.value(QStringLiteral("write_timeouts")).toInt();
    result.Resyncs = extra.value(QStringLiteral("resyncs")).toInt();
    result.End = *end;
    result.WriteError = static_cast<DWORD>(extra.value(QStringLiteral("write_error")).toInteger());
    result.SlowMedianMs = extra.value(QStringLiteral("slow_median_ms")).toDouble();
    result.Findings = std::move(*findings);
    const TRoundTripRecord& rt = record.RoundTrip;
    result.RoundTrip = TRoundTripStats{rt.Count, rt.MinUs, rt.MedianUs, rt.P99Us, rt.MaxUs};
    // Channels come last because RestoreChannels writes into result.Channels and can still fail,
    // in which case nothing is returned.
    if (!RestoreChannels(extra.value(QStringLiteral("channels")).toObject(), result, record, error))
        return std::nullopt;
    return result;
}

QString RecordVerdictText(TRecordVerdict verdict) {
    switch (verdict) {
    case TRecordVerdict::Pass:
        // Same fallback as RecordVerdict: anything other than Pass or Fail reads as Incomplete.
        return VerdictText(TQualifyVerdict::Pass);
    case TRecordVerdict::Fail:
        return VerdictText(TQualifyVerdict::Fail);
    case TRecordVerdict::Incomplete:
        break;
    }
    return VerdictText(TQualifyVerdict::Incomplete);
}

QString RecordDiagnosisText(const QString& id) {
    // "pass" and "not-tested" are the ids ChannelRecord adds for a channel without findings.
    static const std::array<std::pair<const char*, const char*>, 8> kWords{{
        {"stuck-at-0", "collée à 0"},
        {"stuck-at-1", "collée à 1"},
        {"no-acknowledgement", "pas d'accusé de réception"},
        {"short", "court-circuit"},
        {"drive", "entraînée par une autre voie"},
        {"intermittent", "intermittente"},
        {"not-tested", "non testée"},
        {"pass", "aucun défaut"},
    }};
    for (const auto& [known, text] : kWords)
        if (id == QLatin1String(known))
            return QString::fromUtf8(text);
    // An unknown id is returned as it stands.
    return id;
}
