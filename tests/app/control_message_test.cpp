/*
 * Pins down the wire form of control messages: little-endian header fields, data directly after
 * the header, and the extraction of a network name from received data. One test compares raw bytes
 * and another goes through EncodeHeader and DecodeHeader; the round trip alone would still pass if
 * both used the same wrong byte order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ControlMessage.h"

using namespace ctlmsg;

TEST(ControlMessage, ReplyBytesAreExactLittleEndian) {
    auto reply = BuildShortMessage(0x2005, 0x0123456789ABCDEFull);
    const std::vector<uint8_t> expected = {
        0, 0, 0, 0,                                      // Head
        0x05, 0x20, 0, 0,                                // Cmd
        0, 0, 0, 0,                                      // Len
        1, 0, 0, 0,                                      // Flag
        1, 0, 0, 0,                                      // Aux1
        0, 0, 0, 0,                                      // Aux2
        0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01,  // Stamp
        0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), expected);
}

TEST(ControlMessage, HeaderRoundTripsEveryField) {
    // The fields hold different values, so two swapped fields show, and several have the top bit
    // set, so a sign extension on decoding would show too.
    Header h;
    h.head = 0x11223344;
    h.cmd = 0x2001;
    h.len = 0xA0B0C0D0;
    h.flag = 7;
    h.aux1 = 0xFFFFFFFF;
    h.aux2 = 0x80000000;
    h.stamp = 0xFEDCBA9876543210ull;
    uint8_t buf[kHeaderSize];
    EncodeHeader(h, buf);
    EXPECT_EQ(buf[0], 0x44);
    // Six 4-byte fields come first, so the 8-byte stamp fills bytes 24 to 31 and its most
    // significant byte, 0xFE, lands last.
    EXPECT_EQ(buf[31], 0xFE);
    Header back = DecodeHeader(buf);
    EXPECT_EQ(back.head, h.head);
    EXPECT_EQ(back.cmd, h.cmd);
    EXPECT_EQ(back.len, h.len);
    EXPECT_EQ(back.flag, h.flag);
    EXPECT_EQ(back.aux1, h.aux1);
    EXPECT_EQ(back.aux2, h.aux2);
    EXPECT_EQ(back.stamp, h.stamp);
}

TEST(ControlMessage, RequestCarriesLengthAndData) {
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    auto req = BuildRequest(kDeleteOneMac, 42, mac, sizeof mac);
    ASSERT_EQ(req.size(), kHeaderSize + 6);
    Header h = DecodeHeader(req.data());
    EXPECT_EQ(h.cmd, kDeleteOneMac);
    // The length field counts the data alone, 6 for a MAC address, without the header.
    EXPECT_EQ(h.len, 6u);
    EXPECT_EQ(h.stamp, 42u);
    EXPECT_EQ(std::vector<uint8_t>(req.begin() + kHeaderSize, req.end()), std::vector<uint8_t>(mac, mac + 6));
}

TEST(ControlMessage, SsidIsCutAtTerminatorOr31Bytes) {
    struct Case {
        std::string data;
        size_t size;
        std::string expected;
    };
    // Two limits apply, and the earlier one wins: the first zero byte or 31 characters. Thus 7
    // bytes of "abc\0def" give "abc", while 32 bytes without a terminator lose their last one.
    const Case cases[] = {
        {std::string("abc\0def", 7), 7, "abc"},
        {std::string(31, 'a'), 31, std::string(31, 'a')},
        {std::string(32, 'b'), 32, std::string(31, 'b')},
        {std::string(300, 'c'), 300, std::string(31, 'c')},
        {"xyz", 2, "xy"},  // no terminator within the data: the size bounds it
        {"", 0, ""},
        {"%s%n%x", 6, "%s%n%x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SsidFromData(reinterpret_cast<const uint8_t*>(c.data.data()), c.size), c.expected);
}
