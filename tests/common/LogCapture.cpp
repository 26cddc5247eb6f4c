/*
 * Sends the logger's output to a file in its own temporary directory and reads that whole file
 * again for each query, so an answer covers what has reached the file by then.
 */
#include "LogCapture.h"

#include <fstream>
#include <sstream>

#include "support/Logger.h"

namespace testsupport {

LogCapture::LogCapture() : path_(dir_.Path("capture.log")) {
    libzet::Logger::GetInstance().Reset();
    libzet::Logger::GetInstance().Configure(path_, libzet::Debug);
}

LogCapture::~LogCapture() { libzet::Logger::GetInstance().Reset(); }

std::string LogCapture::Text() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int LogCapture::Count(const std::string& text) const {
    std::string all = Text();
    int n = 0;
    // Resumes behind each match, so overlaps do not count: "aa" occurs twice in "aaaa".
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

}  // namespace testsupport
