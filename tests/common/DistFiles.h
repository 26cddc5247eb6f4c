// The installation files shipped in dist/, as the tests read or install them.
#pragma once

#include <filesystem>
#include <string>

#include "FileText.h"

namespace distfiles {

// A file of dist/ by its path below dist/ ("wfcfg/common/airbond.install"). From the build's
// absolute source path: __FILE__ may be relative to the compiler's folder (ccache's base_dir).
inline std::string Path(const std::string& relative) {
    return (std::filesystem::path(AIRBOND_DIST_DIR) / relative).lexically_normal().string();
}

inline std::string Read(const std::string& relative) { return testsupport::ReadFile(Path(relative)); }

}  // namespace distfiles
