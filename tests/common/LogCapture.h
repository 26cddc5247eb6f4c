// Points the library logger at a private file (threshold Debug) for the scope of a test and
// gives back what was logged; the logger is silent again afterwards. Console copies of the
// lines go to stderr as usual.
#pragma once

#include <string>

#include "TempDir.h"

namespace testsupport {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const;
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    int Count(const std::string& text) const;

private:
    TempDir dir_;
    std::string path_;
};

}  // namespace testsupport
