// The wire formats against bytes fixed outside the module: texts sealed by an independent AES
// implementation, the independent beacon layout of tests/common and literal datagrams.
#include "support/WireFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BeaconRecord.h"
#include "support/base64.h"

namespace {

const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The bytes of kKey in reverse, for showing that a pairing record does not open with a wrong key.
const uint8_t kOtherKey[16] = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

// Sealed with kKey and the installation IV by another AES implementation: level 2, relation 87,
// pass phrase "pass phrase", status 3, network name "CAM_AP_1", wpa 1.
const std::string kBeaconText =
    "AldviMS/4eIMP6mjFJuQ+KF8qNOQzH8SiHWq8HuoagKYEQOiEH3CbEECb9cKsYdH1S61pweR35Va\r\nemdSQZ6EFggzgwE=";
// The same pass phrase and name, the marker, MAC text "A4:5E:60:11:22:33", repeater 1.
const std::string kPairingText =
    "AABviMS/4eIMP6mjFJuQ+KF8qNOQzH8SiHWq8HuoagKYEQCiEH3CbEECb9cKsYdH1S61pweR35Va\r\n"
    "emdSQZ6EFggzg1uZOM9b9CEP6+7JkIRULEeg/hokczetfKk7Cn7Yo42kB95kafyLcIRr7qaBkLtH\r\n"
    "l0ap1mT4UbXm1xPxZ/SxmBMB";

// A full field has no terminator, so the length is bounded by the field size and the read cannot
// run past it.
std::string FieldText(const char* field) { return std::string(field, strnlen(field, wire::kFieldSize)); }

// Text longer than the field is cut and shorter text is padded with zeros. The copy goes by the
// string's size, so a zero inside the text, as in "a\0b", is kept along with what follows it.
void SetField(char (&field)[wire::kFieldSize], const std::string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

// The numbers are narrowed to one byte each, so callers have to stay within 0 to 255.
wire::Beacon MakeBeacon(int level, int rela, const std::string& passwd, int apstatus, const std::string& ssid,
                        int wpa) {
    wire::Beacon b;
    b.level = static_cast<uint8_t>(level);
    b.rela = static_cast<uint8_t>(rela);
    SetField(b.passwd, passwd);
    b.apstatus = static_cast<uint8_t>(apstatus);
    SetField(b.ssid, ssid);
    b.wpa = static_cast<uint8_t>(wpa);
    return b;
}

// The text fields are compared over their full size, so a difference after the first zero byte
// counts too.
void ExpectSameBeacon(const wire::Beacon& a, const wire::Beacon& b) {
    EXPECT_EQ(a.level, b.level);
    EXPECT_EQ(a.rela, b.rela);
    EXPECT_EQ(std::memcmp(a.passwd, b.passwd, wire::kFieldSize), 0);
    EXPECT_EQ(a.apstatus, b.apstatus);
    EXPECT_EQ(std::memcmp(a.ssid, b.ssid, wire::kFieldSize), 0);
    EXPECT_EQ(a.wpa, b.wpa);
}

// Puts record bytes into Base64 without sealing anything. Together with Bytes it lets a test
// change single bytes of a sealed record and turn it back into text.
std::string Text(const std::vector<uint8_t>& bytes) {
    return base64::Encode(bytes.data(), static_cast<int>(bytes.size()));
}

// Undoes only the Base64; the sealed fields stay sealed.
std::vector<uint8_t> Bytes(const std::string& text) {
    int n = 0;
    const std::string b = base64::Decode(text.data(), static_cast<int>(text.size()), n);
    return std::vector<uint8_t>(b.begin(), b.end());
}

// Has to stand above kBeacons, which copies it: globals of one source file are initialised in the
// order they are written.
const std::string kFull32(32, 'N');

// Besides an ordinary record these cover empty texts, the largest byte values, a zero inside a
// pass phrase and name bytes that are not printable.
const std::vector<wire::Beacon> kBeacons = {
    MakeBeacon(1, 100, "nvr-pass-1234", 0, "NVR_AP", 1),
    MakeBeacon(127, 0, "", 0, "", 0),
    MakeBeacon(255, 255, std::string(32, 'p'), 255, kFull32, 255),  // fields full, no terminator
    MakeBeacon(3, 99, std::string("a\0b", 3), 7, std::string("\x01\xFF", 2), 1),
};

TEST(BeaconRecord, RoundTripsAsNinetyFourCharacters) {
    for (const auto& b : kBeacons) {
        const std::string text = wire::EncodeBeacon(b, kKey);
        // The record has 1 + 1 + 32 + 1 + 32 + 1 = 68 bytes. That takes 23 Base64 groups, or 92
        // characters, and the line break after character 76 adds two.
        ASSERT_EQ(text.size(), 94u);
        EXPECT_EQ(text.substr(76, 2), "\r\n");
        const auto back = wire::DecodeBeacon(text.data(), text.size(), kKey);
        ASSERT_TRUE(back);
        ExpectSameBeacon(*back, b);
        // The level is read without a key, since that byte is not sealed.
        EXPECT_EQ(wire::BeaconLevel(text.data(), text.size()), b.level);
    }
}

TEST(BeaconRecord, KnownTextDecodesToKnownFields) {
    const auto b = wire::DecodeBeacon(kBeaconText.data(), kBeaconText.size(), kKey);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->level, 2);
    EXPECT_EQ(b->rela, 87);
    EXPECT_EQ(FieldText(b->passwd), "pass phrase");
    EXPECT_EQ(b->apstatus, 3);
    EXPECT_EQ(FieldText(b->ssid), "CAM_AP_1");
    EXPECT_EQ(b->wpa, 1);
    // The key and the IV are fixed, so sealing the same fields again must give the very same text.
    EXPECT_EQ(wire::EncodeBeacon(*b, kKey), kBeaconText);
}

// The module against the independent layout of tests/common, both ways and byte for byte.
TEST(BeaconRecord, AgreesWithTheIndependentLayout) {
    for (const auto& b : kBeacons) {
        testsupport::BeaconFields f;
        f.level = b.level;
        f.rela = b.rela;
        // Handed over at full width, with zeros and whatever follows them, so that the sealed
        // bytes can agree in every position.
        f.passwd = std::string(b.passwd, sizeof b.passwd);
        f.apstatus = b.apstatus;
        f.ssid = std::string(b.ssid, sizeof b.ssid);
        f.wpa = b.wpa;
        const wire::BeaconBytes sealed = wire::SealBeacon(b, kKey);
        EXPECT_EQ(std::string(sealed.begin(), sealed.end()), testsupport::BeaconBytes(f, kKey, wire::kBeaconIv));

        testsupport::BeaconFields read;
        ASSERT_TRUE(testsupport::DecodeBeaconText(wire::EncodeBeacon(b, kKey), kKey, wire::kBeaconIv, read));
        EXPECT_EQ(read.level, b.level);
        EXPECT_EQ(read.rela, b.rela);
        // The independent reader ends a text at its first zero byte, so it is compared with
        // FieldText and not with the whole field.
        EXPECT_EQ(read.passwd, FieldText(b.passwd));
        EXPECT_EQ(read.apstatus, b.apstatus);
        EXPECT_EQ(read.ssid, FieldText(b.ssid));
        EXPECT_EQ(read.wpa, b.wpa);

        // Now the other direction: text made by the independent layout is read by the module.
        const std::string text = testsupport::BeaconText(f, kKey, wire::kBeaconIv);
        const auto back = wire::DecodeBeacon(text.data(), text.size(), kKey);
        ASSERT_TRUE(back);
        ExpectSameBeacon(*back, b);
    }
}

// The label goes into SCOPED_TRACE, because the cases run in one loop and a failure would not tell
// which text was accepted.
struct RefusedText {
    const char* what;
    std::string text;
};

// Apart from the empty text, the pairing record and the run of '!', each entry is the valid text
// with one change, so a wrongly accepted entry points at the rule that failed.
std::vector<RefusedText> RefusedBeacons() {
    std::string garbled = kBeaconText;
    garbled[10] = '!';
    std::string noBreak = kBeaconText;
    // Removes the line break at offset 76. The 92 characters left still stand for the same 68
    // bytes, so only the layout of the text is wrong.
    noBreak.erase(76, 2);
    std::vector<uint8_t> bytes = Bytes(kBeaconText);
    // 67, 68 and 69 bytes all fill 23 Base64 groups, so the length of the text cannot tell these
    // two from a good record. The count of decoded bytes has to.
    std::vector<uint8_t> longer = bytes, shorter = bytes;
    longer.push_back(0);
    shorter.pop_back();
    return {{"Empty", ""},
            {"CutInsideThePassPhrase", kBeaconText.substr(0, 40)},
            {"LastCharacterMissing", kBeaconText.substr(0, kBeaconText.size() - 1)},
            {"TrailingGroup", kBeaconText + "AAAA"},
            {"TrailingLineBreak", kBeaconText + "\r\n"},
            {"StrayCharacter", garbled},
            {"NoLineBreak", noBreak},
            {"SixtyNineBytes", Text(longer)},
            {"SixtySevenBytes", Text(shorter)},
            {"PairingRecord", kPairingText},
            {"NotBase64", std::string(94, '!')}};
}

TEST(BeaconRecord, RefusesAnyOtherText) {
    for (const auto& c : RefusedBeacons()) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(wire::DecodeBeacon(c.text.data(), c.text.size(), kKey));
    }
}

