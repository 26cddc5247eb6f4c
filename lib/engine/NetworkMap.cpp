#include "engine/NetworkMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

constexpr mode_t kMapFileMode = 0644;  // node and parent MACs only: nothing secret

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

NetworkMap::NetworkMap(size_t maxNodes) : maxNodes_(maxNodes) {}

void NetworkMap::Set(const std::string& node, const std::string& parent) {
    auto it = nodes_.find(node);
    if (it == nodes_.end()) {
        if (nodes_.size() >= maxNodes_) ForgetLongestSilent();
        it = nodes_.emplace(node, Heard{}).first;
    }
    it->second.parent = parent;
    it->second.order = ++heardCount_;
}

std::string NetworkMap::ParentOf(const std::string& node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? std::string() : it->second.parent;
}

std::string NetworkMap::Text() const {
    std::string text;
    for (const auto& [node, heard] : nodes_) text += node + " --> " + heard.parent + "\n";
    return text;
}

// A linear search: the map is small, and only a new node in a full map gets here.
void NetworkMap::ForgetLongestSilent() {
    auto oldest = nodes_.begin();
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it)
        if (it->second.order < oldest->second.order) oldest = it;
    if (oldest != nodes_.end()) nodes_.erase(oldest);
}

bool ReplaceFileNoFollow(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    // unlink removes a link itself, never its target; O_EXCL then refuses whatever appears
    // at the name meanwhile, and O_NOFOLLOW a link.
    if (unlink(temp.c_str()) != 0 && errno != ENOENT) return false;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kMapFileMode);
    if (fd < 0) return false;
    bool written = WriteAll(fd, text);
    written = close(fd) == 0 && written;
    // rename replaces a link at `path` by the file; what the link pointed at stays as it was.
    if (written && std::rename(temp.c_str(), path.c_str()) == 0) return true;
    unlink(temp.c_str());
    return false;
}
