/* Public interface of the airbond Wi-Fi link library. */
#ifndef AIRBOND_AIRBOND_H
#define AIRBOND_AIRBOND_H

#include <stdint.h>

#if defined(__GNUC__)
#define AIRBOND_API __attribute__((visibility("default")))
#else
#define AIRBOND_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Access-point settings. */
typedef struct ApInfo {
    char ssid[32];     /* NUL-terminated when shorter than 32 */
    int32_t channel;   /* 1..14 or 38; 0 = take it from hostapd.conf */
    char passwd[32];   /* WPA pass phrase */
    uint8_t ht40;      /* 40 MHz operation */
    uint8_t open;      /* open network (no WPA) when set */
} ApInfo;

/* Link status codes passed to WifiStatusCb. */
enum AirbondLinkStatus {
    AIRBOND_STATUS_INIT_DONE = 0,
    AIRBOND_STATUS_ETH_UP = 1,
    AIRBOND_STATUS_WIRED_ADDRESS = 2,
    AIRBOND_STATUS_AP_CHANGING = 3,
    AIRBOND_STATUS_AP_UP = 4,
    AIRBOND_STATUS_CONNECTING = 5,
    AIRBOND_STATUS_CONNECTED = 6
};

typedef int (*AirbondSaveCb)(char* data, unsigned int len);
typedef int (*AirbondLoadCb)(char* buf, unsigned int len);
typedef void (*AirbondSetIpCb)(const char* ifname);
typedef int (*AirbondMonitorPacketCb)(char* buf, int len);
typedef void (*AirbondSetApIpCb)(const char* ifname);
typedef void (*AirbondPairCb)(void);
typedef void (*AirbondWifiStatusCb)(int status);

/* Configuration record handed to AirbondInit; field order and widths are a contract. */
typedef struct AirbondCfg {
    AirbondSaveCb SaveCb;
    AirbondLoadCb LoadCb;
    AirbondSetIpCb SetIpCb;
    AirbondMonitorPacketCb MonitorPacketCb;
    AirbondSetApIpCb SetApIpCb;
    AirbondPairCb PairCb;
    AirbondWifiStatusCb WifiStatusCb;
    double RelaSlope;
    double RelaScale;
    double RelaOffset;
    double ParentBonus;
    double LevelPenalty;
    char MacIfName[10];
    uint8_t FwDebug;
    uint8_t TxPowerCtrl;
    uint8_t Reserved1;
    uint8_t IsRepeater;
    uint8_t IsConnectRepeater;
    uint8_t NoMacDb;
    uint8_t WifiOverEth;
    int32_t SwitchTimes;
    int32_t DisconnectTimes;
    int32_t MaxLevel;
    int32_t Reserved2;
    int32_t LogLevel;
    char LogFile[25];
    uint8_t EncryptData;
    uint8_t AesKey[16];
    char KoPath[64];
    char ConfPath[64];
    ApInfo ApCfg;
    int32_t AnnouncePeriod;
    uint8_t CheckEth;
    uint8_t SamePasswd;
    uint8_t KeepApCfg;
#ifdef __cplusplus
    /* The default constructor sets only these four; hosts clear the rest before filling it. */
    AirbondCfg() : AnnouncePeriod(5), CheckEth(1), SamePasswd(1), KeepApCfg(0) {}
#endif
} AirbondCfg;

/* Router record for UpdateStaConfig. */
typedef struct RouterCfg {
    char ssid[32];
    uint8_t bssid[12]; /* raw BSSID in the first 6 bytes */
    char passwd[64];   /* NUL-terminated; empty for an open network */
} RouterCfg;

/* Current parent and its paired-list entry. */
typedef struct StaLinkInfo {
    char ssid[32];
    uint8_t mac[6];
    char passwd[32];
    int32_t mode;
} StaLinkInfo;

typedef struct RssiStation {
    int32_t rssi;
    uint8_t mac[6];
    uint8_t pad[2];
} RssiStation;

/* Signal report of the radio. */
typedef struct RssiReport {
    int32_t ap_rssi;
    RssiStation sta[14];
} RssiReport;

/* Lifecycle and link control */
AIRBOND_API int AirbondInit(const AirbondCfg* cfg);
AIRBOND_API int AirbondStart(void);
AIRBOND_API void AirbondNVRLoop(void);
AIRBOND_API void AirbondIPCLoop(void);
AIRBOND_API void AirbondCancel(void);
/* Link status bits: 0x0001 Ethernet link up, 0x0010 attached to a parent as a station. */
AIRBOND_API int GetLinkStatus(void);
/* Camera loop passes between parent searches while the camera is outside the tree: 5 unless set.
   A camera searches at once when it leaves the tree; a shorter period retries sooner while the
   tree around it re-forms, at the cost of a scan in more passes. Returns 0, or -1 below 1. */
AIRBOND_API int AirbondSetSearchPeriod(int passes);
AIRBOND_API int AirbondDestroy(void);

/* Access-point and station reconfiguration */
AIRBOND_API int UpdateApConfig(const ApInfo* ap);
AIRBOND_API int UpdateStaConfig(const RouterCfg* sta);
AIRBOND_API int WifiGetBestChannel(int region);

/* Pairing */
AIRBOND_API int WifiOneKeyPairing(int passes);
AIRBOND_API void WifiStopOneKeyPairing(void);
AIRBOND_API void WifiNetPairing(void);
AIRBOND_API void WifiStopNetPairing(void);

/* Paired-device list */
AIRBOND_API int WifiGetMacArray(unsigned char* table);
AIRBOND_API int WifiDelMac2MacArray(unsigned char* mac);
AIRBOND_API int WifiDelMacArray(int type);
AIRBOND_API int UpdateCustomMacDb(const unsigned char* macs);
AIRBOND_API void WifiGetStaLinkInfo(StaLinkInfo* out);

/* Smart-link monitor receiver */
AIRBOND_API void* Monitor_package_recv(void* arg);
AIRBOND_API void WifiSmartLinkStart(void);
AIRBOND_API int WifiSmartLnkCheckChannel(int channel);
AIRBOND_API void WifiSmartLnkStop(void);

/* Status and address queries */
AIRBOND_API int GetWifiRssi(RssiReport* out);
AIRBOND_API int GetWifiLevel(void);
AIRBOND_API int AirbondGetIPaddr(const char* ifname, char* out);
AIRBOND_API int AirbondGetMACaddr(unsigned char* mac, const char* ifname);
AIRBOND_API int AirbondSetNetStaticIp(const char* ip, const char* ifname);
AIRBOND_API int WifiCheckBridgeInterface(const char* name);

#ifdef __cplusplus
}
#endif

#endif
