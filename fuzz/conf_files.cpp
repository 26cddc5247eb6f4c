// hostapd.conf and wpa_supplicant.conf are installation files edited in place, with values that
// partly come from the network (an SSID set through the control protocol, a parent's name and
// pass phrase from its beacon). Whatever the file and the values, the readers stay inside their
// fields, a refused value leaves the file untouched, and an accepted edit replaces only the lines
// it names: the line count and every other line stay as they were, and what is written reads
// back. Works on copies in a scratch directory, never on the machine's files.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/ConfEditor.h"
#include "FuzzSupport.h"
#include "platform/Net_info.h"
#include "platform/Quorl_wifi_api.h"

using fuzzsupport::Require;

namespace {

bool StartsWith(const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; }

bool StartsWithAny(const std::string& line, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (StartsWith(line, p)) return true;
    return false;
}

bool AnyLineStartsWith(const std::vector<std::string>& lines, const char* prefix) {
    for (const auto& l : lines)
        if (StartsWith(l, prefix)) return true;
    return false;
}

bool SingleLine(const std::string& value) { return value.find_first_of("\r\n") == std::string::npos; }

// Lines the edit may not touch are byte-identical and no line was added or removed.
void RequireOnlyNamedLinesChanged(const std::vector<std::string>& before, const std::vector<std::string>& after,
                                  std::initializer_list<const char*> edited) {
    Require(before.size() == after.size(), "line count kept");
    for (size_t i = 0; i < before.size(); ++i)
        if (!StartsWithAny(before[i], edited)) Require(before[i] == after[i], "other lines kept byte for byte");
}

// Exactly-sized 32-byte fields, so a reader that writes beyond them trips the address checker.
struct ApFields {
    std::unique_ptr<char[]> ssid{new char[32]()};
    std::unique_ptr<char[]> passwd{new char[32]()};
    int channel = 0;
    uint8_t ht40 = 0;
    uint8_t open = 0;
    int hidden = 0;
};

void ReadAp(ApFields& f) { Quorl_Get_ApSsid(f.ssid.get(), f.passwd.get(), &f.channel, &f.ht40, &f.open, &f.hidden); }

bool FieldHolds(const char* field, const std::string& value) {
    char expected[32] = {};
    std::memcpy(expected, value.data(), std::min<size_t>(value.size(), 32));
    return std::memcmp(field, expected, 32) == 0;
}

void FuzzHostapd(FuzzedDataProvider& in, const std::string& path) {
    const std::string ssid = in.ConsumeRandomLengthString(40);
    const std::string passwd = in.ConsumeRandomLengthString(70);
    const int channel = in.ConsumeIntegral<int>();
    const int special = in.ConsumeIntegral<int>();
    const int hidden = in.ConsumeIntegralInRange<int>(-1, 3);
    const bool ht40 = in.ConsumeBool();
    const bool open = in.ConsumeBool();
    const std::string content = in.ConsumeRemainingBytesAsString();
    fuzzsupport::WriteFile(path, content);

    ApFields before;
    ReadAp(before);
    Quorl_Get_ApChannel();

    const int rc = Quorl_Set_ApSsid(ssid.c_str(), passwd.c_str(), channel, special, ht40, open, hidden);
    const std::string written = fuzzsupport::ReadFile(path);
    // C strings end at the first NUL: that is the value the layer sees.
    const std::string ssidText(ssid.c_str()), passwdText(passwd.c_str());
    if (!SingleLine(ssidText) || !SingleLine(passwdText)) {
        Require(rc == -1 && written == content, "refused value leaves the file");
        return;
    }
    Require(rc == 0, "accepted edit succeeds");
    const auto was = fuzzsupport::SplitLines(content);
    RequireOnlyNamedLinesChanged(was, fuzzsupport::SplitLines(written),
                                 {"ssid=", "channel=", "ignore_broadcast_ssid=", "wpa=", "#special=", "ht_capab=",
                                  "#ht_capab=", "beacon_int=", "#beacon_int=", "wpa_passphrase=", "hw_mode="});
    ApFields after;
    ReadAp(after);
    if (AnyLineStartsWith(was, "ssid=")) Require(FieldHolds(after.ssid.get(), ssidText), "ssid reads back");
    if (AnyLineStartsWith(was, "wpa_passphrase="))
        Require(FieldHolds(after.passwd.get(), passwdText), "pass phrase reads back");
    if (AnyLineStartsWith(was, "channel=")) Require(after.channel == channel, "channel reads back");
    if (AnyLineStartsWith(was, "wpa=")) Require(after.open == (open ? 1 : 0), "security reads back");
    if (AnyLineStartsWith(was, "ignore_broadcast_ssid=")) Require(after.hidden == hidden, "visibility reads back");
    if (AnyLineStartsWith(was, "ht_capab=") || AnyLineStartsWith(was, "#ht_capab="))
        Require(after.ht40 == (ht40 ? 1 : 0), "40 MHz setting reads back");
}

void FuzzWpaSupplicant(FuzzedDataProvider& in, const std::string& path) {
    const bool byRecord = in.ConsumeBool();
    const bool wpa = in.ConsumeBool();
    const std::string ssid = in.ConsumeRandomLengthString(40);
    const std::string passwd = in.ConsumeRandomLengthString(70);
    const std::string content = in.ConsumeRemainingBytesAsString();
    fuzzsupport::WriteFile(path, content);

    // The station's control directory goes into shell lines: whatever the file holds, what the
    // lookup and its check accept is a plain absolute path.
    std::string ctrl;
    if (quorl::ReadKeyValue(path, "ctrl_interface", ctrl) && quorl::PathRefusal(ctrl, 47).empty()) {
        Require(!ctrl.empty() && ctrl.size() <= 47 && ctrl[0] == '/' && ctrl.find("..") == std::string::npos &&
                    ctrl.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-") ==
                        std::string::npos,
                "accepted control directory is a plain path");
    }

    std::string ssidText(ssid.c_str());
    const std::string passwdText(passwd.c_str());
    int rc;
    bool secured;
    if (byRecord) {
        _Wifi_Recv_Info node{};
        std::memcpy(node.ssid, ssid.data(), std::min(ssid.size(), sizeof node.ssid));
        ssidText = std::string(node.ssid, strnlen(node.ssid, sizeof node.ssid));
        rc = Quorl_Wifi_Connect(node, passwd.c_str(), wpa);
        secured = wpa;
    } else {
        const uint8_t bssid[6] = {0xa4, 0x5e, 0x60, 1, 2, 3};
        rc = Quorl_StaMode_Connect(ssid.c_str(), bssid, 0, passwd.c_str());
        secured = !passwdText.empty();
    }
    const std::string written = fuzzsupport::ReadFile(path);
    if (!SingleLine(ssidText) || !SingleLine(passwdText)) {
        Require(rc == -1 && written == content, "refused value leaves the file");
        return;
    }
    Require(rc == 0, "accepted edit succeeds");
    const auto was = fuzzsupport::SplitLines(content);
    const auto now = fuzzsupport::SplitLines(written);
    RequireOnlyNamedLinesChanged(was, now, {"ssid=", "#ssid=", "psk=", "#psk=", "key_mgmt=NONE", "#key_mgmt=NONE"});
    for (size_t i = 0; i < was.size(); ++i) {
        if (StartsWithAny(was[i], {"ssid=", "#ssid="}))
            Require(now[i] == "ssid=\"" + ssidText + "\"\n", "network name line written");
        if (secured && StartsWithAny(was[i], {"psk=", "#psk="}))
            Require(now[i] == "psk=\"" + passwdText + "\"\n", "pass phrase line written");
    }
    Require(!AnyLineStartsWith(now, secured ? "key_mgmt=NONE" : "psk="),
            "secured: default key management; open: no pass phrase");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzzsupport::ScratchDir();
    Require(dir.size() < sizeof g_conf_path, "scratch path fits the configuration directory");
    std::memcpy(g_conf_path, dir.c_str(), dir.size() + 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        FuzzHostapd(in, fuzzsupport::ScratchDir() + "/hostapd.conf");
    else
        FuzzWpaSupplicant(in, fuzzsupport::ScratchDir() + "/wpa_supplicant.conf");
    return 0;
}
