// A kit with known secrets: hostile SSIDs sent through the control protocol stay text, and no
// key or pass phrase shows up anywhere but in the files that must hold it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ControlMessage.h"
#include "KitProbe.h"
#include "SimWorld.h"
#include "recorder_world.h"

namespace {

using kitprobe::Attached;
using kitprobe::Ctl;
using kitprobe::ProgramPid;
using simtest::SimWorld;
using kitprobe::WaitFor;

constexpr int kAttachMs = 150000;
constexpr int kRecoverMs = 120000;

const std::string kAesKeyHex = "5ec2e7a1b2c3d4e5f60718293a4b5c6d";
const std::string kApPass = "Ap-Secret-4711";
const std::string kSsidPass = "Ssid-Secret-0815";
const std::string kChannelPass = "Chan-Secret-2342";
const std::string kRouterPass = "Router-Secret-99";

std::string KitWorld() {
    return R"({"name": "secure",
      "kit": {"aes_key": ")" + kAesKeyHex + R"(", "ap_passphrase": ")" + kApPass + R"("},
      "nodes": [
        {"name": "nvr", "role": "recorder", "x": 0, "y": 0, "program": "",
         "settings": {"set_ssid_passphrase": ")" + kSsidPass + R"(", "set_channel_passphrase": ")" + kChannelPass + R"("}},
        {"name": "cam1", "role": "camera", "x": 40, "y": 0, "paired": ["nvr", "cam2", "home"],
         "settings": {"log_level": "3"}},
        {"name": "cam2", "role": "camera", "x": 80, "y": 0, "settings": {"log_level": "3"}},
        {"name": "home", "role": "router", "x": 0, "y": 400, "ssid": "HomeNet", "passphrase": ")" + kRouterPass + R"(",
         "channel": 6}]})";
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string LineStartingWith(const std::string& text, const std::string& prefix) {
    size_t at = text.rfind("\n" + prefix);
    if (at == std::string::npos) return text.rfind(prefix, 0) == 0 ? text.substr(0, text.find('\n')) : "";
    return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

class KitSecrets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = std::make_unique<SimWorld>(KitWorld(), 900);
        if (!world_->running()) return;
        // A recorder whose installed SSID does not name it takes its SSID from the control client.
        world_->Exec("nvr", "sed -i 's/^ssid=.*/ssid=Kit_Recorder/' /mnt/mtd/wfcfg/hostapd.conf");
        kitprobe::RestartProgram(*world_, "nvr", "airbond-nvr");
        attachedAtStart_ = WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kAttachMs);
    }
    static void TearDownTestSuite() { world_.reset(); }
    void SetUp() override { ASSERT_TRUE(attachedAtStart_) << world_->Output() << world_->NodeLog("nvr"); }

    // Sends the SSID; the recorder must answer whatever it makes of it.
    static void SetSsid(const std::string& ssid) {
        std::string out;
        EXPECT_EQ(Ctl(*world_, "nvr", "set-ssid " + ShellQuote(ssid), &out), 0) << out;
    }

    static void ExpectNothingRan() {
        for (const char* node : {"nvr", "cam1", "cam2"}) {
            std::string out;
            world_->Exec(node, "ls /tmp /mnt/mtd/wfcfg", &out);
            for (const char* marker : {"x\n", "y\n", "z\n"})
                EXPECT_EQ(("\n" + out).find(std::string("\n") + marker), std::string::npos) << node << ": " << out;
        }
    }

    // A successful set-SSID locks the SSID until the recorder starts again.
    static void RestartRecorder() {
        pid_t pid = ProgramPid(*world_, "nvr", "airbond-nvr");
        ASSERT_GT(pid, 0);
        world_->Exec("nvr", "kill -TERM " + std::to_string(pid));
        ASSERT_TRUE(WaitFor([] { return ProgramPid(*world_, "nvr", "airbond-nvr") < 0; }, 20000));
        kitprobe::RestartProgram(*world_, "nvr", "airbond-nvr");
        ASSERT_TRUE(WaitFor([] { return Ctl(*world_, "nvr", "start-loop", nullptr, 5) == 0; }, 60000));
    }

    // The SSID is written as it came, the recorder lives on and the cameras join it under it.
    static void ExpectSsidTakenLiterally(const std::string& ssid) {
        pid_t pid = ProgramPid(*world_, "nvr", "airbond-nvr");
        SetSsid(ssid);
        EXPECT_EQ(LineStartingWith(world_->NodeFile("nvr", "hostapd.conf"), "ssid="), "ssid=" + ssid);
        EXPECT_EQ(ProgramPid(*world_, "nvr", "airbond-nvr"), pid) << "the recorder did not survive";
        ExpectNothingRan();
    }

    // A camera that joins the recorder again has learnt the name from its beacon and written it
    // as text.
    static void ExpectCameraJoinsUnder(const std::string& ssid) {
        SetSsid(ssid);
        auto joinedUnderTheName = [&] {
            if (!Attached(*world_, "nvr", {"cam1", "cam2"})) return false;
            for (const char* cam : {"cam1", "cam2"}) {
                std::string line = LineStartingWith(world_->NodeFile(cam, "wpa_supplicant.conf"), "ssid=");
                if (kitprobe::ParentOf(*world_, cam) == "nvr" && line == "ssid=\"" + ssid + "\"") return true;
            }
            return false;
        };
        EXPECT_TRUE(WaitFor(joinedUnderTheName, kRecoverMs)) << world_->Status().dump();
        ExpectNothingRan();
    }

    static std::unique_ptr<SimWorld> world_;
    static bool attachedAtStart_;
};
std::unique_ptr<SimWorld> KitSecrets::world_;
bool KitSecrets::attachedAtStart_ = false;

