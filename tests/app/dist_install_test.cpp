// The example installation files shipped in dist/: the settings example is refused until its
// placeholders are replaced, its commented camera options are the real defaults, and the
// recorder's example hostapd.conf leaves the network name to the control protocol.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "CameraSettings.h"
#include "DistFiles.h"
#include "InstallSettings.h"
#include "NvrSsid.h"
#include "RecorderControl.h"
#include "TempDir.h"

namespace {

std::string DistPath(const std::string& relative) { return distfiles::Path("wfcfg/" + relative); }

std::string ReadDist(const std::string& relative) {
    const std::string text = distfiles::Read("wfcfg/" + relative);
    // An empty text would make the later checks fail for misleading reasons, so the file is named
    // here.
    EXPECT_FALSE(text.empty()) << relative;
    return text;
}

// `text` with every placeholder line of the example given an installation's value.
std::string Filled(std::string text) {
    // In this regex dialect '.' does not match a line end, so ".*" replaces the rest of the line
    // and leaves the following ones alone.
    text = std::regex_replace(text, std::regex("aes_key=.*"), "aes_key=0fabf4db4fc9e28984e52b5d08b5f9df");
    // One pattern serves all three pass phrases, since $1 puts back the end of the key name that
    // it matched. It needs the placeholder to begin with REPLACE. The new value has 12 characters,
    // within the accepted 8 to 31.
    return std::regex_replace(text, std::regex("(_passphrase)=REPLACE.*"), "$1=site-pass-42");
}

bool Load(const std::string& text, InstallSettings& out, std::string& error) {
    testsupport::TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir.Path("airbond.install")) << text;
    return LoadInstallSettings(dir.Path("airbond.install"), out, error);
}

}  // namespace

TEST(DistInstallSettings, PlaceholdersAreRefusedUntilReplaced) {
    const std::string example = ReadDist("common/airbond.install");
    InstallSettings s;
    std::string error;
    EXPECT_FALSE(Load(example, s, error));
    EXPECT_NE(error.find("aes_key"), std::string::npos) << error;
    // Each placeholder is refused on its own, not only the first one met.
    for (const char* key : {"ap_passphrase", "set_ssid_passphrase", "set_channel_passphrase"}) {
        // Starts from a fully filled file and puts a single placeholder back, so no other line can
        // cause the refusal. The leading line end ties the match to the start of a line, away from
        // mentions inside comments.
        std::string one = std::regex_replace(Filled(example), std::regex(std::string("\n") + key + "=.*"),
                                             std::string("\n") + key + "=REPLACE-WITH-8-TO-31-PRINTABLE-CHARACTERS");
        EXPECT_FALSE(Load(one, s, error)) << key;
        EXPECT_NE(error.find(key), std::string::npos) << error;
    }
    ASSERT_TRUE(Load(Filled(example), s, error)) << error;
    EXPECT_EQ(s.apPassphrase, "site-pass-42");
}

TEST(DistInstallSettings, CommentedCameraOptionsAreTheDefaults) {
    const std::string filled = Filled(ReadDist("common/airbond.install"));
    // Only a '#' directly followed by a key and '=' is removed. Explanations written with a blank
    // after the '#' stay comments.
    const std::string uncommented = std::regex_replace(filled, std::regex("\n#([a-z_]+=)"), "\n$1");
    // Had the pattern matched nothing, both loads would see the same text and the comparison below
    // would prove nothing.
    ASSERT_NE(uncommented, filled);
    InstallSettings plain, explicitDefaults;
    std::string error;
    ASSERT_TRUE(Load(filled, plain, error)) << error;
    ASSERT_TRUE(Load(uncommented, explicitDefaults, error)) << error;
    // Makes sure that the options really were uncommented: at least 21 more keys must be present.
    EXPECT_GT(explicitDefaults.values.size(), plain.values.size() + 20);

    AirbondCfg a, b;
    ASSERT_TRUE(FillCameraRecord(plain, a, error)) << error;
    ASSERT_TRUE(FillCameraRecord(explicitDefaults, b, error)) << error;
    // Compares the whole records byte by byte, including fields no option sets and any padding, so
    // a field added later is covered without changing this test.
    EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
}

TEST(DistInstallSettings, CommentedRecorderOptionsAreTheDefaults) {
    const std::string filled = Filled(ReadDist("common/airbond.install"));
    const std::string uncommented = std::regex_replace(filled, std::regex("\n#(control_[a-z_]+=)"), "\n$1");
    InstallSettings settings;
    std::string error;
    ASSERT_TRUE(Load(uncommented, settings, error)) << error;
    // If these keys were missing from the example, the checks below would only be looking at the
    // defaults of an untouched gate.
    ASSERT_TRUE(settings.values.count("control_from") && settings.values.count("control_auth"));
    ControlGate gate;
    ASSERT_TRUE(ApplyControlSettings(settings, gate, error)) << error;
    EXPECT_EQ(gate.from, ControlFrom::Any);
    EXPECT_FALSE(gate.auth.has_value());
}

TEST(DistRecorderHostapd, NameIsLeftToTheControlProtocol) {
    FILE* f = std::fopen(DistPath("recorder/hostapd.conf").c_str(), "r");
    ASSERT_NE(f, nullptr);
    char ssid[kSsidField] = {};
    // False means that no name was found. The buffer starts zeroed, so it can be printed as a
    // string in either case.
    EXPECT_FALSE(ReadNvrSsid(f, ssid)) << ssid;
    std::fclose(f);
}
