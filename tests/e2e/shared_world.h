// A simulated world that the checks of one suite share: the suite builds it in its
// SetUpTestSuite, sets `ready` once its first tree has settled, and every check needs that.
#pragma once

#include <gtest/gtest.h>

#include "SimWorld.h"
#include "recorder_world.h"

namespace e2e {

template <typename Suite>
class SharedWorld : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }

    void SetUp() override {
        REQUIRE_ROOT();
        ASSERT_TRUE(ready) << "the first tree did not settle; simulator output:\n" << world->Output();
    }

    static inline simtest::SimWorld* world = nullptr;
    static inline bool ready = false;
};

}  // namespace e2e
