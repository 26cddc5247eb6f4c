// The live page's HTTP layer (no root): what each request means, the refusals that change
// nothing, the server over loopback with a stand-in for the air, and the one tree picture.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "LoopbackHttp.h"
#include "NodeFiles.h"
#include "TreePicture.h"
#include "WebRequests.h"
#include "WebServer.h"
#include "World.h"

namespace {

using namespace airsim;
using simtest::Exchange;
using simtest::Request;

// The Host values in Post, Get and the host lists below spell this port out as text, so changing
// it here alone turns their requests into 403 refusals.
constexpr int kPort = 8080;

// Builds a request that passes the host and content-type checks, with no origin set, so each test
// spoils one field and knows which check answered.
WebRequest Post(const std::string& body, const std::string& type = "application/json") {
    WebRequest r;
    r.method = "POST";
    r.path = "/api/action";
    r.host = "127.0.0.1:8080";
    r.contentType = type;
    r.body = body;
    return r;
}

// The host is a parameter because the address check runs on page requests too, not only on
// actions.
WebRequest Get(const std::string& path, const std::string& host = "127.0.0.1:8080") {
    WebRequest r;
    r.method = "GET";
    r.path = path;
    r.host = host;
    return r;
}

// The node names are fixed at construction while the power state comes in separately. cam2 is off
// on purpose: power-on is valid only for it, and power-off or a kill on it must be refused.
class WebRequestsTest : public ::testing::Test {
protected:
    WebRequestsTest() : requests_({"nvr", "cam1", "cam2"}, kPort) {
        requests_.SetPowered({{"nvr", true}, {"cam1", true}, {"cam2", false}});
    }
    WebRequests requests_;
};

TEST_F(WebRequestsTest, ActionsBecomeTheCommandLinesWords) {
    // Numbers are rewritten, not passed through: 12.5 becomes "12.50" and -3 becomes "-3.00",
    // while a whole rssi stays "-62". A kill action is split at its dash into the verb and the
    // program. plug-eth is accepted for cam2 although that node is off, so the cable does not
    // depend on power.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {R"({"node":"cam1","action":"power-off"})", {"event", "cam1", "power-off"}},
        {R"({"node":"cam2","action":"power-on"})", {"event", "cam2", "power-on"}},
        {R"({"node":"cam1","action":"unplug-eth"})", {"event", "cam1", "unplug-eth"}},
        {R"({"node":"cam2","action":"plug-eth"})", {"event", "cam2", "plug-eth"}},
        {R"({"node":"nvr","action":"kill-hostapd"})", {"kill", "nvr", "hostapd"}},
        {R"({"node":"cam1","action":"kill-wpa_supplicant"})", {"kill", "cam1", "wpa_supplicant"}},
        {R"({"node":"cam1","action":"move","x":12.5,"y":-3})", {"move", "cam1", "12.50", "-3.00"}},
        {R"({"node":"cam1","action":"link","peer":"nvr","rssi":-62})", {"link", "cam1", "nvr", "-62"}},
        {R"({"node":"cam1","action":"link","peer":"nvr","rssi":"model"})", {"link", "cam1", "nvr", "model"}},
    };
    for (const auto& [body, words] : cases) {
        // Route only decides. It hands back the words and carries nothing out, so this test needs
        // neither a server nor an air.
        WebOutcome o = requests_.Route(Post(body));
        EXPECT_EQ(o.kind, WebOutcome::Command) << body << ": " << o.reply.body;
        EXPECT_EQ(o.command, words) << body;
    }
}

