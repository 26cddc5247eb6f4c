// Device control datagrams come from anyone on the recorder's network. Whatever their bytes, a
// command reaches the library only with a terminated SSID of at most 31 characters and the
// configured pass phrases, and nothing outside the configuration file is ever deleted. The
// library calls are doubles; replies go to a closed socket, so nothing leaves the process.
#include <fuzzer/FuzzedDataProvider.h>

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "RecorderControl.h"
#include "RecorderDoubles.h"

using fuzzsupport::RecorderDoubles;
using fuzzsupport::Require;

namespace {

RecorderDoubles* g_doubles;

void CheckAp(const ApInfo& ap) {
    Require(strnlen(ap.ssid, sizeof ap.ssid) <= ctlmsg::kSsidMax, "SSID of at most 31 characters");
    const bool known = std::strcmp(ap.passwd, RecorderDoubles::kSsidPassphrase) == 0 ||
                       std::strcmp(ap.passwd, RecorderDoubles::kChannelPassphrase) == 0;
    Require(known, "only a configured pass phrase is written");
    Require(ap.ht40 == 1 && ap.open == 0, "secured 40 MHz access point");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static RecorderDoubles doubles;
    g_doubles = &doubles;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    g_doubles->Reset(false, in.ConsumeBool());
    waitForSetSsid = in.ConsumeIntegralInRange<int>(-1, 6);
    const std::vector<uint8_t> datagram = in.ConsumeRemainingBytes<uint8_t>();

    // As the command thread receives: a cleared buffer one byte longer than any request.
    std::vector<uint8_t> buf(ctlmsg::kReceiveBufferSize + 1, 0);
    if (!datagram.empty())
        std::memcpy(buf.data(), datagram.data(), std::min(datagram.size(), ctlmsg::kReceiveBufferSize));
    const std::string bystander = fuzzsupport::ScratchDir() + "/bystander";
    fuzzsupport::WriteFile(bystander, "keep");

    sockaddr_in replyTo{};
    replyTo.sin_family = AF_INET;
    replyTo.sin_port = htons(ctlmsg::kReplyPort);
    replyTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ctlmsg::Header h = ctlmsg::DecodeHeader(buf.data());
    HandleCommand(-1, replyTo, buf.data());

    const fuzzsupport::LinkCalls calls = g_doubles->Calls();
    for (const ApInfo& ap : calls.updates) CheckAp(ap);
    Require(strnlen(g_ssid, sizeof g_ssid) <= ctlmsg::kSsidMax, "stored SSID terminated");
    Require(fuzzsupport::ReadFile(bystander) == "keep", "no other file deleted");
    if (h.cmd != ctlmsg::kDeleteWifiInfo) Require(!calls.configDeleted, "configuration kept");
    return 0;
}
