/*
 * Carries requests and answers as single lines of escaped words over a Unix stream socket.
 * Escaping removes spaces and newlines from the words, which leaves the space free to separate
 * words and the newline to end a message. Ask runs a whole exchange: connect, join and send, read,
 * split. The calls block, without a timeout of their own.
 */
#include "Wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace airsim {

namespace {

// Takes an unsigned char because bytes from 0x80 up would be negative as signed ones and pass for
// control characters.
bool NeedsEscape(unsigned char c) { return c <= ' ' || c == '%' || c >= 0x7F; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Encode(const std::string& word) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : word) {
        if (NeedsEscape(c)) {
            out += '%';
            // High half first: a space, 0x20, becomes %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    // An empty word must still occupy its place in the line.
    return out.empty() ? "%" : out;
}

std::string Decode(const std::string& word) {
    // A lone % can only stand for the empty word, since Encode writes a real percent sign as %25.
    if (word == "%") return "";
    std::string out;
    for (size_t i = 0; i < word.size(); ++i) {
        // A % without two hex digits after it is kept as it stands. For %41 the result is 4 * 16 +
        // 1 = 65, the letter A.
        if (word[i] == '%' && i + 2 < word.size() && HexValue(word[i + 1]) >= 0 &&
            HexValue(word[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(word[i + 1]) * 16 + HexValue(word[i + 2]));
            i += 2;
        } else {
            out += word[i];
        }
    }
    return out;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words) {
        if (!line.empty()) line += ' ';
        line += Encode(w);
    }
    return line;
}

std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t j = i;
        while (j < line.size() && line[j] != ' ') ++j;
        // Decoding comes after the split, so an escaped space stays inside its word. Runs of
        // spaces yield no empty words.
        if (j > i) words.push_back(Decode(line.substr(i, j - i)));
        i = j;
    }
    return words;
}

std::string WordValue(const std::vector<std::string>& words, const std::string& key,
                      const std::string& fallback) {
    for (const auto& w : words) {
        // The = must follow the key directly, so key "up" does not match "uplink=1". The first
        // match wins, and "up=" gives an empty value rather than the fallback.
        if (w.size() > key.size() && w.compare(0, key.size(), key) == 0 && w[key.size()] == '=') {
            return w.substr(key.size() + 1);
        }
    }
    return fallback;
}

int ConnectAir(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the cleared address provides.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.data(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendLine(int fd, const std::string& line) {
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process. A short send continues from `done`.
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadLine(int fd, std::string& line) {
    line.clear();
    char c;
    for (;;) {
        // Reads byte by byte so that nothing after the newline is consumed; on a kept connection
        // it stays for the next reader. If the stream ends before a newline the result is false,
        // even with text in `line`.
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

bool Ask(const std::string& path, const std::vector<std::string>& request,
         std::vector<std::string>& answer, int* keepFd) {
    int fd = ConnectAir(path);
    if (fd < 0) return false;
    std::string line;
    bool ok = SendLine(fd, JoinWords(request)) && ReadLine(fd, line);
    answer = SplitWords(line);
    if (ok && keepFd) {
        *keepFd = fd;
    } else {
        close(fd);
    }
    // An "err" answer also returns true; the caller tells it apart by the first word.
    return ok && !answer.empty();
}

}  // namespace airsim
