/*
 * Reads a running kit from two sides: the simulator's status report for parents and levels, and
 * commands run inside a node for its processes and control client. Processes takes one listing,
 * which PidsOf and DhcpClients filter without asking the node again. Lookups that find nothing
 * give "", -1 or an empty list.
 */
#include "KitProbe.h"

#include <cstdlib>
#include <sstream>

#include "support/MacText.h"
#include "recorder_world.h"

namespace kitprobe {

namespace {

nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& node) {
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array()))
        if (n.value("name", "") == node) return n;
    return nlohmann::json::object();
}

}  // namespace

bool Attached(const simtest::SimWorld& w, const std::string& recorder, const std::vector<std::string>& cameras) {
    // One report serves all lookups below, so the recorder and cameras are judged at the same
    // moment; NodeStatus would fetch a new one for each name.
    nlohmann::json status = w.Status();
    auto find = [&](const std::string& name) {
        for (const auto& n : status.value("nodes", nlohmann::json::array()))
            if (n.value("name", "") == name) return n;
        return nlohmann::json::object();
    };
    nlohmann::json r = find(recorder);
    if (!r.contains("level") || r["level"] != 1) return false;
    for (const auto& c : cameras) {
        nlohmann::json n = find(c);
        if (!n.contains("parent") || n["parent"].is_null() || !n["level"].is_number()) return false;
    }
    return true;
}

std::string ParentOf(const simtest::SimWorld& w, const std::string& node) {
    nlohmann::json n = NodeStatus(w, node);
    return n.contains("parent") && n["parent"].is_string() ? n["parent"].get<std::string>() : "";
}

int LevelOf(const simtest::SimWorld& w, const std::string& node) {
    nlohmann::json n = NodeStatus(w, node);
    return n.contains("level") && n["level"].is_number() ? n["level"].get<int>() : -1;
}

pid_t ProgramPid(const simtest::SimWorld& w, const std::string& node, const std::string& program) {
    std::string out;
    // By the kernel's process name: the boot command starts programs by their full path.
    w.Exec(node, "for p in /proc/[0-9]*; do [ \"$(cat $p/comm 2>/dev/null)\" = " + program +
                     " ] && echo ${p#/proc/}; done", &out);
    // The loop prints one PID per line, and atoi stops at the first newline, so with several
    // matches the first one listed is returned.
    return out.empty() ? -1 : static_cast<pid_t>(std::atoi(out.c_str()));
}

std::vector<Process> Processes(const simtest::SimWorld& w, const std::string& node) {
    std::string out;
    w.Exec(node, "busybox ps -o pid,comm,args", &out);
    std::vector<Process> processes;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Process p{};
        if (!(fields >> p.pid >> p.name)) continue;
        // Skips the column padding, then takes the rest of the line whole, because a command line
        // has spaces of its own.
        std::getline(fields >> std::ws, p.args);
        processes.push_back(p);
    }
    return processes;
}

std::vector<pid_t> PidsOf(const std::vector<Process>& processes, const std::string& name) {
    std::vector<pid_t> pids;
    for (const auto& p : processes)
        if (p.name == name) pids.push_back(p.pid);
    return pids;
}

std::vector<pid_t> DhcpClients(const std::vector<Process>& processes) {
    std::vector<pid_t> pids;
    for (const auto& p : processes) {
        std::istringstream words(p.args);
        std::string program, applet;
        words >> program >> applet;
        // Cuts "/sbin/udhcpc" to "udhcpc". Without a slash rfind gives npos, and npos + 1 wraps to
        // 0, which keeps the whole word.
        program = program.substr(program.rfind('/') + 1);
        if (program == "udhcpc" || (program == "busybox" && applet == "udhcpc")) pids.push_back(p.pid);
    }
    return pids;
}

void RestartProgram(const simtest::SimWorld& w, const std::string& node, const std::string& program) {
    w.StartProgram(node, e2e::AppProgram(program));
}

int Ctl(const simtest::SimWorld& w, const std::string& recorder, const std::string& args, std::string* out,
        int timeoutS) {
    return w.Exec(recorder,
                  e2e::AppProgram("airbond-ctl") + " --to 127.0.0.1 --timeout " + std::to_string(timeoutS) + " " + args,
                  out);
}

std::vector<std::string> PairedMacs(const std::string& blob) {
    std::vector<std::string> macs;
    constexpr size_t kSlots = 14, kEntry = 80, kMacAt = 64;
    // An 8-byte header and 14 entries of 80 bytes make 1128; a blob of another size yields an
    // empty list, which also keeps the reads below in bounds.
    if (blob.size() != 8 + kSlots * kEntry) return macs;
    for (size_t i = 0; i < kSlots; ++i) {
        // For slot 1 the MAC starts at 8 + 80 + 64 = 152.
        const auto* m = reinterpret_cast<const unsigned char*>(blob.data() + 8 + i * kEntry + kMacAt);
        // A slot counts as unused when the first three MAC bytes are zero, whatever the last three
        // hold.
        if (!m[0] && !m[1] && !m[2]) continue;
        macs.push_back(libzet::MacText(m));
    }
    return macs;
}

}  // namespace kitprobe
