// Device control datagrams from anyone who can reach port 32540, through the command thread's own
// step (ServeOneCommand) on the program's command socket: the sender policy (control_from), the
// signature (control_auth), the value checks and the handlers, as the program runs them, with the
// link library as doubles. A run of datagrams comes from chosen source addresses in a network of
// the target's own (RecorderNetwork.h): raw bytes, requests, requests signed with the kit's key
// or another, and replays. For every datagram: one from a sender outside the policy, or without a
// valid, fresh, first-seen signature while signatures are required, reaches nothing; a refused
// value reaches nothing; an accepted command does exactly its work; and a reply goes out only for
// a command carried out: exactly one, to the sender's port 32541, echoing its code and stamp.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ControlAuth.h"
#include "ControlMessage.h"
#include "FuzzSupport.h"
#include "RecorderControl.h"
#include "RecorderDoubles.h"
#include "RecorderNetwork.h"

using fuzzsupport::LinkCalls;
using fuzzsupport::RecorderDoubles;
using fuzzsupport::Require;
using namespace ctlmsg;

namespace {

constexpr size_t kDatagramMax = 3000;  // past the receive buffer
constexpr uint32_t kLoopbackNet = 0x7F000000;
constexpr int64_t kFreshnessSpreadUs = 60 * 1000 * 1000;
const uint8_t kKitKey[16] = {0x52, 0x0B, 0xE3, 0x71, 0x9C, 0x46, 0xD8, 0x2A,
                             0x05, 0xF7, 0x6E, 0x13, 0xB9, 0x84, 0x3D, 0xC0};
const uint8_t kOtherKitKey[16] = {0x52, 0x0B, 0xE3, 0x71, 0x9C, 0x46, 0xD8, 0x2A,
                                  0x05, 0xF7, 0x6E, 0x13, 0xB9, 0x84, 0x3D, 0xC1};  // one bit apart
const uint32_t kCodes[] = {kNeedSetApSsid, kSetApSsid,           kDeleteOneMac,   kCancelLinkLoop,
                           kStartLinkLoop, kSetRegulatoryDomain, kDeleteWifiInfo, 0x2007};

fuzzsupport::RecorderNetwork* g_net;
RecorderDoubles* g_doubles;
uint64_t g_nowMs;

enum class Form { Raw, Request, SignedByKit, SignedByOther, Replay };

// A datagram as sent, with what the sender knows about its signature.
struct Datagram {
    std::vector<uint8_t> bytes;
    bool signedByKit = false;
    uint64_t freshnessUs = 0;
};

uint32_t ChooseSource(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
        case 0: return kLoopbackNet | (in.ConsumeIntegral<uint32_t>() & 0x00FFFFFF);
        case 1: return (fuzzsupport::kLanAddress & fuzzsupport::kLanMask) | in.ConsumeIntegral<uint8_t>();
        default: return in.ConsumeIntegral<uint32_t>();
    }
}

Datagram MakeDatagram(FuzzedDataProvider& in, const Datagram& previous) {
    const Form form =
        in.PickValueInArray({Form::Raw, Form::Request, Form::SignedByKit, Form::SignedByOther, Form::Replay});
    if (form == Form::Replay) return previous;
    Datagram d;
    if (form == Form::Raw) {
        d.bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kDatagramMax));
        return d;
    }
    const uint32_t cmd = in.ConsumeBool() ? in.PickValueInArray(kCodes) : in.ConsumeIntegral<uint32_t>();
    const uint64_t stamp = in.ConsumeIntegral<uint64_t>();
    const std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, kDatagramMax));
    d.bytes = BuildRequest(cmd, stamp, data.data(), data.size());
    if (in.ConsumeBool()) WriteLe32(d.bytes.data() + 8, in.ConsumeIntegral<uint32_t>());  // a Len that lies
    if (form == Form::Request) return d;
    d.signedByKit = form == Form::SignedByKit;
    d.freshnessUs = g_nowMs * 1000 + in.ConsumeIntegralInRange<int64_t>(-kFreshnessSpreadUs, kFreshnessSpreadUs);
    SignRequest(d.bytes, DeriveControlKey(d.signedByKit ? kKitKey : kOtherKitKey), d.freshnessUs);
    return d;
}

