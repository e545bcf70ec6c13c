/*
 * A panel that builds one fault for the simulated interface, passes it to the shared
 * SimInterfaceFaults object, and shows that object's faults in French. The combo box picks a kind,
 * and UpdateFields enables only the fields that kind reads. FaultWords writes the kind and those
 * fields as a text such as "flip:12:0.05", and AddFault hands that text to Apply. ShowFaults asks
 * the object to Describe its faults in the same kind of text, and Told turns each one back into a
 * French phrase. The label shows either that list or why the last fault was refused.
 */
#include "tools/demo/TDemoFaultPanel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStringList>

namespace {

// The kinds offered, with the words of the simulated interface.
struct FaultKind {
    const char* words;
    const char* label;
};
// Each combo item shows the label and carries the words as its data. FaultWords, UpdateFields and
// Told all compare against these words, so a new kind needs a branch in each of them.
constexpr FaultKind kKinds[] = {
    {"stuck0", "Voie collée à 0"},
    {"stuck1", "Voie collée à 1"},
    {"short", "Court-circuit (OU câblé)"},
    {"short-and", "Court-circuit (ET câblé)"},
    {"drive", "Une voie en entraîne une autre"},
    {"noack", "Voie sans accusé de réception"},
    {"flip", "Voie intermittente"},
    {"lag", "Accusés en retard de K commandes"},
    {"drop", "Accusés perdus"},
    {"slow", "Accusés de réception lents"},
};

QString Percent(const QString& probability) {
    return QString::number(probability.toDouble() * 100.0, 'g', 4)
        .replace(QLatin1Char('.'), QLatin1Char(','));
}

// A fault in the words of the simulated interface, told in French.
QString Told(const QString& words) {
    // The kind is the text before the first colon. The value is everything after it and keeps its
    // own colons, so "flip:12:0.05" gives the value "12:0.05", which the flip branch splits again.
    const QString kind = words.section(QLatin1Char(':'), 0, 0);
    const QString value = words.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("stuck0"))
        return QStringLiteral("voie %1 collée à 0").arg(value);
    if (kind == QLatin1String("stuck1"))
        return QStringLiteral("voie %1 collée à 1").arg(value);
    if (kind == QLatin1String("short"))
        return QStringLiteral("voies %1 en court-circuit (OU)")
            .arg(QString(value).replace(QLatin1Char(','), QStringLiteral(", ")));
    if (kind == QLatin1String("short-and"))
        return QStringLiteral("voies %1 en court-circuit (ET)")
            .arg(QString(value).replace(QLatin1Char(','), QStringLiteral(", ")));
    if (kind == QLatin1String("drive"))
        return QStringLiteral("la voie %1 entraîne la voie %2")
            .arg(value.section(QLatin1Char('>'), 0, 0), value.section(QLatin1Char('>'), 1));
    if (kind == QLatin1String("noack"))
        return QStringLiteral("pas d'accusé quand la voie %1 est à 1").arg(value);
    if (kind == QLatin1String("flip"))
        return QStringLiteral("voie %1 inversée %2 % du temps")
            .arg(value.section(QLatin1Char(':'), 0, 0),
                 Percent(value.section(QLatin1Char(':'), 1)));
    if (kind == QLatin1String("lag"))
        return QStringLiteral("accusés en retard de %1 commande%2")
            .arg(value)
            .arg(value == QLatin1String("1") ? "" : "s");
    if (kind == QLatin1String("drop"))
        return QStringLiteral("%1 % des accusés perdus").arg(Percent(value));
    if (kind == QLatin1String("slow"))
        return QStringLiteral("accusés retardés de %1 ms").arg(value);
    // A kind not handled above is shown in the interface's own words rather than dropped.
    return words;
}

} // namespace

