/*
 * Feeds small in-memory files to ReadNvrSsid and checks which SSID comes out. ReadFrom wraps the
 * text in a stream, marks the output field beforehand and returns both the result and the field,
 * so a failed read can be shown to have left the field alone.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "NvrSsid.h"

namespace {

struct Found {
    bool found;
    std::string ssid;
};

Found ReadFrom(const std::string& content) {
    // The stream reads straight from the string's own buffer, so content must live until fclose.
    FILE* f = fmemopen(const_cast<char*>(content.data()), content.size(), "r");
    char ssid[kSsidField];
    std::memset(ssid, 'U', sizeof ssid);  // untouched marker
    bool found = ReadNvrSsid(f, ssid);
    fclose(f);
    // The marker has no terminator, so the copy takes the field's full length.
    if (!found) return {false, std::string(ssid, sizeof ssid)};
    EXPECT_EQ(ssid[kSsidField - 1], '\0');
    return {true, ssid};
}

}  // namespace

TEST(NvrSsid, ExtractionFollowsTheInstalledRule) {
    struct Case {
        const char* what;
        std::string content;
        Found expected;
    };
    const std::string long40 = "NVR_" + std::string(36, 'a');
    // Without a final line end, "NVR_99" gives "NVR_9": one character is cut as if it were the
    // line end. With CRLF the same cut takes the LF and leaves the CR. In the 32-character row, 3
    // + 29 = 32, one more than the 31 that are kept.
    const Case cases[] = {
        {"plain", "interface=wlan0\nssid=NVR_1234\nchannel=6\n", {true, "NVR_1234"}},
        {"text starts at the match", "ssid=MyNVR_1\n", {true, "NVR_1"}},
        {"first matching line wins", "ssid=NVR_A\nbridge=NVR_B\n", {true, "NVR_A"}},
        {"long line cut to 31", "ssid=" + long40 + "\n", {true, long40.substr(0, 31)}},
        {"32 after the match cut to 31", "ssid=" + std::string("NVR") + std::string(29, 'b') + "\n",
         {true, "NVR" + std::string(28, 'b')}},
        {"last line without line end loses a character", "x=1\nssid=NVR_99", {true, "NVR_9"}},
        {"percent copied", "ssid=NVR_%s%n%%\n", {true, "NVR_%s%n%%"}},
        {"CRLF keeps the CR cut only", "ssid=NVR_7\r\n", {true, "NVR_7\r"}},
        {"bare match", "NVR\n", {true, "NVR"}},
        {"lower case does not match", "ssid=nvr_1\n", {false, std::string(kSsidField, 'U')}},
        {"no match", "ssid=camera\n", {false, std::string(kSsidField, 'U')}},
        {"empty", "", {false, std::string(kSsidField, 'U')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Found got = ReadFrom(c.content);
        EXPECT_EQ(got.found, c.expected.found);
        EXPECT_EQ(got.ssid, c.expected.ssid);
    }
}

TEST(NvrSsid, LinesLongerThan1023CharactersAreReadInPieces) {
    // The 1024th character starts a new piece; a match there is found in the second piece.
    std::string line = std::string(1023, 'x') + "NVR_LATE\n";
    Found got = ReadFrom(line);
    EXPECT_TRUE(got.found);
    EXPECT_EQ(got.ssid, "NVR_LATE");
}
