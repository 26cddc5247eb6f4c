/*
 * Stands in for the radio platform layer: calls are logged, answered from a script and, where
 * settings or scan data matter, backed by an in-memory radio model. Most functions go through
 * Record, which stores the call, picks a result and runs the test's hook; the function then reads
 * or updates the model. One lock guards calls, scripts and model. Record takes that lock itself
 * and the mutex is not recursive, so a function must call Record before it locks for its own model
 * access. Reset installs the defaults and should precede each test.
 */
#include "QuorlFake.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/FieldText.h"
#include "support/MacText.h"

namespace quorl {
// Separate from the lock that guards the fake's own state, which is StateLock.
std::mutex mutex;
}
char g_ko_path[64];
char g_conf_path[64];

namespace fake {
namespace {

// Never destroyed: engines' listener threads call into the fake until the process is gone,
// also while static objects are being destroyed at exit.
std::mutex& StateLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Hands out a bare reference; whoever uses it while other threads run must hold StateLock.
State& TheState() {
    static State* s = new State;
    return *s;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
    // Longer text is cut at 2047 characters without notice, which also shortens what the call log
    // shows.
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Records a call and returns its scripted result (queued, then fixed, then `dflt`).
int Record(const char* fn, const std::string& args, int dflt) {
    int result = dflt;
    std::function<void(const Call&)> hook;
    Call call{fn, args};
    {
        std::lock_guard<std::mutex> g(StateLock());
        State& s = TheState();
        s.calls.push_back(call);
        auto q = s.queued.find(fn);
        // A used-up queue falls through to the fixed result. With 0 and -1 queued and -3 fixed,
        // four calls return 0, -1, -3 and -3.
        if (q != s.queued.end() && !q->second.empty()) {
            result = q->second.front();
            q->second.pop_front();
        } else {
            auto r = s.results.find(fn);
            if (r != s.results.end()) result = r->second;
        }
        // Copied under the lock but run after its release, because a hook may call Calls,
        // SetResult or other helpers that take the same lock and would deadlock.
        hook = s.onCall;
    }
    // The result is already chosen here, so a hook that calls SetResult affects later calls, not
    // this one.
    if (hook) hook(call);
    return result;
}

// As the platform layer takes a value for one line of a daemon's configuration file: the whole C
// string up to its terminator, refused when it holds a line break.
bool IsSingleLineText(const char* text) { return text && std::strpbrk(text, "\n\r") == nullptr; }

// Fills the rest of the field with zeros and cuts at `size`. A text of exactly `size` bytes or
// more leaves the field without a terminator, which is how tests get a full 32-byte name.
void CopyText(char* dst, const std::string& src, size_t size) {
    std::memset(dst, 0, size);
    std::memcpy(dst, src.data(), std::min(src.size(), size));
}

}  // namespace

State& S() { return TheState(); }
std::mutex& Lock() { return StateLock(); }

void Reset() {
    std::lock_guard<std::mutex> g(StateLock());
    State& s = TheState();
    // Replaces everything at once, including hooks, handlers and queued results, so a test must
    // install its own after this.
    s = State{};
    // Defaults: access point up, station not associated, no Ethernet link, nothing bridged.
    s.results["Quorl_Check_StaLinkStatus"] = -3;
    s.results["Quorl_Detect_Ethtool"] = -1;
    s.results["Quorl_Check_BridgeInterface"] = -1;
    s.results["Quorl_Check_BridgeStaus"] = -1;
    s.results["Quorl_GetRouter_Info"] = -1;
    // The two addresses differ in the first byte, so a test can tell which interface was read.
    s.radio.macText["wlan0"] = "A4:5E:60:11:22:33";
    s.radio.macText["p2p0"] = "A6:5E:60:11:22:33";
    std::strcpy(s.radio.ap.ssid, "NVR_TEST");
    std::strcpy(s.radio.ap.passwd, "12345678");
    s.radio.ap.channel = 6;
    s.radio.ap.ht40 = 1;
}

// Holds for all later calls of `fn` until it is set again or reset; queued results still go first.
void SetResult(const std::string& fn, int value) {
    std::lock_guard<std::mutex> g(StateLock());
    TheState().results[fn] = value;
}

void QueueResults(const std::string& fn, std::initializer_list<int> values) {
    std::lock_guard<std::mutex> g(StateLock());
    auto& q = TheState().queued[fn];
    // Appends, so repeated calls extend the sequence instead of replacing it.
    q.insert(q.end(), values.begin(), values.end());
}

// Returns a copy, so a caller can walk the list while other threads keep recording. The helpers
// below each work on such a snapshot.
std::vector<Call> Calls() {
    std::lock_guard<std::mutex> g(StateLock());
    return TheState().calls;
}

std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const auto& c : Calls()) names.push_back(c.fn);
    return names;
}

