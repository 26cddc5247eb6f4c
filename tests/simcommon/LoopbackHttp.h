// Plain HTTP/1.1 over loopback for the tests of the simulator's live page.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

namespace simtest {

// One HTTP/1.1 exchange over loopback: the answer (headers and body) until the server closes, or
// until it holds `until`; the connection stays open in `*held` when given.
inline std::string Exchange(int port, const std::string& request, const std::string& until = "", int* held = nullptr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((until.empty() || answer.find(until) == std::string::npos) && (n = read(fd, buf, sizeof buf)) > 0) {
            answer.append(buf, static_cast<size_t>(n));
        }
    }
    if (held) {
        *held = fd;
    } else {
        close(fd);
    }
    return answer;
}

inline std::string Request(int port, const std::string& method, const std::string& path, const std::string& body = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace simtest
