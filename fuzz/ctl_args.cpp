// airbond-ctl's command line comes from users and from the scripts of installers. Whatever the
// argument vector, the client either ends with exit status 2 and a message, or builds what it
// was asked for; a request goes out only to the address given with --to (every command changes
// the recorder's state) and is one the recorder carries out: the request, signed when --auth is
// given, is served by the recorder's command step on loopback sockets (link library as doubles)
// and answered, having done what the arguments say.
#include <fuzzer/FuzzedDataProvider.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ControlAuth.h"
#include "ControlMessage.h"
#include "CtlCommand.h"
#include "FuzzSupport.h"
#include "RecorderControl.h"
#include "RecorderDoubles.h"

using fuzzsupport::LinkCalls;
using fuzzsupport::RecorderDoubles;
using fuzzsupport::Require;
using namespace ctlmsg;

namespace {

constexpr size_t kMaxArgs = 8;
constexpr uint64_t kNowUs = 1700000000000000ull;
const uint8_t kKitKey[16] = {0x17, 0xA2, 0x5C, 0xE9, 0x30, 0x8B, 0x44, 0xF1,
                             0x6D, 0x02, 0xBE, 0x73, 0x98, 0x25, 0xC6, 0x5F};
// Words of the client's vocabulary, so that inputs reach the commands and their checks.
const char* const kWords[] = {"--to",      "--auth",        "--settings",    "--timeout", "--listen",
                              "--count",   "--help",        "-h",            "set-ssid",  "delete-mac",
                              "stop-loop", "start-loop",    "set-region",    "delete-config",
                              "127.0.0.1", "192.168.147.1", "NVR_1",         "3",
                              "a4:5e:60:01:02:03",          "30"};

RecorderDoubles* g_doubles;
int g_recorder = -1;  // the recorder's command socket, on loopback
int g_client = -1;
int g_replies = -1;
FILE* g_err;

int LoopbackSocket() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Require(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "loopback socket bound");
    return s;
}

sockaddr_in AddressOf(int s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

std::vector<std::string> ArgumentVector(FuzzedDataProvider& in) {
    std::vector<std::string> args{"airbond-ctl"};
    const size_t n = in.ConsumeIntegralInRange<size_t>(0, kMaxArgs);
    for (size_t i = 0; i < n; ++i) {
        // An argument ends at its first zero byte, as in any argv.
        const std::string word = in.ConsumeBool() ? in.PickValueInArray(kWords) : in.ConsumeRandomLengthString(40);
        args.emplace_back(word.c_str());
    }
    return args;
}

// Serves `request` as the recorder does and tells whether it was answered.
bool Answered(const std::vector<uint8_t>& request, const CtlOptions& opt, uint64_t stamp) {
    ControlGate& gate = Gate();
    gate = ControlGate{};
    gate.from = ControlFrom::Loopback;
    gate.wallUs = [] { return kNowUs; };
    if (opt.sign) gate.auth.emplace(DeriveControlKey(kKitKey), kNowUs - 1);
    sockaddr_in to = AddressOf(g_recorder);
    Require(sendto(g_client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(request.size()),
            "request sent");
    ServeOneCommand(g_recorder);
    uint8_t reply[64];
    const ssize_t n = recv(g_replies, reply, sizeof reply, MSG_DONTWAIT);
    const auto expected = BuildShortMessage(opt.code, stamp);
    return n == static_cast<ssize_t>(expected.size()) && std::memcmp(reply, expected.data(), expected.size()) == 0;
}

void CheckDone(const CtlOptions& opt, const LinkCalls& calls) {
    switch (opt.code) {
        case kSetApSsid:
            Require(calls.updates.size() == 1 && opt.data.back() == 0 &&
                        std::strcmp(calls.updates[0].ssid, reinterpret_cast<const char*>(opt.data.data())) == 0,
                    "set-ssid writes the SSID given");
            break;
        case kDeleteOneMac:
            Require(calls.deletedMacs.size() == 1 && std::memcmp(calls.deletedMacs[0].data(), opt.data.data(), 6) == 0,
                    "delete-mac deletes the MAC given");
            break;
        case kCancelLinkLoop: Require(calls.cancels == 1, "stop-loop stops the loop"); break;
        case kStartLinkLoop: Require(calls.loopsRun == 1, "start-loop starts the loop"); break;
        case kSetRegulatoryDomain:
            Require(calls.regions == std::vector<int>{static_cast<int>(ReadLe32(opt.data.data()))},
                    "set-region asks for the region given");
            break;
        case kDeleteWifiInfo: Require(calls.configDeleted, "delete-config deletes the configuration"); break;
        default: Require(false, "a request of a known command");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static RecorderDoubles doubles;
    g_doubles = &doubles;
    g_recorder = LoopbackSocket();
    g_client = LoopbackSocket();
    g_replies = LoopbackSocket();
    ProtocolSettings().replyPort = ntohs(AddressOf(g_replies).sin_port);
    g_err = std::fopen("/dev/null", "we");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<std::string> args = ArgumentVector(in);
    std::vector<const char*> argv;
    bool toGiven = false;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
        toGiven = toGiven || (&a != &args[0] && a == "--to");
    }
    argv.push_back(nullptr);

    CtlOptions opt;
    const int status = ReadCtlCommandLine(static_cast<int>(args.size()), argv.data(), opt, g_err);
    Require(status == kCtlExitOk || status == kCtlExitUsage, "arguments end in 0 or usage status 2");
    if (status != kCtlExitOk || opt.mode != CtlOptions::Mode::Request) return 0;

    Require(toGiven, "no request without --to");
    in_addr address;
    Require(inet_pton(AF_INET, opt.address.c_str(), &address) == 1, "a request goes to an IPv4 address");
    g_doubles->Reset(false, false);
    const uint64_t stamp = in.ConsumeIntegral<uint64_t>();
    const auto request = BuildCtlRequest(opt, stamp, DeriveControlKey(kKitKey), kNowUs);
    Require(Answered(request, opt, stamp), "the recorder carries out what the client sends");
    CheckDone(opt, g_doubles->Calls());
    return 0;
}
