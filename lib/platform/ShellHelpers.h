// Small helpers over system_cmd and popen shared by the access-point and station operations.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorl {

// system_cmd, run once more after 2 seconds when it could not be run at all (-1).
int RunRetryingOnce(const std::string& command);

// Hands each output line of a shell pipeline (in pieces of at most `maxLen` characters, line
// ends kept) to `onLine` until it returns false or the output ends, then waits for the command.
// When the pipe cannot be opened prints the system error after "Fail to popen\n" and returns false.
bool ReadPipeLines(const std::string& command, size_t maxLen,
                   const std::function<bool(const std::string&)>& onLine);

// The first output line (empty when none); false when the pipe cannot be opened.
bool ReadFirstPipeLine(const std::string& command, size_t maxLen, std::string& line);

}  // namespace quorl
