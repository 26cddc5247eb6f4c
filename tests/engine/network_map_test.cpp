/*
 * Checks NetworkMap on its own: the bound on its size, which node is dropped when it is full, and
 * the order of its text. Node() turns small numbers into distinct addresses, so the tests can
 * reason in numbers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/NetworkMap.h"

namespace {

// The text takes 17 characters and the terminator. The number fills the last two bytes: 999 gives
// 02:00:00:00:03:E7.
std::string Node(int n) {
    char text[18];
    snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", n >> 8 & 0xFF, n & 0xFF);
    return text;
}

TEST(NetworkMap, HoldsAtMostItsBoundAndForgetsTheNodeHeardLongestAgo) {
    NetworkMap map(4);
    for (int n = 1; n <= 4; ++n) map.Set(Node(n), Node(0));
    map.Set(Node(1), Node(9));  // heard again: now the most recent
    map.Set(Node(5), Node(0));  // full: node 2 goes
    EXPECT_EQ(map.size(), 4u);
    EXPECT_FALSE(map.Holds(Node(2)));
    EXPECT_EQ(map.ParentOf(Node(1)), Node(9));
    map.Set(Node(6), Node(0));  // then node 3
    EXPECT_FALSE(map.Holds(Node(3)));
    for (int n : {1, 4, 5, 6}) EXPECT_TRUE(map.Holds(Node(n))) << n;
    EXPECT_EQ(map.ParentOf(Node(3)), "");
}

// Node 1 is the oldest throughout, yet it survives ten writes to a full map, because rewriting
// node 2 adds no entry.
TEST(NetworkMap, OverwritingAHeldNodeForgetsNothing) {
    NetworkMap map(2);
    map.Set(Node(1), Node(0));
    map.Set(Node(2), Node(0));
    for (int k = 0; k < 10; ++k) map.Set(Node(2), Node(k));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.ParentOf(Node(1)), Node(0));
    EXPECT_EQ(map.ParentOf(Node(2)), Node(9));
}

TEST(NetworkMap, TextListsNodesInByteOrder) {
    NetworkMap map;
    map.Set("02:00:00:00:00:0B", "02:00:00:00:00:0A");
    map.Set("02:00:00:00:00:0A", "00:00:00:00:00:00");
    EXPECT_EQ(map.Text(), "02:00:00:00:00:0A --> 00:00:00:00:00:00\n02:00:00:00:00:0B --> 02:00:00:00:00:0A\n");
}

TEST(NetworkMap, DefaultBoundHoldsSeveralFullKits) {
    NetworkMap map;
    for (int n = 0; n < 1000; ++n) map.Set(Node(n), Node(0));
    // The last kMaxNodes of the 1000 nodes remain, so 1000 - kMaxNodes is the oldest one kept.
    // This needs a bound below 1000.
    EXPECT_EQ(map.size(), NetworkMap::kMaxNodes);
    EXPECT_TRUE(map.Holds(Node(1000 - NetworkMap::kMaxNodes)));
    EXPECT_FALSE(map.Holds(Node(999 - NetworkMap::kMaxNodes)));
}

}  // namespace
