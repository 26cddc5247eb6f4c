/*
 * Runs shell commands and passes their output to a handler piece by piece. The readers share one
 * path: ForEachOutputPiece makes a pipe, starts the child on its write end, reads until the
 * handler stops or the output ends, and then waits for the child. Exit statuses of these commands
 * are discarded, so true means the command was started, not that it succeeded.
 */
#include "platform/ShellHelpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Net_info.h"
#include "support/TimeFacility.h"

namespace quorl {
namespace {

void Reap(pid_t pid) {
    // A signal can interrupt the wait, so it is repeated; otherwise the child would stay behind as
    // a zombie.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads pieces until the handler or the output ends; closing the read end first lets a command
// whose output was abandoned end on SIGPIPE instead of blocking the wait.
void ReadPieces(int readFd, size_t maxLen, const LineHandler& onLine) {
    FILE* output = fdopen(readFd, "r");
    if (!output) {
        close(readFd);
        return;
    }
    // The extra byte is for the terminator that fgets adds. A line longer than maxLen reaches the
    // handler in several calls.
    std::vector<char> piece(maxLen + 1);
    while (fgets(piece.data(), static_cast<int>(piece.size()), output) && onLine(piece.data())) {
    }
    fclose(output);
}

}  // namespace

int RunRetryingOnce(const std::string& command) {
    int status = system_cmd(command.c_str());
    if (status == -1) {
        libzet::SleepSeconds(2);
        status = system_cmd(command.c_str());
    }
    return status;
}

bool ForEachOutputPiece(const std::string& command, size_t maxLen, const LineHandler& onLine) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    const pid_t pid = SpawnShell(command.c_str(), ends[1]);
    // The close calls below may change errno, so the cause of a failed start is saved and put
    // back.
    const int spawnError = errno;
    // The parent must drop its write end before reading, or the end of the output would never
    // arrive.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        errno = spawnError;
        return false;
    }
    ReadPieces(ends[0], maxLen, onLine);
    Reap(pid);
    return true;
}

bool ReadPipeLines(const std::string& command, size_t maxLen, const LineHandler& onLine) {
    if (ForEachOutputPiece(command, maxLen, onLine)) return true;
    perror("Fail to popen\n");
    return false;
}

bool ReadFirstPipeLine(const std::string& command, size_t maxLen, std::string& line) {
    line.clear();
    return ReadPipeLines(command, maxLen, [&line](const std::string& first) {
        line = first;
        return false;
    });
}

}  // namespace quorl
