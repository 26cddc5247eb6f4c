// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FuzzedDataProvider;

namespace fuzzsupport {

// A directory of this process under $TMPDIR (fuzz/run points it at a tmpfs), created on first
// use and removed with its content when the process exits normally.
const std::string& ScratchDir();

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// A file split as the daemon files are read: every line up to and including its "\n"; a last
// line without one counts as a line.
std::vector<std::string> SplitLines(const std::string& content);

// Up to `size` fuzzed bytes at the start of a zeroed field of `size` bytes (a record's text field).
void ConsumeField(FuzzedDataProvider& in, char* field, size_t size);

// Checks that must hold for every input: a failure aborts, and libFuzzer keeps the input.
void Require(bool condition, const char* what);

// Virtual time for a single-threaded target: a sleep only advances the clock, at once.
void UseInstantClock();

// Library log lines are formatted (at Debug) into /dev/null, so every format path is exercised.
void QuietDebugLog();

// Library log lines are written (at Debug) to a file of the scratch directory; TakeLibraryLog
// returns what was written since the last call.
void CapturedDebugLog();
std::string TakeLibraryLog();

}  // namespace fuzzsupport
