// Line protocol between the air daemon, the stand-in programs and the airbond-sim commands.
// One request per connection: a line of percent-encoded words; the answer is "ok WORD..." or
// "err WORD...". Daemon stand-ins keep their connection open: the air treats its end as the
// daemon's death.
#pragma once

#include <string>
#include <vector>

namespace airsim {

// Environment of every node process.
constexpr const char* kAirSocketEnv = "AIRBOND_SIM_AIR";

std::string Encode(const std::string& word);
std::string Decode(const std::string& word);
std::string JoinWords(const std::vector<std::string>& words);
std::vector<std::string> SplitWords(const std::string& line);

// "key=value" words, looked up by key.
std::string WordValue(const std::vector<std::string>& words, const std::string& key,
                      const std::string& fallback = "");

// Blocking client helpers. ConnectAir returns -1 when the socket cannot be reached.
int ConnectAir(const std::string& path);
bool SendLine(int fd, const std::string& line);
bool ReadLine(int fd, std::string& line);

// Connects, sends one request and reads the answer. Returns false when the air is unreachable.
// The connection is handed back through `keepFd` when the caller wants to hold it.
bool Ask(const std::string& path, const std::vector<std::string>& request,
         std::vector<std::string>& answer, int* keepFd = nullptr);

}  // namespace airsim
