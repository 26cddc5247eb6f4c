#include "KitNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kit {

namespace {

constexpr size_t kBlobBytes = 1128;
constexpr size_t kEntriesAt = 8;
constexpr size_t kEntryBytes = 80;
constexpr int kSlots = 14;

uint32_t Le32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    return v;
}

std::string CText(const std::string& b, size_t at, size_t max) {
    std::string field = b.substr(at, max);
    return field.substr(0, field.find('\0'));
}

std::string NodeDir(const simtest::SimWorld& w, const std::string& node) { return w.Dir() + "/nodes/" + node; }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string Program(const std::string& name, const std::string& args) {
    return std::string(AIRBOND_APP_DIR) + "/" + name + (args.empty() ? "" : " " + args);
}

std::string TestCamera() { return std::string(AIRBOND_E2E_NODE) + " camera"; }

std::string ProbeSender(int port, int count) {
    return std::string(AIRBOND_E2E_NODE) + " broadcast " + std::to_string(port) + " " + std::to_string(count);
}

std::string NodeFile(const simtest::SimWorld& w, const std::string& node, const std::string& name) {
    return ReadAll(NodeDir(w, node) + "/" + name);
}

std::string NodeLog(const simtest::SimWorld& w, const std::string& node) {
    return ReadAll(NodeDir(w, node) + ".log");
}

std::string HostapdValue(const simtest::SimWorld& w, const std::string& node, const std::string& key) {
    std::istringstream in(NodeFile(w, node, "hostapd.conf"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

std::vector<PairedEntry> PairedList(const simtest::SimWorld& w, const std::string& node) {
    std::string blob = NodeFile(w, node, "airbond.cfg");
    std::vector<PairedEntry> list;
    if (blob.size() != kBlobBytes) return list;
    for (int slot = 0; slot < kSlots; ++slot) {
        size_t e = kEntriesAt + static_cast<size_t>(slot) * kEntryBytes;
        const auto* m = reinterpret_cast<const uint8_t*>(blob.data() + e + 64);
        if (m[0] == 0 && m[1] == 0 && m[2] == 0) continue;
        char mac[18];
        snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
        list.push_back({CText(blob, e, 32), mac, static_cast<int>(Le32(blob, e + 72)),
                        static_cast<int>(Le32(blob, e + 76)), CText(blob, e + 32, 32)});
    }
    return list;
}

nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& node) {
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array()))
        if (n.value("name", "") == node) return n;
    return nullptr;
}

bool AttachedTo(const simtest::SimWorld& w, const std::string& node, const std::string& parent) {
    nlohmann::json s = NodeStatus(w, node);
    return s.is_object() && s["parent"].is_string() && s["parent"] == parent;
}

bool TestHost::Ready(int ms) const {
    return simtest::WaitFor([&] { return access((NodeDir(w_, node_) + "/e2e.cmd").c_str(), F_OK) == 0; }, ms);
}

std::string TestHost::Call(const std::string& request, int ms) {
    if (!Ready(ms)) return "";
    const std::string tag = std::to_string(++seq_) + " ";
    // The pipe refuses a writer until the host has opened it for reading.
    int fd = -1;
    simtest::WaitFor([&] { return (fd = open((NodeDir(w_, node_) + "/e2e.cmd").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
                     ms);
    if (fd < 0) return "";
    std::string line = tag + request + "\n";
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!written) return "";
    std::string answer;
    simtest::WaitFor(
        [&] {
            std::istringstream in(ReadAll(NodeDir(w_, node_) + "/e2e.out"));
            std::string l;
            while (std::getline(in, l))
                if (l.rfind(tag, 0) == 0) answer = l.substr(tag.size());
            return !answer.empty();
        },
        ms);
    return answer;
}

}  // namespace kit