TEST_F(WebRequestsTest, BadActionsAreRefusedWithAStatusAndAText) {
    // The text is a fragment looked for inside the reply body, so the wording around it may change
    // freely.
    struct Case {
        std::string body;
        int status;
        std::string text;
    };
    // Some rows sit close to valid input. 1e999 overflows a double and already fails as JSON,
    // while 20000 parses but is out of range and gets the same text as a non-number. Surplus
    // fields are refused rather than ignored. The last row is 2002 bytes of otherwise valid JSON,
    // so the size alone decides it.
    const std::vector<Case> cases = {
        {R"({"node":"cam9","action":"power-off"})", 404, "no node cam9"},
        {R"({"node":"cam1","action":"link","peer":"cam9","rssi":-60})", 404, "no node cam9"},
        {R"({"node":"cam2","action":"power-off"})", 409, "cam2 is powered off"},
        {R"({"node":"cam2","action":"kill-hostapd"})", 409, "cam2 is powered off"},
        {R"({"node":"cam1","action":"power-on"})", 409, "cam1 is already on"},
        {R"({"node":"cam1","action":"reboot"})", 400, "unknown action reboot"},
        {R"({"node":"cam1","action":"kill-sh"})", 400, "unknown action kill-sh"},
        {R"({"node":"cam1","action":"move","x":"12abc","y":3})", 400, "x and y are numbers"},
        {R"({"node":"cam1","action":"move","x":1e999,"y":3})", 400, "not a JSON object"},
        {R"({"node":"cam1","action":"move","x":20000,"y":3})", 400, "x and y are numbers"},
        {R"({"node":"cam1","action":"move","x":1})", 400, "needs y"},
        {R"({"node":"cam1","action":"link","peer":"nvr","rssi":5})", 400, "rssi is a whole dBm value"},
        {R"({"node":"cam1","action":"link","peer":"nvr","rssi":-60.5})", 400, "rssi is a whole dBm value"},
        {R"({"node":"cam1","action":"link","peer":"nvr","rssi":"-60; rm -rf /"})", 400, "rssi is a whole dBm value"},
        {R"({"node":"cam1","action":"link","peer":"cam1","rssi":-60})", 400, "two different nodes"},
        {R"({"node":"cam1","action":"power-off","path":"/etc/passwd"})", 400, "takes no path"},
        {R"({"node":["cam1"],"action":"power-off"})", 400, "names no node"},
        {R"({"node":"cam1"})", 400, "names no action"},
        {R"(node=cam1&action=power-off)", 400, "not a JSON object"},
        {R"([1,2])", 400, "not a JSON object"},
        {std::string(2000, ' ') + "{}", 413, "too large"},
    };
    for (const auto& c : cases) {
        WebOutcome o = requests_.Route(Post(c.body));
        EXPECT_EQ(o.kind, WebOutcome::Reply) << c.body;
        EXPECT_EQ(o.reply.status, c.status) << c.body;
        EXPECT_NE(o.reply.body.find(c.text), std::string::npos) << c.body << " -> " << o.reply.body;
        // A refusal must leave no words behind, or a caller that looked only at the command could
        // still pass something on.
        EXPECT_TRUE(o.command.empty());
    }
}

TEST_F(WebRequestsTest, OnlyJsonFromThisPageUnderItsOwnAddressActs) {
    // A form of another site posts form data, or JSON under its own origin; a rebound name fails.
    EXPECT_EQ(requests_.Route(Post("node=cam1&action=power-off", "application/x-www-form-urlencoded")).reply.status,
              415);
    // The same body is sent under two origins, so only the origin can explain the change from 403
    // to a command. Post without an origin is accepted as well, as the tests above show.
    WebRequest foreign = Post(R"({"node":"cam1","action":"power-off"})");
    foreign.origin = "http://evil.example";
    EXPECT_EQ(requests_.Route(foreign).reply.status, 403);
    foreign.origin = "http://127.0.0.1:8080";
    EXPECT_EQ(requests_.Route(foreign).kind, WebOutcome::Command);
    // In turn: a foreign name with the right port, the right address with the wrong port, an empty
    // host, a missing port, and a name that merely starts with localhost. A prefix comparison
    // would let the last one through.
    for (std::string host : {"evil.example:8080", "127.0.0.1:9090", "", "127.0.0.1", "localhost.evil:8080"}) {
        EXPECT_EQ(requests_.Route(Get("/", host)).reply.status, 403) << host;
    }
    // Besides localhost, literal addresses pass, here one of a LAN and one in IPv6 brackets.
    // Rebinding needs a host name, so a literal address cannot be the result of it.
    for (std::string host : {"localhost:8080", "192.168.1.4:8080", "[::1]:8080"}) {
        EXPECT_EQ(requests_.Route(Get("/", host)).reply.status, 200) << host;
    }
    // The path exists but takes another method, hence 405 and not the 404 of an unknown path.
    WebRequest get = Get("/api/action");
    EXPECT_EQ(requests_.Route(get).reply.status, 405);
}

