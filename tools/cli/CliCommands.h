// The commands of kestrine256-cli, each over the session's devices.
#pragma once

#include "tools/cli/Cli.h"
#include "tools/cli/CliArguments.h"
#include "tools/cli/CliSession.h"

#include "records/RecordsHistory.h"
#include "records/RecordsStore.h"

#include <memory>
#include <optional>

#include <string>
#include <vector>

namespace kcli {

class Commands {
public:
    Commands(const Request& request, Io& io, Session& session)
        : FRequest(request), FIo(io), FSession(session) {}

    // Runs the request's command: its handler in the table.
    int Run();

    // The handlers of the table's commands.
    int List();
    int Info();
    int Send();
    int Recv();
    int Watch();
    int Feature();
    int Qualify();
    int History();
    int HistoryShow();
    int HistoryStats();
    int DbSync();
    int DbCheck();
    int Station();

private:
    // The device named on the command line; none after printing why.
    const DeviceEntry* Device();
    // Prints why reports cannot be exchanged with the device and answers
    // false when it is not open for reading and writing.
    bool RequireReadWrite(const DeviceEntry& entry);
    // Checks the device out; none after printing that it went.
    THidDevice* Hold(const DeviceEntry& entry);
    // Whether the device has a report of that type and ID; prints why not.
    bool RequireReport(THidDevice* device, HIDP_REPORT_TYPE type, int reportId, USHORT length);
    // A transfer that the system refused: lost (3) or refused (1).
    int TransferFailure(const std::string& what, DWORD error);
    int WaitFailure(Session::WaitResult result, const std::string& what);
    // The results database the request names, opened for reading; none
    // after printing why. A SQLite file is never created here.
    TRecordsDatabase* Records(std::unique_ptr<TRecordsStore>& store, int& status);
    // The request's filter, with its station and operator; none after
    // printing why when no run can match it (--until before --since).
    std::optional<TRunFilter> Filter(int& status);
    int Error(int status, const std::string& message);
    void Hint();

    const Request& FRequest;
    Io& FIo;
    Session& FSession;
};

// The interface's output report (ID 0, 64 data bytes) with these channels at 1.
std::vector<BYTE> ChannelReport(const std::vector<int>& channels);

} // namespace kcli
