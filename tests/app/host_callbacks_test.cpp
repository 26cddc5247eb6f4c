// Monitor frames come from anyone in radio range: the callback prints them escaped, so their
// bytes can neither split a log line nor drive the reader's terminal.
#include <gtest/gtest.h>

#include <string>

#include "HostCallbacks.h"

TEST(HostCallbacks, MonitorFramesArePrintedEscapedAndOnlyAsFarAsReceived) {
    struct Case {
        std::string frame;
        int len;
        std::string printed;
    };
    const Case cases[] = {
        {std::string("ab\ncd\x1B[2J\x7F\\") + "\xFF", 12, "Receive buf(12):<ab\\x0Acd\\x1B[2J\\x7F\\\\\\xFF>\n"},
        {"forged\n[APP INFO] line", 6, "Receive buf(6):<forged>\n"},
        {std::string("abc\0hidden", 10), 10, "Receive buf(10):<abc>\n"},
        {"x", 0, "Receive buf(0):<>\n"},
        {"x", -5, "Receive buf(-5):<>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.len);
        std::string frame = c.frame;
        testing::internal::CaptureStdout();
        EXPECT_EQ(recv_monitor_package(frame.data(), c.len), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "Callback recv_monitor_package here\n" + c.printed);
    }
}
