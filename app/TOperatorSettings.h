// Who tests and where, remembered between sessions: the operator's name and
// the station's. The test window and the production station share them, so
// that an operator is asked once per station, not once per window.
#pragma once

#include <QString>

class TOperatorSettings {
public:
    // Empty until an operator has been given.
    static QString Operator();
    // The station given, else this computer's host name.
    static QString Station();
    // Names that IsReportName() refuses are not stored; false then.
    static bool SetOperator(const QString& name);
    static bool SetStation(const QString& name);
};
