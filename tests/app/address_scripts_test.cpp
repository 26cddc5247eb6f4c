// The shipped address scripts as the host callback runs them on a device: busybox's DHCP client
// against a DHCP server, in a sandbox of its own (network, mount and PID namespaces). Before each
// addressing the callback runs "busybox killall udhcpc"; a client the scripts start must be one
// that this finds, or every addressing leaves one more client behind.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "DistFiles.h"
#include "HostCallbacks.h"
#include "Sandbox.h"

namespace {

const char* const kWfcfg = "/mnt/mtd/wfcfg";

void Install(const std::string& distFile, const std::string& name) {
    const std::string text = distfiles::Read(distFile);
    ASSERT_FALSE(text.empty()) << distFile;
    sandbox::WriteFile(std::string(kWfcfg) + "/" + name, text);
    chmod((std::string(kWfcfg) + "/" + name).c_str(), 0755);
}

// The camera's configuration folder with the shipped scripts, and private /run and resolv.conf
// (the lease hook writes them) so nothing reaches this machine's own.
void InstallCameraFolder() {
    ASSERT_EQ(mount("tmpfs", "/mnt", "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    sandbox::WriteFile("/tmp/resolv.conf", "");
    ASSERT_EQ(mount("/tmp/resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    sandbox::MakeDirs(kWfcfg);
    Install("wfcfg/camera/setip.sh", "setip.sh");
    for (const char* name : {"setethip.sh", "udhcpc.script", "dhcp-client.sh"})
        Install(std::string("wfcfg/common/") + name, name);
}

// `ifname` reaches a busybox DHCP server through a veth pair, on network 10.77.`net`.0/24.
void ServeDhcp(const std::string& ifname, int net) {
    const std::string server = "srv" + std::to_string(net);
    const std::string prefix = "10.77." + std::to_string(net) + ".";
    sandbox::CreateVeth(ifname, server);
    sandbox::AddAddress(server, prefix + "1/24");
    sandbox::SetUp(server);
    sandbox::SetUp(ifname);
    const std::string conf = "/tmp/udhcpd." + server + ".conf";
    sandbox::WriteFile(conf, "interface " + server + "\nstart " + prefix + "100\nend " + prefix +
                                 "150\nlease_file /tmp/" + server + ".leases\npidfile /tmp/" + server +
                                 ".pid\nopt subnet 255.255.255.0\nopt lease 3600\n");
    sandbox::WriteFile("/tmp/" + server + ".leases", "");
    sandbox::MustExec({"busybox", "udhcpd", conf});
}

std::vector<std::string> CommandLine(const std::string& pid) {
    const std::string raw = sandbox::ReadFile("/proc/" + pid + "/cmdline");
    std::vector<std::string> args;
    for (size_t at = 0; at < raw.size();) {
        const size_t end = raw.find('\0', at);
        args.push_back(raw.substr(at, end - at));
        at = end == std::string::npos ? raw.size() : end + 1;
    }
    return args;
}

// Running DHCP clients by interface, whatever name they run under ("udhcpc" or "busybox udhcpc").
std::map<std::string, int> DhcpClients() {
    std::map<std::string, int> clients;
    DIR* proc = opendir("/proc");
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::vector<std::string> args = CommandLine(e->d_name);
        if (args.empty()) continue;
        const std::string program = args[0].substr(args[0].rfind('/') + 1);
        size_t at = 0;
        if (program == "udhcpc") at = 1;
        else if (program == "busybox" && args.size() > 1 && args[1] == "udhcpc") at = 2;
        else continue;
        std::string ifname = "?";
        for (; at + 1 < args.size(); ++at)
            if (args[at] == "-i") ifname = args[at + 1];
        ++clients[ifname];
    }
    closedir(proc);
    return clients;
}

}  // namespace

TEST(AddressScripts, OneDhcpClientRunsForTheInterfaceAddressedLast) {
    sandbox::Options options;
    options.timeoutSeconds = 120;
    sandbox::Run(
        [] {
            ASSERT_NO_FATAL_FAILURE(InstallCameraFolder());
            ServeDhcp("br0", 1);
            ServeDhcp("eth0", 2);
            for (const char* ifname : {"br0", "br0", "br0", "eth0", "eth0", "br0"}) {
                SCOPED_TRACE(ifname);
                cb_setip(ifname);
                EXPECT_EQ(DhcpClients(), (std::map<std::string, int>{{ifname, 1}}));
                // The kit's limited broadcasts leave by the interface addressed last.
                const std::string route = sandbox::Output({"ip", "route", "get", "255.255.255.255"});
                EXPECT_NE(route.find(std::string("dev ") + ifname + " "), std::string::npos) << route;
            }
        },
        options);
}
