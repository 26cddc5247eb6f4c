// The link library's logger: one line = head (time, unit:line, pid, thread, level) + printf body.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace libzet {

enum LEVEL { Error = 0, Warning = 1, Info = 2, Debug = 3 };

class Logger {
public:
    static Logger& GetInstance();

    // Writes the head; -1 (nothing written) when silent or `level` is above the threshold.
    int WriteHead(const char* file, int line, LEVEL level);

    template <typename... Args>
    void WriteBody(int level, const char* fmt, Args... args) {
        WriteFormatted(level, fmt, args...);
    }

    // Body text from a va_list (used by LogLine).
    void WriteBodyV(int level, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));

    // Chooses the destination once: LogFile opened "a+", close-on-exec (silent if that fails),
    // stderr when empty.
    void Configure(const std::string& logFile, int logLevel);
    // Closes what Configure opened and falls silent, as before the first Configure (a test
    // process configures the logger again for each of its tests).
    void Reset();

    std::mutex lineLock;
    int threshold = 0;
    FILE* out = nullptr;
    FILE* levelOut[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string levelName[4] = {"Error", "Warning", "Info", "Debug"};

    ~Logger();

private:
    Logger() = default;
    // Not format-checked: WriteBody forwards formats that are not literals at this point.
    void WriteFormatted(int level, const char* fmt, ...);
};

// Writes one whole log line under the line lock (head, body, newline, flush).
void LogLine(LEVEL level, const char* unit, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace libzet

// All library log lines name the library unit "airbond".
#define AB_LOG(level, ...) ::libzet::LogLine(::libzet::level, "airbond", __LINE__, __VA_ARGS__)