bool SenderAllowed(ControlFrom policy, uint32_t source) {
    if (policy == ControlFrom::Any || (source & 0xFF000000) == kLoopbackNet) return true;
    return policy == ControlFrom::Lan &&
           (source & fuzzsupport::kLanMask) == (fuzzsupport::kLanAddress & fuzzsupport::kLanMask);
}

// The sender's view of the recorder's signature check.
class SignatureModel {
public:
    explicit SignatureModel(uint64_t startUs) : lastTakenUs_(startUs) {}

    bool Takes(const Datagram& d, size_t received, uint64_t nowUs) {
        if (!d.signedByKit || received != d.bytes.size() || received < kHeaderSize + kAuthTrailerSize) return false;
        if (ReadLe32(d.bytes.data() + 8) != received - kHeaderSize - kAuthTrailerSize) return false;
        const uint64_t distance = d.freshnessUs > nowUs ? d.freshnessUs - nowUs : nowUs - d.freshnessUs;
        if (distance > kFreshnessWindowUs || d.freshnessUs <= lastTakenUs_) return false;
        lastTakenUs_ = d.freshnessUs;
        return true;
    }

private:
    uint64_t lastTakenUs_;
};

// What the recorder must do with a datagram that passed its gate, given the bytes its handlers
// see (a cleared buffer of the received bytes) and its state before: the SSID lock, its SSID,
// and `channel`, its access point's channel, which an accepted region changes.
struct RecorderState {
    int ssidLock;
    std::string ssid;
};

struct Outcome {
    bool reply = false;
    LinkCalls calls;
};

ApInfo ApSettings(const char* ssid, int channel, const char* passphrase) {
    ApInfo ap{};
    std::strncpy(ap.ssid, ssid, sizeof ap.ssid - 1);
    ap.channel = channel;
    std::strncpy(ap.passwd, passphrase, sizeof ap.passwd - 1);
    ap.ht40 = 1;
    return ap;
}

bool PrintableText(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

Outcome Expect(const std::vector<uint8_t>& buf, const RecorderState& before, int& channel) {
    Outcome o;
    const uint8_t* data = buf.data() + kHeaderSize;
    switch (ReadLe32(buf.data() + 4)) {
        case kSetApSsid: {
            if (getApCfgRet) break;
            const auto* text = reinterpret_cast<const char*>(data);
            const std::string ssid(text, strnlen(text, kSsidMax));
            if (!PrintableText(ssid)) break;
            o.reply = true;
            if (before.ssidLock == -1) break;
            o.calls.updates.push_back(ApSettings(ssid.c_str(), channel, RecorderDoubles::kSsidPassphrase));
            o.calls.loopsRun = 1;
            break;
        }
        case kDeleteOneMac: {
            std::array<uint8_t, 6> mac;
            std::memcpy(mac.data(), data, mac.size());
            const bool zero = std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; });
            if (zero || (mac[0] & 1)) break;
            o.reply = true;
            o.calls.cancels = 1;
            o.calls.deletedMacs.push_back(mac);
            break;
        }
        case kCancelLinkLoop:
            o.reply = true;
            o.calls.cancels = 1;
            break;
        case kStartLinkLoop:
            o.reply = true;
            o.calls.loopsRun = 1;
            break;
        case kSetRegulatoryDomain: {
            const auto region = static_cast<int32_t>(ReadLe32(data));
            if (region < 0 || region > 3) break;
            o.reply = true;
            channel = RecorderDoubles::kBestChannel;
            o.calls.regions.push_back(region);
            o.calls.updates.push_back(ApSettings(before.ssid.c_str(), channel, RecorderDoubles::kChannelPassphrase));
            break;
        }
        case kDeleteWifiInfo:
            o.reply = true;
            o.calls.configDeleted = true;
            break;
        default: break;
    }
    return o;
}

bool SameAp(const ApInfo& a, const ApInfo& b) {
    return std::strcmp(a.ssid, b.ssid) == 0 && std::strcmp(a.passwd, b.passwd) == 0 && a.channel == b.channel &&
           a.ht40 == b.ht40 && a.open == b.open;
}