// Collects both command functions, system_cmd and cmd2_system, in call order.
std::vector<std::string> Commands() {
    std::vector<std::string> cmds;
    for (const auto& c : Calls())
        if (c.fn == "system_cmd" || c.fn == "cmd2_system") cmds.push_back(c.args);
    return cmds;
}

int CountCalls(const std::string& fn) {
    int n = 0;
    for (const auto& c : Calls()) n += c.fn == fn;
    return n;
}

// With calls A, B, A, searching for A from 1 gives 2. A start past the end gives -1.
int IndexOf(const std::string& fn, size_t from) {
    auto calls = Calls();
    for (size_t i = from; i < calls.size(); ++i)
        if (calls[i].fn == fn) return static_cast<int>(i);
    return -1;
}

_Wifi_Recv_Info MakeRecord(const char* ssid, int channel, int rssi, const uint8_t bssid[6],
                           const std::string& data) {
    _Wifi_Recv_Info r;
    // Zeroing first supplies the terminators and padding that the copies below leave out.
    std::memset(&r, 0, sizeof r);
    // A name as long as the field is copied whole and stays unterminated; a longer one is cut.
    std::memcpy(r.ssid, ssid, strnlen(ssid, sizeof r.ssid));
    r.channel = static_cast<uint8_t>(channel);
    r.rssi = rssi;
    std::memcpy(r.bssid, bssid, 6);
    // Stops one byte short, so unlike the name the beacon text stays terminated by the zero fill.
    std::memcpy(r.data, data.data(), std::min(data.size(), sizeof r.data - 1));
    return r;
}

}  // namespace fake

using fake::Record;

// ---- Net_info ----
int system_cmd(const char* command) { return Record("system_cmd", command ? command : "", 0); }

std::string cmd2_system(const char* command) {
    // The scripted result is dropped; the caller gets empty output whatever the script says.
    Record("cmd2_system", command ? command : "", 0);
    return {};
}

int Quorl_Seek_KeyValue(const char* path, const char* key, std::string& value) {
    // The value stays empty even when the result is scripted as success; only the return code can
    // be controlled.
    value.clear();
    return Record("Quorl_Seek_KeyValue", fake::Format("%s %s", path, key), -1);
}
int Quorl_Check_FileExist_Ko(const char* name, std::string& path) {
    // The path is the bare name, and it is set even when the scripted result reports a failure.
    path = name;
    return Record("Quorl_Check_FileExist_Ko", name, 0);
}
int Quorl_Check_FileExist_Conf(const char* name, std::string& path) {
    path = name;
    return Record("Quorl_Check_FileExist_Conf", name, 0);
}
int Quorl_Check_BridgeStaus(const char* name) { return Record("Quorl_Check_BridgeStaus", name, -1); }

// ---- driver and interfaces ----
int Quorl_Wifi_Init(const char* koPath, const char* confPath) {
    return Record("Quorl_Wifi_Init", fake::Format("%s %s", koPath, confPath), 0);
}
int Quorl_Wifi_uInit() { return Record("Quorl_Wifi_uInit", "", 0); }
int Quorl_Check_NetInterface(const char* name) { return Record("Quorl_Check_NetInterface", name, 0); }
int Quorl_Check_BridgeInterface(const char* name) {
    return Record("Quorl_Check_BridgeInterface", name, -1);
}
int Quorl_Detect_Ethtool(const char* name) { return Record("Quorl_Detect_Ethtool", name, -1); }

int Quorl_Get_MacAddr(char* out, const char* name, int size) {
    int r = Record("Quorl_Get_MacAddr", name, 0);
    // A negative script result leaves `out` untouched. Otherwise the return value is the length of
    // the text, 17 for a full MAC, and not the scripted number.
    if (r < 0) return r;
    std::lock_guard<std::mutex> g(fake::Lock());
    // An interface without an entry gets an empty one here, so the call yields empty text and
    // length 0.
    const std::string& text = fake::S().radio.macText[name];
    snprintf(out, static_cast<size_t>(size), "%s", text.c_str());
    return static_cast<int>(text.size());
}