// airbond-ctl refuses such a name itself; sent raw, the recorder refuses it too: nothing is
// written, nothing is answered (a reply means done), and the log shows the name escaped.
TEST_F(KitSecrets, SsidWithALineBreakIsRefused) {
    std::string before = world_->NodeFile("nvr", "hostapd.conf");
    size_t logAt = world_->NodeLog("nvr").size();
    const std::vector<std::string> names = {"evil\nchannel=1", "evil\rwpa=0", "\nwpa_passphrase=x"};
    e2e::Socket sock(world_->NodeSocket("nvr", SOCK_DGRAM));
    sockaddr_in recorder{};
    recorder.sin_family = AF_INET;
    recorder.sin_port = htons(ctlmsg::kCommandPort);
    recorder.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& ssid : names) {
        std::string out;
        EXPECT_EQ(Ctl(*world_, "nvr", "set-ssid " + ShellQuote(ssid), &out), 2) << out;
        const auto request = ctlmsg::BuildRequest(ctlmsg::kSetApSsid, 1, ssid.c_str(), ssid.size() + 1);
        EXPECT_EQ(sendto(sock.fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&recorder),
                         sizeof recorder),
                  static_cast<ssize_t>(request.size()));
    }
    auto said = [&] { return world_->NodeLog("nvr").substr(logAt); };
    EXPECT_TRUE(WaitFor([&] { return e2e::Occurrences(said(), "Refused cmd:2001") == names.size(); }, 20000)) << said();
    EXPECT_NE(said().find("recv_data : evil\\x0Achannel=1 ]"), std::string::npos) << said();
    EXPECT_EQ(said().find("UpdateApConfig ret"), std::string::npos) << said();
    EXPECT_EQ(world_->NodeFile("nvr", "hostapd.conf"), before);
    ExpectNothingRan();
}

TEST_F(KitSecrets, ShellSyntaxInAnSsidStaysText) { ExpectSsidTakenLiterally("$(touch /tmp/x);`touch /tmp/y`"); }

TEST_F(KitSecrets, FormatDirectivesInAnSsidStayText) {
    RestartRecorder();
    ExpectSsidTakenLiterally("%n%s%n%s%x%n%p%n;touch /tmp/z");
}

