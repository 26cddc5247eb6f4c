// base64 with "\r\n" after every 76 characters; lenient decoding.
#pragma once

#include <string>

class base64 {
public:
    static std::string Encode(const unsigned char* data, int len);
    // Adds the number of bytes produced to outLen (callers zero it first).
    static std::string Decode(const char* text, int len, int& outLen);
};
