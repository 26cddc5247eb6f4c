// Radio platform layer: driver, access point, station, bridge and driver private commands.
// Engine tests substitute every function declared here (and in Net_info.h) at link time.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/Net_info.h"
#include "platform/quorl_types.h"

namespace quorl {
// The radio lock: held for the whole of one platform operation.
extern std::mutex mutex;
}  // namespace quorl

extern char g_ko_path[64];
extern char g_conf_path[64];

// Driver load and interface control
int Quorl_Wifi_Init(const char* koPath, const char* confPath);
int Quorl_Wifi_uInit();
int Quorl_Check_NetInterface(const char* name);
int Quorl_Check_BridgeInterface(const char* name);
int Quorl_Detect_Ethtool(const char* name);
int Quorl_Get_MacAddr(char* out, const char* name, int size);

// Access-point control (hostapd.conf)
int Quorl_Set_ApSsid(const char* ssid, const char* passwd, int channel, int special, uint8_t ht40,
                     uint8_t open, int hidden);
int Quorl_Get_ApSsid(char* ssid, char* passwd, int* channel, uint8_t* ht40, uint8_t* open,
                     int* hidden);
int Quorl_ApMode_Start();
int Quorl_ApMode_Stop();
int Quorl_Check_Ap();
int Quorl_Get_ApStatus();
int Quorl_Get_ApChannel();

// Station control (wpa_supplicant.conf, wpa_cli)
int Quorl_StaMode_Start();
int Quorl_StaMode_Stop();
int Quorl_Wifi_Connect(_Wifi_Recv_Info node, const char* passwd, int wpa);
int Quorl_StaMode_Connect(const char* ssid, const uint8_t* bssid, int unused, const char* passwd);
int Quorl_Wifi_DisConnect();
int Quorl_Check_StaLinkStatus();
int Quorl_Get_WifiChannel(ScanRequest request, _Wifi_Recv_Info* out);
int Quorl_GetRouter_Info(const char* ssid, char* bssidOut, int* channel, int* signal);

// Bridge and addressing
int Quorl_Bridge_Init();
int Quorl_Bridge_Add(const char* name);
int Quorl_Bridge_Del(const char* name);
int Quorl_Get_IPaddr(const char* name, char* out);
int Quorl_Set_NetStaticIp(const char* address, const char* name);
int Quorl_Set_NetDynamicIP(const char* name);

// Driver private commands
int Quorl_Insert_UserData(const char* ifname, const char* text);
// Fills min(count, 8) records of `out` from one "send_msg"/"recv_msg" exchange.
int Quorl_Get_WifiInfo(ScanRequest request, _Wifi_Recv_Info* out, int count);
int Quorl_Get_UserData(_Wifi_Recv_Info* out);  // 8 records
int Quorl_Get_DriverLinkStatus();
int Quorl_Get_WifiRate();
int Quorl_Get_BestChannel(int region, int option);
int Quorl_Get_WifiRssi(RssiReport* report);
