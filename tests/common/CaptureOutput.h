// Captures what a piece of code (and the programs it starts) writes to stdout and stderr.
#pragma once

#include <functional>
#include <string>

namespace testio {

struct Output {
    std::string out;
    std::string err;
};

// Runs `fn` with descriptors 1 and 2 redirected to memory; returns what was written.
// Keep gtest checks outside `fn`: their messages would be captured too.
Output Capture(const std::function<void()>& fn);

}  // namespace testio