TEST_F(WebRequestsTest, PagesStreamAndLogsAndNothingElse) {
    WebOutcome page = requests_.Route(Get("/"));
    EXPECT_EQ(page.reply.status, 200);
    EXPECT_EQ(page.reply.contentType, "text/html; charset=utf-8");
    EXPECT_NE(page.reply.body.find("<script src=\"/app.js\""), std::string::npos);
    EXPECT_EQ(requests_.Route(Get("/app.js")).reply.contentType, "text/javascript; charset=utf-8");
    EXPECT_EQ(requests_.Route(Get("/style.css")).reply.contentType, "text/css; charset=utf-8");
    EXPECT_EQ(requests_.Route(Get("/api/events")).kind, WebOutcome::Events);
    // The outcome carries only the node's name. The router picks no file, so no part of the
    // request path travels on as a file path.
    WebOutcome log = requests_.Route(Get("/api/nodes/cam1/log"));
    EXPECT_EQ(log.kind, WebOutcome::NodeLog);
    EXPECT_EQ(log.node, "cam1");
    // Several of these have the right beginning and end, and fail only because the middle is no
    // known node: "../../etc/passwd", "cam9" and the empty name. The last one has a valid node but
    // something after the log.
    for (std::string path : {"/api/nodes/../../etc/passwd/log", "/api/nodes/cam9/log", "/api/nodes//log",
                             "/api/nodes/log", "/etc/passwd", "/index.html/../app.js", "/api/nodes/cam1/log/x"}) {
        WebOutcome o = requests_.Route(Get(path));
        EXPECT_EQ(o.kind, WebOutcome::Reply) << path;
        EXPECT_EQ(o.reply.status, 404) << path;
    }
}

TEST(WebRequests, TheAirsAnswerReachesThePage) {
    // The first word of the answer picks the status: "ok" gives 200 and "err" gives 409 with its
    // second word as the body, ended by a newline. An answer with no words at all becomes 503, so
    // the first word must not be read before checking for emptiness.
    EXPECT_EQ(WebRequests::CommandReply({"ok"}).status, 200);
    WebReply refused = WebRequests::CommandReply({"err", "hostapd is not running on cam1"});
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, "hostapd is not running on cam1\n");
    EXPECT_EQ(WebRequests::CommandReply({}).status, 503);
}

TEST(WebEndpoint, AddressAndPort) {
    WebEndpoint e;
    std::string error;
    // A lone number is taken as the port, and the address stays on loopback. Listening more widely
    // has to be asked for.
    ASSERT_TRUE(ParseWebEndpoint("8080", e, error));
    EXPECT_EQ(e.address, "127.0.0.1");
    EXPECT_EQ(e.port, 8080);
    // The same endpoint is parsed into again, so both fields must be overwritten. Port 0 is valid
    // and lets the system choose a free port when binding.
    ASSERT_TRUE(ParseWebEndpoint("0.0.0.0:0", e, error));
    EXPECT_EQ(e.address, "0.0.0.0");
    EXPECT_EQ(e.port, 0);
    // 65536 is one above the highest port, and "1.2.3:80" has only three parts. Host names are
    // refused, so parsing never depends on a name lookup.
    for (std::string bad : {"", "http", "80x", "65536", "-1", "host.example:80", "1.2.3:80", ":80", "127.0.0.1:"}) {
        EXPECT_FALSE(ParseWebEndpoint(bad, e, error)) << bad;
        EXPECT_NE(error.find("--web"), std::string::npos);
    }
}

// Runs a real server whose commands end in asked_ instead of an air, so a test can see exactly
// what would have been sent on.
class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server may call this while the test thread reads the list, so both sides take the
        // mutex. The answer is "ok" for any words; refusals seen by the tests therefore come from
        // the server itself.
        auto ask = [this](const std::vector<std::string>& words) {
            std::lock_guard<std::mutex> lock(mutex_);
            asked_.push_back(words);
            return std::vector<std::string>{"ok"};
        };
        server_ = std::make_unique<WebServer>(WebEndpoint{}, std::vector<std::string>{"nvr", "cam1"},
                                              std::map<std::string, std::string>{}, ask);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        port_ = std::stoi(server_->Url().substr(server_->Url().rfind(':') + 1));
        // Supplies both the state that streams send and the power flags that actions are judged
        // by, so it must come before a test's first request.
        server_->Publish(R"({"nodes":[]})", {{"nvr", true}, {"cam1", true}});
    }
    // Returns a copy made under the lock, so a comparison never runs over a vector that is still
    // growing.
    std::vector<std::vector<std::string>> Asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    std::unique_ptr<WebServer> server_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> asked_;
};