// The panel shares ownership of the faults object, and every add, clear and listing goes through
// that same object.
TDemoFaultPanel::TDemoFaultPanel(std::shared_ptr<kplat::sim::SimInterfaceFaults> faults,
                                 QWidget* parent)
    : QGroupBox(QStringLiteral("Défauts de l'interface simulée"), parent),
      FFaults(std::move(faults)) {
    setObjectName(QStringLiteral("grpFaults"));
    cbKind = new QComboBox(this);
    cbKind->setObjectName(QStringLiteral("cbKind"));
    for (const FaultKind& kind : kKinds)
        cbKind->addItem(QString::fromUtf8(kind.label), QString::fromLatin1(kind.words));
    spnChannel = new QSpinBox(this);
    spnChannel->setObjectName(QStringLiteral("spnChannel"));
    spnChannel->setRange(0, 255);
    spnOther = new QSpinBox(this);
    spnOther->setObjectName(QStringLiteral("spnOther"));
    spnOther->setRange(0, 255);
    spnOther->setValue(1);
    edtChannels = new QLineEdit(this);
    edtChannels->setObjectName(QStringLiteral("edtChannels"));
    edtChannels->setPlaceholderText(QStringLiteral("ou plusieurs : 60,61,62"));
    // The validator allows one to 256 numbers of one to three digits, separated by commas with no
    // spaces. It checks only the form of the text.
    edtChannels->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{1,3}(,[0-9]{1,3}){0,255}")), edtChannels));
    spnProbability = new QDoubleSpinBox(this);
    spnProbability->setObjectName(QStringLiteral("spnProbability"));
    spnProbability->setDecimals(3);
    // The range starts at 0.001, so a probability of zero cannot be chosen.
    spnProbability->setRange(0.001, 1.0);
    spnProbability->setSingleStep(0.01);
    spnProbability->setValue(0.05);
    spnLag = new QSpinBox(this);
    spnLag->setObjectName(QStringLiteral("spnLag"));
    spnLag->setRange(1, kplat::sim::SimInterfaceFaults::kMaxLag);
    spnLag->setSuffix(QStringLiteral(" commande(s)"));
    spnDelay = new QSpinBox(this);
    spnDelay->setObjectName(QStringLiteral("spnDelay"));
    spnDelay->setRange(1, 60000);
    spnDelay->setValue(150);
    spnDelay->setSuffix(QStringLiteral(" ms"));
    btnAdd = new QPushButton(QStringLiteral("A&jouter le défaut"), this);
    btnAdd->setObjectName(QStringLiteral("btnAddFault"));
    btnClear = new QPushButton(QStringLiteral("&Supprimer les défauts"), this);
    btnClear->setObjectName(QStringLiteral("btnClearFaults"));
    lblFaults = new QLabel(this);
    lblFaults->setObjectName(QStringLiteral("lblFaults"));
    lblFaults->setTextFormat(Qt::PlainText);
    lblFaults->setWordWrap(true);

    auto* form = new QFormLayout(this);
    // Each label leads to its field (its buddy) by its access key.
    form->addRow(QStringLiteral("Dé&faut :"), cbKind);
    form->addRow(QStringLiteral("&Voie :"), spnChannel);
    form->addRow(QStringLiteral("Au&tre voie :"), spnOther);
    form->addRow(QStringLiteral("Voies du &réseau :"), edtChannels);
    form->addRow(QStringLiteral("&Probabilité :"), spnProbability);
    form->addRow(QStringLiteral("R&etard :"), spnLag);
    form->addRow(QStringLiteral("&Délai :"), spnDelay);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnClear);
    form->addRow(buttons);
    form->addRow(lblFaults);

    // The items were added before this connection was made, so no change signal has run
    // UpdateFields yet. The explicit call below sets the fields for the first kind.
    connect(cbKind, &QComboBox::currentIndexChanged, this, &TDemoFaultPanel::UpdateFields);
    connect(btnAdd, &QPushButton::clicked, this, &TDemoFaultPanel::AddFault);
    connect(btnClear, &QPushButton::clicked, this, &TDemoFaultPanel::ClearFaults);
    UpdateFields();
    ShowFaults();
}

QString TDemoFaultPanel::FaultWords() const {
    const QString kind = cbKind->currentData().toString();
    // The 'g' format writes 0.05 as "0.05" rather than with trailing zeros.
    const QString probability = QString::number(spnProbability->value(), 'g', 6);
    if (kind == QLatin1String("short") || kind == QLatin1String("short-and")) {
        // When the text field is filled, it takes precedence over the two spin boxes:
        // "short:60,61,62". When it is empty, the form is "short:<Voie>,<Autre voie>", such as
        // "short:3,1".
        if (!edtChannels->text().isEmpty())
            return kind + QLatin1Char(':') + edtChannels->text();
        return QStringLiteral("%1:%2,%3").arg(kind).arg(spnChannel->value()).arg(spnOther->value());
    }
    if (kind == QLatin1String("drive"))
        return QStringLiteral("drive:%1>%2").arg(spnChannel->value()).arg(spnOther->value());
    if (kind == QLatin1String("flip"))
        return QStringLiteral("flip:%1:%2").arg(spnChannel->value()).arg(probability);
    if (kind == QLatin1String("lag"))
        return QStringLiteral("lag:%1").arg(spnLag->value());
    if (kind == QLatin1String("drop"))
        return QStringLiteral("drop:%1").arg(probability);
    if (kind == QLatin1String("slow"))
        return QStringLiteral("slow:%1").arg(spnDelay->value());
    // The remaining kinds (stuck0, stuck1 and noack) name one channel: "stuck1:7".
    return QStringLiteral("%1:%2").arg(kind).arg(spnChannel->value());
}

void TDemoFaultPanel::AddFault() {
    std::string why;
    // When Apply refuses the text, the label shows its reason instead of the list. The list
    // reappears at the next successful add or clear.
    if (!FFaults->Apply(FaultWords().toStdString(), &why)) {
        lblFaults->setText(QStringLiteral("Défaut refusé : ") + QString::fromStdString(why));
        return;
    }
    ShowFaults();
}

void TDemoFaultPanel::ClearFaults() {
    FFaults->Clear();
    ShowFaults();
}

void TDemoFaultPanel::UpdateFields() {
    const QString kind = cbKind->currentData().toString();
    const bool net = kind == QLatin1String("short") || kind == QLatin1String("short-and");
    const bool pair = net || kind == QLatin1String("drive");
    // The slow, lag and drop kinds name no channel, so the channel box is turned off for them.
    spnChannel->setEnabled(kind != QLatin1String("slow") && kind != QLatin1String("lag") &&
                           kind != QLatin1String("drop"));
    spnOther->setEnabled(pair);
    edtChannels->setEnabled(net);
    spnProbability->setEnabled(kind == QLatin1String("flip") || kind == QLatin1String("drop"));
    spnLag->setEnabled(kind == QLatin1String("lag"));
    spnDelay->setEnabled(kind == QLatin1String("slow"));
}

void TDemoFaultPanel::ShowFaults() {
    QStringList told;
    // Describe returns texts in the same words that FaultWords writes, which is what lets Told
    // read them back.
    for (const std::string& words : FFaults->Describe())
        told << Told(QString::fromStdString(words));
    lblFaults->setText(told.isEmpty() ? QStringLiteral("Aucun défaut : l'interface est saine.")
                                      : QStringLiteral("Défauts : ") +
                                            told.join(QStringLiteral(" ; ")) + QLatin1Char('.'));
}
