// Where the journal listens: the main window, through which every report
// written to or taken from the held interface passes. One listener at a
// time; none while the journal is closed, so the input path costs a test.
#pragma once

class TReportListener;

class TReportHub {
public:
    virtual ~TReportHub() = default;
    virtual void SetReportListener(TReportListener* Listener) = 0;
    virtual TReportListener* ReportListener() const = 0;
};
