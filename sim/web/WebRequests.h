// What the live page's HTTP requests mean: a page file, the world's state, a node's log, or one of
// the simulator's own commands (the words `airbond-sim event|move|link|kill` send to the air).
// Everything else is refused with a status and a text the page shows; a refusal changes nothing.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace airsim {

struct WebRequest {
    std::string method, path;
    std::string host, origin, contentType;  // headers ("" when absent)
    std::string body;
};

struct WebReply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

struct WebOutcome {
    enum Kind { Reply, Command, Events, NodeLog };
    Kind kind = Reply;
    WebReply reply;                    // Reply
    std::vector<std::string> command;  // Command: words for the air, as the command line sends them
    std::string node;                  // NodeLog
};

class WebRequests {
public:
    static constexpr size_t kMaxBody = 1024;

    // `nodes`: the world's node names; `port`: the one the server listens on (the Host header's).
    WebRequests(std::vector<std::string> nodes, int port);

    void SetPort(int port) { port_ = port; }

    // Which nodes run right now: actions that need a running node are refused on the others.
    void SetPowered(const std::map<std::string, bool>& powered) { powered_ = powered; }

    WebOutcome Route(const WebRequest& request) const;

    // The air's answer to a command, as the page gets it.
    static WebReply CommandReply(const std::vector<std::string>& answer);

private:
    WebOutcome Action(const WebRequest& request) const;
    bool Known(const std::string& node) const;
    bool HostAllowed(const std::string& host) const;

    std::vector<std::string> nodes_;
    int port_;
    std::map<std::string, bool> powered_;
};

}  // namespace airsim