TEST(BeaconRecord, ReadsOnlyTheGivenSize) {
    const std::string padded = kBeaconText + "AAAA";
    // The same four extra characters are refused when the size includes them, as the TrailingGroup
    // case shows. Here the size ends before them, so they must not be looked at.
    EXPECT_TRUE(wire::DecodeBeacon(padded.data(), kBeaconText.size(), kKey));
}

// The first character gives the upper six bits of the level and the second its lower two. In "Al",
// A is 0 and l is 37, so the level is (0 << 2) | (37 >> 4) = 2. Nothing is skipped on the way, so
// a leading line break gives no level.
TEST(BeaconRecord, LevelNeedsItsTwoCharacters) {
    const struct {
        std::string text;
        std::optional<uint8_t> level;
    } cases[] = {{"AlA=", 2},
                 {"fwA=", 127},
                 {"AWQ=", 1},
                 {"Al", 2},
                 {"", std::nullopt},
                 {"A", std::nullopt},
                 {"!!", std::nullopt},
                 {"A!", std::nullopt},
                 {"\r\nAl", std::nullopt},
                 {kBeaconText, 2}};
    for (const auto& c : cases) EXPECT_EQ(wire::BeaconLevel(c.text.data(), c.text.size()), c.level) << c.text;
}

TEST(UserData, WritesAtMostItsCapacityAndCountsAll) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    // The result is the size of the whole record although only four bytes fit. A caller has to
    // compare it with the capacity before trusting the buffer to be complete.
    EXPECT_EQ(wire::DecodeUserData(kBeaconText.data(), kBeaconText.size(), out, 4), wire::kBeaconSize);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 87);
    // The bytes from the capacity on must still hold the 0xEE fill.
    for (size_t i = 4; i < sizeof out; ++i) EXPECT_EQ(out[i], 0xEE) << i;
    // Lenient: the first group of a cut text still gives its bytes.
    EXPECT_EQ(wire::DecodeUserData("AWQ=", 4, out, sizeof out), 2u);
    // "AWQ=" stands for the bytes 0x01 and 0x64, and 0x64 is 100.
    EXPECT_EQ(out[1], 100);
}

