// Command line of the configuration client: what to send, where, and how long to wait.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CtlOptions {
    enum class Mode { Help, Request, Listen } mode = Mode::Help;
    std::string address;  // recorder address (--to; every command changes state, so no default)
    bool sign = false;    // --auth: sign the request with the key derived from the kit key
    std::string settingsPath;  // installation settings holding the kit key (--settings)
    unsigned timeoutSeconds = 30;
    unsigned listenCount = 0;  // --listen: stop after this many requests (0: never)
    std::string command;       // e.g. "set-ssid"
    uint32_t code = 0;         // protocol command code
    std::vector<uint8_t> data; // command data
};

// Parses argv[1..]; false with a message for the user on bad arguments (also a command without
// --to: a broadcast would reach every recorder on the segment).
bool ParseCtlArgs(int argc, const char* const* argv, CtlOptions& out, std::string& error);

// "aa:bb:cc:dd:ee:ff" (either case) into 6 bytes; false for anything else.
bool ParseMacText(const std::string& text, uint8_t mac[6]);

extern const char* const kCtlUsage;
