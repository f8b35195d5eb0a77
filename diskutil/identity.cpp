#include "diskutil/identity.hpp"

#include <algorithm>
#include <cstdint>

namespace diskutil {

namespace {

// The part of `bytes` (a device's, in its own order) from `offset`, `length` long; what lies past
// their end is not there to be shown.
std::vector<Extent> slice(const std::vector<Extent>& bytes, std::uint64_t offset, std::uint64_t length) {
    std::vector<Extent> part;
    const std::uint64_t end = offset + std::min(length, UINT64_MAX - offset);
    std::uint64_t at = 0;
    for (const auto& extent : bytes) {
        const std::uint64_t from = std::max(at, offset);
        const std::uint64_t to = std::min(at + extent.length, end);
        if (from < to) part.push_back(Extent{extent.on, extent.start + (from - at), to - from});
        at += extent.length;
        if (at >= end) break;
    }
    return part;
}

std::optional<std::vector<Extent>> bytesAt(dev_t number, const Layers& layers, int depth) {
    const auto layer = layers.find(number);
    if (layer == layers.end() || !layer->second || depth > kMaxStackDepth) return std::nullopt;
    std::vector<Extent> bytes;
    for (const auto& piece : *layer->second) {
        if (piece.below == 0) {
            bytes.push_back(Extent{piece.on, piece.offset, piece.length});
            continue;
        }
        const auto below = bytesAt(piece.below, layers, depth + 1);
        if (!below) return std::nullopt;
        const auto part = slice(*below, piece.offset, piece.length);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

bool sameObject(const Backing& a, const Backing& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Backing::Kind::file:
            return a.device == b.device && a.inode == b.inode;
        case Backing::Kind::disk:
            return a.device == b.device;
        case Backing::Kind::named:
            return a.name == b.name;
        case Backing::Kind::removed:
            break;
    }
    return false;
}

// Whether the file system on `other` may be the target's own though their bytes cannot be
// compared: one of them lies in a file out of sight, and nothing else tells them apart.
bool cannotBeToldApart(const DeviceFacts& target, const DeviceFacts& other) {
    if (!target.bytes || !other.bytes || target.bytes->empty() || other.bytes->empty()) return false;
    if (!beginsOutOfSight(*target.bytes) && !beginsOutOfSight(*other.bytes)) return false;
    const Extent& ours = target.bytes->front();
    const Extent& theirs = other.bytes->front();
    // A disk's own bytes are in no file.
    if (ours.on.kind == Backing::Kind::disk || theirs.on.kind == Backing::Kind::disk) return false;
    return ours.start == theirs.start && target.signature.uuid.empty() && !target.signature.type.empty() &&
           other.signature == target.signature;
}

}  // namespace

std::optional<std::vector<Extent>> bytesOf(dev_t number, const Layers& layers) {
    return bytesAt(number, layers, 0);
}

bool beginsOutOfSight(const std::vector<Extent>& bytes) {
    if (bytes.empty()) return false;
    const Backing::Kind kind = bytes.front().on.kind;
    return kind == Backing::Kind::named || kind == Backing::Kind::removed;
}

bool shareBytes(const std::vector<Extent>& a, const std::vector<Extent>& b) {
    for (const auto& x : a)
        for (const auto& y : b)
            if (x.length > 0 && y.length > 0 && sameObject(x.on, y.on) && x.start < y.start + y.length &&
                y.start < x.start + x.length)
                return true;
    return false;
}

std::optional<Twin> liveTwin(const DeviceFacts& target, const std::vector<DeviceFacts>& others) {
    // What is surest first: shared bytes, bytes that cannot be told apart, a UUID; then where it is seen.
    const auto rank = [&](const DeviceFacts& other) -> std::optional<int> {
        int kind = 0;
        if (target.bytes && other.bytes && shareBytes(*target.bytes, *other.bytes))
            kind = 0;
        else if (cannotBeToldApart(target, other))
            kind = 1;
        else if (!target.signature.uuid.empty() && other.signature.uuid == target.signature.uuid)
            kind = 2;
        else
            return std::nullopt;
        return 3 * kind + (!other.mounted ? 2 : other.mounted->process ? 1 : 0);
    };
    const DeviceFacts* best = nullptr;
    int bestRank = 0;
    for (const auto& other : others) {
        if (other.device.number == target.device.number || !other.alive()) continue;
        const auto found = rank(other);
        if (found && (!best || *found < bestRank)) {
            best = &other;
            bestRank = *found;
        }
    }
    if (!best) return std::nullopt;
    return Twin{bestRank < 6 ? Twin::Kind::sameBytes : Twin::Kind::sameUuid, best->device.node,
                best->mounted};
}

}  // namespace diskutil
