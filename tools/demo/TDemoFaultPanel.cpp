#include "tools/demo/TDemoFaultPanel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>

namespace {

// The kinds offered, with the words of the simulated interface.
struct FaultKind {
    const char* words;
    const char* label;
};
constexpr FaultKind kKinds[] = {
    {"stuck0", "Voie collée à 0"},          {"stuck1", "Voie collée à 1"},
    {"couple", "Deux voies couplées"},      {"noack", "Voie sans accusé de réception"},
    {"slow", "Accusés de réception lents"},
};

// A fault in the words of the simulated interface, told in French.
QString Told(const QString& words) {
    const QString kind = words.section(QLatin1Char(':'), 0, 0);
    const QString value = words.section(QLatin1Char(':'), 1);
    if (kind == QLatin1String("stuck0"))
        return QStringLiteral("voie %1 collée à 0").arg(value);
    if (kind == QLatin1String("stuck1"))
        return QStringLiteral("voie %1 collée à 1").arg(value);
    if (kind == QLatin1String("couple"))
        return QStringLiteral("voies %1 et %2 couplées")
            .arg(value.section(QLatin1Char(','), 0, 0), value.section(QLatin1Char(','), 1));
    if (kind == QLatin1String("noack"))
        return QStringLiteral("pas d'accusé quand la voie %1 est à 1").arg(value);
    if (kind == QLatin1String("slow"))
        return QStringLiteral("accusés retardés de %1 ms").arg(value);
    return words;
}

} // namespace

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
    form->addRow(QStringLiteral("&Retard :"), spnDelay);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdd);
    buttons->addWidget(btnClear);
    form->addRow(buttons);
    form->addRow(lblFaults);

    connect(cbKind, &QComboBox::currentIndexChanged, this, &TDemoFaultPanel::UpdateFields);
    connect(btnAdd, &QPushButton::clicked, this, &TDemoFaultPanel::AddFault);
    connect(btnClear, &QPushButton::clicked, this, &TDemoFaultPanel::ClearFaults);
    UpdateFields();
    ShowFaults();
}

QString TDemoFaultPanel::FaultWords() const {
    const QString kind = cbKind->currentData().toString();
    if (kind == QLatin1String("couple"))
        return QStringLiteral("couple:%1,%2").arg(spnChannel->value()).arg(spnOther->value());
    if (kind == QLatin1String("slow"))
        return QStringLiteral("slow:%1").arg(spnDelay->value());
    return QStringLiteral("%1:%2").arg(kind).arg(spnChannel->value());
}

void TDemoFaultPanel::AddFault() {
    std::string why;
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
    spnChannel->setEnabled(kind != QLatin1String("slow"));
    spnOther->setEnabled(kind == QLatin1String("couple"));
    spnDelay->setEnabled(kind == QLatin1String("slow"));
}

void TDemoFaultPanel::ShowFaults() {
    QStringList told;
    for (const std::string& words : FFaults->Describe())
        told << Told(QString::fromStdString(words));
    lblFaults->setText(told.isEmpty() ? QStringLiteral("Aucun défaut : l'interface est saine.")
                                      : QStringLiteral("Défauts : ") +
                                            told.join(QStringLiteral(" ; ")) + QLatin1Char('.'));
}
