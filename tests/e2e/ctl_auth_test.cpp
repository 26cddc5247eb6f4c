// airbond-ctl --auth against the recorder's control protocol with control_auth=1, as programs:
// the client reads the kit key from an installation settings file and signs; the recorder side
// (the programs' own command handling, with library calls as doubles) carries out only what is
// signed with the same kit's key. In a sandbox of its own: the fixed ports stay private.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ControlAuth.h"
#include "InstallSettings.h"
#include "RecorderControl.h"
#include "Sandbox.h"

namespace {

std::string Settings(const std::string& keyHex) {
    return "aes_key=" + keyHex +
           "\nap_passphrase=ap-pass-1234\nset_ssid_passphrase=ssid-pass-1234\nset_channel_passphrase=chan-pass-1234\n";
}

void WriteSettings(const std::string& path, const std::string& keyHex) {
    sandbox::WriteFile(path, Settings(keyHex));
    chmod(path.c_str(), 0600);
}

int Ctl(const std::string& options) {
    return sandbox::Exec({"sh", "-c", std::string(AIRBOND_CTL_BIN) + " --to 127.0.0.1 " + options + " stop-loop"});
}

}  // namespace

TEST(CtlAuth, SignedRequestsOfTheKitAreCarriedOutAndNothingElse) {
    sandbox::Run([] {
        WriteSettings("/tmp/kit.install", "5ec2e7a1b2c3d4e5f60718293a4b5c6d");
        WriteSettings("/tmp/other.install", "00112233445566778899aabbccddeeff");
        InstallSettings kit;
        std::string error;
        ASSERT_TRUE(LoadInstallSettings("/tmp/kit.install", kit, error)) << error;
        kit.values["control_auth"] = "1";
        ASSERT_TRUE(ApplyControlSettings(kit, Gate(), error)) << error;
        std::atomic<int> cancels{0};
        Links().cancelLoop = [&cancels] { ++cancels; };
        const int server = UDP_CreateSocketServer(ctlmsg::kCommandPort, 1);
        ASSERT_GE(server, 0);
        std::thread([server] {
            for (;;) ServeOneCommand(server);
        }).detach();

        EXPECT_EQ(Ctl("--timeout 10 --auth --settings /tmp/kit.install"), 0);
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(Ctl("--timeout 1"), 3) << "unsigned";
        EXPECT_EQ(Ctl("--timeout 1 --auth --settings /tmp/other.install"), 3) << "another kit's key";
        EXPECT_EQ(Ctl("--timeout 1 --auth --settings /tmp/missing.install"), 1);
        EXPECT_EQ(cancels, 1);
        EXPECT_EQ(Ctl("--timeout 10 --auth --settings /tmp/kit.install"), 0) << "a fresh request after those";
        EXPECT_EQ(cancels, 2);
    });
}