// ---- access point ----
int Quorl_Set_ApSsid(const char* ssid, const char* passwd, int channel, int special, uint8_t ht40,
                     uint8_t open, int hidden) {
    int r = Record("Quorl_Set_ApSsid",
                   fake::Format("%s %d %d %d %d %d", ssid ? ssid : "", channel, special, ht40, open, hidden), 0);
    // A scripted failure leaves the model as it was, so the previous settings remain readable.
    if (r != 0) return r;
    // Null or multi-line text is refused after the call was logged: it counts as a call but
    // changes no setting.
    if (!fake::IsSingleLineText(ssid) || !fake::IsSingleLineText(passwd)) return -1;
    std::lock_guard<std::mutex> g(fake::Lock());
    fake::Radio& radio = fake::S().radio;
    // Kept whole next to the 32-byte copies below. If a caller passes a field without its
    // terminator, the extra bytes show up here while the copy would hide them.
    radio.writtenSsid = ssid;
    radio.writtenPasswd = passwd;
    fake::CopyText(radio.ap.ssid, ssid, sizeof radio.ap.ssid);
    fake::CopyText(radio.ap.passwd, passwd, sizeof radio.ap.passwd);
    radio.ap.channel = channel;
    radio.ap.ht40 = ht40;
    radio.ap.open = open;
    radio.hidden = hidden;
    radio.special = special;
    return 0;
}

int Quorl_Get_ApSsid(char* ssid, char* passwd, int* channel, uint8_t* ht40, uint8_t* open,
                     int* hidden) {
    int r = Record("Quorl_Get_ApSsid", "", 0);
    if (r != 0) return r;
    std::lock_guard<std::mutex> g(fake::Lock());
    const fake::Radio& radio = fake::S().radio;
    // Copies the raw 32 bytes and adds no terminator, so a caller has to bound its reads of a
    // full-length name. On a scripted failure none of the outputs is written.
    std::memcpy(ssid, radio.ap.ssid, 32);
    std::memcpy(passwd, radio.ap.passwd, 32);
    *channel = radio.ap.channel;
    *ht40 = radio.ap.ht40;
    *open = radio.ap.open;
    *hidden = radio.hidden;
    return 0;
}

int Quorl_ApMode_Start() { return Record("Quorl_ApMode_Start", "", 0); }
int Quorl_ApMode_Stop() { return Record("Quorl_ApMode_Stop", "", 0); }
int Quorl_Check_Ap() { return Record("Quorl_Check_Ap", "", 0); }
int Quorl_Get_ApStatus() { return Record("Quorl_Get_ApStatus", "", 0); }
int Quorl_Get_ApChannel() { return Record("Quorl_Get_ApChannel", "", 6); }

// ---- station ----
int Quorl_StaMode_Start() { return Record("Quorl_StaMode_Start", "", 0); }
int Quorl_StaMode_Stop() { return Record("Quorl_StaMode_Stop", "", 0); }

