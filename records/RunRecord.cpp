/*
 * Checks that a run is complete and consistent before it is stored, and converts the verdict and
 * coupling direction to and from text ids. RunRecordProblem tests the run's fields in a fixed
 * order and stops at the first problem. It then hands the channels to ChannelsProblem, which
 * requires exactly kRecordChannels channels, each number once and in range, and checks each one
 * with ChannelProblem. Every problem text is French and ends up as the message that refuses the
 * run.
 */
#include "records/RunRecord.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// NaN and the infinities fail isfinite; both bounds are included, so 0 and 1 pass.
bool IsFraction(double value) {
    return std::isfinite(value) && value >= 0 && value <= 1;
}

bool IsDiagnosisId(const QString& id) {
    // Compiled once. The + requires at least one character, and only letters, digits, '_', '.' and
    // '-' are allowed; for example, "a b" fails on its space.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]+$"));
    return pattern.match(id).hasMatch();
}

QString ChannelProblem(const TChannelRecord& channel) {
    const QString where = QStringLiteral("voie %1 : ").arg(channel.Channel);
    for (const QString& id : channel.Diagnoses) {
        if (!IsDiagnosisId(id))
            return where + QStringLiteral("nom de diagnostic invalide « %1 »").arg(id);
    }
    // removeDuplicates works on a copy and returns how many it removed; for example, {"x", "x"}
    // gives 1. Names are validated first, so an invalid name is reported before a duplicate.
    if (QStringList unique = channel.Diagnoses; unique.removeDuplicates() > 0)
        return where + QStringLiteral("diagnostic en double");
    if (channel.Failed && channel.Diagnoses.isEmpty())
        return where + QStringLiteral("en défaut sans diagnostic");
    for (int partner : channel.Partners) {
        // A partner must be another channel in 0 to kRecordChannels - 1; a channel cannot list
        // itself.
        if (partner < 0 || partner >= kRecordChannels || partner == channel.Channel)
            return where + QStringLiteral("voie associée invalide (%1)").arg(partner);
    }
    if (!IsFraction(channel.ErrorRate) || !IsFraction(channel.Coverage))
        return where + QStringLiteral("taux d'erreurs ou couverture hors de 0 à 1");
    return {};
}

QString ChannelsProblem(const std::vector<TChannelRecord>& channels) {
    if (channels.size() != kRecordChannels)
        return QStringLiteral("%1 voies au lieu de %2").arg(channels.size()).arg(kRecordChannels);
    // Zero-initialised. With the size already exact and no number allowed twice, every channel
    // number 0 to kRecordChannels - 1 appears exactly once.
    std::array<bool, kRecordChannels> seen{};
    for (const TChannelRecord& channel : channels) {
        // The range check comes before seen is indexed, so an out-of-range number never reaches
        // the array.
        if (channel.Channel < 0 || channel.Channel >= kRecordChannels)
            return QStringLiteral("numéro de voie invalide (%1)").arg(channel.Channel);
        auto& mark = seen[static_cast<std::size_t>(channel.Channel)];
        if (mark)
            return QStringLiteral("voie %1 en double").arg(channel.Channel);
        mark = true;
        if (QString problem = ChannelProblem(channel); !problem.isEmpty())
            return problem;
    }
    return {};
}

} // namespace

// Incomplete, and any value not listed, gives "incomplete".
QString RecordVerdictId(TRecordVerdict verdict) {
    switch (verdict) {
    case TRecordVerdict::Pass:
        return QStringLiteral("pass");
    case TRecordVerdict::Fail:
        return QStringLiteral("fail");
    case TRecordVerdict::Incomplete:
        break;
    }
    return QStringLiteral("incomplete");
}

// Inverts RecordVerdictId by trying each verdict in turn; the comparison is case-sensitive, and an
// unknown id gives nothing.
std::optional<TRecordVerdict> RecordVerdictFromId(const QString& id) {
    for (auto verdict : {TRecordVerdict::Pass, TRecordVerdict::Fail, TRecordVerdict::Incomplete}) {
        if (RecordVerdictId(verdict) == id)
            return verdict;
    }
    return std::nullopt;
}

QString CouplingDirectionId(TCouplingDirection direction) {
    switch (direction) {
    case TCouplingDirection::Mutual:
        return QStringLiteral("mutual");
    case TCouplingDirection::FromPartner:
        return QStringLiteral("from-partner");
    case TCouplingDirection::ToPartner:
        return QStringLiteral("to-partner");
    // None has no text of its own and falls through to a null QString.
    case TCouplingDirection::None:
        break;
    }
    return QString();
}

std::optional<TCouplingDirection> CouplingDirectionFromId(const QString& id) {
    for (auto direction : {TCouplingDirection::None, TCouplingDirection::Mutual,
                           TCouplingDirection::FromPartner, TCouplingDirection::ToPartner}) {
        if (CouplingDirectionId(direction) == id)
            return direction;
    }
    return std::nullopt;
}

qint64 TRunRecord::DurationMs() const {
    // A missing time gives 0. For example, a start at 10:00:00.000 and an end at 10:00:01.500 give
    // 1500.
    if (!StartedAt.isValid() || !EndedAt.isValid())
        return 0;
    return EndedAt.toMSecsSinceEpoch() - StartedAt.toMSecsSinceEpoch();
}

int TRunRecord::FailedChannelCount() const {
    return static_cast<int>(std::count_if(Channels.begin(), Channels.end(),
                                          [](const TChannelRecord& c) { return c.Failed; }));
}

QString RunRecordProblem(const TRunRecord& run) {
    QString problem;
    // Only the first problem found is reported; the channels are checked last.
    if (run.RunId.isNull())
        problem = QStringLiteral("identifiant d'essai manquant");
    else if (!run.StartedAt.isValid() || !run.EndedAt.isValid())
        problem = QStringLiteral("début ou fin de l'essai manquant");
    else if (run.EndedAt < run.StartedAt)
        problem = QStringLiteral("fin de l'essai avant son début");
    else if (std::any_of(run.InjectedFaults.begin(), run.InjectedFaults.end(),
                         [](const QString& f) { return f.contains(QLatin1Char('\n')); }))
        problem = QStringLiteral("défaut simulé sur plusieurs lignes");
    else if (!std::isfinite(run.RoundTrip.MinUs) || !std::isfinite(run.RoundTrip.MedianUs) ||
             !std::isfinite(run.RoundTrip.P99Us) || !std::isfinite(run.RoundTrip.MaxUs))
        problem = QStringLiteral("temps d'aller-retour non fini");
    else
        problem = ChannelsProblem(run.Channels);
    if (problem.isEmpty())
        return problem;
    // For example, a doubled diagnosis on channel 3 yields "Essai impossible à enregistrer : voie
    // 3 : diagnostic en double."
    return QStringLiteral("Essai impossible à enregistrer : %1.").arg(problem);
}
