// The live page of a running world (`airbond-sim run --web [ADDR:]PORT`): an HTTP server in its
// own threads. It reads nothing of the air but what the air publishes, and acts on the world only
// through the air's control socket, with the words the command line sends.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WebRequests.h"

namespace httplib {
class Server;
}

namespace airsim {

struct WebEndpoint {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port
};

// "[ADDR:]PORT", ADDR an IPv4 address (127.0.0.1 unless given). False with `error` set otherwise.
bool ParseWebEndpoint(const std::string& text, WebEndpoint& out, std::string& error);

class WebServer {
public:
    // Sends one command to the air and returns its answer (empty when it does not answer).
    using Ask = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

    // `logs`: node name -> its program output file.
    WebServer(WebEndpoint where, std::vector<std::string> nodes, std::map<std::string, std::string> logs, Ask ask);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    bool Start(std::string& error);
    void Stop();
    std::string Url() const;  // "http://ADDR:PORT/"

    // The world's state as the page gets it (JSON), and which nodes run.
    void Publish(const std::string& state, const std::map<std::string, bool>& powered);

private:
    WebReply Serve(const WebRequest& request, bool& events);
    std::string LogTail(const std::string& node) const;
    bool NextEvent(uint64_t& seen, std::string& message);

    WebEndpoint where_;
    std::map<std::string, std::string> logs_;
    Ask ask_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    WebRequests requests_;
    std::string state_;
    uint64_t version_ = 0;
    bool stopping_ = false;
    std::atomic<int> streams_{0};
};

}  // namespace airsim
