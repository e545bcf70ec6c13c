// The demo's control window: plays the part of the hands that plug devices in
// and pull them out, on the simulated bus under the main window.
#pragma once

#include "platform/sim/simbus.h"
#include "platform/sim/simfaults.h"

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class TDemoFaultPanel;

class TfmDemoControl : public QWidget {
    Q_OBJECT

public:
    // The interface is taken as plugged in when interfaceId is given.
    TfmDemoControl(kplat::sim::SimBus& bus, std::optional<kplat::sim::SimDeviceId> interfaceId,
                   QWidget* parent = nullptr);

    // Keeps the window beside main (its right, else its left), on the
    // screen, from the moment main is shown and wherever the window manager
    // then places or the user moves it; shows the window once it is placed.
    void FollowWindow(QWidget* main);
    void PlaceBeside(const QWidget* main);
    // Before main is first shown: asks for main where the two windows fit
    // side by side, centred on the screen, when the screen is wide enough.
    void MakeRoomBeside(QWidget* main) const;

    // The simulated devices the window offers.
    static kplat::sim::SimDeviceModel InterfaceModel();
    static kplat::sim::SimDeviceModel OtherDeviceModel();
    static kplat::sim::SimDeviceModel LookalikeModel();
    // The faults of the demo's interface, shared by every plug of it.
    static std::shared_ptr<kplat::sim::SimInterfaceFaults> InterfaceFaults();

    QPushButton* btnInterface = nullptr;
    QPushButton* btnOther = nullptr;
    QPushButton* btnLookalike = nullptr;
    QPushButton* btnReadError = nullptr;
    QLabel* lblNote = nullptr;
    TDemoFaultPanel* grpFaults = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // As wide as the longest caption that a button can show needs.
    int ContentWidth() const;
    // Plugs the device in when it is out, pulls it out when it is in.
    void Toggle(std::optional<kplat::sim::SimDeviceId>& id, kplat::sim::SimDeviceModel (*model)());
    void InjectReadError();
    void UpdateCaptions();

    kplat::sim::SimBus& FBus;
    std::optional<kplat::sim::SimDeviceId> FInterface;
    std::optional<kplat::sim::SimDeviceId> FOther;
    std::optional<kplat::sim::SimDeviceId> FLookalike;
    QWidget* FFollowed = nullptr;
};
