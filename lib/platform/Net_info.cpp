// Shell command runner and small file helpers of the radio platform layer.
#include "platform/Net_info.h"

#include "platform/ChildProcess.h"
#include "platform/ShellHelpers.h"

#include <dirent.h>
#include <errno.h>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultWifiDir = "/ext/demo/wifi/";

// Directory and name are joined without a separator, so a directory from the environment has to
// end in "/", as the default does. Only the default is checked to be a directory. `path` is
// already set when the file turns out to be missing, and a null `name` tests the directory itself.
int CheckFileExist(const char* envName, const char* name, std::string& path, bool announceDefault) {
    const char* dir = getenv(envName);
    const bool usedDefault = dir == nullptr;
    if (usedDefault) {
        dir = kDefaultWifiDir;
        if (!quorl::IsDirectory(dir)) {
            printf("wifi config path err default %s\n", dir);
            return -1;
        }
    }
    path = std::string(dir) + (name ? name : "");
    if (usedDefault && announceDefault) printf("Quorl_Check_FileExist_Conf:%s\n", path.c_str());
    if (access(path.c_str(), F_OK) != 0) {
        printf("file not exisit %s\n", path.c_str());
        return -1;
    }
    return 0;
}

// Letters, digits, '.', '-' and '_': inert in a shell line, inside double quotes or not.
bool IsIfNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool IsPathChar(char c) { return IsIfNameChar(c) || c == '/'; }

}  // namespace

int system_cmd(const char* command) {
    if (!command) return -1;
    const pid_t pid = quorl::SpawnShell(command);
    if (pid < 0) return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs; giving up then would lose its
    // status and leave it unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            printf("cmd fail: %s\n", strerror(errno));
            return -1;
        }
        puts("cmd got EINTR");
    }
    // This is the raw wait status, so a command that exits with 1 gives 256 on Linux, and callers
    // need WEXITSTATUS to get the code.
    return status;
}

std::string cmd2_system(const char* command) {
    std::string last;
    if (command) {
        quorl::ForEachOutputPiece(command, 1022, [&last](const std::string& piece) {
            last = piece;
            return true;
        });
    }
    return last;
}

// `value` is left as it was when the file cannot be opened, and is empty when the key is not
// found.
int Quorl_Seek_KeyValue(const char* path, const char* key, std::string& value) {
    if (!path || !key) return -1;
    FILE* file = fopen(path, "re");
    if (!file) {
        printf("open error %s\n", path);
        return -1;
    }
    value.clear();
    char line[1024];
    while (fgets(line, sizeof line, file)) {
        // The key is searched for anywhere in the piece, and the first hit ends the search. For
        // key "channel" and the line "channel=6\n", `rest` points at "=" and the value becomes
        // "6\n".
        const char* at = strstr(line, key);
        if (!at) continue;
        const char* rest = at + strlen(key);
        // Skip the separator, but never past the end of a piece that stops right at the key.
        value = *rest ? rest + 1 : rest;
        fclose(file);
        return 0;
    }
    printf("get key %s fail\n", key);
    fclose(file);
    return -1;
}

int Quorl_Check_FileExist_Ko(const char* name, std::string& path) {
    return CheckFileExist("WIFI_PATH_KO", name, path, false);
}

int Quorl_Check_FileExist_Conf(const char* name, std::string& path) {
    return CheckFileExist("WIFI_PATH_CONF", name, path, true);
}

int Quorl_Check_BridgeStaus(const char* name) {
    // The name goes into a shell line below, so it has to pass this check first; that also covers
    // null.
    if (!quorl::IsIfName(name)) return -1;
    return quorl::FirstLineContains(quorl::CmdLine("brctl show | grep \"%s\"", name), name);
}

namespace quorl {

std::string CmdLine(const char* fmt, ...) {
    char line[1024];
    va_list args;
    va_start(args, fmt);
    const int length = vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    // vsnprintf has already ended the text within the buffer, so a longer line comes back as its
    // first 1023 characters without any sign of the cut.
    return length < 0 ? std::string() : std::string(line);
}

bool IsDirectory(const char* path) {
    // Opening needs read permission, so a directory that exists but cannot be listed also counts
    // as none.
    DIR* dir = opendir(path);
    if (!dir) return false;
    closedir(dir);
    return true;
}

std::string PathRefusal(std::string_view path, size_t maxLength) {
    // Has to come before the test of the first character, which an empty view does not have.
    if (path.empty()) return "empty";
    if (path.size() > maxLength) return "longer than " + std::to_string(maxLength) + " characters";
    if (path.front() != '/') return "not an absolute path";
    for (char c : path) {
        if (!IsPathChar(c)) return "holds a character other than letters, digits, '/', '.', '_', '-'";
    }
    // Looks for two dots in a row anywhere, so "/a/../b" is refused and "/a..b" as well.
    if (path.find("..") != std::string_view::npos) return "holds \"..\"";
    return "";
}

bool IsIfName(const char* name) {
    if (!name) return false;
    // Reads at most 16 bytes, so a name field without a terminator is never overrun: 16 nonzero
    // bytes give length 16 and are refused.
    const size_t length = strnlen(name, IFNAMSIZ);
    if (length == 0 || length >= IFNAMSIZ) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!IsIfNameChar(name[i])) return false;
    }
    return true;
}

int FirstLineContains(const std::string& command, const char* text) {
    std::string line;
    // A command that prints nothing and one that cannot be run both end in -1, so callers cannot
    // tell "absent" from "unknown".
    if (!ReadFirstPipeLine(command, 1023, line)) return -1;
    return line.find(text) != std::string::npos ? 0 : -1;
}

}  // namespace quorl
