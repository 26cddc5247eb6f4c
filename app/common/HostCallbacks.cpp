/*
 * Gives the link library its host side: storing the configuration blob, setting addresses through
 * shell commands, and printing events. SetHostCallbacks puts the functions into a record, and the
 * library then calls them through it. The address callbacks block until their commands have ended,
 * because system() waits for each one.
 */
#include "HostCallbacks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "AppPrint.h"
#include "BlobFile.h"
#include "support/PrintableText.h"
#include "airbond/airbond.h"

namespace {
constexpr const char* kBlobPath = "/mnt/mtd/wfcfg/airbond.cfg";
}  // namespace

// Each negative result becomes -1, while zero or more is passed on as it came, so the sign alone
// tells failure.
int cb_Save(char* data, unsigned int len) {
    int written = SaveBlobFile(kBlobPath, data, len);
    if (written < 0) {
        fprintf(stderr, "cb_save: -1\n");
        return -1;
    }
    fprintf(stderr, "cb_save:%d\n", written);
    return written;
}

int cb_Load(char* buf, unsigned int len) {
    int read = LoadBlobFile(kBlobPath, buf, len);
    if (read < 0) {
        fprintf(stderr, "cb_Load: -1\n");
        return -1;
    }
    fprintf(stderr, "cb_load:%d\n", read);
    return read;
}

void cb_setip(const char* ifname) {
    AppPrint("==================== set ip ====================\n");
    AppPrint("host addressing for %s\n", ifname);
    AppPrint("123:%s\n", ifname);
    // Only these two names run a script; another name is just printed. The DHCP client is killed
    // first, as one left running could later replace the address.
    if (std::strcmp(ifname, "br0") == 0) {
        system("busybox killall udhcpc");
        system("sh /mnt/mtd/wfcfg/setip.sh");
    } else if (std::strcmp(ifname, "eth0") == 0) {
        system("busybox killall udhcpc");
        system("sh /mnt/mtd/wfcfg/setethip.sh");
    }
}

// A negative `len` is printed as it is but counts as zero bytes, since as a size_t it would be
// huge.
int recv_monitor_package(char* buf, int len) {
    AppPrint("Callback %s here\n", __func__);
    // A frame is not a string and comes from anyone in radio range: print at most what was
    // received, with every byte that is not printable escaped.
    AppPrint("Receive buf(%d):<%s>\n", len, libzet::PrintableText(buf, len > 0 ? static_cast<size_t>(len) : 0).c_str());
    return 0;
}

void cb_setapip(const char*) {
    AppPrint("start udhpcd\n");
    system("ifconfig p2p0 192.168.0.1");
    system("route add default gw 192.168.0.1 ");
}

void cb_pair() { AppPrint("pair success\n"); }

void cb_wifistatus(int) {}

void SetHostCallbacks(AirbondCfg& cfg) {
    cfg.SaveCb = cb_Save;
    cfg.LoadCb = cb_Load;
    cfg.SetIpCb = cb_setip;
    cfg.MonitorPacketCb = recv_monitor_package;
    cfg.SetApIpCb = cb_setapip;
    cfg.PairCb = cb_pair;
    cfg.WifiStatusCb = cb_wifistatus;
}
