/*
 * Converts test plans between their in-memory form and indented JSON, checks them, and turns a
 * plan into a run configuration. Reading is strict: the root, each entry, the seed and the limits
 * each accept only their own keys, and whole numbers must lie in fixed ranges. Each refusal is
 * explained in French through an optional error text. The output plan is assigned only after every
 * check, including TQualifyPlan::Problem, has passed. LoadQualifyPlan limits the file size before
 * parsing, and SaveQualifyPlan writes what QualifyPlanJson produces.
 */
#include "qualify/QualifyPlan.h"

#include "qualify/QualifyWriters.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace {

// A plan file is a few hundred bytes: anything far larger is not one.
constexpr qint64 kMaxPlanBytes = 1 << 20;

// Lets each check report and return in one statement; with a null error only false comes back.
bool Fail(QString* error, const QString& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

// Every key of object is one of known.
bool OnlyKnownKeys(const QJsonObject& object, const QStringList& known, const QString& where,
                   QString* error) {
    // Stops at the first unknown key, so a misspelt key is refused rather than silently ignored;
    // the message lists the admitted keys.
    for (const QString& key : object.keys())
        if (!known.contains(key))
            return Fail(error, QStringLiteral("clé inconnue « %1 » dans %2 (clés admises : %3)")
                                   .arg(key, where, known.join(QStringLiteral(", "))));
    return true;
}

// A whole number in [low, high].
bool WholeNumber(const QJsonValue& value, int low, int high, int& out) {
    // A string such as "3" or a boolean is refused because only JSON numbers pass; 2.5 fails the
    // floor test, while 3.0 with a range of 1 to 10 gives 3.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is compared in double before the cast, so a huge value is refused before
    // static_cast could overflow the int.
    if (number != std::floor(number) || number < low || number > high)
        return false;
    out = static_cast<int>(number);
    return true;
}

bool EntryFromJson(const QJsonValue& value, int index, TPlanEntry& entry, QString* error) {
    // Entries are numbered from one in messages while index counts from zero.
    const QString where = QStringLiteral("l'entrée %1").arg(index + 1);
    if (!value.isObject())
        return Fail(error, QStringLiteral("%1 n'est pas un objet").arg(where));
    const QJsonObject object = value.toObject();
    if (!OnlyKnownKeys(
            object,
            {QStringLiteral("sequence"), QStringLiteral("repetitions"), QStringLiteral("patterns")},
            where, error))
        return false;
    const auto kind = SequenceFromId(object.value(QStringLiteral("sequence")).toString());
    if (!kind) {
        // The refusal names every sequence id the program knows, to guide whoever edits the file.
        QStringList ids;
        for (TQualifySequence known : kQualifyAllSequences)
            ids << SequenceId(known);
        return Fail(error, QStringLiteral("séquence inconnue dans %1 (%2)")
                               .arg(where, ids.join(QStringLiteral(", "))));
    }
    entry.Kind = *kind;
    // An absent "repetitions" means one repetition; an absent "patterns" leaves Patterns at the
    // value entry already held.
    entry.Repetitions = 1;
    if (object.contains(QStringLiteral("repetitions")) &&
        !WholeNumber(object.value(QStringLiteral("repetitions")), 1, kQualifyMaxRepetitions,
                     entry.Repetitions))
        return Fail(error, QStringLiteral("répétitions de %1 hors limites (1 à %2)")
                               .arg(where)
                               .arg(kQualifyMaxRepetitions));
    if (object.contains(QStringLiteral("patterns"))) {
        // "patterns" on any other sequence is refused rather than ignored, matching
        // QualifyPlanJson, which writes it only for Random.
        if (entry.Kind != TQualifySequence::Random)
            return Fail(error,
                        QStringLiteral("« patterns » ne vaut que pour « random » (%1)").arg(where));
        if (!WholeNumber(object.value(QStringLiteral("patterns")), 1, kQualifyMaxPatterns,
                         entry.Patterns))
            return Fail(error, QStringLiteral("motifs de %1 hors limites (1 à %2)")
                                   .arg(where)
                                   .arg(kQualifyMaxPatterns));
    }
    return true;
}

bool SeedFromJson(const QJsonValue& value, TQualifyPlan& plan, QString* error) {
    if (!value.isObject())
        return Fail(error, QStringLiteral("« seed » doit être un objet"));
    const QJsonObject object = value.toObject();
    if (!OnlyKnownKeys(object, {QStringLiteral("policy"), QStringLiteral("value")},
                       QStringLiteral("« seed »"), error))
        return false;
    // A missing or non-text policy matches neither name and falls through to the unknown-policy
    // refusal.
    const QString policy = object.value(QStringLiteral("policy")).toString();
    if (policy == QLatin1String("per-run")) {
        // A per-run seed with a value is contradictory, so it is refused.
        if (object.contains(QStringLiteral("value")))
            return Fail(error, QStringLiteral("une graine tirée à chaque essai n'a pas de valeur"));
        plan.SeedPolicy = TSeedPolicy::PerRun;
        return true;
    }
    if (policy != QLatin1String("fixed"))
        return Fail(error, QStringLiteral("politique de graine inconnue (per-run ou fixed)"));
    const QString text = object.value(QStringLiteral("value")).toString();
    bool ok = false;
    // The seed travels as a decimal string because a JSON double cannot hold every 64-bit integer
    // exactly; a value above the 64-bit maximum makes ok false.
    const qulonglong seed = text.toULongLong(&ok, 10);
    // The first-character test refuses text that toULongLong could still read, such as a leading
    // sign or space, so only plain digits are accepted.
    if (!ok || text.isEmpty() || !text.front().isDigit())
        return Fail(error, QStringLiteral("graine fixe invalide : un entier décimal de 0 à "
                                          "18446744073709551615, entre guillemets"));
    plan.SeedPolicy = TSeedPolicy::Fixed;
    plan.Seed = seed;
    return true;
}

bool LimitsFromJson(const QJsonValue& value, TQualifyLimits& limits, QString* error) {
    if (!value.isObject())
        return Fail(error, QStringLiteral("« limits » doit être un objet"));
    const QJsonObject object = value.toObject();
    if (!OnlyKnownKeys(object, {QStringLiteral("round_trip_p99_ms")}, QStringLiteral("« limits »"),
                       error))
        return false;
    // An absent key leaves limits as it was; any JSON number is taken here without a range check.
    if (object.contains(QStringLiteral("round_trip_p99_ms"))) {
        const QJsonValue p99 = object.value(QStringLiteral("round_trip_p99_ms"));
        if (!p99.isDouble())
            return Fail(error, QStringLiteral("« round_trip_p99_ms » doit être un nombre"));
        limits.RoundTripP99Ms = p99.toDouble();
    }
    return true;
}

} // namespace

