// The files a real installation keeps in /mnt/mtd/wfcfg, written into a node's directory.
#pragma once

#include <string>
#include <vector>

#include "World.h"

namespace airsim {

// Secrets shared by every node of one kit. Never printed.
struct KitSecrets {
    std::string aesKeyHex;
    std::string apPassphrase;
    std::string controlPassphrase;  // guards the recorder's SSID and channel changes
};

KitSecrets MakeKitSecrets(const KitConfig& kit);

// Name of the installation settings file in the configuration directory.
constexpr const char* kInstallSettingsFile = "airbond.install";
constexpr const char* kChipModule = "vkt330m_wifi_usb.ko";
constexpr const char* kConfDir = "/mnt/mtd/wfcfg";

// Writes every installation file of node `index` into `dir` (created): the shipped files of its
// role with their installed modes, only the lines that make the node and the kit its own changed
// (throws WorldError when a shipped file lacks one). Existing airbond.cfg, hostapd.conf and
// wpa_supplicant.conf are kept: they are the node's flash and survive reboots.
void WriteNodeFiles(const WorldConfig& world, int index, const KitSecrets& secrets, const std::string& dir);

// The 1128-byte paired-list blob of node `index` (the whole kit unless the world says otherwise).
std::string PairedBlob(const WorldConfig& world, int index);
// The MACs a paired-list blob lists (an empty list for anything shorter than a blob).
std::vector<Mac> PairedMacs(const std::string& blob);

// Boot commands of a node, each started by its init: the host program of its role as the start
// script starts it (and the recorder's network set-up beside it), or the world's own command.
std::vector<std::string> BootCommands(const WorldConfig& world, int index, const std::string& programDir);

}  // namespace airsim
