// Small helpers over system_cmd and the shell pipe readers shared by the access-point and station
// operations. Every command runs as a clean child (ChildProcess.h).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorl {

// system_cmd, run once more after 2 seconds when it could not be run at all (-1).
int RunRetryingOnce(const std::string& command);

using LineHandler = std::function<bool(const std::string&)>;

// Hands each output line of a shell command line (in pieces of at most `maxLen` characters, line
// ends kept) to `onLine` until it returns false or the output ends, then waits for the command.
// False, with errno set and nothing printed, when the pipe or the child could not be made.
bool ForEachOutputPiece(const std::string& command, size_t maxLen, const LineHandler& onLine);

// ForEachOutputPiece that prints the system error after "Fail to popen\n" on standard error when
// the pipe cannot be opened.
bool ReadPipeLines(const std::string& command, size_t maxLen, const LineHandler& onLine);

// The first output line (empty when none); false when the pipe cannot be opened.
bool ReadFirstPipeLine(const std::string& command, size_t maxLen, std::string& line);

}  // namespace quorl
