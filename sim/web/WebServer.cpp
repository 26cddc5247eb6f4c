/*
 * Serves a running world to browsers over HTTP. A request is judged by WebRequests and then
 * answered at once, passed to the ask callback, filled from a log file or kept open as an event
 * stream. Start binds before it spawns the listening thread, Publish wakes the streams with a new
 * state, and Stop ends them and joins the thread. mutex_ guards requests_, state_, version_ and
 * stopping_, which the server's threads share with the caller's.
 */
#include "WebServer.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <httplib.h>

namespace airsim {

namespace {

constexpr int kMaxStreams = 4;  // live pages at once; each holds a server thread
constexpr int kServerThreads = 8;
constexpr size_t kLogBytes = 8192;  // the end of a node's log the panel shows
constexpr auto kKeepAlive = std::chrono::seconds(10);

WebRequest FromHttp(const httplib::Request& req) {
    WebRequest r;
    r.method = req.method;
    r.path = req.path;
    r.host = req.get_header_value("Host");
    r.origin = req.get_header_value("Origin");
    r.contentType = req.get_header_value("Content-Type");
    r.body = req.body;
    return r;
}

void Send(httplib::Response& res, const WebReply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.contentType.c_str());
}

}  // namespace

// out is written only on success, so the caller keeps its old value after an error. Without a
// colon the whole text is the port; with one, the address must parse, so ":8080" is refused.
bool ParseWebEndpoint(const std::string& text, WebEndpoint& out, std::string& error) {
    WebEndpoint e;
    std::string port = text;
    auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        e.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        in_addr a{};
        if (inet_pton(AF_INET, e.address.c_str(), &a) != 1) {
            error = "--web: " + e.address + " is not an IPv4 address";
            return false;
        }
    }
    char* end = nullptr;
    long p = port.empty() ? -1 : std::strtol(port.c_str(), &end, 10);
    // An empty port gives -1 and stops at the first test, before end, still null, is read. "80x"
    // leaves end at the x and is refused.
    if (p < 0 || p > 65535 || *end != '\0') {
        error = "--web: the port is a number from 0 (any free port) to 65535, not " + port;
        return false;
    }
    e.port = static_cast<int>(p);
    out = e;
    return true;
}

WebServer::WebServer(WebEndpoint where, std::vector<std::string> nodes, std::map<std::string, std::string> logs,
                     Ask ask)
    : where_(std::move(where)), logs_(std::move(logs)), ask_(std::move(ask)), server_(new httplib::Server),
      requests_(std::move(nodes), 0) {}

WebServer::~WebServer() { Stop(); }

std::string WebServer::Url() const { return "http://" + where_.address + ":" + std::to_string(where_.port) + "/"; }

bool WebServer::Start(std::string& error) {
    httplib::Server& s = *server_;
    s.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    s.set_payload_max_length(WebRequests::kMaxBody);
    s.set_read_timeout(5);
    s.set_write_timeout(5);
    s.set_keep_alive_timeout(2);
    s.set_default_headers({{"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:"}});
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        bool events = false;
        WebReply reply = Serve(FromHttp(req), events);
        if (!events) return Send(res, reply);
        // Counting first and testing afterwards keeps the limit when pages open at the same
        // moment: the fifth sees 5, takes its count back and gets 503. An admitted stream gives
        // its count back in the callback that ends it.
        if (++streams_ > kMaxStreams) {
            --streams_;
            return Send(res, {503, "text/plain; charset=utf-8", "too many pages open on this world\n"});
        }
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, seen = uint64_t(0)](size_t, httplib::DataSink& sink) mutable {
                std::string message;
                if (!NextEvent(seen, message)) return false;
                return sink.write(message.data(), message.size());
            },
            [this](bool) { --streams_; });
    };
    s.Get(".*", handle);
    s.Post(".*", handle);
    int port = where_.port;
    bool bound = port == 0 ? (port = s.bind_to_any_port(where_.address)) > 0 : s.bind_to_port(where_.address, port);
    if (!bound) {
        error = "cannot listen on " + where_.address + ":" + std::to_string(where_.port);
        return false;
    }
    where_.port = port;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Route compares the Host header with this port, so it must be set before the thread below
        // takes requests.
        requests_.SetPort(port);
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void WebServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This comes before the server is stopped, so that a stream waiting in NextEvent wakes and
        // ends instead of holding its thread for up to 10 seconds. The flag is not cleared again,
        // so a stopped object cannot serve streams later.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void WebServer::Publish(const std::string& state, const std::map<std::string, bool>& powered) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // powered is taken over only along with a changed state, so a change of power must show in
        // the state text.
        if (state == state_) return;
        state_ = state;
        ++version_;
        requests_.SetPowered(powered);
    }
    changed_.notify_all();
}

// The next server-sent event: the state when it changed since `seen`, else a comment now and then
// so that a page whose connection died is noticed.
bool WebServer::NextEvent(uint64_t& seen, std::string& message) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kKeepAlive, [&] { return stopping_ || version_ != seen; });
    if (stopping_) return false;
    if (version_ == seen) {
        message = ": still here\n\n";
        return true;
    }
    // A slow page skips versions: with seen at 3 and version_ at 6 it gets one event with the
    // latest state. state_ must be a single line, as a line break ends the data field.
    seen = version_;
    message = "data: " + state_ + "\n\n";
    return true;
}

WebReply WebServer::Serve(const WebRequest& request, bool& events) {
    WebOutcome o;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the routing is locked. ask_ and the log read run without the mutex, so a slow
        // answer does not hold up Publish; ask_ may therefore be called from several server
        // threads at once.
        o = requests_.Route(request);
    }
    switch (o.kind) {
        case WebOutcome::Reply: return o.reply;
        case WebOutcome::Command: return WebRequests::CommandReply(ask_(o.command));
        case WebOutcome::NodeLog: return {200, "text/plain; charset=utf-8", LogTail(o.node)};
        case WebOutcome::Events: events = true; return {};
    }
    return {500, "text/plain; charset=utf-8", "\n"};
}

std::string WebServer::LogTail(const std::string& node) const {
    auto it = logs_.find(node);
    std::ifstream in(it == logs_.end() ? std::string() : it->second, std::ios::binary);
    if (!in) return "";
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // For 20000 bytes, reading starts at 11808 and takes the last 8192. The erase below then drops
    // everything up to the first line break, since the start may lie within a line; a text without
    // a break is kept as it is.
    std::streamoff from = size > static_cast<std::streamoff>(kLogBytes) ? size - static_cast<std::streamoff>(kLogBytes)
                                                                        : 0;
    in.seekg(from);
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    // Only whole lines.
    if (from > 0 && text.find('\n') != std::string::npos) text.erase(0, text.find('\n') + 1);
    return text;
}

}  // namespace airsim
