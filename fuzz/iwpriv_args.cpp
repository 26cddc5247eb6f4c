// The private-command tool packs text arguments by the types of the driver's command table.
// Fuzzed here: the table as the driver reports it (names of 16 characters need no terminator)
// and the arguments. The control socket is not open, so every ioctl fails and nothing reaches a
// device; packing, sub-command mapping and data placement run in full.
#include <fuzzer/FuzzedDataProvider.h>

#include <iwlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/iwpriv.h"

namespace {

constexpr size_t kResultArea = 4312;    // the largest area a caller hands the tool
constexpr size_t kRawArgument = 340;    // "send_msg" and "best_ch_scan" take a binary record

const char* const kNames[] = {"send_msg", "recv_msg", "insert_data", "get_data",   "get_state",
                              "common",   "best_ch_scan", "get_tp_rate", "set_txpower", "fwcmd"};

iw_priv_args Entry(FuzzedDataProvider& in) {
    iw_priv_args e{};
    // Real private ioctls, or small numbers that name sub-commands; never another device ioctl.
    e.cmd = in.ConsumeBool() ? SIOCIWFIRSTPRIV + in.ConsumeIntegralInRange<uint32_t>(0, 31)
                             : in.ConsumeIntegralInRange<uint32_t>(0, 31);
    e.set_args = in.ConsumeIntegral<uint16_t>();
    e.get_args = in.ConsumeIntegral<uint16_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: std::strncpy(e.name, in.PickValueInArray(kNames), sizeof e.name); break;
        case 1: break;  // unnamed: the real entry of sub-commands
        default: {
            const std::string name = in.ConsumeBytesAsString(sizeof e.name);
            std::memcpy(e.name, name.data(), name.size());
        }
    }
    return e;
}

// One exactly-sized heap copy per argument, so reading past any of them trips the checker.
std::unique_ptr<char[]> Argument(const std::string& text, size_t minSize) {
    const size_t size = std::max(text.size() + 1, minSize);
    std::unique_ptr<char[]> arg(new char[size]());
    std::memcpy(arg.get(), text.data(), text.size());
    return arg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<iw_priv_args> table(in.ConsumeIntegralInRange<size_t>(1, 8));
    for (auto& e : table) e = Entry(in);
    std::string command = in.ConsumeBool() ? std::string(in.PickValueInArray(kNames)) : in.ConsumeRandomLengthString(20);
    if (in.ConsumeBool()) {
        const char* name = table[in.ConsumeIntegralInRange<size_t>(0, table.size() - 1)].name;
        command.assign(name, strnlen(name, IFNAMSIZ));
    }
    // Callers of the binary commands hand a whole record as their data argument. The tool sees
    // the name only up to its first zero byte, so that is the name to judge.
    const std::string seen(command.c_str());
    const bool raw = seen == "send_msg" || seen.compare(0, 12, "best_ch_scan") == 0;

    std::vector<std::unique_ptr<char[]>> owned;
    const size_t texts = in.ConsumeIntegralInRange<size_t>(0, 5);
    for (size_t i = 0; i < texts; ++i)
        owned.push_back(Argument(in.ConsumeRandomLengthString(64), raw ? kRawArgument : 0));
    std::vector<char*> args;
    for (auto& a : owned) args.push_back(a.get());
    // The last argument is always the caller's result area.
    std::unique_ptr<char[]> area(new char[kResultArea]());
    args.push_back(area.get());

    const std::unique_ptr<char[]> ifname = Argument(in.ConsumeRandomLengthString(20), 0);
    const std::unique_ptr<char[]> cmdname = Argument(command, 0);
    const int rc = set_private_cmd(-1, args.data(), static_cast<int>(args.size()), ifname.get(), cmdname.get(),
                                   table.data(), static_cast<int>(table.size()));
    fuzzsupport::Require(rc == -1, "no command succeeds without a control socket");
    return 0;
}
