// Access-point side: radio bring-up and the node's beacon record.
#pragma once

#include <atomic>
#include <cstdint>

class WifiApControl {
public:
    struct nodeinfo {
        int level = 127;
        int apstatus = 0;
        double rela = 0.0;
    };

    // Brings the radio up under the Global lock; throws std::runtime_error on failure.
    WifiApControl();

    void SetPriData(int level, int apstatus, double rela);
    void UpdateNodeInfo(nodeinfo node);
    static void getMac(const char* text, unsigned char* mac);
    int GetMacAddr(unsigned char* mac);

    // `level` is read without a lock by status queries, hence atomic.
    struct Info {
        std::atomic<int> level{127};
        int apstatus = 0;
        double rela = 0.0;
    } info;
};
