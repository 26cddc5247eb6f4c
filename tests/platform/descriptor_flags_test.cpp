// Descriptors the layer opens for itself are close-on-exec from the start: a host callback or
// another library may start a program on another thread at any moment, and setting the flag
// afterwards leaves a window in which it inherits them.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CaptureOutput.h"
#include "platform/Net_info.h"
#include "platform/Quorl_wifi_api.h"
#include "Sandbox.h"
#include "WaitUntil.h"
#ifdef AIRBOND_SIMDRIVER_LIB
#include "priv_ScriptedDriver.h"
#endif

namespace {

std::atomic<bool> recordingSockets{false};
std::mutex socketsLock;
std::vector<int> inetSocketTypes;

std::vector<int> RecordInetSockets(const std::function<void()>& work) {
    {
        std::lock_guard<std::mutex> lock(socketsLock);
        inetSocketTypes.clear();
    }
    recordingSockets = true;
    work();
    recordingSockets = false;
    std::lock_guard<std::mutex> lock(socketsLock);
    return inetSocketTypes;
}

// The open-file flags of descriptor `fd` of this process (the "flags:" line of fdinfo, octal).
int OpenFlags(int fd) {
    const std::string info = sandbox::ReadFile("/proc/self/fdinfo/" + std::to_string(fd));
    const size_t at = info.find("flags:\t");
    return at == std::string::npos ? -1 : int(std::strtol(info.c_str() + at + 7, nullptr, 8));
}

// This process's descriptor, other than `except`, that is open on `path`; -1 when none.
int DescriptorOn(const std::string& path, int except) {
    for (int fd = 3; fd < 1024; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (fd != except && readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) return fd;
    }
    return -1;
}

}  // namespace

// Every socket this program makes passes through here while a test records (the program exports
// the symbol, so libiw's calls land here too).
extern "C" int socket(int domain, int type, int protocol) __THROW {
    using Real = int (*)(int, int, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
    if (recordingSockets && domain == AF_INET) {
        std::lock_guard<std::mutex> lock(socketsLock);
        inetSocketTypes.push_back(type);
    }
    return real(domain, type, protocol);
}

TEST(LayerDescriptors, IoctlSocketsAreCloseOnExec) {
    sandbox::Run([] {
        sandbox::CreateTap("wlan0");
        sandbox::CreateTap("eth0");
        sandbox::SetUp("eth0");
#ifdef AIRBOND_SIMDRIVER_LIB
        privtest::ScriptedDriver driver;
#endif
        const std::vector<int> types = RecordInetSockets([] {
            testio::Capture([] {
                char text[18], address[16];
                Quorl_Get_MacAddr(text, "wlan0", sizeof text);
                Quorl_Get_IPaddr("wlan0", address);
                Quorl_Set_NetStaticIp("0.0.0.0", "wlan0");
                Quorl_Detect_Ethtool("eth0");
                Quorl_Get_DriverLinkStatus();  // the private-command tool's control socket
            });
        });
        EXPECT_EQ(5u, types.size());
        for (size_t i = 0; i < types.size(); ++i) EXPECT_NE(0, types[i] & SOCK_CLOEXEC) << "socket " << i;
    });
}

// A FIFO holds the open call until the test has looked at the reader's descriptor.
TEST(LayerDescriptors, KeyFileIsOpenedCloseOnExec) {
    sandbox::Run([] {
        const std::string fifo = "/tmp/keys.fifo";
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        std::thread reader([&] {
            std::string value;
            Quorl_Seek_KeyValue(fifo.c_str(), "ssid", value);
        });
        const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // returns once the reader opens it
        ASSERT_GE(writer, 0);
        int readerFd = -1;
        testsupport::WaitUntil([&] { return (readerFd = DescriptorOn(fifo, writer)) >= 0; },
                               testsupport::kSettleDeadline, std::chrono::milliseconds(1));
        ASSERT_GE(readerFd, 0);
        EXPECT_NE(0, OpenFlags(readerFd) & O_CLOEXEC);
        ASSERT_EQ(7, write(writer, "ssid=x\n", 7));
        close(writer);
        reader.join();
    });
}
