#include "qualify/QualifyWriters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

QString Hex4(unsigned value) {
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString EndId(TQualifyEnd end) {
    switch (end) {
    case TQualifyEnd::Running:
        return QStringLiteral("running");
    case TQualifyEnd::Completed:
        return QStringLiteral("completed");
    case TQualifyEnd::Stopped:
        return QStringLiteral("stopped");
    case TQualifyEnd::Unplugged:
        return QStringLiteral("unplugged");
    case TQualifyEnd::WriteFailed:
        return QStringLiteral("write-failed");
    case TQualifyEnd::TooSlow:
        return QStringLiteral("too-slow");
    case TQualifyEnd::NoResponse:
        return QStringLiteral("no-response");
    case TQualifyEnd::WritesTimedOut:
        return QStringLiteral("writes-timed-out");
    }
    return {};
}

QString VerdictId(TQualifyVerdict verdict) {
    switch (verdict) {
    case TQualifyVerdict::Pass:
        return QStringLiteral("pass");
    case TQualifyVerdict::Fail:
        return QStringLiteral("fail");
    case TQualifyVerdict::Incomplete:
        return QStringLiteral("incomplete");
    }
    return {};
}

QJsonObject DeviceJson(const TQualifyDevice& device) {
    return QJsonObject{
        {QStringLiteral("vendor_id"), Hex4(device.VendorID)},
        {QStringLiteral("product_id"), Hex4(device.ProductID)},
        {QStringLiteral("version"), Hex4(device.VersionNumber)},
        {QStringLiteral("product"), device.Product},
        {QStringLiteral("manufacturer"), device.Manufacturer},
        {QStringLiteral("serial_number"), device.SerialNumber},
    };
}

QJsonObject ConfigJson(const TQualifyConfig& config) {
    QJsonArray sequences;
    for (const TPlanEntry& entry : config.Entries) {
        QJsonObject item{{QStringLiteral("sequence"), SequenceId(entry.Kind)},
                         {QStringLiteral("repetitions"), entry.Repetitions},
                         {QStringLiteral("steps"), entry.Steps()}};
        if (entry.Kind == TQualifySequence::Random)
            item.insert(QStringLiteral("patterns"), entry.Patterns);
        sequences.append(item);
    }
    QJsonObject limits;
    if (config.Limits.RoundTripP99Ms)
        limits.insert(QStringLiteral("round_trip_p99_ms"), *config.Limits.RoundTripP99Ms);
    return QJsonObject{
        {QStringLiteral("plan"), QJsonObject{{QStringLiteral("name"), config.PlanName},
                                             {QStringLiteral("revision"), config.PlanRevision}}},
        {QStringLiteral("sequences"), sequences},
        // A 64-bit seed does not fit a JSON number exactly.
        {QStringLiteral("seed"), QString::number(config.Seed)},
        {QStringLiteral("timeout_ms"), static_cast<qint64>(config.Timeout.count())},
        {QStringLiteral("limits"), limits},
    };
}

QJsonArray IntArray(const std::vector<int>& values) {
    QJsonArray array;
    for (int v : values)
        array.append(v);
    return array;
}

QJsonObject CoverageJson(const TChannelCoverage& coverage) {
    return QJsonObject{
        {QStringLiteral("off"), coverage.Off},
        {QStringLiteral("on"), coverage.On},
        {QStringLiteral("separated"), coverage.Separated},
        {QStringLiteral("required"), coverage.Required},
        {QStringLiteral("percent"), coverage.Percent()},
        {QStringLiteral("complete"), coverage.Complete()},
    };
}

QJsonArray ChannelsJson(const TQualifyResult& result) {
    QJsonArray channels;
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        QJsonArray findings;
        for (const TChannelFinding& finding : c.Findings)
            findings.append(FindingJson(finding));
        const QString diagnosis = !c.Findings.empty() ? FindingId(c.Findings.front().Kind)
                                                      : (c.Passed() ? QStringLiteral("pass")
                                                                    : QStringLiteral("not-tested"));
        channels.append(QJsonObject{
            {QStringLiteral("channel"), n},
            {QStringLiteral("byte"), n / 8},
            {QStringLiteral("bit"), n % 8},
            {QStringLiteral("result"), ChannelResultWord(c)},
            {QStringLiteral("diagnosis"), diagnosis},
            {QStringLiteral("text"), DiagnosisText(c)},
            {QStringLiteral("errors"), static_cast<qint64>(c.Errors)},
            {QStringLiteral("coverage"), CoverageJson(c.Coverage)},
            {QStringLiteral("findings"), findings},
        });
    }
    return channels;
}

