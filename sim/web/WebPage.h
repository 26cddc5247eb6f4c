// The page's files (HTML, script, style), compiled into the simulator from sim/web/page.
#pragma once

#include <string>
#include <vector>

namespace airsim {

struct PageFile {
    std::string path;  // as requested: "/", "/app.js", ...
    std::string contentType;
    std::string body;
};

const std::vector<PageFile>& PageFiles();

}  // namespace airsim
