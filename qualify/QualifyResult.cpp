/*
 * Turns a qualification result into judgements and French text: a channel's coverage as a
 * percentage, the run's verdict, the failed and untested channels, and the sentences and stable
 * identifiers that the dialog, the command line and the reports share. Verdict builds on
 * LimitExceeded, Complete, FailedChannels and UntestedChannels. The text functions only read the
 * result and its config. QualifyEndFromId inverts QualifyEndId by trying each value, so the two
 * must list the same ends. Decimal numbers go through FrenchNumber, which writes a comma for the
 * decimal point.
 */
#include "qualify/QualifyResult.h"

#include <algorithm>

namespace {

// A count above 1 takes the plural and 0 or 1 the singular, as French does: Plural(0, "erreur",
// "erreurs") gives "0 erreur" and Plural(3, ...) gives "3 erreurs".
QString Plural(int count, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(count).arg(QString::fromUtf8(count > 1 ? many : one));
}

QString ChannelList(const std::vector<int>& channels) {
    QStringList names;
    for (int n : channels)
        names << QString::number(n);
    return names.join(QStringLiteral(", "));
}

// Fixed decimals, then the point becomes a comma: 0.5639 with 2 decimals gives "0,56".
QString FrenchNumber(double value, int decimals) {
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

// Counts Off and On as one unit each, plus one unit per required separation. A negative Required
// counts as 0, and Separated is clamped so extra separations add nothing. Example: Off and On set,
// 100 of 255 separations: done 102, required 257, 10200 / 257 = 39. The cap at 99 keeps an
// incomplete channel from reading 100, since 256 / 257 still rounds down to 99.
int TChannelCoverage::Percent() const {
    const int required = 2 + std::max(Required, 0);
    const int done = (Off ? 1 : 0) + (On ? 1 : 0) + std::clamp(Separated, 0, std::max(Required, 0));
    if (Complete())
        return 100;
    return std::min(99, done * 100 / required);
}

bool TChannelResult::Has(TFindingKind kind) const {
    return std::any_of(Findings.begin(), Findings.end(),
                       [kind](const TChannelFinding& f) { return f.Kind == kind; });
}

// The limit is in milliseconds and P99Us in microseconds: a 5 ms limit is exceeded only above 5000
// µs, not at it. A run with no round trips, or a plan with no limit, never exceeds.
bool TQualifyResult::LimitExceeded() const {
    const auto& limit = Config.Limits.RoundTripP99Ms;
    return limit && RoundTrip.Count > 0 && RoundTrip.P99Us > *limit * 1000.0;
}

// A confirmed finding fails even a partial run. An exceeded limit fails only a completed run.
TQualifyVerdict TQualifyResult::Verdict() const {
    for (const TChannelFinding& finding : Findings)
        if (finding.Confirmed)
            return TQualifyVerdict::Fail;
    if (LimitExceeded() && Complete())
        return TQualifyVerdict::Fail;
    // A channel whose findings are all unconfirmed still counts as failed here, so its run is
    // Incomplete rather than Pass.
    if (!Complete() || !UntestedChannels().empty() || !FailedChannels().empty())
        return TQualifyVerdict::Incomplete;
    return TQualifyVerdict::Pass;
}

// Channels in ascending order, from 0 to kQualifyChannels - 1.
std::vector<int> TQualifyResult::FailedChannels() const {
    std::vector<int> failed;
    for (int n = 0; n < kQualifyChannels; ++n)
        if (Channels[static_cast<std::size_t>(n)].Failed())
            failed.push_back(n);
    return failed;
}

std::vector<int> TQualifyResult::UntestedChannels() const {
    std::vector<int> untested;
    for (int n = 0; n < kQualifyChannels; ++n)
        if (Channels[static_cast<std::size_t>(n)].Untested())
            untested.push_back(n);
    return untested;
}

QString VerdictText(TQualifyVerdict verdict) {
    switch (verdict) {
    case TQualifyVerdict::Pass:
        return QStringLiteral("CONFORME");
    case TQualifyVerdict::Fail:
        return QStringLiteral("NON CONFORME");
    case TQualifyVerdict::Incomplete:
        return QStringLiteral("INCOMPLET");
    }
    // A value outside the enumerators, for instance from a cast, gets an empty string.
    return {};
}

QString FindingText(const TChannelFinding& finding) {
    QString text;
    switch (finding.Kind) {
    case TFindingKind::StuckAt0:
        text = QStringLiteral("collée à 0");
        break;
    case TFindingKind::StuckAt1:
        text = QStringLiteral("collée à 1");
        break;
    case TFindingKind::NoAcknowledgement:
        text = QStringLiteral("pas d'accusé de réception");
        break;
    case TFindingKind::Short:
        text =
            QStringLiteral("court-circuit entre les voies %1").arg(ChannelList(finding.Channels));
        break;
    // A drive is worded only when it names exactly two channels; with any other count its text
    // stays empty.
    case TFindingKind::Drive:
        if (finding.Channels.size() == 2)
            text = QStringLiteral("la voie %1 entraîne la voie %2")
                       .arg(finding.Channels[0])
                       .arg(finding.Channels[1]);
        break;
    case TFindingKind::Intermittent: {
        // Zero steps gives a rate of 0 instead of a division by zero. Below 1 % two decimals are
        // shown, else one: 3 errors in 532 steps give 0.5639, so "0,56 %"; 50 in 400 give "12,5
        // %".
        const double rate =
            finding.Steps == 0 ? 0.0 : 100.0 * finding.Errors / static_cast<double>(finding.Steps);
        text = QStringLiteral("intermittente (%1 sur %2, %3 %)")
                   .arg(Plural(static_cast<int>(finding.Errors), "erreur", "erreurs"),
                        Plural(static_cast<int>(finding.Steps), "étape", "étapes"),
                        FrenchNumber(rate, rate < 1.0 ? 2 : 1));
        break;
    }
    }
    // The suffix follows any kind, so an unconfirmed drive with no text becomes " (à confirmer)"
    // alone.
    if (!finding.Confirmed)
        text += QStringLiteral(" (à confirmer)");
    return text;
}

QString WiringText(TWiring wiring) {
    return wiring == TWiring::Or ? QStringLiteral("OU câblé") : QStringLiteral("ET câblé");
}

QString QualifyEndId(TQualifyEnd end) {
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

// A linear search over every end; an unknown identifier gives nullopt.
std::optional<TQualifyEnd> QualifyEndFromId(const QString& id) {
    for (TQualifyEnd end : {TQualifyEnd::Running, TQualifyEnd::Completed, TQualifyEnd::Stopped,
                            TQualifyEnd::Unplugged, TQualifyEnd::WriteFailed, TQualifyEnd::TooSlow,
                            TQualifyEnd::NoResponse, TQualifyEnd::WritesTimedOut}) {
        if (QualifyEndId(end) == id)
            return end;
    }
    return std::nullopt;
}

QString FindingId(TFindingKind kind) {
    switch (kind) {
    case TFindingKind::StuckAt0:
        return QStringLiteral("stuck-at-0");
    case TFindingKind::StuckAt1:
        return QStringLiteral("stuck-at-1");
    case TFindingKind::NoAcknowledgement:
        return QStringLiteral("no-acknowledgement");
    case TFindingKind::Short:
        return QStringLiteral("short");
    case TFindingKind::Drive:
        return QStringLiteral("drive");
    case TFindingKind::Intermittent:
        return QStringLiteral("intermittent");
    }
    return {};
}

QString DiagnosisText(const TChannelResult& channel) {
    // Without findings, the coverage alone decides between "aucun défaut" and "non testée".
    if (channel.Findings.empty())
        return channel.Coverage.Complete() ? QStringLiteral("aucun défaut")
                                           : QStringLiteral("non testée");
    QStringList texts;
    for (const TChannelFinding& finding : channel.Findings)
        texts << FindingText(finding);
    return texts.join(QStringLiteral(" ; "));
}

QString ChannelResultWord(const TChannelResult& channel) {
    // Failed is tested first: a channel with findings reads "ECHEC" even when its coverage is
    // incomplete.
    if (channel.Failed())
        return QStringLiteral("ECHEC");
    return channel.Passed() ? QStringLiteral("OK") : QStringLiteral("NON TESTEE");
}

QString EndText(const TQualifyResult& result) {
    switch (result.End) {
    case TQualifyEnd::Running:
        return QStringLiteral("Test en cours.");
    case TQualifyEnd::Completed: {
        // A completed run can still leave channels that its plan never covered; the sentence then
        // gives how many.
        const auto untested = static_cast<int>(result.UntestedChannels().size());
        if (untested == 0)
            return QStringLiteral("Test terminé.");
        return QStringLiteral("Test terminé, mais %1 : le plan ne les couvre pas.")
            .arg(Plural(untested, "voie non testée", "voies non testées"));
    }
    case TQualifyEnd::Stopped:
        return QStringLiteral("Test arrêté par l'opérateur : résultat partiel.");
    case TQualifyEnd::Unplugged:
        return QStringLiteral("Interface débranchée pendant le test : résultat partiel.");
    case TQualifyEnd::WriteFailed:
        return QStringLiteral("Écriture vers l'interface refusée (erreur %1) : test arrêté, "
                              "résultat partiel.")
            .arg(result.WriteError);
    case TQualifyEnd::TooSlow:
        // The median is shown without decimals, and the timeout as the config's raw milliseconds.
        return QStringLiteral("Test arrêté, interface trop lente : accusé de réception médian %1 "
                              "pour un délai de %2 ms ; aucune voie n'est mise en cause.")
            .arg(FrenchMillis(result.SlowMedianMs, 0))
            .arg(result.Config.Timeout.count());
    case TQualifyEnd::NoResponse:
        return QStringLiteral("Test arrêté, l'interface ne répond plus (pas d'accusé de réception "
                              "de resynchronisation) ; aucune voie n'est mise en cause.");
    case TQualifyEnd::WritesTimedOut:
        return QStringLiteral("Test arrêté, l'interface ne prend plus les commandes (%1 "
                              "abandonnées après le délai d'écriture) ; aucune voie n'est mise en "
                              "cause.")
            .arg(Plural(result.WriteTimeouts, "écriture", "écritures"));
    }
    return {};
}

QString StepsText(const TQualifyResult& r) {
    // The diagnosis steps, the unexplained timeouts and the write timeouts appear only when above
    // zero. Timeouts and duplicates are printed as bare numbers, without plural agreement.
    QString text = QStringLiteral("%1 étapes sur %2").arg(r.StepsDone).arg(r.StepsTotal);
    if (r.DiagnosisSteps > 0)
        text += QStringLiteral(" (dont %1 de diagnostic)").arg(r.DiagnosisSteps);
    text += QStringLiteral(", %1 sans accusé de réception").arg(r.Timeouts);
    if (r.UnexplainedTimeouts > 0)
        text += QStringLiteral(" (%1 qu'aucune voie n'explique)").arg(r.UnexplainedTimeouts);
    text += QStringLiteral(", %1, %2 en retard, %3 en double")
                .arg(Plural(r.Retries, "reprise", "reprises"),
                     Plural(r.LateAcknowledgements, "accusé", "accusés"))
                .arg(r.DuplicateAcknowledgements);
    if (r.WriteTimeouts > 0)
        text += QStringLiteral(", %1 abandonnée%2 après le délai")
                    .arg(Plural(r.WriteTimeouts, "écriture", "écritures"))
                    .arg(r.WriteTimeouts > 1 ? "s" : "");
    return text;
}

// Eight channels per byte: channel 17 gives byte 2, bit 1.
QString ChannelName(int channel) {
    return QStringLiteral("Voie %1 (octet %2, bit %3)")
        .arg(channel)
        .arg(channel / 8)
        .arg(channel % 8);
}

QStringList SequenceLines(const TQualifyConfig& config) {
    QStringList lines;
    for (const TPlanEntry& entry : config.Entries) {
        QString line = SequenceLabel(entry.Kind);
        // Only a random entry has a pattern count to show.
        if (entry.Kind == TQualifySequence::Random)
            line += QStringLiteral(" : %1 motifs").arg(entry.Patterns);
        line += QStringLiteral(", %1 répétition%2")
                    .arg(entry.Repetitions)
                    .arg(entry.Repetitions > 1 ? "s" : "");
        lines << line;
    }
    return lines;
}

QStringList LimitLines(const TQualifyConfig& config) {
    QStringList lines;
    // Written with up to 6 significant digits, so 5 prints "5" and 2.5 prints "2,5". A plan
    // without a limit gives an empty list.
    if (config.Limits.RoundTripP99Ms)
        lines << QStringLiteral("Aller-retour, 99e centile : %1 ms au plus")
                     .arg(QString::number(*config.Limits.RoundTripP99Ms, 'g', 6)
                              .replace(QLatin1Char('.'), QLatin1Char(',')));
    return lines;
}

QString SuggestedFileName(const TQualifyResult& result, const QString& extension) {
    QString serial;
    // Non-ASCII letters and digits are replaced too: "Ab/é1" becomes "Ab__1". The name is cut to
    // 64 characters after the replacement.
    for (QChar c : result.Device.SerialNumber)
        serial += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' ? c : u'_';
    if (serial.isEmpty())
        serial = QStringLiteral("sans-numero");
    // A result without a valid start time is named after the current time.
    const QDateTime when =
        result.StartedAt.isValid() ? result.StartedAt : QDateTime::currentDateTime();
    return QStringLiteral("qualification_%1_%2.%3")
        .arg(serial.left(64), when.toString(QStringLiteral("yyyyMMdd-HHmm")), extension);
}

QString QualifyProgramVersion() {
    // KESTRINE_VERSION has to expand to a string literal, since QStringLiteral takes only
    // literals.
    return QStringLiteral("Kestrine-256 %1").arg(QStringLiteral(KESTRINE_VERSION));
}

QString FrenchMillis(double ms, int decimals) {
    return FrenchNumber(ms, decimals) + QStringLiteral(" ms");
}
