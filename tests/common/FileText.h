// Whole files as text, for checks on what a program wrote.
#pragma once

#include <string>

namespace testsupport {

// The file's bytes; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
