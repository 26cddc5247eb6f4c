/*
 * Writes installation files to a temporary folder, loads them with LoadInstallSettings and checks
 * the key, the pass phrases and the leftover values, or the error. Most tests start from ValidFile
 * and spoil or extend one part of it, so a refusal has a single cause. Messages must name the
 * faulty key or line without quoting the secrets. LooseModeWarning is checked separately, since it
 * looks at the file's permissions and not at its contents.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "InstallSettings.h"
#include "TempDir.h"

namespace {

// 32 hex digits for the 16 key bytes. The secrets all differ, so a value stored in the wrong field
// is noticed, and each can be searched for in an error message.
const char* kKeyHex = "00112233445566778899aabbccddeeff";
const char* kApPass = "ap-secret-1";
const char* kSsidPass = "ssid-secret-2";
const char* kChanPass = "chan-secret-3";

std::string ValidFile() {
    return std::string("# installation of site 7\n\n") + "aes_key=" + kKeyHex + "\n" + "ap_passphrase=" + kApPass +
           "\n" + "set_ssid_passphrase=" + kSsidPass + "\n" + "set_channel_passphrase=" + kChanPass + "\n";
}

bool LoadText(const std::string& text, InstallSettings& out, std::string& error) {
    testsupport::TempDir dir;
    std::ofstream(dir.Path("airbond.install")) << text;
    return LoadInstallSettings(dir.Path("airbond.install"), out, error);
}

// Changes the first occurrence only, and `from` must be in the text: otherwise find returns npos
// and replace throws std::out_of_range.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

}  // namespace

TEST(InstallSettings, ValidFileGivesKeyAndPassphrases) {
    InstallSettings s;
    std::string error;
    // The blank before '=' belongs to the key and is trimmed, since the entry is found as
    // "custom". The blanks in the value and its second '=' are kept.
    ASSERT_TRUE(LoadText(ValidFile() + "custom = x=y \r\n", s, error)) << error;
    const uint8_t expected[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(0, std::memcmp(s.aesKey, expected, 16));
    EXPECT_EQ(s.apPassphrase, kApPass);
    EXPECT_EQ(s.ssidPassphrase, kSsidPass);
    EXPECT_EQ(s.channelPassphrase, kChanPass);
    // Unknown keys are kept; the value is verbatim after the first '=' (minus the CR).
    EXPECT_EQ(s.values.at("custom"), " x=y ");
}

TEST(InstallSettings, MissingFileIsAnErrorNamingThePath) {
    InstallSettings s;
    std::string error;
    EXPECT_FALSE(LoadInstallSettings("/nonexistent/airbond.install", s, error));
    EXPECT_NE(error.find("/nonexistent/airbond.install"), std::string::npos);
}

// Every malformed file is refused, and the message never shows a secret value.
TEST(InstallSettings, MalformedFilesAreRefusedWithoutShowingSecrets) {
    // `what` labels the case in a failure; `mention` is the key name or line number the error must
    // contain.
    struct Case {
        const char* what;
        std::string text;
        const char* mention;
    };
    const std::string good = ValidFile();
    // The key and pass phrase lengths sit just outside the limits: 31 and 33 digits instead of 32,
    // 7 and 32 characters instead of 8 to 31. The key with a blank has 32 characters in all, so a
    // length check alone would accept it. The duplicate repeats the same value and is still
    // refused.
    const Case cases[] = {
        {"key too short", Replace(good, kKeyHex, "00112233445566778899aabbccddeef"), "aes_key"},
        {"key too long", Replace(good, kKeyHex, "00112233445566778899aabbccddeeff0"), "aes_key"},
        {"key not hex", Replace(good, kKeyHex, "00112233445566778899aabbccddeegg"), "aes_key"},
        {"key with blank", Replace(good, kKeyHex, "00112233445566778899aabbccddeef "), "aes_key"},
        {"key missing", Replace(good, std::string("aes_key=") + kKeyHex + "\n", ""), "aes_key"},
        {"pass phrase too short", Replace(good, kApPass, "short7!"), "ap_passphrase"},
        {"pass phrase too long", Replace(good, kApPass, std::string(32, 'p')), "ap_passphrase"},
        {"pass phrase with control char", Replace(good, kApPass, "ap\tsecret-1"), "ap_passphrase"},
        {"pass phrase not ASCII", Replace(good, kApPass, "ap-s\xc3\xa9" "cret"), "ap_passphrase"},
        {"ssid pass phrase missing", Replace(good, std::string("set_ssid_passphrase=") + kSsidPass + "\n", ""),
         "set_ssid_passphrase"},
        {"channel pass phrase missing",
         Replace(good, std::string("set_channel_passphrase=") + kChanPass + "\n", ""), "set_channel_passphrase"},
        {"duplicate key", good + "ap_passphrase=" + kApPass + "\n", "ap_passphrase"},
        {"line without equals", good + "garbage line\n", "line 7"},
        {"empty key", good + "=value\n", "line 7"},
        {"empty file", "", "aes_key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallSettings s;
        std::string error;
        EXPECT_FALSE(LoadText(c.text, s, error));
        EXPECT_NE(error.find(c.mention), std::string::npos) << error;
        // The last entry is the key without its final two digits. The spoiled keys mostly differ
        // only at the end and would not match the full key, but they share these 30 digits, so
        // quoting one in the message is caught too.
        for (const char* secret : {kKeyHex, kApPass, kSsidPass, kChanPass, "00112233445566778899aabbccddee"})
            EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
}

TEST(InstallSettings, PassphraseLengthBoundsAreEightAndThirtyOne) {
    // Both ends of the range are accepted; the table above refuses 7 and 32 characters.
    for (size_t len : {size_t{8}, size_t{31}}) {
        InstallSettings s;
        std::string error;
        std::string pass(len, 'x');
        EXPECT_TRUE(LoadText(Replace(ValidFile(), kApPass, pass), s, error)) << error;
        EXPECT_EQ(s.apPassphrase, pass);
    }
}

TEST(InstallSettings, UpperCaseHexAndSpacesInPassphraseAreAccepted) {
    InstallSettings s;
    std::string error;
    // The pass phrase has 9 characters with its outer blanks and 7 without them. Trimming it would
    // change the secret and also drop it below the minimum of 8.
    std::string text = Replace(Replace(ValidFile(), kKeyHex, "A0B1C2D3E4F5A6B7C8D9EAFB0C1D2E3F"), kApPass, " a b c d ");
    ASSERT_TRUE(LoadText(text, s, error)) << error;
    EXPECT_EQ(s.aesKey[0], 0xA0);
    EXPECT_EQ(s.aesKey[15], 0x3F);
    EXPECT_EQ(s.apPassphrase, " a b c d ");
}

// The last line counts without a line end; a folder in the file's place is unreadable, not empty.
TEST(InstallSettings, LastLineWithoutNewlineIsReadAndAFolderIsRefused) {
    InstallSettings s;
    std::string error;
    ASSERT_TRUE(LoadText(ValidFile() + "device=7", s, error)) << error;
    EXPECT_EQ(s.values.at("device"), "7");
    // The unfinished last line must be checked as well as read: without '=' it is refused under
    // its own number.
    EXPECT_FALSE(LoadText(ValidFile() + "broken", s, error));
    EXPECT_NE(error.find("line 7"), std::string::npos) << error;

    testsupport::TempDir dir;
    // On Linux a folder can be opened for reading and only the read fails. A loader that checked
    // the open alone would take it for an empty file and complain about a missing key instead.
    EXPECT_FALSE(LoadInstallSettings(dir.Path(""), s, error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(InstallSettings, WarnsWhenGroupOrOthersMayReadOrWriteTheFile) {
    testsupport::TempDir dir;
    const std::string path = dir.Path("airbond.install");
    std::ofstream(path) << ValidFile();
    struct Case {
        mode_t mode;
        bool warned;
    };
    // Only the read and write bits of group and others count, octal 066. Mode 0610 gives group
    // execute alone, and 0610 & 066 is 0, so there is no warning; 0640 & 066 is 040, so there is
    // one. The owner's bits make no difference.
    const Case cases[] = {{0600, false}, {0400, false}, {0700, false}, {0610, false}, {0640, true},
                          {0620, true},  {0604, true},  {0602, true},  {0644, true},  {0666, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
        const std::string warning = LooseModeWarning(path);
        EXPECT_EQ(!warning.empty(), c.warned) << warning;
        if (!c.warned) continue;
        char mode[8];
        // Three octal digits without a leading zero, the form chmod takes: 0640 is expected as
        // "mode 640".
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(c.mode));
        EXPECT_NE(warning.find(path), std::string::npos) << warning;
        EXPECT_NE(warning.find(std::string("mode ") + mode), std::string::npos) << warning;
        EXPECT_NE(warning.find("chmod 600"), std::string::npos) << warning;
        EXPECT_EQ(warning.find('\n'), std::string::npos) << "one line";
        for (const char* secret : {kKeyHex, kApPass, kSsidPass, kChanPass}) EXPECT_EQ(warning.find(secret), std::string::npos);
    }
    // A file that isn't there has no mode to warn about; its absence is reported by the load
    // instead.
    EXPECT_EQ(LooseModeWarning(dir.Path("missing")), "");
}