// drawnSeed is used only under the per-run policy: with a fixed Seed of 42, Config(7) still gives
// 42.
TQualifyConfig TQualifyPlan::Config(std::uint64_t drawnSeed) const {
    TQualifyConfig config;
    config.PlanName = Name;
    config.PlanRevision = Revision;
    config.Entries = Entries;
    config.Seed = SeedPolicy == TSeedPolicy::Fixed ? Seed : drawnSeed;
    config.Timeout = Timeout;
    config.Limits = Limits;
    return config;
}

// An empty text means the plan can run. The name and revision are checked here, and everything
// else is checked on the configuration built with a drawn seed of 0.
QString TQualifyPlan::Problem() const {
    if (Name.trimmed().isEmpty())
        return QStringLiteral("Le plan n'a pas de nom.");
    if (Revision < 0)
        return QStringLiteral("Révision du plan négative.");
    return Config(0).Problem();
}

// The quick screening plan is simply the default-constructed plan.
TQualifyPlan FastScreenPlan() {
    return TQualifyPlan{};
}

TQualifyPlan FullWalkingPlan() {
    TQualifyPlan plan;
    plan.Name = QStringLiteral("Plan complet");
    // The default entries are dropped so the plan holds exactly one entry for each sequence of
    // kQualifySequences, in that order.
    plan.Entries.clear();
    for (TQualifySequence kind : kQualifySequences)
        plan.Entries.push_back(TPlanEntry{kind, 1, 16});
    return plan;
}