void CheckCalls(const LinkCalls& got, const LinkCalls& expected) {
    Require(got.loopsRun == expected.loopsRun && got.cancels == expected.cancels, "loop started and stopped as asked");
    Require(got.regions == expected.regions, "best channel asked only for a valid region");
    Require(got.deletedMacs == expected.deletedMacs, "only a camera's MAC deleted");
    Require(got.configDeleted == expected.configDeleted, "configuration deleted only when asked");
    Require(got.updates.size() == expected.updates.size(), "access point rewritten only when asked");
    for (size_t i = 0; i < got.updates.size(); ++i)
        Require(SameAp(got.updates[i], expected.updates[i]), "access point settings as asked");
}

void CheckReply(const std::vector<fuzzsupport::SentDatagram>& sent, bool expected, uint32_t source,
                const std::vector<uint8_t>& buf) {
    if (!expected) {
        Require(sent.empty(), "no reply for a command not carried out");
        return;
    }
    Require(sent.size() == 1, "one reply for a command carried out");
    const Header request = DecodeHeader(buf.data());
    const auto reply = BuildShortMessage(request.cmd, request.stamp);
    Require(sent[0].to == source && sent[0].port == kReplyPort, "reply to the sender's port 32541");
    Require(sent[0].payload == std::vector<uint8_t>(reply.begin(), reply.end()), "reply echoes code and stamp");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static fuzzsupport::RecorderNetwork net;
    static RecorderDoubles doubles;
    g_net = &net;
    g_doubles = &doubles;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const ControlFrom policy = in.PickValueInArray({ControlFrom::Any, ControlFrom::Loopback, ControlFrom::Lan});
    const bool signing = in.ConsumeBool();
    const bool ssidLocked = in.ConsumeBool();
    g_doubles->Reset(ssidLocked, in.ConsumeBool());
    g_nowMs = 1700000000000ull;
    ControlGate& gate = Gate();
    gate = ControlGate{};
    gate.from = policy;
    gate.steadyMs = [] { return g_nowMs; };
    gate.wallUs = [] { return g_nowMs * 1000; };
    if (signing) gate.auth.emplace(DeriveControlKey(kKitKey), g_nowMs * 1000);
    SignatureModel signatures(g_nowMs * 1000);
    int channel = base_channel;

    Datagram previous;
    while (in.remaining_bytes() > 0) {
        g_nowMs += in.ConsumeIntegralInRange<uint32_t>(0, 40000);
        const uint32_t source = ChooseSource(in);
        const Datagram d = MakeDatagram(in, previous);
        previous = d;
        g_doubles->ForgetCalls();
        g_net->TakeSent();
        if (!g_net->Deliver(source, d.bytes)) continue;

        const RecorderState before{waitForSetSsid, g_ssid};
        const int channelBefore = base_channel;
        ServeOneCommand(g_net->CommandSocket());
        const LinkCalls calls = g_doubles->Calls();
        const auto sent = g_net->TakeSent();

        // As the handlers see it: the received bytes in a cleared buffer, a taken signature cleared.
        const size_t received = std::min(d.bytes.size(), kReceiveBufferSize);
        std::vector<uint8_t> buf(kReceiveBufferSize + 1, 0);
        std::copy(d.bytes.begin(), d.bytes.begin() + received, buf.begin());
        bool passes = SenderAllowed(policy, source);
        if (passes && signing) {
            passes = signatures.Takes(d, received, g_nowMs * 1000);
            if (passes) std::fill(buf.begin() + received - kAuthTrailerSize, buf.begin() + received, 0);
        }
        if (!passes) {
            Require(!calls.Any(), "nothing reached from a dropped datagram");
            Require(sent.empty(), "no reply to a dropped datagram");
            Require(g_ssid == before.ssid && waitForSetSsid == before.ssidLock && base_channel == channelBefore,
                    "a dropped datagram changes nothing");
            continue;
        }
        const Outcome expected = Expect(buf, before, channel);
        CheckCalls(calls, expected.calls);
        CheckReply(sent, expected.reply, source, buf);
        if (!expected.reply)
            Require(g_ssid == before.ssid && waitForSetSsid == before.ssidLock, "a refused value changes nothing");
        Require(base_channel == channel, "channel changed only by a valid region");
    }
    return 0;
}