TEST(BeaconRecord, CredentialsUnsealFromTheRecordBytes) {
    const std::vector<uint8_t> bytes = Bytes(kBeaconText);
    char passwd[wire::kFieldSize], ssid[wire::kFieldSize];
    // No size is passed along, so the bytes have to be a complete record.
    wire::OpenBeaconCredentials(bytes.data(), kKey, passwd, ssid);
    EXPECT_EQ(FieldText(passwd), "pass phrase");
    EXPECT_EQ(FieldText(ssid), "CAM_AP_1");
}

// The address is kept as text in a zero-padded field like the other two, not as six raw bytes.
wire::Pairing MakePairing(const std::string& passwd, const std::string& ssid, const std::string& mac, int repeater) {
    wire::Pairing p;
    SetField(p.passwd, passwd);
    SetField(p.ssid, ssid);
    SetField(p.macText, mac);
    p.repeater = static_cast<uint8_t>(repeater);
    return p;
}

TEST(PairingRecord, KnownTextDecodesToKnownFields) {
    const auto p = wire::DecodePairing(kPairingText.data(), kPairingText.size(), kKey);
    ASSERT_TRUE(p);
    EXPECT_EQ(FieldText(p->passwd), "pass phrase");
    EXPECT_EQ(FieldText(p->ssid), "CAM_AP_1");
    EXPECT_EQ(FieldText(p->macText), "A4:5E:60:11:22:33");
    EXPECT_EQ(p->repeater, 1);
    EXPECT_EQ(wire::EncodePairing(*p, kKey), kPairingText);
    // The first 67 bytes are a beacon record's: level, relation and status 0.
    const std::vector<uint8_t> bytes = Bytes(kPairingText);
    // The OR is zero only if all three bytes are. Offset 34 is the status: one byte of level, one
    // of relation and 32 of pass phrase come before it.
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[34], 0);
}

