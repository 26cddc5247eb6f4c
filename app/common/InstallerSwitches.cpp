/*
 * Parses the installer's switches and runs the two actions they ask for. Parsing only fills a
 * record of counts, in which 0 means that a switch was not given. The caller then passes those
 * counts to the run functions, which block while the library works.
 */
#include "InstallerSwitches.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "airbond/airbond.h"

namespace {

constexpr int kMaxCount = 24 * 3600;

// A whole decimal number from 1 to a day's worth of seconds.
bool ParseCount(const char* text, int& value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // errno catches numbers too big for a long, and `*end` catches trailing text: "90s" stops at
    // 's' and is refused, as is 86401.
    if (errno != 0 || *end != '\0' || v < 1 || v > kMaxCount) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

bool ParseInstallerSwitches(int argc, const char* const* argv, bool smartLinkAllowed, InstallerSwitches& out,
                            std::string& error) {
    InstallerSwitches parsed;
    // Every switch is followed by its number.
    for (int i = 1; i < argc; i += 2) {
        const std::string name = argv[i];
        int* target = nullptr;
        if (name == "--pair")
            target = &parsed.pairPasses;
        else if (name == "--smartlink" && smartLinkAllowed)
            target = &parsed.smartLinkSeconds;
        if (!target) {
            error = "unknown switch " + name;
            return false;
        }
        // Zero can stand for "not given yet" because ParseCount never accepts 0.
        if (*target != 0) {
            error = name + " given twice";
            return false;
        }
        // The bound is tested first, so a switch at the end of the line does not read past the
        // arguments.
        if (i + 1 >= argc || !ParseCount(argv[i + 1], *target)) {
            error = name + " needs a number from 1 to " + std::to_string(kMaxCount);
            return false;
        }
    }
    out = parsed;
    return true;
}

int RunOneKeyPairing(int passes) {
    printf("one-key pairing: %d passes\n", passes);
    int result = WifiOneKeyPairing(passes);
    printf("one-key pairing result: %d\n", result);
    fflush(stdout);
    return result;
}

// The receiver thread is started before monitor mode and detached, as nobody joins it. If it
// cannot start, the timed run goes on without it. Output is flushed before each blocking step so
// that progress shows even through a pipe.
void RunSmartLink(int seconds) {
    pthread_t receiver;
    int err = pthread_create(&receiver, nullptr, Monitor_package_recv, nullptr);
    if (err != 0)
        fprintf(stderr, "smart-link receiver not started: %s\n", strerror(err));
    else
        pthread_detach(receiver);
    printf("smart-link: monitor mode for %d s\n", seconds);
    fflush(stdout);
    WifiSmartLinkStart();
    sleep(static_cast<unsigned>(seconds));
    printf("smart-link: back to the tree\n");
    fflush(stdout);
    WifiSmartLnkStop();
}
