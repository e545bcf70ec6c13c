#include "qualify/QualifyResult.h"

#include <QStringList>

TQualifyVerdict TQualifyResult::Verdict() const {
    if (UnexplainedTimeouts > 0 || !FailedChannels().empty())
        return TQualifyVerdict::Fail;
    return Complete() ? TQualifyVerdict::Pass : TQualifyVerdict::Incomplete;
}

std::vector<int> TQualifyResult::FailedChannels() const {
    std::vector<int> failed;
    for (int n = 0; n < kQualifyChannels; ++n)
        if (Channels[static_cast<std::size_t>(n)].Failed())
            failed.push_back(n);
    return failed;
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
    return {};
}

QString DiagnosisText(const TChannelResult& channel) {
    switch (channel.Diagnosis) {
    case TChannelDiagnosis::NotTested:
        return QStringLiteral("non testée");
    case TChannelDiagnosis::Pass:
        return QStringLiteral("aucun défaut");
    case TChannelDiagnosis::StuckAt0:
        return QStringLiteral("collée à 0");
    case TChannelDiagnosis::StuckAt1:
        return QStringLiteral("collée à 1");
    case TChannelDiagnosis::Coupled:
        return QStringLiteral("couplée à la voie %1").arg(channel.Partner);
    case TChannelDiagnosis::NoAcknowledgement:
        return QStringLiteral("pas d'accusé de réception");
    case TChannelDiagnosis::Erratic:
        return QStringLiteral("défaut irrégulier");
    }
    return {};
}

QString DiagnosisId(TChannelDiagnosis diagnosis) {
    switch (diagnosis) {
    case TChannelDiagnosis::NotTested:
        return QStringLiteral("not-tested");
    case TChannelDiagnosis::Pass:
        return QStringLiteral("pass");
    case TChannelDiagnosis::StuckAt0:
        return QStringLiteral("stuck-at-0");
    case TChannelDiagnosis::StuckAt1:
        return QStringLiteral("stuck-at-1");
    case TChannelDiagnosis::Coupled:
        return QStringLiteral("coupled");
    case TChannelDiagnosis::NoAcknowledgement:
        return QStringLiteral("no-acknowledgement");
    case TChannelDiagnosis::Erratic:
        return QStringLiteral("erratic");
    }
    return {};
}

QString EndText(const TQualifyResult& result) {
    switch (result.End) {
    case TQualifyEnd::Running:
        return QStringLiteral("Test en cours.");
    case TQualifyEnd::Completed:
        return QStringLiteral("Test terminé.");
    case TQualifyEnd::Stopped:
        return QStringLiteral("Test arrêté par l'opérateur : résultat partiel.");
    case TQualifyEnd::Unplugged:
        return QStringLiteral("Interface débranchée pendant le test : résultat partiel.");
    case TQualifyEnd::WriteFailed:
        return QStringLiteral("Écriture vers l'interface refusée (erreur %1) : test arrêté, "
                              "résultat partiel.")
            .arg(result.WriteError);
    }
    return {};
}

QString ChannelName(int channel) {
    return QStringLiteral("Voie %1 (octet %2, bit %3)")
        .arg(channel)
        .arg(channel / 8)
        .arg(channel % 8);
}

QStringList SequenceLines(const TQualifyConfig& config) {
    QStringList lines;
    for (const TSequenceSpec& plan : config.Sequences) {
        QString line = SequenceLabel(plan.Kind);
        if (plan.Kind == TQualifySequence::Random)
            line += QStringLiteral(" : %1 motifs").arg(plan.Patterns);
        line += QStringLiteral(", %1 répétition%2")
                    .arg(plan.Repetitions)
                    .arg(plan.Repetitions > 1 ? "s" : "");
        lines << line;
    }
    return lines;
}

QString SuggestedFileName(const TQualifyResult& result, const QString& extension) {
    QString serial;
    for (QChar c : result.Device.SerialNumber)
        serial += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' ? c : u'_';
    if (serial.isEmpty())
        serial = QStringLiteral("sans-numero");
    const QDateTime when =
        result.StartedAt.isValid() ? result.StartedAt : QDateTime::currentDateTime();
    return QStringLiteral("qualification_%1_%2.%3")
        .arg(serial.left(64), when.toString(QStringLiteral("yyyyMMdd-HHmm")), extension);
}

QString QualifyProgramVersion() {
    return QStringLiteral("Kestrine-256 %1").arg(QStringLiteral(KESTRINE_VERSION));
}
