// Inside the Windows seam: the pieces of the user-interface loop that the
// notification windows and the wake share.
#pragma once

#include "platform/win32types.h"

#include <exception>

namespace kplat::detail {

// Marks a stretch where the calling thread's own loop lets the system call a
// window procedure (DispatchMessageW, PeekMessageW delivering sent
// messages); an exception that a procedure throws inside it is kept and
// rethrown by RethrowProcError once the system call has returned.
class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    void RethrowProcError();
};

// Called by a window procedure that caught error.
void KeepProcError(std::exception_ptr error);

// Whether msg is a wake posted to the thread before the wake window existed.
bool IsWakeThreadMessage(const MSG& msg);

} // namespace kplat::detail
