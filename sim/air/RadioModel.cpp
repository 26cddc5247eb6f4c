/*
 * Works out which access points a node hears in a scan. Candidates filters and orders the nodes
 * that have a cell, then Scan lets BeaconMisses remove some at random. Signal strength comes from
 * a link override naming the pair, otherwise from distance. Scan advances the scanning node's
 * random stream, so repeating it can give another result.
 */
#include "RadioModel.h"

#include <algorithm>
#include <cmath>

namespace airsim {

// Each node's stream is seeded from both seed halves and its index, so one node's scans never
// shift another's misses.
BeaconMisses::BeaconMisses(double p, uint64_t seed, size_t nodes) : p_(p) {
    for (size_t n = 0; n < nodes; ++n) {
        std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32), static_cast<uint32_t>(n)};
        streams_.emplace_back(seq);
    }
}

void BeaconMisses::Drop(size_t scanner, std::vector<int>& heard) {
    // No draw is consumed here; past this point each heard entry costs one, kept or not.
    if (p_ <= 0 || scanner >= streams_.size()) return;
    auto& stream = streams_[scanner];
    std::vector<int> kept;
    for (int ap : heard) {
        // 53 random bits as a fraction of 1: the same draws from the same seed on every platform.
        if (static_cast<double>(stream() >> 11) * 0x1.0p-53 >= p_) kept.push_back(ap);
    }
    heard = std::move(kept);
}

RadioModel::RadioModel(const WorldConfig& world, uint64_t seed)
    : config_(world.radio), misses_(world.radio.scanMiss, seed, world.nodes.size()) {
    // The three lists share the index of world.nodes.
    for (const NodeConfig& n : world.nodes) {
        names_.push_back(n.name);
        macs_.push_back(n.mac);
        positions_.push_back({n.x, n.y});
    }
}

double RadioModel::Rssi(int a, int b) const {
    const std::string &na = names_[static_cast<size_t>(a)], &nb = names_[static_cast<size_t>(b)];
    for (const auto& l : config_.links) {
        if ((l.a == na && l.b == nb) || (l.a == nb && l.b == na)) return l.rssi;
    }
    const Position pa = Where(a), pb = Where(b);
    // Clamping to 1 keeps the logarithm from going negative or infinite. With power 20, reference
    // loss 40, exponent 3 and distance 10, the result is 20 - 40 - 30 = -50.
    double d = std::max(1.0, std::hypot(pa.x - pb.x, pa.y - pb.y));
    return std::round(config_.txPowerDbm - config_.refLossDb - 10.0 * config_.exponent * std::log10(d));
}

void RadioModel::SetLink(const std::string& a, const std::string& b, std::optional<double> rssi) {
    auto& links = config_.links;
    // Removing the pair in both directions first prevents an older entry from winning in Rssi;
    // without a new value, distance decides again.
    links.erase(std::remove_if(links.begin(), links.end(),
                               [&](const LinkOverride& l) { return (l.a == a && l.b == b) || (l.a == b && l.b == a); }),
                links.end());
    if (rssi) links.push_back({a, b, *rssi});
}

std::vector<int> RadioModel::Candidates(int n, int channel, const std::vector<Mac>& macs, const Cells& cells) const {
    std::vector<std::pair<double, int>> found;
    for (size_t j = 0; j < cells.size(); ++j) {
        int jj = static_cast<int>(j);
        if (jj == n || !cells[j] || !InReach(n, jj)) continue;
        // Channel 0 accepts every channel.
        if (channel != 0 && *cells[j] != channel) continue;
        double key = -Rssi(n, jj);  // strongest first
        if (!macs.empty()) {
            auto it = std::find(macs.begin(), macs.end(), macs_[j]);
            if (it == macs.end()) continue;
            key = static_cast<double>(it - macs.begin());  // in the order asked for
        }
        found.push_back({key, jj});
    }
    // Equal keys fall back to the lower node index.
    std::stable_sort(found.begin(), found.end());
    std::vector<int> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

std::vector<int> RadioModel::Scan(int n, int channel, const std::vector<Mac>& macs, const Cells& cells) {
    std::vector<int> heard = Candidates(n, channel, macs, cells);
    misses_.Drop(static_cast<size_t>(n), heard);
    return heard;
}

}  // namespace airsim
