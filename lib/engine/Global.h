// Process-wide shared link state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "airbond/airbond.h"

class Global {
public:
    static Global* GetInstance();

    std::mutex Mutex;
    std::atomic<uint8_t> IsNvr{0};
    std::string MacIfName{"p2p0"};
    uint8_t FwDebug = 0;
    std::atomic<uint8_t> IsRepeater{0};  // read by the repeater-offline listener
    uint8_t IsConnectRepeater = 0;
    uint8_t TxPowerCtrl = 0;
    uint8_t NoMacDb = 0;
    uint8_t WifiOverEth = 1;
    int32_t SwitchTimes = 0;
    int32_t DisconnectTimes = 0;
    int32_t MaxLevel = 4;
    int32_t LogLevel = 4;
    std::string LogFile;
    std::atomic<uint32_t> LinkStatus{0};
    std::atomic<uint32_t> LinkState{0};
    uint8_t EncryptData = 1;
    uint8_t AesKey[16] = {};  // no key of the library's own: the installation's, from AirbondInit
    std::atomic<int32_t> ScanPeriod{5};
    char KoPath[64] = {};
    std::atomic<uint8_t> CanChangeAp{1};
    char ConfPath[64] = {};
    int32_t AnnouncePeriod = 5;
    std::atomic<int32_t> ConnectFails{0};
    uint8_t CheckEth = 0;
    uint8_t SamePasswd = 0;
    uint8_t KeepApCfg = 0;

    // Link status bits.
    static constexpr uint32_t kEthUp = 0x0001;
    static constexpr uint32_t kStaAttached = 0x0010;

    // Copies every configuration value of the record (bounded, always terminated).
    void CopyConfig(const AirbondCfg& cfg);
    // Every value back to what it was before the first configuration, for a process that runs
    // engines one after another (the test programs). Not exported: no host program can reach it.
    void Reset();

    // The access point settings, configured (ApCfg) and in force (CurAp). The loop, the listeners
    // and the API threads share them, so they are only copied in and out under ApLock: a leaf
    // lock, held for the copy alone, never across another lock or a platform call.
    ApInfo GetApCfg() const;
    void SetApCfg(const ApInfo& ap);
    ApInfo GetCurAp() const;
    void SetCurAp(const ApInfo& ap);
    // Changes fields of CurAp in one step; `edit` only assigns.
    template <typename Edit>
    void EditCurAp(Edit&& edit) {
        std::lock_guard<std::mutex> lock(ApLock);
        edit(CurAp);
    }

    Global(const Global&) = delete;
    Global& operator=(const Global&) = delete;

private:
    Global();

    mutable std::mutex ApLock;
    ApInfo ApCfg{};
    ApInfo CurAp{};
};
