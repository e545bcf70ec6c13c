// The part of the demo's control window that gives the simulated interface
// its faults, every kind that the qualification tells apart: a channel stuck
// at 0 or 1, a short (a net of two channels or more, wired-OR or wired-AND),
// a one-way drive, commands of a channel left unacknowledged, an
// intermittent channel, and acknowledgements that come late, get lost or
// come slowly. The faults act at once, on the next command the interface
// takes; one that contradicts a fault already set is refused with why.
#pragma once

#include "platform/sim/simfaults.h"

#include <QGroupBox>

#include <memory>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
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
    // A net of more than two channels: "60,61,62" (empty: the two above).
    QLineEdit* edtChannels = nullptr;
    QDoubleSpinBox* spnProbability = nullptr;
    QSpinBox* spnLag = nullptr;
    QSpinBox* spnDelay = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnClear = nullptr;
    QLabel* lblFaults = nullptr;

private:
    void UpdateFields();
    void ShowFaults();

    std::shared_ptr<kplat::sim::SimInterfaceFaults> FFaults;
};
