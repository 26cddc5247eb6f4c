// Waiting in tests for something other threads or processes bring about, by elapsed real time:
// a slow `done` (a command run into a node, say) does not stretch the deadline.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Polls `done` every `every` until it holds or `deadline` of steady-clock time has passed; true
// when it held. `done` is asked once more at the deadline, so a last change is still seen.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline,
               std::chrono::milliseconds every);

// Deadline for conditions a test expects to come about: generous, because a loaded machine can
// starve the threads that bring them about for seconds. Waits return as soon as it holds.
constexpr std::chrono::seconds kSettleDeadline{30};

}  // namespace testsupport