// RFC 4180: a field with a comma, a quote or a line break goes in quotes,
// its quotes doubled.
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QJsonObject FindingJson(const TChannelFinding& finding) {
    QJsonObject json{
        {QStringLiteral("kind"), FindingId(finding.Kind)},
        {QStringLiteral("text"), FindingText(finding)},
        {QStringLiteral("channels"), IntArray(finding.Channels)},
        {QStringLiteral("errors"), static_cast<qint64>(finding.Errors)},
        {QStringLiteral("confirmed"), finding.Confirmed},
    };
    if (finding.Kind == TFindingKind::Short || finding.Kind == TFindingKind::Drive)
        json.insert(QStringLiteral("wiring"),
                    finding.Wiring == TWiring::Or ? QStringLiteral("or") : QStringLiteral("and"));
    if (finding.Kind == TFindingKind::Drive && finding.Channels.size() == 2) {
        json.insert(QStringLiteral("driver"), finding.Channels[0]);
        json.insert(QStringLiteral("driven"), finding.Channels[1]);
    }
    if (finding.Kind == TFindingKind::Intermittent) {
        json.insert(QStringLiteral("steps"), static_cast<qint64>(finding.Steps));
        json.insert(QStringLiteral("rate"),
                    finding.Steps == 0 ? 0.0 : finding.Errors / static_cast<double>(finding.Steps));
    }
    return json;
}

QByteArray QualifyCsv(const TQualifyResult& result) {
    QString text = QStringLiteral("voie,octet.bit,resultat,diagnostic,erreurs,couverture\n");
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        text += QStringLiteral("%1,%2.%3,%4,%5,%6,%7\n")
                    .arg(n)
                    .arg(n / 8)
                    .arg(n % 8)
                    .arg(ChannelResultWord(c), CsvField(DiagnosisText(c)))
                    .arg(c.Errors)
                    .arg(c.Coverage.Percent());
    }
    return text.toUtf8();
}

QByteArray QualifyJson(const TQualifyResult& result) {
    const TRoundTripStats& rt = result.RoundTrip;
    QJsonArray findings;
    for (const TChannelFinding& finding : result.Findings)
        findings.append(FindingJson(finding));
    QJsonObject root{
        {QStringLiteral("program"), result.ProgramVersion},
        {QStringLiteral("host"), result.HostName},
        {QStringLiteral("started"), result.StartedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("ended"), result.EndedAt.toString(Qt::ISODateWithMs)},
        {QStringLiteral("device"), DeviceJson(result.Device)},
        {QStringLiteral("config"), ConfigJson(result.Config)},
        {QStringLiteral("end"), EndId(result.End)},
        {QStringLiteral("end_text"), EndText(result)},
        {QStringLiteral("write_error"), static_cast<qint64>(result.WriteError)},
        {QStringLiteral("verdict"), VerdictId(result.Verdict())},
        {QStringLiteral("verdict_text"), VerdictText(result.Verdict())},
        {QStringLiteral("limit_exceeded"), result.LimitExceeded()},
        {QStringLiteral("steps"),
         QJsonObject{
             {QStringLiteral("total"), result.StepsTotal},
             {QStringLiteral("done"), result.StepsDone},
             {QStringLiteral("diagnosis"), result.DiagnosisSteps},
             {QStringLiteral("acknowledged"), result.Acknowledged},
             {QStringLiteral("retries"), result.Retries},
             {QStringLiteral("timeouts"), result.Timeouts},
             {QStringLiteral("unexplained_timeouts"), result.UnexplainedTimeouts},
             {QStringLiteral("late_acknowledgements"), result.LateAcknowledgements},
             {QStringLiteral("duplicate_acknowledgements"), result.DuplicateAcknowledgements},
             {QStringLiteral("write_timeouts"), result.WriteTimeouts},
             {QStringLiteral("resyncs"), result.Resyncs}}},
        {QStringLiteral("round_trip_us"), QJsonObject{{QStringLiteral("count"), rt.Count},
                                                      {QStringLiteral("min"), rt.MinUs},
                                                      {QStringLiteral("median"), rt.MedianUs},
                                                      {QStringLiteral("p99"), rt.P99Us},
                                                      {QStringLiteral("max"), rt.MaxUs}}},
        {QStringLiteral("findings"), findings},
        {QStringLiteral("failed_channels"), IntArray(result.FailedChannels())},
        {QStringLiteral("untested_channels"), IntArray(result.UntestedChannels())},
        {QStringLiteral("channels"), ChannelsJson(result)},
    };
    if (result.End == TQualifyEnd::TooSlow)
        root.insert(QStringLiteral("slow_median_ms"), result.SlowMedianMs);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error != nullptr)
            *error = QStringLiteral("Impossible d'écrire %1 : %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

bool WriteQualifyCsv(const TQualifyResult& result, const QString& path, QString* error) {
    return WriteWholeFile(path, QualifyCsv(result), error);
}

bool WriteQualifyJson(const TQualifyResult& result, const QString& path, QString* error) {
    return WriteWholeFile(path, QualifyJson(result), error);
}
