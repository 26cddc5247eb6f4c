// Text of a fixed-width field (network names, pass phrases, interface names, paths in records).
// A text that fills its field whole has no terminator: a 32-character network name takes all 32
// bytes. Such a field must never be handed on as a C string; this reads it without going past it.
// Header only: the host programs and the simulator use it too.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace libzet {

// The bytes of `field` up to its first NUL, at most `width` of them.
inline std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace libzet
