// The installation files shipped in dist/, as the tests read or install them.
#pragma once

#include <filesystem>
#include <string>

#include "FileText.h"

namespace distfiles {

// A file of dist/ by its path below dist/ ("wfcfg/common/airbond.install").
inline std::string Path(const std::string& relative) {
    return (std::filesystem::path(__FILE__).parent_path() / "../../dist" / relative).lexically_normal().string();
}

inline std::string Read(const std::string& relative) { return testsupport::ReadFile(Path(relative)); }

}  // namespace distfiles
