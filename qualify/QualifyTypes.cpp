/*
 * Maps each sequence kind to its stable script id and its French label, counts the steps of a plan
 * entry and of a whole configuration, and checks a configuration before a run. SequenceFromId
 * inverts SequenceId by trying every kind in kQualifyAllSequences. TotalSteps sums the entries in
 * 64-bit arithmetic, and Problem uses that sum to refuse plans too large to leave room for
 * diagnosis steps. IsReportName screens the names printed in the reports.
 */
#include "qualify/QualifyTypes.h"

#include <algorithm>
#include <cstdint>

QString SequenceId(TQualifySequence kind) {
    switch (kind) {
    case TQualifySequence::AllOff:
        return QStringLiteral("all-off");
    case TQualifySequence::AllOn:
        return QStringLiteral("all-on");
    case TQualifySequence::WalkingOne:
        return QStringLiteral("walking-one");
    case TQualifySequence::WalkingZero:
        return QStringLiteral("walking-zero");
    case TQualifySequence::Checkerboard:
        return QStringLiteral("checkerboard");
    case TQualifySequence::Random:
        return QStringLiteral("random");
    case TQualifySequence::FastScreen:
        return QStringLiteral("fast-screen");
    }
    // Reached only by a value outside the listed kinds, since the switch returns for each
    // enumerator.
    return {};
}

// Linear, exact and case-sensitive search over every kind a plan may hold, FastScreen included; an
// unknown id gives nullopt.
std::optional<TQualifySequence> SequenceFromId(const QString& id) {
    for (TQualifySequence kind : kQualifyAllSequences)
        if (SequenceId(kind) == id)
            return kind;
    return std::nullopt;
}

QString SequenceLabel(TQualifySequence kind) {
    switch (kind) {
    case TQualifySequence::AllOff:
        return QStringLiteral("Toutes les voies à 0");
    case TQualifySequence::AllOn:
        return QStringLiteral("Toutes les voies à 1");
    case TQualifySequence::WalkingOne:
        return QStringLiteral("Un glissant (une voie à 1, 256 pas)");
    case TQualifySequence::WalkingZero:
        return QStringLiteral("Zéro glissant (une voie à 0, 256 pas)");
    case TQualifySequence::Checkerboard:
        return QStringLiteral("Damier et damier inversé");
    case TQualifySequence::Random:
        return QStringLiteral("Motifs pseudo-aléatoires");
    case TQualifySequence::FastScreen:
        // The count comes from StepsPerRepetition, so the label follows it: 9 code bits give 2 + 2
        // × 9 = 20 steps.
        return QStringLiteral("Dépistage rapide (tout à 0, tout à 1, code de comptage et son "
                              "complément, %1 pas)")
            .arg(TPlanEntry{TQualifySequence::FastScreen}.StepsPerRepetition());
    }
    return {};
}

int TPlanEntry::StepsPerRepetition() const {
    switch (Kind) {
    case TQualifySequence::AllOff:
    case TQualifySequence::AllOn:
        return 1;
    case TQualifySequence::WalkingOne:
    case TQualifySequence::WalkingZero:
        return kQualifyChannels;
    case TQualifySequence::Checkerboard:
        return 2;
    case TQualifySequence::Random:
        // A zero or negative pattern count plays nothing instead of a negative number of steps;
        // Problem refuses such an entry before a run.
        return Patterns > 0 ? Patterns : 0;
    case TQualifySequence::FastScreen:
        // kFastScreenCodeBits is 9 for 256 channels (2^8 = 256 < 258 ≤ 2^9), so one repetition is
        // 20 steps.
        return 2 + 2 * kFastScreenCodeBits;
    }
    return 0;
}

int TQualifyConfig::TotalSteps() const {
    // Summed in 64 bits because one entry alone may reach 100000 patterns × 10000 repetitions =
    // 10^9 steps, and a few such entries overflow int; entries with no positive repetition count
    // add nothing.
    long long total = 0;
    for (const TPlanEntry& plan : Entries)
        if (plan.Repetitions > 0)
            total += static_cast<long long>(plan.StepsPerRepetition()) * plan.Repetitions;
    // Capped instead of wrapping, so a huge plan still reads as huge.
    return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

// Checks run in order and only the first problem is returned. For the total: one Random entry of
// 100000 × 10000 = 1,000,000,000 steps passes, below INT32_MAX / 2 = 1,073,741,823, while two such
// entries are refused.
QString TQualifyConfig::Problem() const {
    if (Entries.empty())
        return QStringLiteral("Aucune séquence choisie.");
    for (const TPlanEntry& plan : Entries) {
        if (plan.Repetitions < 1 || plan.Repetitions > kQualifyMaxRepetitions)
            return QStringLiteral("Nombre de répétitions hors limites (1 à %1).")
                .arg(kQualifyMaxRepetitions);
        if (plan.Kind == TQualifySequence::Random &&
            (plan.Patterns < 1 || plan.Patterns > kQualifyMaxPatterns))
            return QStringLiteral("Nombre de motifs aléatoires hors limites (1 à %1).")
                .arg(kQualifyMaxPatterns);
    }
    if (Timeout.count() < 1 || Timeout.count() > kQualifyMaxTimeoutMs)
        return QStringLiteral("Délai d'attente hors limites (1 à %1 ms).")
            .arg(kQualifyMaxTimeoutMs);
    // The range is negated so that a NaN limit, for which both comparisons are false, is refused
    // too.
    if (Limits.RoundTripP99Ms &&
        !(*Limits.RoundTripP99Ms > 0.0 && *Limits.RoundTripP99Ms <= 60000.0))
        return QStringLiteral("Limite du 99e centile de l'aller-retour hors limites (plus de 0 à "
                              "60000 ms).");
    // The diagnosis may add steps: the plan keeps well below the largest count.
    if (static_cast<long long>(TotalSteps()) >= INT32_MAX / 2)
        return QStringLiteral("Trop d'étapes.");
    return {};
}

// The length counts UTF-16 code units, so a name of characters outside the BMP holds fewer than
// 200 characters. Empty names, control characters and the Unicode line and paragraph separators
// are refused.
bool IsReportName(const QString& name) {
    if (name.isEmpty() || name.size() > kReportNameMaxLength)
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    });
}
