// A daemon that treats signals as hostapd and wpa_supplicant do: plain handlers for SIGTERM and
// SIGINT, the inherited signal mask left as it came. Writes its pid to the file named by its
// argument, then runs until one of the two signals is delivered and exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

volatile sig_atomic_t stopped = 0;

void OnStop(int) { stopped = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    FILE* pidFile = std::fopen(argv[1], "w");
    if (!pidFile) return 2;
    std::fprintf(pidFile, "%d\n", static_cast<int>(getpid()));
    std::fclose(pidFile);
    while (!stopped) sleep(1);  // a delivered signal cuts the sleep short
    return 0;
}