// The recorder's access point restarts under the new name: a camera that meanwhile attached below
// the other one, while that one hung below it, finds its way back to the recorder.
TEST_F(KitSecrets, CamerasJoinUnderAHostileSsid) {
    RestartRecorder();  // the SSID set before is locked until then
    ExpectCameraJoinsUnder("$(touch /tmp/x);`touch /tmp/y`");
}

// ---------------------------------------------------------------------------------------------
// Where each secret may be written: the daemons' files carry pass phrases, the paired list
// carries a router's, the installation file carries everything. Nothing else, ever.

struct Secret {
    std::string name;
    std::vector<std::string> forms;
    std::set<std::string> allowedIn;  // node file names
};

std::vector<Secret> Secrets() {
    std::string upperKey = kAesKeyHex;
    for (char& c : upperKey) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    std::string rawKey;
    for (size_t i = 0; i < kAesKeyHex.size(); i += 2) rawKey += static_cast<char>(std::stoi(kAesKeyHex.substr(i, 2), nullptr, 16));
    const std::set<std::string> daemonFiles = {"hostapd.conf", "wpa_supplicant.conf", "airbond.install"};
    return {
        {"AES key", {kAesKeyHex, upperKey, rawKey}, {"airbond.install"}},
        {"access point pass phrase", {kApPass}, daemonFiles},
        {"set-SSID pass phrase", {kSsidPass}, daemonFiles},
        {"set-channel pass phrase", {kChannelPass}, daemonFiles},
        {"router pass phrase", {kRouterPass}, {"hostapd.conf", "wpa_supplicant.conf", "airbond.cfg"}},
    };
}

void ExpectNoSecret(const std::string& where, const std::string& text, const std::set<std::string>& exceptFor = {},
                    const std::string& fileName = "") {
    for (const Secret& s : Secrets()) {
        if (exceptFor.count(fileName) && s.allowedIn.count(fileName)) continue;
        for (const std::string& form : s.forms) EXPECT_EQ(text.find(form), std::string::npos) << s.name << " in " << where;
    }
}

TEST_F(KitSecrets, SecretsAppearOnlyInTheirFiles) {
    SimWorld& w = *world_;
    // Exercise the paths that handle the control pass phrases once more before looking.
    EXPECT_EQ(Ctl(w, "nvr", "set-region 3"), 0);
    EXPECT_TRUE(WaitFor([] { return Attached(*world_, "nvr", {"cam1", "cam2"}); }, kRecoverMs));

    // The cameras write the tree map once a minute.
    for (const char* cam : {"cam1", "cam2"})
        EXPECT_TRUE(WaitFor([&] { return w.Exec(cam, "test -s /tmp/netstruct.txt") == 0; }, 90000)) << cam;

    ExpectNoSecret("the simulator's output", w.Output());
    ExpectNoSecret("the status report", w.Status().dump());
    for (const char* node : {"nvr", "cam1", "cam2", "home"}) {
        ExpectNoSecret(std::string(node) + "'s log", w.NodeLog(node));
        std::string dir = w.Dir() + "/nodes/" + node;
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr) << dir;
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) names.push_back(e->d_name);
        closedir(d);
        for (const std::string& name : names) {
            if (name == "." || name == "..") continue;
            const std::set<std::string> intended = {"hostapd.conf", "wpa_supplicant.conf", "airbond.cfg", "airbond.install"};
            ExpectNoSecret(std::string(node) + ":" + name, simtest::ReadFile(dir + "/" + name), intended, name);
        }
        // Everything the node keeps in memory-backed folders: the tree map, daemon state, leases.
        std::string ram;
        w.Exec(node, "find /tmp /run -path /run/airbond-sim -prune -o -type f -print -exec cat {} \\;", &ram);
        if (std::string(node).rfind("cam", 0) == 0) {
            EXPECT_NE(ram.find("/tmp/netstruct.txt"), std::string::npos) << node << ": " << ram;
        }
        ExpectNoSecret(std::string(node) + "'s /tmp and /run", ram);
    }
}

}  // namespace
