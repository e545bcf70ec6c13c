/*
 * Turns a finished run's result into CSV and JSON bytes and writes them whole to disk. Shared
 * helpers fix how every report gives the serial number, station, times and duration. The JSON side
 * nests device, configuration, findings and per-channel objects into one indented document. The
 * CSV puts the '#key,value' block from QualifyCsvHeader before one row per channel. Words the
 * program writes itself pass only through kinspect::CsvField, while text from the device, the
 * operator or a plan is first made well-formed and passed through kinspect::SpreadsheetText. Both
 * writers build the bytes in memory and hand them to WriteWholeFile.
 */
#include "qualify/QualifyWriters.h"

#include "inspect/DeviceText.h"
#include "inspect/HexText.h"
#include "qualify/SafeSave.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>

namespace {

// The same lowercase words serve the CSV verdict line and the JSON verdict key.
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

// serial_number carries the report's serial, prefixed for a simulated run, while
// device_serial_number keeps the device's own, so both can be told apart.
QJsonObject DeviceJson(const TQualifyResult& result) {
    const TQualifyDevice& device = result.Device;
    return QJsonObject{
        {QStringLiteral("vendor_id"), QString::fromStdString(kinspect::Hex4(device.VendorID))},
        {QStringLiteral("product_id"), QString::fromStdString(kinspect::Hex4(device.ProductID))},
        {QStringLiteral("version"), QString::fromStdString(kinspect::Hex4(device.VersionNumber))},
        {QStringLiteral("product"), device.Product},
        {QStringLiteral("manufacturer"), device.Manufacturer},
        {QStringLiteral("serial_number"), ReportSerial(result)},
        {QStringLiteral("device_serial_number"), device.SerialNumber},
        {QStringLiteral("path"), device.Path},
    };
}

// Each entry records the steps of the whole entry (per repetition × repetitions), and patterns
// only for Random, the one kind that uses it. limits stays an empty object when no round-trip
// limit is set.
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

// One object per channel, with its byte and bit: channel 17 is byte 2, bit 1.
QJsonArray ChannelsJson(const TQualifyResult& result) {
    QJsonArray channels;
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        QJsonArray findings;
        for (const TChannelFinding& finding : c.Findings)
            findings.append(FindingJson(finding));
        // The diagnosis word is the id of the first finding; without findings it is "pass" when
        // the channel passed and "not-tested" otherwise.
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

// Reinterprets QString's UTF-16 units as WCHAR, which is 16 bits wide on Windows; nothing is
// converted, so surrogates pass as they are.
WideString Wide(const QString& text) {
    return WideString(reinterpret_cast<const WCHAR*>(text.utf16()),
                      static_cast<std::size_t>(text.size()));
}

QString Narrow(const WideString& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A field the program wrote itself.
QString CsvField(const QString& text, TCsvForm form) {
    // Only kinspect::CsvField is applied here, not SpreadsheetText, so this suits the program's
    // own words and numbers alone.
    return Narrow(kinspect::CsvField(Wide(text), form.Separator));
}

// UTF-8 holds no lone surrogate: U+FFFD stands for one, as in the JSON.
QString WellFormed(QString text) {
    // A high surrogate followed by a low one is a valid pair and is kept by stepping over the low
    // one. Any other surrogate, such as a high one at the end or a low one on its own, becomes
    // U+FFFD. The string is taken by value and the copy is edited.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

// A field someone else chose (the device, the operator, a plan's author):
// nothing in it may start a formula in a spreadsheet.
QString CsvText(const QString& text, TCsvForm form) {
    // Order matters: the text is made well-formed, then guarded against formulas, then quoted for
    // the separator, so the quoting sees the final text.
    return Narrow(
        kinspect::CsvField(kinspect::SpreadsheetText(Wide(WellFormed(text))), form.Separator));
}

// A decimal number as the form's readers take it: '.' for scripts, ',' for
// the spreadsheets that read ';' files.
QString CsvNumber(double value, TCsvForm form) {
    // Twelve significant digits in shortest form: 250.5 gives "250.5" for ',' files and "250,5"
    // for ';' files.
    QString text = QString::number(value, 'g', 12);
    if (form.Separator == u';')
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QString Bool(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QStringList InjectedFaults(const TQualifyConfig& config) {
    return QStringList(config.InjectedFaults.begin(), config.InjectedFaults.end());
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
    // The wiring word is written only for Short and Drive findings; any value other than Or is
    // written as "and".
    if (finding.Kind == TFindingKind::Short || finding.Kind == TFindingKind::Drive)
        json.insert(QStringLiteral("wiring"),
                    finding.Wiring == TWiring::Or ? QStringLiteral("or") : QStringLiteral("and"));
    // The pair is split into driver and driven only when exactly two channels are given, the first
    // being the driver.
    if (finding.Kind == TFindingKind::Drive && finding.Channels.size() == 2) {
        json.insert(QStringLiteral("driver"), finding.Channels[0]);
        json.insert(QStringLiteral("driven"), finding.Channels[1]);
    }
    if (finding.Kind == TFindingKind::Intermittent) {
        json.insert(QStringLiteral("steps"), static_cast<qint64>(finding.Steps));
        // Errors per step, and 0 when no step was counted: 3 errors over 120 steps give 0.025.
        json.insert(QStringLiteral("rate"),
                    finding.Steps == 0 ? 0.0 : finding.Errors / static_cast<double>(finding.Steps));
    }
    return json;
}

QString ReportSerial(const TQualifyResult& result) {
    return result.Config.Simulated ? QStringLiteral("SIM-") + result.Device.SerialNumber
                                   : result.Device.SerialNumber;
}

QString ReportStation(const TQualifyResult& result) {
    return result.Config.Station.isEmpty() ? result.HostName : result.Config.Station;
}

QString ReportTime(const QDateTime& when) {
    if (!when.isValid())
        return {};
    // Re-expressed at a fixed offset equal to its own, so the ISO text carries that numeric offset
    // for the same wall-clock time.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

qint64 ReportDurationMs(const TQualifyResult& result) {
    if (!result.StartedAt.isValid() || !result.EndedAt.isValid())
        return 0;
    // Clamped at 0 when the end precedes the start.
    return std::max<qint64>(0, result.StartedAt.msecsTo(result.EndedAt));
}

// Below a minute, the seconds keep one decimal with a comma: 4200 ms gives "4,2 s". 125000 ms is
// 125 s and gives "2 min 05 s" with unpadded minutes. 3725000 ms is 3725 s, so minutes are padded
// to two digits: "1 h 02 min 05 s". Hours have no upper bound.
QString DurationText(qint64 ms) {
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(
            QString::number(ms / 1000.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')));
    const QString minSec =
        QStringLiteral("%1 min %2 s")
            .arg(seconds / 60 % 60, seconds >= 3600 ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return minSec;
    return QStringLiteral("%1 h %2").arg(seconds / 3600).arg(minSec);
}

// Only the two exact strings are accepted; surrounding spaces or any other separator give nullopt.
std::optional<TCsvForm> CsvFormOf(const QString& separator) {
    if (separator == QLatin1String(","))
        return TCsvForm{};
    if (separator == QLatin1String(";"))
        return kSpreadsheetCsv;
    return std::nullopt;
}

QList<QPair<QString, QString>> QualifyCsvHeader(const TQualifyResult& r) {
    const TQualifyDevice& d = r.Device;
    const TQualifyConfig& c = r.Config;
    // The limit value is left empty here and filled by index below, so the entries before it must
    // keep their number and order.
    QList<QPair<QString, QString>> header{
        {QStringLiteral("run_id"), r.RunId.toString(QUuid::WithoutBraces)},
        {QStringLiteral("serial_number"), ReportSerial(r)},
        {QStringLiteral("device_serial_number"), d.SerialNumber},
        {QStringLiteral("simulated"), Bool(c.Simulated)},
        {QStringLiteral("injected_faults"), InjectedFaults(c).join(QLatin1Char(' '))},
        {QStringLiteral("product"), d.Product},
        {QStringLiteral("manufacturer"), d.Manufacturer},
        {QStringLiteral("vendor_product"),
         QStringLiteral("%1:%2").arg(QString::fromStdString(kinspect::Hex4(d.VendorID)),
                                     QString::fromStdString(kinspect::Hex4(d.ProductID)))},
        {QStringLiteral("device_path"), d.Path},
        {QStringLiteral("operator"), c.Operator},
        {QStringLiteral("station"), ReportStation(r)},
        {QStringLiteral("socket"), c.Socket},
        {QStringLiteral("host"), r.HostName},
        {QStringLiteral("program"), r.ProgramVersion},
        {QStringLiteral("plan"), c.PlanName},
        {QStringLiteral("plan_revision"), QString::number(c.PlanRevision)},
        {QStringLiteral("seed"), QString::number(c.Seed)},
        {QStringLiteral("timeout_ms"), QString::number(c.Timeout.count())},
        {QStringLiteral("limit_round_trip_p99_ms"), QString()},
        {QStringLiteral("started"), ReportTime(r.StartedAt)},
        {QStringLiteral("ended"), ReportTime(r.EndedAt)},
        {QStringLiteral("duration_ms"), QString::number(ReportDurationMs(r))},
    };
    // Index 18 is limit_round_trip_p99_ms; adding or removing an earlier entry would make this
    // write land on another key.
    if (c.Limits.RoundTripP99Ms)
        header[18].second = QString::number(*c.Limits.RoundTripP99Ms, 'g', 12);
    // reissued appears only for a reissued result, right after duration_ms, so the keys after it
    // have no fixed position.
    if (r.ReissuedAt.isValid())
        header.append({QStringLiteral("reissued"), ReportTime(r.ReissuedAt)});
    // The run's end and its counters close the block, after the times, as QualifyCsvHeader's order
    // lists them.
    header.append({
        {QStringLiteral("verdict"), VerdictId(r.Verdict())},
        {QStringLiteral("end"), QualifyEndId(r.End)},
        {QStringLiteral("steps_done"), QString::number(r.StepsDone)},
        {QStringLiteral("steps_total"), QString::number(r.StepsTotal)},
        {QStringLiteral("retries"), QString::number(r.Retries)},
        {QStringLiteral("late_acknowledgements"), QString::number(r.LateAcknowledgements)},
        {QStringLiteral("duplicate_acknowledgements"),
         QString::number(r.DuplicateAcknowledgements)},
        {QStringLiteral("timeouts"), QString::number(r.Timeouts)},
        {QStringLiteral("write_timeouts"), QString::number(r.WriteTimeouts)},
    });
    return header;
}

QByteArray QualifyCsv(const TQualifyResult& result, TCsvForm form) {
    const QString sep(QChar(form.Separator));
    QString text;
    // Keys get a leading '#' and go through CsvField; values go through CsvText. The round-trip
    // limit, the only decimal value, is rewritten by CsvNumber, so a ';' file shows 250.5 as
    // "250,5".
    for (const auto& [key, value] : QualifyCsvHeader(result)) {
        // Every value is text; numbers in the spreadsheets' decimal form.
        const bool decimal = key == QLatin1String("limit_round_trip_p99_ms") && !value.isEmpty();
        text +=
            CsvField(QLatin1Char('#') + key, form) + sep +
            (decimal ? CsvField(CsvNumber(value.toDouble(), form), form) : CsvText(value, form)) +
            QLatin1Char('\n');
    }
    // The column titles are fixed words with neither separator nor quote, so they are joined raw.
    text += QStringList{QStringLiteral("voie"),     QStringLiteral("octet.bit"),
                        QStringLiteral("resultat"), QStringLiteral("diagnostic"),
                        QStringLiteral("erreurs"),  QStringLiteral("couverture")}
                .join(sep) +
            QLatin1Char('\n');
    for (int n = 0; n < kQualifyChannels; ++n) {
        const TChannelResult& c = result.Channels[static_cast<std::size_t>(n)];
        // Numbers and the result word go out unquoted. Only the diagnosis text passes through
        // CsvField, since it may hold the separator, as the " ; " joining findings does in a ';'
        // file.
        text +=
            QStringList{QString::number(n),        QStringLiteral("%1.%2").arg(n / 8).arg(n % 8),
                        ChannelResultWord(c),      CsvField(DiagnosisText(c), form),
                        QString::number(c.Errors), QString::number(c.Coverage.Percent())}
                .join(sep) +
            QLatin1Char('\n');
    }
    // The byte order mark is put before the UTF-8 text only when the form asks for it.
    QByteArray bytes = form.ByteOrderMark ? QByteArray("\xEF\xBB\xBF") : QByteArray();
    return bytes + text.toUtf8();
}

QByteArray QualifyJson(const TQualifyResult& result) {
    const TRoundTripStats& rt = result.RoundTrip;
    QJsonArray findings;
    for (const TChannelFinding& finding : result.Findings)
        findings.append(FindingJson(finding));
    QJsonArray faults;
    for (const QString& fault : result.Config.InjectedFaults)
        faults.append(fault);
    // The seed goes as a string through ConfigJson, while the step counters and round-trip figures
    // are plain JSON numbers.
    QJsonObject root{
        {QStringLiteral("run_id"), result.RunId.toString(QUuid::WithoutBraces)},
        {QStringLiteral("program"), result.ProgramVersion},
        {QStringLiteral("host"), result.HostName},
        {QStringLiteral("operator"), result.Config.Operator},
        {QStringLiteral("station"), ReportStation(result)},
        {QStringLiteral("socket"), result.Config.Socket},
        {QStringLiteral("simulated"), result.Config.Simulated},
        {QStringLiteral("injected_faults"), faults},
        {QStringLiteral("started"), ReportTime(result.StartedAt)},
        {QStringLiteral("ended"), ReportTime(result.EndedAt)},
        {QStringLiteral("duration_ms"), ReportDurationMs(result)},
        {QStringLiteral("device"), DeviceJson(result)},
        {QStringLiteral("config"), ConfigJson(result.Config)},
        {QStringLiteral("end"), QualifyEndId(result.End)},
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
    // slow_median_ms and reissued are added only when they apply, so readers must treat both as
    // optional.
    if (result.End == TQualifyEnd::TooSlow)
        root.insert(QStringLiteral("slow_median_ms"), result.SlowMedianMs);
    if (result.ReissuedAt.isValid())
        root.insert(QStringLiteral("reissued"), ReportTime(result.ReissuedAt));
    // QJsonObject sorts its keys, so the file lists them alphabetically, not in the order written
    // above.
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The single path to disk for both reports; the error pointer is passed on to ksave::SaveFile as
// given.
bool WriteWholeFile(const QString& path, const QByteArray& data, QString* error) {
    return ksave::SaveFile(path, data, error);
}

bool WriteQualifyCsv(const TQualifyResult& result, const QString& path, QString* error,
                     TCsvForm form) {
    // The whole CSV is built first and handed over in one piece.
    return WriteWholeFile(path, QualifyCsv(result, form), error);
}

bool WriteQualifyJson(const TQualifyResult& result, const QString& path, QString* error) {
    // The JSON is likewise built whole before the single write.
    return WriteWholeFile(path, QualifyJson(result), error);
}
