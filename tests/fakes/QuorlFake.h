// Test double of the radio platform layer, substituted at link time for engine and API tests.
// Every platform call is recorded; results come from a script; the access point settings,
// MAC texts, addresses and scan records are kept in a small in-memory model. Texts are taken as
// the real layer takes them: C strings read up to their terminator, so a caller that hands on a
// field without one shows in what the double received.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Quorl_wifi_api.h"

namespace fake {

struct Call {
    std::string fn;    // function name, e.g. "Quorl_ApMode_Start"
    std::string args;  // arguments as text, e.g. "p2p0" or the shell command line
};

struct Radio {
    // hostapd.conf as Quorl_Set_ApSsid wrote it and Quorl_Get_ApSsid reads it.
    ApInfo ap{};
    // The texts the last Quorl_Set_ApSsid call received, whole (hostapd.conf gets no more).
    std::string writtenSsid, writtenPasswd;
    int hidden = 0;
    int special = 0;
    // Interface name -> MAC text as Quorl_Get_MacAddr writes it ("%2X:..." form).
    std::map<std::string, std::string> macText;
    // Interface name -> dotted address for Quorl_Get_IPaddr (absent: -1 and empty text).
    std::map<std::string, std::string> ipAddr;
    // Records returned by Quorl_Get_WifiInfo when no handler is set (at most 8 are copied).
    std::vector<_Wifi_Recv_Info> scan;
    std::function<void(const ScanRequest&, _Wifi_Recv_Info*, int)> onGetWifiInfo;
    // Records returned by Quorl_Get_UserData (pairing scan).
    std::vector<_Wifi_Recv_Info> pairingScan;
    std::function<void(_Wifi_Recv_Info*)> onGetUserData;
    // Last text given to Quorl_Insert_UserData.
    std::string insertedUserData;
    // Station configuration as written by Quorl_Wifi_Connect / Quorl_StaMode_Connect.
    std::string staSsid, staPasswd;
    int staWpa = 0;
    // Router returned by Quorl_GetRouter_Info.
    std::string routerSsid, routerBssidText;
    int routerChannel = 0, routerSignal = 0;
    RssiReport rssi{};
    int bestChannel = 0;
};

struct State {
    std::vector<Call> calls;
    std::map<std::string, std::deque<int>> queued;  // consumed first, one per call
    std::map<std::string, int> results;             // then these
    Radio radio;
    // Called after every recorded call, outside the fake's lock (e.g. to stop a loop).
    std::function<void(const Call&)> onCall;
};

// Clears calls, scripts and the radio model; sets the defaults listed in QuorlFake.cpp.
void Reset();

// Access to the shared state; lock Lock() while touching it from a test that runs threads.
State& S();
std::mutex& Lock();

void SetResult(const std::string& fn, int value);
void QueueResults(const std::string& fn, std::initializer_list<int> values);

std::vector<Call> Calls();
std::vector<std::string> CallNames();
// Shell command lines passed to system_cmd, in order.
std::vector<std::string> Commands();
int CountCalls(const std::string& fn);
// Index of the first call to fn at or after `from`, or -1.
int IndexOf(const std::string& fn, size_t from = 0);

// Builds a scan record with the given fields (data is the base64 beacon text).
_Wifi_Recv_Info MakeRecord(const char* ssid, int channel, int rssi, const uint8_t bssid[6],
                           const std::string& data);

}  // namespace fake
