// The network map: node MAC text -> parent MAC text, filled from node announcements and dumped to
// the tree map file. Announcements are broadcasts anyone on the segment can send, each invented
// MAC a new node: the map holds a bounded number of nodes and forgets the one heard longest ago.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class NetworkMap {
public:
    // Four full kits (a recorder and 14 paired nodes each) on one segment, with room to spare
    // for nodes that were replaced over the years and are still remembered.
    static constexpr size_t kMaxNodes = 64;

    explicit NetworkMap(size_t maxNodes = kMaxNodes);

    // Inserts or overwrites `node`, which now counts as the node heard last.
    void Set(const std::string& node, const std::string& parent);
    // The parent last announced by `node`; empty when the map does not hold it.
    std::string ParentOf(const std::string& node) const;
    bool Holds(const std::string& node) const { return nodes_.count(node) != 0; }
    size_t size() const { return nodes_.size(); }
    bool empty() const { return nodes_.empty(); }
    // One "node --> parent" line per node, in byte-wise order of the node texts.
    std::string Text() const;

private:
    struct Heard {
        std::string parent;
        uint64_t order;  // when it was last heard, counted in announcements
    };
    void ForgetLongestSilent();

    size_t maxNodes_;
    uint64_t heardCount_ = 0;
    std::map<std::string, Heard> nodes_;
};

// Replaces the file at `path` with `text` without following a link planted at that name or at the
// temporary file beside it ("<path>.tmp", replaced when a stray one is found): the file appears
// whole, by a rename. False when nothing could be written.
bool ReplaceFileNoFollow(const std::string& path, const std::string& text);