TEST(PairingRecord, RoundTrips) {
    const wire::Pairing cases[] = {MakePairing("cam-pass-1234", "CAM_AP_1", "A4:5E:60:00:00:02", 0),
                                   MakePairing("", "", "", 1), MakePairing(kFull32, kFull32, kFull32, 1)};
    for (const auto& p : cases) {
        const std::string text = wire::EncodePairing(p, kKey);
        // 132 bytes make 44 groups, or 176 characters, and two line breaks add four.
        EXPECT_EQ(text.size(), 180u);
        const auto back = wire::DecodePairing(text.data(), text.size(), kKey);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::memcmp(back->passwd, p.passwd, wire::kFieldSize), 0);
        EXPECT_EQ(std::memcmp(back->ssid, p.ssid, wire::kFieldSize), 0);
        EXPECT_EQ(std::memcmp(back->macText, p.macText, wire::kFieldSize), 0);
        EXPECT_EQ(back->repeater, p.repeater);
    }
}

// A driver's text may run on to the end of its field without a terminator.
TEST(PairingRecord, BytesAfterTheRecordAreIgnored) {
    // Unlike a beacon text, a pairing text may have more behind it. The filler is made of valid
    // Base64 characters, so it does not end the decoding by itself.
    const std::string text = kPairingText + std::string(257 - kPairingText.size(), 'A');
    const auto p = wire::DecodePairing(text.data(), text.size(), kKey);
    ASSERT_TRUE(p);
    EXPECT_EQ(FieldText(p->macText), "A4:5E:60:11:22:33");
}

TEST(PairingRecord, AnyRepeaterByteReadsAsOne) {
    std::vector<uint8_t> bytes = Bytes(kPairingText);
    // The known record holds 1 here. With 2 the field must still read as 1, so callers can treat
    // it as a plain yes or no.
    bytes[wire::kPairingRepeaterAt] = 2;
    const std::string text = Text(bytes);
    const auto p = wire::DecodePairing(text.data(), text.size(), kKey);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->repeater, 1);
}

TEST(PairingRecord, RefusesWhatIsNoPairingRecord) {
    std::vector<uint8_t> bytes = Bytes(kPairingText);
    std::vector<uint8_t> shorter = bytes, marker = bytes;
    shorter.pop_back();
    // Flips a single bit inside the marker, to show that it is compared beyond its first bytes.
    marker[wire::kPairingMarkerAt + 20] ^= 1;
    const RefusedText cases[] = {{"Empty", ""},
                                 {"BeaconRecord", kBeaconText},
                                 {"CutBeforeTheMac", kPairingText.substr(0, 132)},
                                 {"WithoutRepeaterByte", Text(shorter)},
                                 {"MarkerChanged", Text(marker)},
                                 {"NotBase64", std::string(180, '!')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(wire::DecodePairing(c.text.data(), c.text.size(), kKey));
    }
    // The text itself is intact and only the key differs, so this shows that a record sealed with
    // another key is refused and not returned with garbled fields.
    EXPECT_FALSE(wire::DecodePairing(kPairingText.data(), kPairingText.size(), kOtherKey)) << "another key";
}

TEST(Announcement, EncodesTheKnownBytes) {
    wire::Announcement a;
    const uint8_t node[6] = {0xA4, 0x5E, 0x60, 0x11, 0x22, 0x33};
    const uint8_t parent[6] = {0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01};
    std::memcpy(a.node, node, 6);
    std::memcpy(a.parent, parent, 6);
    a.mode = 1;
    const auto d = wire::EncodeAnnouncement(a);
    // Five tag bytes, the node's address, the parent's address and the mode: 5 + 6 + 6 + 1 = 18.
    const std::vector<uint8_t> expected = {'q',  'u',  'o',  'r',  'l',  0xA4, 0x5E, 0x60, 0x11,
                                           0x22, 0x33, 0xA4, 0x5E, 0x60, 0x00, 0x00, 0x01, 1};
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), expected);
    // Pinned as a number because sender and receiver must agree on it.
    EXPECT_EQ(wire::kAnnouncePort, 10101);
    const auto back = wire::DecodeAnnouncement(d.data(), d.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(std::memcmp(back->node, node, 6), 0);
    EXPECT_EQ(std::memcmp(back->parent, parent, 6), 0);
    EXPECT_EQ(back->mode, 1);
}

