/*
 * Builds the French summary text of a run, one fact per line. Its failure lines come from
 * FailureGroups, which merges the findings that each concern one channel by kind and confirmation,
 * in the order each group first appears. Every other finding gets a line of its own from
 * FindingText. ChannelRanges compacts each group's channel numbers.
 */
#include "app/uQualifySummary.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace {

// The kinds whose findings each concern one channel, grouped in one line.
bool OneChannelKind(TFindingKind kind) {
    // Short and Drive findings are not grouped: each gets its own line.
    return kind == TFindingKind::StuckAt0 || kind == TFindingKind::StuckAt1 ||
           kind == TFindingKind::NoAcknowledgement || kind == TFindingKind::Intermittent;
}

QString GroupText(TFindingKind kind, int count, const TQualifyResult& result) {
    // Two or more channels switch to the plural "voies" and the plural endings: StuckAt0 with 3
    // gives "3 voies collées à 0".
    const bool many = count > 1;
    const QString channels =
        many ? QStringLiteral("%1 voies").arg(count) : QStringLiteral("1 voie");
    const QString e = many ? QStringLiteral("es") : QStringLiteral("e");
    switch (kind) {
    case TFindingKind::StuckAt0:
        return QStringLiteral("%1 collé%2 à 0").arg(channels, e);
    case TFindingKind::StuckAt1:
        return QStringLiteral("%1 collé%2 à 1").arg(channels, e);
    case TFindingKind::NoAcknowledgement:
        return QStringLiteral("%1 sans accusé de réception dans le délai de %2 ms")
            .arg(channels)
            .arg(result.Config.Timeout.count());
    case TFindingKind::Intermittent:
        return QStringLiteral("%1 intermittente%2").arg(channels, many ? QStringLiteral("s") : "");
    case TFindingKind::Short:
    case TFindingKind::Drive:
        break;
    }
    // Reached only for Short and Drive, which FailureGroups never groups.
    return channels;
}

// Converts microseconds to milliseconds with three decimals: 1500 gives "1.500 ms".
QString Millis(double micros) {
    return QStringLiteral("%1 ms").arg(micros / 1000.0, 0, 'f', 3);
}

} // namespace

// Works on its own copy: it sorts, drops duplicates, then writes each run of consecutive numbers
// as a range, even a run of two. {17, 1, 0, 1} gives "0–1, 17", and an empty list gives an empty
// text.
QString ChannelRanges(std::vector<int> channels) {
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    QStringList parts;
    for (std::size_t i = 0; i < channels.size();) {
        std::size_t last = i;
        while (last + 1 < channels.size() && channels[last + 1] == channels[last] + 1)
            ++last;
        parts << (last == i ? QString::number(channels[i])
                            : QStringLiteral("%1–%2").arg(channels[i]).arg(channels[last]));
        i = last + 1;
    }
    return parts.join(QStringLiteral(", "));
}

QStringList FailureGroups(const TQualifyResult& result) {
    using TGroup = std::pair<TFindingKind, bool>; // kind, confirmed
    // In the order each line first comes: a group, or a finding of its own.
    std::vector<std::optional<TGroup>> order;
    std::vector<QString> ownTexts;
    std::map<TGroup, std::vector<int>> groups;
    for (const TChannelFinding& finding : result.Findings) {
        // A finding of a grouped kind with no channel also gets its own line.
        if (!OneChannelKind(finding.Kind) || finding.Channels.empty()) {
            order.emplace_back(std::nullopt);
            ownTexts.push_back(FindingText(finding));
            continue;
        }
        const TGroup key{finding.Kind, finding.Confirmed};
        // The key holds the confirmation too, so confirmed and unconfirmed findings of one kind
        // make two lines; only the first finding of a key adds it to order.
        auto [it, added] = groups.try_emplace(key);
        if (added)
            order.emplace_back(key);
        // Only the first channel of each finding is taken.
        it->second.push_back(finding.Channels.front());
    }
    QStringList lines;
    // own counts the own lines used so far; the empty slots of order take them from ownTexts in
    // the same order.
    std::size_t own = 0;
    for (const std::optional<TGroup>& key : order) {
        if (!key) {
            lines << ownTexts[own++];
            continue;
        }
        const std::vector<int>& channels = groups[*key];
        QString line = GroupText(key->first, static_cast<int>(channels.size()), result);
        if (!key->second)
            line += QStringLiteral(" (à confirmer)");
        lines << line + QStringLiteral(" : ") + ChannelRanges(channels);
    }
    return lines;
}

QString QualifySummaryText(const TQualifyResult& r) {
    QStringList lines;
    lines << QStringLiteral("Verdict : ") + VerdictText(r.Verdict());
    lines << EndText(r);
    const std::vector<int> failed = r.FailedChannels();
    if (failed.empty()) {
        lines << QStringLiteral("Aucune voie en défaut.");
    } else {
        // One line per cause: the grid's tooltips give each channel's own.
        lines << QStringLiteral("%1 voie%2 en défaut :")
                     .arg(failed.size())
                     .arg(failed.size() > 1 ? "s" : "");
        for (const QString& group : FailureGroups(r))
            lines << QStringLiteral("  – ") + group;
    }
    // %2 stands twice, so "voie" and "testée" take their plural together: "3 voies non testées."
    if (const std::vector<int> untested = r.UntestedChannels(); !untested.empty())
        lines << QStringLiteral("%1 voie%2 non testée%2.")
                     .arg(untested.size())
                     .arg(untested.size() > 1 ? "s" : "");
    lines << StepsText(r) + QLatin1Char('.');
    const TRoundTripStats& rt = r.RoundTrip;
    // The round-trip line appears only when at least one round trip was counted.
    if (rt.Count > 0)
        lines << QStringLiteral("Aller-retour : min %1, médiane %2, 99e centile %3, max %4.")
                     .arg(Millis(rt.MinUs), Millis(rt.MedianUs), Millis(rt.P99Us),
                          Millis(rt.MaxUs));
    return lines.join(QLatin1Char('\n'));
}
