/*
 * A tool window that plugs three simulated HID devices into the bus and pulls them out: the
 * interface, an unrelated keypad, and a device that carries the interface's vendor and product IDs
 * under another product string. It can also make the interface's reads fail for a set time. Each
 * toggle button passes its own device-id slot and spec factory to Toggle, which plugs or unplugs
 * the device and then refreshes the captions. FFailing holds the device whose reads are failing.
 * InjectReadError sets it, a single-shot timer clears it through EndReadError, and Toggle clears
 * it early when that device is pulled out.
 */
#include "tools/demo/TfmDemoControl.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using kplat::sim::SimDeviceId;
using kplat::sim::SimDeviceSpec;

namespace {

// How long the reads of the interface fail after "Injecter une erreur de lecture".
constexpr int kReadErrorMs = 1000;

} // namespace

// A given interfaceId marks the interface as already plugged, so its button starts by offering to
// unplug it.
TfmDemoControl::TfmDemoControl(kplat::sim::SimBus& bus, std::optional<SimDeviceId> interfaceId,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool), FBus(bus), FInterface(interfaceId) {
    setObjectName(QStringLiteral("fmDemoControl"));
    setWindowTitle(QStringLiteral("Kestrine-256 - démonstration"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Bus HID simulé : branchez et débranchez les périphériques, la fenêtre "
                       "principale suit."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    btnInterface = new QPushButton(this);
    btnOther = new QPushButton(this);
    btnLookalike = new QPushButton(this);
    btnReadError = new QPushButton(QStringLiteral("Injecter une erreur de lecture"), this);
    lblNote = new QLabel(this);
    lblNote->setWordWrap(true);
    lblNote->setTextFormat(Qt::PlainText);
    for (QWidget* w : {static_cast<QWidget*>(btnInterface), static_cast<QWidget*>(btnOther),
                       static_cast<QWidget*>(btnLookalike), static_cast<QWidget*>(btnReadError),
                       static_cast<QWidget*>(lblNote)})
        layout->addWidget(w);
    btnInterface->setObjectName(QStringLiteral("btnInterface"));
    btnOther->setObjectName(QStringLiteral("btnOther"));
    btnLookalike->setObjectName(QStringLiteral("btnLookalike"));
    btnReadError->setObjectName(QStringLiteral("btnReadError"));

    connect(btnInterface, &QPushButton::clicked, this,
            [this] { Toggle(FInterface, &TfmDemoControl::InterfaceSpec); });
    connect(btnOther, &QPushButton::clicked, this,
            [this] { Toggle(FOther, &TfmDemoControl::OtherDeviceSpec); });
    connect(btnLookalike, &QPushButton::clicked, this,
            [this] { Toggle(FLookalike, &TfmDemoControl::LookalikeSpec); });
    connect(btnReadError, &QPushButton::clicked, this, &TfmDemoControl::InjectReadError);
    // The three toggle buttons are created without text, so their first captions come from here.
    UpdateCaptions();
    setFixedWidth(340);
}

SimDeviceSpec TfmDemoControl::InterfaceSpec() {
    // Acknowledges each command after a short while, as the hardware does.
    return kplat::sim::Kestrine256Interface(std::chrono::milliseconds(20));
}

SimDeviceSpec TfmDemoControl::OtherDeviceSpec() {
    // Starts from the interface's spec and replaces its identity fields, so the bus carries a HID
    // device that is not the interface.
    SimDeviceSpec spec = kplat::sim::Kestrine256Interface();
    spec.VendorID = 0x2A3C;
    spec.ProductID = 0x0104;
    spec.VersionNumber = 0x0210;
    spec.Manufacturer = u"Périphériques Ravel";
    spec.Product = u"Pavé numérique USB";
    spec.SerialNumber.reset();
    spec.OnOutputReport = nullptr;
    return spec;
}

SimDeviceSpec TfmDemoControl::LookalikeSpec() {
    // The interface's vendor and product IDs, but not its product string.
    SimDeviceSpec spec = kplat::sim::Kestrine256Interface(std::chrono::milliseconds(20));
    spec.Product = u"Carte d'acquisition 16 voies";
    spec.SerialNumber = u"CA16-000042";
    return spec;
}

// id refers to one of the member slots, so resetting or assigning it changes which device that
// button tracks.
void TfmDemoControl::Toggle(std::optional<SimDeviceId>& id, SimDeviceSpec (*spec)()) {
    if (id) {
        FBus.Unplug(*id);
        // Pulling out the device whose reads fail ends the failure here, so the pending
        // EndReadError skips FailReads on an id that is gone.
        if (FFailing == id)
            FFailing.reset();
        id.reset();
    } else {
        id = FBus.Plug(spec());
    }
    UpdateCaptions();
}

// The reads of the interface fail for a moment, as when the device reports an
// error: its acknowledgements are lost meanwhile and the LEDs stand still.
void TfmDemoControl::InjectReadError() {
    // One failure at a time: a click while FFailing is set does nothing, and nothing changes when
    // the bus refuses FailReads.
    if (!FInterface || FFailing)
        return;
    if (!FBus.FailReads(*FInterface, ERROR_GEN_FAILURE))
        return;
    FFailing = FInterface;
    lblNote->setText(
        QStringLiteral("Lectures de l'interface en échec pendant %1 s : les accusés de réception "
                       "sont perdus, les LED ne suivent plus les commandes.")
            .arg(kReadErrorMs / 1000));
    // With this as context, the timer does not fire after the window is destroyed.
    QTimer::singleShot(kReadErrorMs, this, &TfmDemoControl::EndReadError);
    UpdateCaptions();
}

void TfmDemoControl::EndReadError() {
    // Passing ERROR_SUCCESS ends the failure. It is skipped when Toggle has already cleared
    // FFailing, though the note below is still set.
    if (FFailing)
        FBus.FailReads(*FFailing, ERROR_SUCCESS);
    FFailing.reset();
    lblNote->setText(QStringLiteral("Lectures de l'interface rétablies."));
    UpdateCaptions();
}

void TfmDemoControl::UpdateCaptions() {
    btnInterface->setText(FInterface ? QStringLiteral("Débrancher l'interface")
                                     : QStringLiteral("Brancher l'interface"));
    btnOther->setText(FOther ? QStringLiteral("Débrancher l'autre périphérique HID")
                             : QStringLiteral("Brancher un autre périphérique HID"));
    btnLookalike->setText(FLookalike
                              ? QStringLiteral("Débrancher le périphérique aux identifiants "
                                               "de l'interface")
                              : QStringLiteral("Brancher un périphérique aux identifiants de "
                                               "l'interface (autre nom de produit)"));
    // Enabled only while the interface is plugged and no failure is running, which matches the
    // guard in InjectReadError.
    btnReadError->setEnabled(FInterface.has_value() && !FFailing);
}