TEST_F(WebServerTest, ListensOnLoopbackAndSendsOnlyGoodActionsToTheAir) {
    // 17 is the length of the prefix including the colon before the port, which leaves the port
    // itself out of the comparison.
    EXPECT_EQ(server_->Url().compare(0, 17, "http://127.0.0.1:"), 0);
    std::string done =
        Exchange(port_, Request(port_, "POST", "/api/action", R"({"node":"cam1","action":"power-off"})"));
    EXPECT_NE(done.find("HTTP/1.1 200"), std::string::npos) << done;
    std::string bad =
        Exchange(port_, Request(port_, "POST", "/api/action", R"({"node":"cam1","action":"move","x":"a","y":1})"));
    EXPECT_NE(bad.find("HTTP/1.1 400"), std::string::npos) << bad;
    EXPECT_NE(bad.find("x and y are numbers"), std::string::npos) << bad;
    std::string big = Exchange(port_, Request(port_, "POST", "/api/action", std::string(5000, ' ')));
    EXPECT_NE(big.find("HTTP/1.1 413"), std::string::npos) << big;
    // Three requests went in and one command came out: the 400 and the 413 were answered without
    // asking the air.
    EXPECT_EQ(Asked(), (std::vector<std::vector<std::string>>{{"event", "cam1", "power-off"}}));
}

TEST_F(WebServerTest, StreamsThePublishedStateAndEndsStreamsWhenStopped) {
    int page = -1;
    // An event stream has no end to read up to, so the expected text tells Exchange when it has
    // enough, and page receives the descriptor of the connection that stays open.
    std::string stream = Exchange(port_, Request(port_, "GET", "/api/events"), "data: {\"nodes\":[]}", &page);
    EXPECT_NE(stream.find("text/event-stream"), std::string::npos) << stream;
    EXPECT_NE(stream.find("data: {\"nodes\":[]}"), std::string::npos) << stream;
    // The page still holds its stream: stopping ends it instead of waiting for the page to go.
    auto started = std::chrono::steady_clock::now();
    server_->Stop();
    // The bound tells an ended stream from a wait for the client, which would not finish here
    // because page is closed only afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    close(page);
}

TEST(TreePicture, NodesCarryStateAndLevelAndBrokenChainsAreMarked) {
    TreePicture p;
    p.title = "w<1>";
    // The seventh value is the parent's index in this list and the last the signal towards it.
    // cam2 (index 2) and cam3 (index 3) name each other, a circle that never gets to nvr. cam4 is
    // off and has no level, parent or signal.
    p.nodes = {{"nvr", "recorder", 0, 0, TreeState::Root, 1, std::nullopt, std::nullopt},
               {"cam1", "camera", 40, 0, TreeState::Attached, 2, 0, -68},
               {"cam2", "camera", 40, 30, TreeState::Broken, 3, 3, -60},
               {"cam3", "camera", 80, 30, TreeState::Broken, 2, 2, -61},
               {"cam4", "camera", 0, 30, TreeState::Off, std::nullopt, std::nullopt, std::nullopt}};
    p.inReach = {{0, 1}, {0, 4}};
    std::string svg = RenderSvg(p);
    // The title is escaped, since a raw "<1>" would be read as a tag and break the picture.
    EXPECT_NE(svg.find("w&lt;1&gt;"), std::string::npos);
    EXPECT_NE(svg.find("data-node=\"cam1\" data-role=\"camera\" data-state=\"attached\" data-level=\"2\""),
              std::string::npos);
    EXPECT_NE(svg.find("data-node=\"cam2\" data-role=\"camera\" data-state=\"no recorder\" data-level=\"3\""),
              std::string::npos);
    // A missing level gives an empty attribute, not a zero, which could be taken for a real level.
    EXPECT_NE(svg.find("data-node=\"cam4\" data-role=\"camera\" data-state=\"off\" data-level=\"\""),
              std::string::npos);
    EXPECT_NE(svg.find("-68 dBm"), std::string::npos);
    EXPECT_NE(svg.find(">cam2 !</text>"), std::string::npos);
    // nvr-cam1 is a parent link, drawn once solid; nvr-cam4 is only in reach, drawn faintly.
    size_t faint = 0;
    // Stepping one past each hit keeps find from returning the same position for ever.
    for (size_t at = 0;
         (at = svg.find("stroke=\"#d5d8dc\" stroke-width=\"1\" stroke-dasharray", at)) != std::string::npos; ++at)
        ++faint;
    EXPECT_EQ(faint, 1u);
}

TEST(PairedList, ReadBackFromTheBlob) {
    WorldConfig w = DefaultWorld();
    // The list of node 0 names every other node in world order, so entry i - 1 belongs to node i.
    std::vector<Mac> macs = PairedMacs(PairedBlob(w, 0));
    // Stops the test on a wrong size, because the loop below indexes macs without a check.
    ASSERT_EQ(macs.size(), w.nodes.size() - 1);
    for (size_t i = 1; i < w.nodes.size(); ++i) EXPECT_EQ(macs[i - 1], w.nodes[i].mac);
    // A blob too short to hold the list gives no entries instead of reading past its end.
    EXPECT_TRUE(PairedMacs("short").empty());
}

}  // namespace