// Mirrors QualifyPlanFromJson, so a saved plan reads back the same. It always stamps the current
// version, writes the fixed seed as text so all 64 bits survive, and writes the limits object even
// when it is empty.
QByteArray QualifyPlanJson(const TQualifyPlan& plan) {
    QJsonArray entries;
    for (const TPlanEntry& entry : plan.Entries) {
        QJsonObject item{{QStringLiteral("sequence"), SequenceId(entry.Kind)},
                         {QStringLiteral("repetitions"), entry.Repetitions}};
        if (entry.Kind == TQualifySequence::Random)
            item.insert(QStringLiteral("patterns"), entry.Patterns);
        entries.append(item);
    }
    QJsonObject seed{{QStringLiteral("policy"), plan.SeedPolicy == TSeedPolicy::Fixed
                                                    ? QStringLiteral("fixed")
                                                    : QStringLiteral("per-run")}};
    if (plan.SeedPolicy == TSeedPolicy::Fixed)
        seed.insert(QStringLiteral("value"), QString::number(plan.Seed));
    QJsonObject limits;
    if (plan.Limits.RoundTripP99Ms)
        limits.insert(QStringLiteral("round_trip_p99_ms"), *plan.Limits.RoundTripP99Ms);
    const QJsonObject root{
        {QStringLiteral("format"), QLatin1String(kQualifyPlanFormat)},
        {QStringLiteral("version"), kQualifyPlanVersion},
        {QStringLiteral("name"), plan.Name},
        {QStringLiteral("revision"), plan.Revision},
        {QStringLiteral("entries"), entries},
        {QStringLiteral("seed"), seed},
        {QStringLiteral("timeout_ms"), static_cast<qint64>(plan.Timeout.count())},
        {QStringLiteral("limits"), limits},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Checks run in order: format, then version, then keys. A newer file that adds keys therefore gets
// the version message instead of an unknown-key one.
bool QualifyPlanFromJson(const QByteArray& json, TQualifyPlan& out, QString* error) {
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse);
    if (parse.error != QJsonParseError::NoError)
        return Fail(error, QStringLiteral("JSON invalide à l'octet %1 : %2")
                               .arg(parse.offset)
                               .arg(parse.errorString()));
    if (!document.isObject())
        return Fail(error, QStringLiteral("un plan est un objet JSON"));
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("format")).toString() != QLatin1String(kQualifyPlanFormat))
        return Fail(error, QStringLiteral("ce n'est pas un plan de test (« format » : « %1 » "
                                          "attendu)")
                               .arg(QLatin1String(kQualifyPlanFormat)));
    int version = 0;
    // A version must be a whole number from 1 to 2^30; anything newer than this program's version
    // is refused next.
    if (!WholeNumber(root.value(QStringLiteral("version")), 1, 1 << 30, version))
        return Fail(error, QStringLiteral("version du plan absente ou invalide"));
    if (version > kQualifyPlanVersion)
        return Fail(error, QStringLiteral("plan de version %1 : ce programme lit la version %2")
                               .arg(version)
                               .arg(kQualifyPlanVersion));
    if (!OnlyKnownKeys(root,
                       {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("name"),
                        QStringLiteral("revision"), QStringLiteral("entries"),
                        QStringLiteral("seed"), QStringLiteral("timeout_ms"),
                        QStringLiteral("limits")},
                       QStringLiteral("le plan"), error))
        return false;
    TQualifyPlan plan;
    if (!root.value(QStringLiteral("name")).isString())
        return Fail(error, QStringLiteral("« name » doit être un texte"));
    plan.Name = root.value(QStringLiteral("name")).toString();
    if (!WholeNumber(root.value(QStringLiteral("revision")), 0, 1 << 30, plan.Revision))
        return Fail(error, QStringLiteral("« revision » doit être un entier positif ou nul"));
    if (!root.value(QStringLiteral("entries")).isArray())
        return Fail(error, QStringLiteral("« entries » doit être une liste"));
    // Only the file's entries remain. An empty list is not refused here and is left to Problem.
    plan.Entries.clear();
    const QJsonArray entries = root.value(QStringLiteral("entries")).toArray();
    for (int i = 0; i < entries.size(); ++i) {
        TPlanEntry entry;
        if (!EntryFromJson(entries[i], i, entry, error))
            return false;
        plan.Entries.push_back(entry);
    }
    // Without "seed" the plan keeps the seed policy and value of a default TQualifyPlan.
    if (root.contains(QStringLiteral("seed")) &&
        !SeedFromJson(root.value(QStringLiteral("seed")), plan, error))
        return false;
    int timeout = 0;
    // Unlike seed and limits, timeout_ms is required and must lie between 1 and
    // kQualifyMaxTimeoutMs.
    if (!WholeNumber(root.value(QStringLiteral("timeout_ms")), 1, kQualifyMaxTimeoutMs, timeout))
        return Fail(
            error,
            QStringLiteral("« timeout_ms » hors limites (1 à %1)").arg(kQualifyMaxTimeoutMs));
    plan.Timeout = std::chrono::milliseconds(timeout);
    if (root.contains(QStringLiteral("limits")) &&
        !LimitsFromJson(root.value(QStringLiteral("limits")), plan.Limits, error))
        return false;
    if (const QString problem = plan.Problem(); !problem.isEmpty())
        return Fail(error, problem);
    // out is assigned only here, so on any failure the caller's plan is left untouched.
    out = plan;
    return true;
}

bool SaveQualifyPlan(const TQualifyPlan& plan, const QString& path, QString* error) {
    return WriteWholeFile(path, QualifyPlanJson(plan), error);
}

bool LoadQualifyPlan(const QString& path, TQualifyPlan& plan, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(error,
                    QStringLiteral("Impossible de lire %1 : %2").arg(path, file.errorString()));
    // A file over 1 MiB is refused before any of it is read.
    if (file.size() > kMaxPlanBytes)
        return Fail(error,
                    QStringLiteral("Plan %1 refusé : fichier trop grand pour un plan").arg(path));
    QString why;
    // The read is capped at one byte over the limit, so a file that grows after the size check is
    // never loaded whole.
    if (!QualifyPlanFromJson(file.read(kMaxPlanBytes + 1), plan, &why))
        return Fail(error, QStringLiteral("Plan %1 refusé : %2").arg(path, why));
    return true;
}
