/*
 * Writes log lines to a configured file or to stderr, with one mutex covering both the
 * configuration and each whole line. LogLine takes the lock, has WriteHead test the level and
 * print the prefix, then prints the body and a newline and flushes. Until Configure succeeds, out
 * is null and lines are dropped.
 */
#include "support/Logger.h"

#include <pthread.h>
#include <unistd.h>

#include <ctime>

#include "support/TimeFacility.h"

namespace libzet {
namespace {
constexpr int kLevels = 4;
}

Logger& Logger::GetInstance() {
    static Logger instance;
    return instance;
}

// Detached threads may still log while the process exits: they find `out` null.
Logger::~Logger() { Reset(); }

void Logger::Reset() {
    std::lock_guard<std::mutex> g(lineLock);
    // The standard streams are not this logger's to close, so they are only forgotten.
    auto closeOwned = [](FILE*& f) {
        if (f && f != stdout && f != stderr) fclose(f);
        f = nullptr;
    };
    closeOwned(out);
    for (FILE*& f : levelOut) closeOwned(f);
    threshold = 0;
}

// Takes no lock itself: LogLine already holds lineLock, which is not recursive. Lower numbers are
// more severe, so threshold 1 passes Error and Warning and drops Info.
int Logger::WriteHead(const char* file, int line, LEVEL level) {
    int index = static_cast<int>(level);
    if (!out || index < 0 || index >= kLevels || index > threshold) return -1;
    struct timespec now = Time().WallClock();
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    int ms = static_cast<int>(now.tv_nsec / 1000000);
    char stamp[60];
    snprintf(stamp, sizeof stamp, "[%d-%02d-%02d %02d:%02d:%02d.%03d]", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    WriteFormatted(level, "%s", stamp);
    WriteFormatted(level, "[%s:%d]", file, line);
    WriteFormatted(level, "[pid=%d]", static_cast<int>(getpid()));
    WriteFormatted(level, "[thread=%u]", static_cast<unsigned>(pthread_self()));
    WriteFormatted(level, "[%s]", levelName[index].c_str());
    return level;
}

void Logger::WriteBodyV(int level, const char* fmt, va_list args) {
    FILE* dest = (level >= 0 && level < kLevels && levelOut[level]) ? levelOut[level] : out;
    if (!dest) return;
    // vfprintf uses up the va_list it is given, so the first pass works on a copy and args stays
    // fresh for the mirror.
    va_list copy;
    va_copy(copy, args);
    vfprintf(dest, fmt, copy);
    va_end(copy);
    // A log file is mirrored on the console.
    if (dest != stderr) vfprintf(stderr, fmt, args);
}

void Logger::WriteFormatted(int level, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WriteBodyV(level, fmt, args);
    va_end(args);
}

void Logger::Configure(const std::string& logFile, int logLevel) {
    std::lock_guard<std::mutex> g(lineLock);
    // The first successful call wins. After a failed fopen, out is still null and a later call can
    // try again.
    if (out) return;
    if (logFile.empty()) {
        out = stderr;
    } else {
        out = fopen(logFile.c_str(), "a+e");
        if (!out) return;
    }
    threshold = logLevel;
}

void LogLine(LEVEL level, const char* unit, int line, const char* fmt, ...) {
    Logger& log = Logger::GetInstance();
    std::lock_guard<std::mutex> g(log.lineLock);
    if (log.WriteHead(unit, line, level) < 0) return;
    va_list args;
    va_start(args, fmt);
    log.WriteBodyV(level, fmt, args);
    va_end(args);
    log.WriteBody(level, "\n");
    fflush(log.out);
}

}  // namespace libzet
