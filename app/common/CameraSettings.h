// The camera program's configuration record: the installation's key and access point pass phrase,
// and the camera's own options from per-device keys of the installation settings file.
//
// Options (all optional; "flag" is 0 or 1):
//   wired_repeater (IsRepeater: a wired root), leaf_station (IsConnectRepeater: joins only wired
//   repeaters or routers and serves no cameras), wifi_over_eth, keep_ap_cfg, same_passwd,
//   check_eth, no_mac_db, tx_power_ctrl, fw_debug                         flags
//   switch_times, disconnect_times, max_level, announce_period, log_level    integers
//   rela_slope, rela_scale, rela_offset, parent_bonus, level_penalty         numbers
//   ap_channel (0 = from hostapd.conf, 1..14 or 38), ap_ssid (empty = from the MAC),
//   mac_ifname (an interface name: 1 to 9 characters, no "/", ":" or blank), log_file  text
//   search_period (1..180: camera loop passes between parent searches outside the tree; the
//   record has no field for it, the program hands it to the library after initialisation)
#pragma once

#include <string>

#include "InstallSettings.h"
#include "airbond/airbond.h"

// Fills `cfg` from scratch; on a malformed option returns false with a message naming the key.
bool FillCameraRecord(const InstallSettings& settings, AirbondCfg& cfg, std::string& error);

// Loads the installation settings file into `settings` and fills `cfg` from them; false with a
// message when either step fails.
bool LoadCameraRecord(InstallSettings& settings, AirbondCfg& cfg, std::string& error);

// Camera options the configuration record has no field for; 0 keeps the library's default.
struct CameraLoopOptions {
    int searchPeriod = 0;
};

// Fills `options` from scratch; on a malformed option returns false with a message naming the key.
bool FillCameraLoopOptions(const InstallSettings& settings, CameraLoopOptions& options, std::string& error);
