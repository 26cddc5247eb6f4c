/*
 * Gives fuzz targets a scratch directory, file and input helpers, a clock that does not wait, and
 * control of the library's log. The captured log lives in the scratch directory, so its path is
 * fixed by the first call that needs the directory. CapturedDebugLog has to run before
 * TakeLibraryLog, which reads and empties that same file.
 */
#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/Logger.h"
#include "support/TimeFacility.h"

namespace fuzzsupport {

namespace {

std::string MakeScratchDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp overwrites the X's in place, so pattern ends up
    // holding the real directory name.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/airbond-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        perror("mkdtemp");
        abort();
    }
    return pattern;
}

// Both clocks derive from one counter that starts at zero: after sleeps totalling 1500 ms,
// WallClock gives 1 s and 500000000 ns.
class InstantClock final : public libzet::TimeSource {
public:
    void SleepMs(uint64_t ms) override { nowMs_ += ms; }
    uint64_t MonotonicMs() override { return nowMs_; }
    struct timespec WallClock() override {
        return {static_cast<time_t>(nowMs_ / 1000), static_cast<long>(nowMs_ % 1000) * 1000000};
    }

private:
    uint64_t nowMs_ = 0;
};

std::string LibraryLogPath() { return ScratchDir() + "/library.log"; }

struct Scratch {
    std::string path = MakeScratchDir();
    ~Scratch() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

const std::string& ScratchDir() {
    static Scratch scratch;
    return scratch.path;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    Require(static_cast<bool>(out), "scratch file written");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < content.size();) {
        size_t end = content.find('\n', start);
        // next is always past start, so the loop ends: "a\nb" gives "a\n" and "b", and empty
        // content gives no lines.
        size_t next = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(content.substr(start, next - start));
        start = next;
    }
    return lines;
}

void ConsumeField(FuzzedDataProvider& in, char* field, size_t size) {
    const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, size));
    // Bytes past the copied ones stay untouched, and a draw of the full size leaves no terminating
    // zero.
    std::memcpy(field, bytes.data(), bytes.size());
}

void Require(bool condition, const char* what) {
    if (condition) return;
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

void UseInstantClock() {
    static InstantClock clock;
    libzet::SetTimeSource(&clock);
}

void QuietDebugLog() { libzet::Logger::GetInstance().Configure("/dev/null", libzet::Debug); }

void CapturedDebugLog() { libzet::Logger::GetInstance().Configure(LibraryLogPath(), libzet::Debug); }

std::string TakeLibraryLog() {
    libzet::Logger& log = libzet::Logger::GetInstance();
    // Held from flush to truncation, so a writer taking the same lock cannot add a line that is
    // emptied unread.
    std::lock_guard<std::mutex> g(log.lineLock);
    Require(log.out != nullptr, "library log captured");
    std::fflush(log.out);
    const std::string text = ReadFile(LibraryLogPath());
    Require(ftruncate(fileno(log.out), 0) == 0, "library log emptied");
    return text;
}

}  // namespace fuzzsupport
