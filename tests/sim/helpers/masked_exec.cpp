// Runs a command with signals blocked or ignored, as a parent that blocks them for a signal
// thread (or ignores them) would leave its children:
//   airbond_masked_exec [block:SIG | ignore:SIG]... -- CMD ARGS...
// SIG is TERM, INT or HUP.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int SignalNamed(const std::string& name) {
    if (name == "TERM") return SIGTERM;
    if (name == "INT") return SIGINT;
    if (name == "HUP") return SIGHUP;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sigset_t blocked;
    sigemptyset(&blocked);
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string arg = argv[i];
        const auto colon = arg.find(':');
        const int sig = colon == std::string::npos ? 0 : SignalNamed(arg.substr(colon + 1));
        const std::string how = arg.substr(0, colon);
        if (sig == 0 || (how != "block" && how != "ignore")) {
            std::fprintf(stderr, "airbond_masked_exec: bad argument %s\n", argv[i]);
            return 2;
        }
        if (how == "block") {
            sigaddset(&blocked, sig);
        } else {
            signal(sig, SIG_IGN);
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: airbond_masked_exec [block:SIG|ignore:SIG]... -- CMD ARGS...\n");
        return 2;
    }
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    execvp(argv[i + 1], argv + i + 1);
    std::perror(argv[i + 1]);
    return 127;
}
