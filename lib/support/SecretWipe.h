// Pass phrases and AES key schedules held in local buffers are wiped before their memory is
// given back, on every return path; the wipe is one the compiler may not drop as a dead store.
#pragma once

#include <mbedtls/platform_util.h>

#include <cstddef>

namespace libzet {

class WipeOnExit {
public:
    WipeOnExit(void* buffer, size_t size) : buffer_(buffer), size_(size) {}
    template <typename T>
    explicit WipeOnExit(T& object) : WipeOnExit(&object, sizeof object) {}
    ~WipeOnExit() { mbedtls_platform_zeroize(buffer_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* buffer_;
    size_t size_;
};

}  // namespace libzet
