// The configuration files the kit ships in dist/wfcfg, compiled into the simulator with the mode
// an installation gives each one (cmake/AirbondDist.cmake).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace airsim {

struct ShippedFile {
    const char* folder;  // recorder, camera or common
    const char* name;
    mode_t mode;
    std::string text;
};

const std::vector<ShippedFile>& ShippedFiles();

}  // namespace airsim
