#include "ShellHelpers.h"

#include <cstdio>
#include <vector>

#include "Net_info.h"
#include "TimeFacility.h"

namespace quorl {

int RunRetryingOnce(const std::string& command) {
    int status = system_cmd(command.c_str());
    if (status == -1) {
        libzet::SleepSeconds(2);
        status = system_cmd(command.c_str());
    }
    return status;
}

bool ReadPipeLines(const std::string& command, size_t maxLen,
                   const std::function<bool(const std::string&)>& onLine) {
    FILE* pipe = popen(command.c_str(), "re");
    if (!pipe) {
        perror("Fail to popen\n");
        return false;
    }
    std::vector<char> piece(maxLen + 1);
    while (fgets(piece.data(), static_cast<int>(piece.size()), pipe) && onLine(piece.data())) {
    }
    pclose(pipe);
    return true;
}

bool ReadFirstPipeLine(const std::string& command, size_t maxLen, std::string& line) {
    line.clear();
    return ReadPipeLines(command, maxLen, [&line](const std::string& first) {
        line = first;
        return false;
    });
}

}  // namespace quorl
