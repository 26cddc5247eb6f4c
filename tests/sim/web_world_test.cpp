// The live page of a running world: its actions reach the world as the command line's do, its
// refusals change nothing, and it ends with the world.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "LoopbackHttp.h"
#include "SimWorld.h"
#include "TempDir.h"

namespace {

using simtest::Exchange;
using simtest::Request;

// The latest state a running world's page streams.
nlohmann::json PageState(int port) {
    std::string stream = Exchange(port, Request(port, "GET", "/api/events"), "}\n\n");
    auto data = stream.find("data: ");
    return data == std::string::npos ? nlohmann::json()
                                     : nlohmann::json::parse(stream.substr(data + 6), nullptr, false);
}

// A world of two bare nodes run with --web on a free port of loopback.
class WebWorld : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "node sandboxes need root";
        std::ofstream(tmp_.Path("w.json")) << R"({"name": "webworld", "nodes": [
            {"name": "a", "role": "recorder", "x": 0, "y": 0, "program": ""},
            {"name": "b", "role": "camera", "x": 20, "y": 0, "program": ""}]})";
        log_ = tmp_.Path("run.log");
        sim_ = fork();
        if (sim_ == 0) {
            int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            execl(simtest::SimBinary().c_str(), "airbond-sim", "run", tmp_.Path("w.json").c_str(), "--web",
                  "127.0.0.1:0", "--timeout", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(simtest::WaitFor(
            [&] {
                std::string out = simtest::ReadFile(log_);
                auto at = out.find("live page at http://127.0.0.1:");
                if (at == std::string::npos || out.find("running") == std::string::npos) return false;
                port_ = std::atoi(out.c_str() + at + 30);
                return true;
            },
            simtest::kSettleMs))
            << simtest::ReadFile(log_);
        world_ = "webworld-" + std::to_string(sim_);
    }
    void TearDown() override {
        if (sim_ > 0) Stop(SIGKILL);
    }
    // Signals the world and waits at most `seconds` for it; its wait status, or -1 if it is still there.
    int Stop(int signal, int seconds = 30) {
        kill(sim_, signal);
        int status = -1;
        bool ended = simtest::WaitFor([&] { return waitpid(sim_, &status, WNOHANG) == sim_; }, seconds * 1000);
        if (!ended) {
            kill(sim_, SIGKILL);
            waitpid(sim_, nullptr, 0);
        }
        sim_ = -1;
        return ended ? status : -1;
    }
    std::string Post(const std::string& body) { return Exchange(port_, Request(port_, "POST", "/api/action", body)); }

    testsupport::TempDir tmp_;
    std::string log_, world_;
    pid_t sim_ = -1;
    int port_ = 0;
};

TEST_F(WebWorld, ThePagesActionsAreTheCommandLinesAndBadOnesChangeNothing) {
    const int port = port_;
    const std::string& world = world_;
    auto post = [&](const std::string& body) { return Post(body); };

    EXPECT_NE(post(R"({"node":"b","action":"power-off"})").find("HTTP/1.1 200"), std::string::npos);
    std::string status;
    ASSERT_EQ(simtest::RunCapture(simtest::SimBinary() + " status --json --world " + world, &status), 0);
    EXPECT_EQ(nlohmann::json::parse(status)["nodes"][1]["powered"], false) << status;
    EXPECT_NE(post(R"({"node":"a","action":"move","x":5,"y":-6.5})").find("HTTP/1.1 200"), std::string::npos);
    ASSERT_TRUE(simtest::WaitFor([&] { return PageState(port)["nodes"][0]["y"] == -6.5; }, simtest::kSettleMs));

    const nlohmann::json before = PageState(port);
    for (const char* bad :
         {R"({"node":"b","action":"kill-hostapd"})", R"({"node":"z","action":"power-on"})",
          R"({"node":"a","action":"move","x":"5; reboot","y":0})", R"({"node":"a","action":"halt"})"}) {
        std::string answer = post(bad);
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << bad << answer;
    }
    // The air's own refusal, through the same path: a daemon that does not run.
    std::string refused = post(R"({"node":"a","action":"kill-wpa_supplicant"})");
    EXPECT_NE(refused.find("HTTP/1.1 409"), std::string::npos) << refused;
    EXPECT_NE(refused.find("wpa_supplicant is not running on a"), std::string::npos) << refused;
    const nlohmann::json after = PageState(port);
    EXPECT_EQ(after["events"], before["events"]);
    EXPECT_EQ(after["nodes"], before["nodes"]);
    ASSERT_EQ(before["events"].size(), 2u);
    EXPECT_EQ(before["events"][0]["event"], "power-off");
    EXPECT_EQ(before["events"][1]["event"], "move 5,-6");

    int rc = Stop(SIGTERM);
    EXPECT_TRUE(rc >= 0 && WIFEXITED(rc)) << simtest::ReadFile(log_);
    EXPECT_NE(access(("/run/airbond-sim/" + world).c_str(), F_OK), 0);
    EXPECT_EQ(Exchange(port, Request(port, "GET", "/")), "");  // nothing listens any more
}

TEST_F(WebWorld, EndsOnTermWhileItsPageSendsCommands) {
    // As many pages sending moves as the server has threads: when TERM comes, some of them wait
    // on the air. Each connection gives up after 5 s, and the burst is bounded.
    std::atomic<bool> stop{false};
    std::vector<std::thread> pages;
    for (int t = 0; t < 8; ++t) {
        pages.emplace_back([&, t] {
            for (int i = 0; i < 2000 && !stop; ++i) {
                Post(R"({"node":"a","action":"move","x":)" + std::to_string(t * 10 + i % 10) + R"(,"y":0})");
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int rc = Stop(SIGTERM, 15);
    stop = true;
    for (auto& p : pages) p.join();
    EXPECT_TRUE(rc >= 0 && WIFEXITED(rc)) << "the world did not end within 15 s of TERM";
}

}  // namespace
