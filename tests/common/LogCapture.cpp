#include "LogCapture.h"

#include <fstream>
#include <sstream>

#include "Logger.h"

namespace testsupport {
namespace {
void Detach() {
    libzet::Logger& log = libzet::Logger::GetInstance();
    std::lock_guard<std::mutex> g(log.lineLock);
    if (log.out && log.out != stderr) fclose(log.out);
    log.out = nullptr;
    log.threshold = 0;
}
}  // namespace

LogCapture::LogCapture() : path_(dir_.Path("capture.log")) {
    Detach();
    libzet::Logger::GetInstance().Configure(path_, libzet::Debug);
}

LogCapture::~LogCapture() { Detach(); }

std::string LogCapture::Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int LogCapture::Count(const std::string& text) const {
    std::string all = Text();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

}  // namespace testsupport
