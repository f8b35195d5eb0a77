/*
 * Chooses the live device that holds the target's file system: a same-extent match beats a
 * same-UUID one, and within one kind the lowest rank wins.
 */
#include "diskutil/identity.hpp"

namespace diskutil {

std::optional<Twin> liveTwin(const DeviceFacts& target, const std::vector<DeviceFacts>& others) {
    // Rank 0: mounted in this namespace; 1: mounted in another; 2: alive in no table.
    const auto rank = [](const DeviceFacts& other) {
        return !other.mounted ? 2 : other.mounted->process ? 1 : 0;
    };
    const DeviceFacts* best = nullptr;
    Twin::Kind kind = Twin::Kind::sameUuid;
    for (const auto& other : others) {
        if (other.device.number == target.device.number || !other.alive()) continue;
        const bool sameBytes = target.extent && other.extent && *target.extent == *other.extent;
        // An empty target UUID matches nothing, so devices without UUIDs are never copies.
        const bool sameUuid = !target.uuid.empty() && other.uuid == target.uuid;
        if (!sameBytes && !sameUuid) continue;
        const Twin::Kind found = sameBytes ? Twin::Kind::sameBytes : Twin::Kind::sameUuid;
        const bool better = !best || (found == Twin::Kind::sameBytes && kind == Twin::Kind::sameUuid) ||
                            (found == kind && rank(other) < rank(*best));
        if (better) {
            best = &other;
            kind = found;
        }
    }
    if (!best) return std::nullopt;
    return Twin{kind, best->device.node, best->mounted};
}

}  // namespace diskutil
