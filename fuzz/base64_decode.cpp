// Beacon user data comes from any radio in reach: decoding must stay inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so reading past the end trips the address checker.
    std::vector<char> text(data, data + size);
    int outLen = 0;
    std::string bytes = base64::Decode(text.data(), static_cast<int>(text.size()), outLen);
    if (outLen != static_cast<int>(bytes.size())) abort();
    return 0;
}
