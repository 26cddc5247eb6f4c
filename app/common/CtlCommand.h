// Command line of the configuration client: what to send, where, and how long to wait.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ControlAuth.h"

// Exit statuses of airbond-ctl.
constexpr int kCtlExitOk = 0;
constexpr int kCtlExitFailure = 1;
constexpr int kCtlExitUsage = 2;
constexpr int kCtlExitTimeout = 3;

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

// The command line as airbond-ctl reads it: kCtlExitOk with `out` filled, or kCtlExitUsage after
// the message and the usage went to `err`.
int ReadCtlCommandLine(int argc, const char* const* argv, CtlOptions& out, FILE* err);

// The datagram of a Request: the command with `stamp`, signed with `key` at `nowUs` when the
// options ask for it.
std::vector<uint8_t> BuildCtlRequest(const CtlOptions& opt, uint64_t stamp, const ControlKey& key, uint64_t nowUs);

// "aa:bb:cc:dd:ee:ff" (either case) into 6 bytes; false for anything else.
bool ParseMacText(const std::string& text, uint8_t mac[6]);

extern const char* const kCtlUsage;
