#include "qualify/QualifyWriters.h"

#include "inspect/HexText.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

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
        {QStringLiteral("vendor_id"), QString::fromStdString(kinspect::Hex4(device.VendorID))},
        {QStringLiteral("product_id"), QString::fromStdString(kinspect::Hex4(device.ProductID))},
        {QStringLiteral("version"), QString::fromStdString(kinspect::Hex4(device.VersionNumber))},
        {QStringLiteral("product"), device.Product},
        {QStringLiteral("manufacturer"), device.Manufacturer},
        {QStringLiteral("serial_number"), device.SerialNumber},
    };
}

QJsonObject ConfigJson(const TQualifyConfig& config) {
    QJsonArray sequences;
    for (const TSequenceSpec& plan : config.Sequences) {
        QJsonObject entry{{QStringLiteral("sequence"), SequenceId(plan.Kind)},
                          {QStringLiteral("repetitions"), plan.Repetitions},
                          {QStringLiteral("steps"), plan.Steps()}};
        if (plan.Kind == TQualifySequence::Random)
            entry.insert(QStringLiteral("patterns"), plan.Patterns);
        sequences.append(entry);
    }
    return QJsonObject{
        {QStringLiteral("sequences"), sequences},
        // A 64-bit seed does not fit a JSON number exactly.
        {QStringLiteral("seed"), QString::number(config.Seed)},
        {QStringLiteral("timeout_ms"), static_cast<qint64>(config.Timeout.count())},
    };
}

QJsonArray ChannelsJson(const TQualifyResult& result) {
    QJsonArray channels;
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        QJsonObject entry{
            {QStringLiteral("channel"), n},
            {QStringLiteral("byte"), n / 8},
            {QStringLiteral("bit"), n % 8},
            {QStringLiteral("result"),
             QLatin1String(c.Passed() ? kQualifyCsvPass : kQualifyCsvFail)},
            {QStringLiteral("diagnosis"), DiagnosisId(c.Diagnosis)},
            {QStringLiteral("text"), DiagnosisText(c)},
            {QStringLiteral("errors"), static_cast<qint64>(c.Errors)},
        };
        if (c.Diagnosis == TChannelDiagnosis::Coupled)
            entry.insert(QStringLiteral("partner"), c.Partner);
        channels.append(entry);
    }
    return channels;
}

} // namespace

QByteArray QualifyCsv(const TQualifyResult& result) {
    QString text = QStringLiteral("voie,octet.bit,resultat,diagnostic,erreurs\n");
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        // No field holds a comma, a quote or a line break: none needs quoting.
        text += QStringLiteral("%1,%2.%3,%4,%5,%6\n")
                    .arg(n)
                    .arg(n / 8)
                    .arg(n % 8)
                    .arg(QLatin1String(c.Passed() ? kQualifyCsvPass : kQualifyCsvFail),
                         DiagnosisText(c))
                    .arg(c.Errors);
    }
    return text.toUtf8();
}

QByteArray QualifyJson(const TQualifyResult& result) {
    const TRoundTripStats& rt = result.RoundTrip;
    QJsonArray failed;
    for (int n : result.FailedChannels())
        failed.append(n);
    const QJsonObject root{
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
        {QStringLiteral("steps"),
         QJsonObject{{QStringLiteral("total"), result.StepsTotal},
                     {QStringLiteral("done"), result.StepsDone},
                     {QStringLiteral("acknowledged"), result.Acknowledged},
                     {QStringLiteral("timeouts"), result.Timeouts},
                     {QStringLiteral("unexplained_timeouts"), result.UnexplainedTimeouts},
                     {QStringLiteral("late_acknowledgements"), result.LateAcknowledgements}}},
        {QStringLiteral("round_trip_us"), QJsonObject{{QStringLiteral("count"), rt.Count},
                                                      {QStringLiteral("min"), rt.MinUs},
                                                      {QStringLiteral("median"), rt.MedianUs},
                                                      {QStringLiteral("p99"), rt.P99Us},
                                                      {QStringLiteral("max"), rt.MaxUs}}},
        {QStringLiteral("failed_channels"), failed},
        {QStringLiteral("channels"), ChannelsJson(result)},
    };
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
