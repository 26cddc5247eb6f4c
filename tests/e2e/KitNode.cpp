/*
 * Gives tests two ways to look at a simulated node: its entry in the simulator's status, and
 * requests to the test host running inside it. TestHost::Call writes a numbered line to the node's
 * e2e.cmd pipe, then polls e2e.out for the line with the same number.
 */
#include "KitNode.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

#include "support/MacText.h"

namespace kit {

std::string TestCamera() { return std::string(E2E_CAMERA_NODE) + " camera"; }

std::string ProbeSender(int port, int count) {
    return std::string(E2E_CAMERA_NODE) + " broadcast " + std::to_string(port) + " " + std::to_string(count);
}

std::string MacText(const e2e::Mac& m) { return libzet::MacText(m.data()); }

std::vector<e2e::PairedEntry> PairedList(const simtest::SimWorld& w, const std::string& node) {
    return e2e::PairedEntries(w.NodeFile(node, "airbond.cfg"));
}

nlohmann::json NodeStatus(const simtest::SimWorld& w, const std::string& node) {
    for (const auto& n : w.Status().value("nodes", nlohmann::json::array()))
        if (n.value("name", "") == node) return n;
    return nullptr;
}

bool AttachedTo(const simtest::SimWorld& w, const std::string& node, const std::string& parent) {
    nlohmann::json s = NodeStatus(w, node);
    // A missing "parent" key reads as null on this non-const copy, so is_string turns it down
    // before the comparison.
    return s.is_object() && s["parent"].is_string() && s["parent"] == parent;
}

std::string TestHost::Path(const char* name) const { return w_.Dir() + "/nodes/" + node_ + "/" + name; }

std::string TestHost::Call(const std::string& request, int ms) {
    // The trailing space is part of the match: request 1 looks for "1 ", which a line starting "12
    // " does not have. Answers to earlier requests stay in e2e.out and are passed over the same
    // way.
    const std::string tag = std::to_string(++seq_) + " ";
    // The pipe refuses a writer until the host has made it and opened it for reading.
    int fd = -1;
    simtest::WaitFor([&] { return (fd = open(Path("e2e.cmd").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, ms);
    if (fd < 0) return "";
    std::string line = tag + request + "\n";
    // A short write counts as a failure too, as the host would get a request without its newline.
    bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    if (!written) return "";
    std::string answer;
    simtest::WaitFor(
        [&] {
            std::istringstream in(w_.NodeFile(node_, "e2e.out"));
            std::string l;
            while (std::getline(in, l))
                if (l.rfind(tag, 0) == 0) answer = l.substr(tag.size());
            return !answer.empty();
        },
        ms);
    return answer;
}

}  // namespace kit
