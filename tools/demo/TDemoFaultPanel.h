// The part of the demo's control window that gives the simulated interface
// its faults: a channel stuck at 0 or 1, two channels coupled, commands of a
// channel left unacknowledged, slow acknowledgements. The faults act at once,
// on the next command the interface takes.
#pragma once

#include "platform/sim/simfaults.h"

#include <QGroupBox>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TDemoFaultPanel : public QGroupBox {
    Q_OBJECT

public:
    TDemoFaultPanel(std::shared_ptr<kplat::sim::SimInterfaceFaults> faults,
                    QWidget* parent = nullptr);

    // The fault chosen, in the simulated interface's words ("stuck0:17").
    QString FaultWords() const;
    void AddFault();
    void ClearFaults();

    QComboBox* cbKind = nullptr;
    QSpinBox* spnChannel = nullptr;
    QSpinBox* spnOther = nullptr;
    QSpinBox* spnDelay = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnClear = nullptr;
    QLabel* lblFaults = nullptr;

private:
    void UpdateFields();
    void ShowFaults();

    std::shared_ptr<kplat::sim::SimInterfaceFaults> FFaults;
};
