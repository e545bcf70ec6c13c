// Inside the POSIX seam: the pieces of the user-interface loop that the
// message queue, the hand-over and the Qt wake share.
#pragma once

namespace kplat::detail {

// On the user-interface thread: runs the posted messages and handed-over
// routines until both queues are empty.
void RunUiQueues();

// On the user-interface thread: runs one message each (in posting order)
// until the queue is empty; answers whether any ran.
bool RunPostedMessages();

// On the user-interface thread: lets Qt deliver the events waiting for it.
void ProcessLoopEvents();

} // namespace kplat::detail
