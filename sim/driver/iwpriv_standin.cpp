// Stand-in for the wireless tools' iwpriv in simulated nodes: runs the library's own
// private-command tool, so "iwpriv wlan0 fwdbg 1" reaches the simulated driver through the
// preloaded interceptor like every other private command.
#include <cstring>
#include <vector>

#include "platform/iwpriv.h"

namespace {
// Larger than any answer the simulated driver declares.
constexpr size_t kResultAreaSize = 4096;
}  // namespace

int main(int argc, char* argv[]) {
    // The tool hands result-area commands ("common ipc_reset") the caller's area instead of its
    // argument buffer; the real tool sends the text, so the area starts with it here.
    static char resultArea[kResultAreaSize];
    if (argc > 3) std::strncpy(resultArea, argv[3], kResultAreaSize - 1);
    std::vector<char*> args(argv + 1, argv + argc);
    if (argc > 2) args.push_back(resultArea);
    return iwpriv_proc(static_cast<int>(args.size()), args.data()) == 0 ? 0 : 1;
}
