// Shell command runner and small file helpers of the radio platform layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Runs "/bin/sh -c command" and returns the raw wait status, or -1.
int system_cmd(const char* command);

// Runs a shell pipeline and returns the last line it printed (line end included); empty when none.
std::string cmd2_system(const char* command);

// First line of `path` containing `key`: value = text after key and one separator, line end kept.
int Quorl_Seek_KeyValue(const char* path, const char* key, std::string& value);

// Locate a driver-module / configuration file through WIFI_PATH_KO / WIFI_PATH_CONF.
int Quorl_Check_FileExist_Ko(const char* name, std::string& path);
int Quorl_Check_FileExist_Conf(const char* name, std::string& path);

// 0 when the first line of "brctl show | grep name" contains name.
int Quorl_Check_BridgeStaus(const char* name);

namespace quorl {

// A command line as the layer builds it: at most 1023 characters, longer text cut.
std::string CmdLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Whether `path` can be opened as a directory.
bool IsDirectory(const char* path);

// Why `path` may not be used as a directory in the layer's shell lines; empty when it may: an
// absolute path of letters, digits, '/', '.', '_' and '-', without "..", of at most `maxLength`
// characters. The reason never repeats the path (it could hold anything).
std::string PathRefusal(std::string_view path, size_t maxLength);

// Whether `name` may be used as an interface name: 1 to 15 characters (the kernel's 16-byte
// name field keeps 15) of letters, digits, '.', '-' and '_', so it is also inert in a shell line.
bool IsIfName(const char* name);

// 0 when the first line `command` prints contains `text`, -1 otherwise or when the pipe fails.
int FirstLineContains(const std::string& command, const char* text);

}  // namespace quorl
