// The private-command table the simulated chip driver declares (answer to SIOCGIWPRIV).
//
// Payloads (what a driver server receives and answers; see DriverProtocol.h for the framing):
//   "insert_data"  by reference; set = the user data text with its terminator. No reply data.
//   "send_msg"     by reference; set = the first 339 bytes of a ScanRequest. No reply data.
//   "recv_msg"     by reference; no set data; reply = up to 8 scan records of 308 bytes.
//   "get_state"    by reference; no set data; reply = one 32-bit value, length 1.
//   "get_tp_rate"  by reference; no set data; reply = one 32-bit value, length 1.
//   "best_ch_scan" by reference; set = the 224-byte BestChannelRequest; reply = the same record
//                  with the chosen channel in byte 220.
//   "common"       by reference; set = a text sub-command ("get_rssi", "ipc_reset"), NUL-ended;
//                  reply for "get_rssi" = 264 bytes: AP signal at 4, 14 x {signal, mac, pad} at 8.
//   "fwcmd"        by reference; set = a firmware command text ("ccastart", "set_txpower,63").
//   "fwdbg"        sub-command kSubFwdbg through the unnamed entry kIoctlSubRef, by reference;
//                  set = one 32-bit integer.
//   "set_txpower"  sub-command kSubTxPower through the unnamed entry kIoctlSubInline, inline;
//                  set = the 16-byte union: sub-command word, then one 32-bit integer.
#pragma once

#include <linux/wireless.h>

#include <cstddef>
#include <cstdint>

namespace simdriver {

constexpr uint32_t kIoctlInsertData = SIOCIWFIRSTPRIV + 0;
constexpr uint32_t kIoctlSendMsg = SIOCIWFIRSTPRIV + 2;
constexpr uint32_t kIoctlRecvMsg = SIOCIWFIRSTPRIV + 3;
constexpr uint32_t kIoctlGetState = SIOCIWFIRSTPRIV + 5;
constexpr uint32_t kIoctlGetTpRate = SIOCIWFIRSTPRIV + 7;
constexpr uint32_t kIoctlBestChScan = SIOCIWFIRSTPRIV + 8;
constexpr uint32_t kIoctlCommon = SIOCIWFIRSTPRIV + 10;
constexpr uint32_t kIoctlFwcmd = SIOCIWFIRSTPRIV + 12;
constexpr uint32_t kIoctlSubRef = SIOCIWFIRSTPRIV + 14;     // unnamed: int sub-commands by reference
constexpr uint32_t kIoctlSubInline = SIOCIWFIRSTPRIV + 16;  // unnamed: fixed int sub-commands inline

// Sub-command numbers (below SIOCDEVPRIVATE, so the tool maps them to the unnamed entries).
constexpr uint32_t kSubFwdbg = 1;
constexpr uint32_t kSubTxPower = 2;

constexpr uint16_t kSetIntRef = IW_PRIV_TYPE_INT | 1;
constexpr uint16_t kSetIntInline = IW_PRIV_TYPE_INT | IW_PRIV_SIZE_FIXED | 1;

// The descriptor count has 11 bits (at most 2047 elements), so the 2464-byte scan reply
// (8 records) is declared as 616 integers.
constexpr iw_priv_args kPrivTable[] = {
    {kIoctlInsertData, IW_PRIV_TYPE_CHAR | 2047, 0, "insert_data"},
    {kIoctlSendMsg, IW_PRIV_TYPE_CHAR | 339, 0, "send_msg"},
    {kIoctlRecvMsg, 0, IW_PRIV_TYPE_INT | 616, "recv_msg"},
    {kIoctlGetState, 0, IW_PRIV_TYPE_INT | 1, "get_state"},
    {kIoctlGetTpRate, 0, IW_PRIV_TYPE_INT | 1, "get_tp_rate"},
    {kIoctlBestChScan, IW_PRIV_TYPE_CHAR | 224, IW_PRIV_TYPE_CHAR | 224, "best_ch_scan"},
    {kIoctlCommon, IW_PRIV_TYPE_CHAR | 264, IW_PRIV_TYPE_CHAR | 264, "common"},
    {kIoctlFwcmd, IW_PRIV_TYPE_CHAR | 128, 0, "fwcmd"},
    {kIoctlSubRef, kSetIntRef, 0, ""},
    {kSubFwdbg, kSetIntRef, 0, "fwdbg"},
    {kIoctlSubInline, kSetIntInline, 0, ""},
    {kSubTxPower, kSetIntInline, 0, "set_txpower"},
};
constexpr size_t kPrivTableSize = sizeof(kPrivTable) / sizeof(kPrivTable[0]);

// Bytes of one element of a descriptor's type (0 for none), as wireless extensions size them.
constexpr size_t PrivElementSize(uint16_t args) {
    switch (args & IW_PRIV_TYPE_MASK) {
        case IW_PRIV_TYPE_BYTE:
        case IW_PRIV_TYPE_CHAR: return 1;
        case IW_PRIV_TYPE_INT: return sizeof(int32_t);
        case IW_PRIV_TYPE_FLOAT: return sizeof(iw_freq);
        case IW_PRIV_TYPE_ADDR: return sizeof(sockaddr);
        default: return 0;
    }
}
// Bytes of the declared maximum of a descriptor.
constexpr size_t PrivMaxBytes(uint16_t args) { return PrivElementSize(args) * (args & IW_PRIV_SIZE_MASK); }

}  // namespace simdriver