// Receivers take what was sent: the recorder's 13 bytes, a camera's 18, a longer datagram's first
// 18; a datagram without the whole tag is none.
TEST(Announcement, DecodesByItsTag) {
    std::vector<uint8_t> longest(1500, 0xEE);
    std::memcpy(longest.data(), "quorl", 5);
    // Offset 17 is the mode, the last byte that is read. Zero here and 0xEE behind it show that
    // the rest of a long datagram has no influence.
    longest[17] = 0;
    const struct {
        std::vector<uint8_t> bytes;
        bool read;
        // parent1 is the parent's second byte, at offset 5 + 6 + 1 = 12. That is the last byte of
        // a 13-byte datagram, hence the 8.
        uint8_t parent1, mode;
    } cases[] = {{{}, false, 0, 0},
                 {{'q', 'u', 'o', 'r'}, false, 0, 0},
                 {{'Q', 'u', 'o', 'r', 'l', 1, 2, 3, 4, 5, 6, 7, 8}, false, 0, 0},
                 {{'q', 'u', 'o', 'r', 'l'}, true, 0, 0},
                 {{'q', 'u', 'o', 'r', 'l', 1, 2, 3, 4, 5, 6, 7, 8}, true, 8, 0},
                 {{'q', 'u', 'o', 'r', 'l', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xFF}, true, 8, 1},
                 {longest, true, 0xEE, 0}};
    for (const auto& c : cases) {
        // Bytes beyond the size read as zero, whatever the buffer holds there.
        std::vector<uint8_t> buf = c.bytes;
        // A read beyond the given size stays inside the vector and picks up 0xEE, which fails the
        // checks for zero below.
        buf.resize(buf.size() + 32, 0xEE);
        const auto a = wire::DecodeAnnouncement(buf.data(), c.bytes.size());
        ASSERT_EQ(a.has_value(), c.read) << c.bytes.size();
        if (!a) continue;
        EXPECT_EQ(a->parent[1], c.parent1) << c.bytes.size();
        // The mode comes out as 0 or 1: a byte of 0xFF reads as 1.
        EXPECT_EQ(a->mode, c.mode) << c.bytes.size();
        if (c.bytes.size() < 18) {
            // parent[5] is at offset 16, and the shorter datagrams in the table end at 13 bytes or
            // before.
            EXPECT_EQ(a->parent[5], 0) << c.bytes.size();
        }
    }
}

TEST(OfflineNotice, IsTheTagZeroPaddedTo1500Bytes) {
    const auto notice = wire::EncodeOfflineNotice();
    ASSERT_EQ(notice.size(), 1500u);
    // The data is full of zeros, so the length of the tag, 15 characters, is given explicitly.
    EXPECT_EQ(std::string(notice.data(), 15), "RepeaterOFFLINE");
    for (size_t i = 15; i < notice.size(); ++i) ASSERT_EQ(notice[i], 0) << i;
    EXPECT_EQ(wire::kOfflinePort, 10102);
    EXPECT_TRUE(wire::IsOfflineNotice(notice.data(), notice.size()));
    // The first 15 bytes decide and upper and lower case differ. Neither the padding nor the full
    // 1500 bytes are required, and other text may follow the tag.
    const struct {
        std::string bytes;
        bool notice;
    } cases[] = {{"RepeaterOFFLINE", true},
                 {"RepeaterOFFLINE and more", true},
                 {"RepeaterOFFLIN", false},
                 {"repeaterOFFLINE", false},
                 {"", false},
                 {"RepeaterOFFLINe", false}};
    for (const auto& c : cases) EXPECT_EQ(wire::IsOfflineNotice(c.bytes.data(), c.bytes.size()), c.notice) << c.bytes;
}

}  // namespace
