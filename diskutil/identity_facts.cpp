#include "diskutil/identity_facts.hpp"

#include "diskutil/devices.hpp"
#include "diskutil/loops.hpp"

#include <set>

namespace diskutil {

Facts gatherFacts(const BlockDevice& target, const std::string& targetUuid, const MountTables& tables,
                  const UuidReader& uuids, std::string_view preferred) {
    Facts facts;
    facts.target.device = target;
    facts.target.uuid = targetUuid;

    // Where each device is seen mounted: this namespace first, under the volumes' root first.
    std::map<dev_t, SeenMounted> seen;
    std::set<dev_t> preferredSeen;
    for (const auto& entry : tables.own) {
        const auto number = blockDeviceOf(entry);
        if (!number) continue;
        const bool under = isAtOrUnder(entry.target, preferred) && entry.target != preferred;
        if (!seen.contains(*number) || (under && !preferredSeen.contains(*number))) {
            seen[*number] = SeenMounted{entry.target, std::nullopt};
            if (under) preferredSeen.insert(*number);
        }
    }
    for (const auto& space : tables.others)
        for (const auto& entry : space.table)
            if (const auto number = blockDeviceOf(entry); number && !seen.contains(*number))
                seen[*number] = SeenMounted{entry.target, Holder{space.pid, space.command}};

    std::map<dev_t, BlockDevice> candidates;
    for (const auto& [number, where] : seen)
        if (auto device = kernelNode(number)) candidates.emplace(number, std::move(*device));
    for (auto& loop : boundLoops()) candidates.emplace(loop.number, std::move(loop));
    candidates.erase(target.number);

    // The target's extent and the others' in one go: the backing files are looked at together.
    std::vector<BlockDevice> all = {target};
    for (const auto& [number, device] : candidates) all.push_back(device);
    std::vector<BlockDevice> below;
    auto extents = extentsOf(all, &below);
    if (const auto extent = extents.find(target.number); extent != extents.end())
        facts.target.extent = extent->second;
    // What the target was followed down through may be no candidate yet (a partition).
    std::vector<BlockDevice> more;
    for (auto& device : below)
        if (device.number != target.number && candidates.emplace(device.number, device).second)
            more.push_back(device);
    if (!more.empty()) extents.merge(extentsOf(more));
    std::vector<BlockDevice> wantUuid;
    for (auto& [number, device] : candidates) {
        DeviceFacts other;
        if (const auto extent = extents.find(number); extent != extents.end()) other.extent = extent->second;
        if (const auto where = seen.find(number); where != seen.end()) other.mounted = where->second;
        // Alive though in no table (lazily detached, held open, in a namespace out of sight):
        // only the device itself can tell, and only a device with the target's bytes matters.
        if (!other.mounted && facts.target.extent && other.extent == facts.target.extent)
            other.claimed = fileSystemAlive(device);
        if (other.mounted && !targetUuid.empty()) wantUuid.push_back(device);
        other.device = std::move(device);
        facts.others.push_back(std::move(other));
    }
    if (!wantUuid.empty()) {
        const auto found = uuids(wantUuid);
        for (auto& other : facts.others)
            if (const auto uuid = found.find(other.device.number); uuid != found.end())
                other.uuid = uuid->second;
    }
    return facts;
}

}  // namespace diskutil
