// One socket of the production station on screen: its name (editable,
// remembered per USB port by the window), the unit's serial number, a live
// progress bar and a verdict large enough to read from two metres, kept
// until the next unit is plugged in. When the station asks for a serial
// number, a field takes it, typed or scanned (a scanner types like a
// keyboard and ends with Enter).
#pragma once

#include "station/StationSocket.h"

#include <QFrame>

class QLabel;
class QLineEdit;
class QProgressBar;

class TSocketPanel : public QFrame {
    Q_OBJECT

public:
    TSocketPanel(const QString& Port, const QString& Name, QWidget* Parent = nullptr);

    void ShowStarted();
    void ShowProgress(int Done, int Total);
    void ShowSerial(const QString& Serial);
    void AskSerial(const QString& Why);
    void SerialRefused();
    void ShowNotice(const QString& Text);
    void ShowOutcome(const TStationOutcome& Outcome);
    void ShowRemoved();

    // The verdict's colours: CONFORME green, NON CONFORME red, INCOMPLET amber.
    static QColor VerdictColour(TQualifyVerdict Verdict);

    QLineEdit* edtName = nullptr;
    QLabel* lblPort = nullptr;
    QLabel* lblSerial = nullptr;
    QLineEdit* edtSerial = nullptr;
    QProgressBar* pbSteps = nullptr;
    QLabel* lblVerdict = nullptr;
    QLabel* lblDetail = nullptr;

signals:
    void NameEdited(const QString& Name);
    void SerialEntered(const QString& Typed);

private:
    void CreateControls(const QString& Port, const QString& Name);
    void SetVerdict(const QString& Text, const QColor& Background);
};