int Quorl_Wifi_Connect(_Wifi_Recv_Info node, const char* passwd, int wpa) {
    // The name may fill its field without a terminator, so it is read with the field size as
    // limit.
    std::string ssid = libzet::FieldText(node.ssid, sizeof node.ssid);
    int r = Record("Quorl_Wifi_Connect", fake::Format("%s %d", ssid.c_str(), wpa), 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    // Stored even when the scripted result is a failure, unlike the access point settings, so
    // tests can see what was attempted.
    fake::S().radio.staSsid = ssid;
    fake::S().radio.staPasswd = passwd ? passwd : "";
    fake::S().radio.staWpa = wpa;
    return r;
}

int Quorl_StaMode_Connect(const char* ssid, const uint8_t* bssid, int, const char* passwd) {
    // The address goes into the log as text; the unnamed integer is ignored, and staWpa keeps its
    // earlier value.
    int r = Record("Quorl_StaMode_Connect", fake::Format("%s %s", ssid ? ssid : "", libzet::MacText(bssid).c_str()), 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    fake::S().radio.staSsid = ssid ? ssid : "";
    fake::S().radio.staPasswd = passwd ? passwd : "";
    return r;
}

int Quorl_Wifi_DisConnect() { return Record("Quorl_Wifi_DisConnect", "", 0); }
int Quorl_Check_StaLinkStatus() { return Record("Quorl_Check_StaLinkStatus", "", -3); }

int Quorl_Get_WifiChannel(ScanRequest, _Wifi_Recv_Info* out) {
    // Clears the engine-sized array, so `out` must have room for kEngineScanRecords entries. No
    // scan data is filled in.
    std::memset(out, 0, sizeof(_Wifi_Recv_Info) * quorl::kEngineScanRecords);
    return Record("Quorl_Get_WifiChannel", "", 0);
}

int Quorl_GetRouter_Info(const char* ssid, char* bssidOut, int* channel, int* signal) {
    int r = Record("Quorl_GetRouter_Info", ssid ? ssid : "", -1);
    // The outputs are written only for result 0, and the default is -1, so a test must script
    // success to get the router.
    if (r != 0) return r;
    std::lock_guard<std::mutex> g(fake::Lock());
    const fake::Radio& radio = fake::S().radio;
    // 18 bytes hold a MAC text of 17 characters and its terminator.
    snprintf(bssidOut, 18, "%s", radio.routerBssidText.c_str());
    *channel = radio.routerChannel;
    *signal = radio.routerSignal;
    return 0;
}

// ---- bridge and addressing ----
int Quorl_Bridge_Init() { return Record("Quorl_Bridge_Init", "", 0); }
int Quorl_Bridge_Add(const char* name) { return Record("Quorl_Bridge_Add", name, 0); }
int Quorl_Bridge_Del(const char* name) { return Record("Quorl_Bridge_Del", name, 0); }

int Quorl_Get_IPaddr(const char* name, char* out) {
    int r = Record("Quorl_Get_IPaddr", name, 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    auto& ips = fake::S().radio.ipAddr;
    auto it = ips.find(name);
    // A scripted failure and an interface without an address both come back as -1, with `out` not
    // written.
    if (r != 0 || it == ips.end()) return -1;
    std::strcpy(out, it->second.c_str());
    return 0;
}

int Quorl_Set_NetStaticIp(const char* address, const char* name) {
    return Record("Quorl_Set_NetStaticIp", fake::Format("%s %s", address, name), 0);
}
int Quorl_Set_NetDynamicIP(const char* name) { return Record("Quorl_Set_NetDynamicIP", name, 0); }

// ---- driver private commands ----
int Quorl_Insert_UserData(const char* ifname, const char* text) {
    int r = Record("Quorl_Insert_UserData", ifname, 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    // A failed insert keeps the earlier text. The call log holds only the interface name, so tests
    // read the payload from the model.
    if (r == 0) fake::S().radio.insertedUserData = text;
    return r;
}

int Quorl_Get_WifiInfo(ScanRequest request, _Wifi_Recv_Info* out, int count) {
    Record("Quorl_Get_WifiInfo", fake::Format("%u", request.channel), 0);
    std::function<void(const ScanRequest&, _Wifi_Recv_Info*, int)> handler;
    std::vector<_Wifi_Recv_Info> scan;
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        // Handler and records are copied out so that the handler runs without the lock and may use
        // the fake itself.
        handler = fake::S().radio.onGetWifiInfo;
        scan = fake::S().radio.scan;
    }
    if (handler) {
        handler(request, out, count);
        return 0;
    }
    // The smallest of three limits wins: ten records with a count of 20 still give eight. Entries
    // past `n` are left as the caller had them.
    size_t n = std::min<size_t>({scan.size(), quorl::kDriverScanRecords, static_cast<size_t>(count)});
    for (size_t i = 0; i < n; ++i) out[i] = scan[i];
    return 0;
}

int Quorl_Get_UserData(_Wifi_Recv_Info* out) {
    Record("Quorl_Get_UserData", "", 0);
    std::function<void(_Wifi_Recv_Info*)> handler;
    std::vector<_Wifi_Recv_Info> scan;
    {
        std::lock_guard<std::mutex> g(fake::Lock());
        handler = fake::S().radio.onGetUserData;
        scan = fake::S().radio.pairingScan;
    }
    // Cleared before the handler runs, so a handler fills in only the records it wants and the
    // rest read as empty.
    std::memset(out, 0, sizeof(_Wifi_Recv_Info) * quorl::kDriverScanRecords);
    if (handler) {
        handler(out);
        return 0;
    }
    for (size_t i = 0; i < std::min(scan.size(), quorl::kDriverScanRecords); ++i) out[i] = scan[i];
    return 0;
}

int Quorl_Get_DriverLinkStatus() { return Record("Quorl_Get_DriverLinkStatus", "", 0); }
int Quorl_Get_WifiRate() { return Record("Quorl_Get_WifiRate", "", 0); }

int Quorl_Get_BestChannel(int region, int option) {
    Record("Quorl_Get_BestChannel", fake::Format("%d %d", region, option), 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    // The answer comes from the model; a result scripted for this function has no effect.
    return fake::S().radio.bestChannel;
}

int Quorl_Get_WifiRssi(RssiReport* report) {
    Record("Quorl_Get_WifiRssi", "", 0);
    std::lock_guard<std::mutex> g(fake::Lock());
    *report = fake::S().radio.rssi;
    return 0;
}
