/* A minimal camera host program on the airbond C API: the paired list lives in a file, br0 is
 * addressed by the installation's script, and the camera loop runs until SIGTERM or SIGINT.
 * Build: cc minimal_camera.c $(pkg-config --cflags --libs airbond) -lpthread */
#define _POSIX_C_SOURCE 200809L /* sigaction, pipe, fcntl also under -std=c11 */
#include <airbond/airbond.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define WFCFG "/mnt/mtd/wfcfg"

static int save_blob(char* data, unsigned len) {
    FILE* f = fopen(WFCFG "/airbond.cfg.new", "wb");
    if (!f) return -1;
    size_t n = fwrite(data, 1, len, f);
    if (fclose(f) != 0 || n != len || rename(WFCFG "/airbond.cfg.new", WFCFG "/airbond.cfg") != 0) return -1;
    return (int)n;
}

static int load_blob(char* buf, unsigned len) {
    FILE* f = fopen(WFCFG "/airbond.cfg", "rb");
    if (!f) return -1;
    size_t n = fread(buf, 1, len, f);
    fclose(f);
    return (int)n;
}

static void set_ip(const char* ifname) {
    if (strcmp(ifname, "br0") == 0) system("busybox killall udhcpc; sh " WFCFG "/setip.sh");
    if (strcmp(ifname, "eth0") == 0) system("busybox killall udhcpc; sh " WFCFG "/setethip.sh");
}

static void on_status(int status) { printf("link status %d\n", status); }

/* The library requires every callback, also those this camera has no use for. */
static int on_monitor_frame(char* frame, int len) {
    (void)frame, (void)len; /* smart-link frames: not used here */
    return 0;
}
static void on_ap_up(const char* ifname) { (void)ifname; } /* p2p0 is a port of br0: no address of its own */
static void on_paired(void) { puts("paired"); }

/* The kit's key and pass phrase from the installation settings (aes_key=, ap_passphrase=). */
static int load_settings(AirbondCfg* cfg) {
    FILE* f = fopen(WFCFG "/airbond.install", "r");
    char line[128];
    int found = 0;
    if (!f) return -1;
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "aes_key=", 8) == 0 && strlen(line + 8) == 32 &&
            strspn(line + 8, "0123456789abcdefABCDEF") == 32) {
            for (int i = 0; i < 16; ++i) {
                char hex[3] = {line[8 + 2 * i], line[9 + 2 * i], '\0'};
                cfg->AesKey[i] = (uint8_t)strtoul(hex, NULL, 16);
            }
            found |= 1;
        } else if (strncmp(line, "ap_passphrase=", 14) == 0 && strlen(line + 14) < sizeof cfg->ApCfg.passwd) {
            strcpy(cfg->ApCfg.passwd, line + 14);
            found |= 2;
        }
    }
    fclose(f);
    return found == 3 ? 0 : -1;
}

static atomic_int loop_ended;
static int stop_pipe[2];

/* The handler only wakes the watcher thread. No signal is blocked: threads, and with them the
 * daemons the library and set_ip() start (hostapd, wpa_supplicant, udhcpc), begin with an empty
 * signal mask, so a later `killall` can stop them. */
static void on_stop_signal(int sig) {
    int saved = errno;
    unsigned char byte = (unsigned char)sig;
    if (write(stop_pipe[1], &byte, 1) < 0) { /* the pipe already holds a wake-up */ }
    errno = saved;
}

static int watch_stop_signals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (pipe(stop_pipe) != 0) return -1;
    for (int i = 0; i < 2; ++i) fcntl(stop_pipe[i], F_SETFD, FD_CLOEXEC); /* not for the children */
    fcntl(stop_pipe[1], F_SETFL, O_NONBLOCK);
    if (sigaction(SIGTERM, &action, NULL) != 0 || sigaction(SIGINT, &action, NULL) != 0) return -1;
    return 0;
}

/* Cancelling ends the loop after its current pass; it is repeated until the loop has ended, so a
 * signal that comes just before the loop starts still stops it. */
static void* stop_on_signal(void* unused) {
    unsigned char sig;
    (void)unused;
    while (read(stop_pipe[0], &sig, 1) != 1) {
    }
    while (!atomic_load(&loop_ended)) AirbondCancel();
    return NULL;
}

int main(void) {
    AirbondCfg cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.SaveCb = save_blob;
    cfg.LoadCb = load_blob;
    cfg.SetIpCb = set_ip;
    cfg.MonitorPacketCb = on_monitor_frame;
    cfg.SetApIpCb = on_ap_up;
    cfg.PairCb = on_paired;
    cfg.WifiStatusCb = on_status;
    cfg.RelaSlope = 1.7, cfg.RelaScale = 0.03, cfg.RelaOffset = 0.7;
    cfg.ParentBonus = 0.08, cfg.LevelPenalty = 0.1;
    strcpy(cfg.MacIfName, "wlan0");
    cfg.TxPowerCtrl = 1, cfg.Reserved1 = 1, cfg.WifiOverEth = 1;
    cfg.SwitchTimes = 4, cfg.DisconnectTimes = 30, cfg.MaxLevel = 8, cfg.Reserved2 = 3;
    cfg.LogLevel = 1; /* LogFile empty: the library logs to stderr */
    cfg.EncryptData = 1;
    strcpy(cfg.KoPath, WFCFG);
    strcpy(cfg.ConfPath, WFCFG);
    cfg.ApCfg.channel = 38; /* ssid empty: made from the MAC of wlan0 */
    cfg.ApCfg.ht40 = 1;
    cfg.AnnouncePeriod = 5, cfg.CheckEth = 1, cfg.SamePasswd = 1;
    if (load_settings(&cfg) != 0) {
        fprintf(stderr, "installation settings missing or malformed\n");
        return 78;
    }

    pthread_t watcher;
    if (watch_stop_signals() != 0 || AirbondInit(&cfg) != 0 ||
        pthread_create(&watcher, NULL, stop_on_signal, NULL) != 0)
        return 1;
    AirbondStart();
    AirbondIPCLoop(); /* until SIGTERM or SIGINT */
    atomic_store(&loop_ended, 1);
    pthread_join(watcher, NULL);
    AirbondDestroy();
    /* The library's listener threads run for the life of the process: leave without running the
     * exit handlers and destructors under them. */
    fflush(NULL);
    _exit(0);
}
