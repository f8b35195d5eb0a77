#include "diskutil/identity_facts.hpp"

#include "diskutil/blocks.hpp"
#include "diskutil/devices.hpp"

#include <functional>
#include <set>

namespace diskutil {

namespace {

// Whether `number`, held for itself (its exclusive open fails), is held by a file system or by
// something else that uses its bytes as they are. Not when its holders are devices over it whose
// mapping the block map follows (a linear mapping: compared by its own bytes). Nor, for a disk
// with partitions, while one of them is held, for the kernel then marks the disk held too: when
// one of them is free or `seen` alive, or the target is one of them (were the disk itself held, the
// kernel would refuse the target's mount).
bool heldForItsBytes(dev_t number, dev_t target, const BlockMap& map,
                     const std::map<std::string, dev_t>& byName, const std::function<bool(dev_t)>& seen) {
    const auto name = map.names.find(number);
    if (name == map.names.end()) return true;
    const auto holders = holdersOf(name->second);
    if (!holders.empty()) {
        for (const auto& holder : holders) {
            const auto found = byName.find(holder);
            const auto layer = found == byName.end() ? map.layers.end() : map.layers.find(found->second);
            bool follows = false;
            if (layer != map.layers.end() && layer->second)
                for (const auto& piece : *layer->second) follows = follows || piece.below == number;
            if (!follows) return true;
        }
        return false;
    }
    for (const auto& [partition, disk] : map.disks) {
        if (disk != number) continue;
        if (partition == target || seen(partition)) return false;
        const auto node = kernelNode(partition);
        if (!node || claimOf(*node) != Claim::claimed) return false;
    }
    return true;
}

}  // namespace

Facts gatherFacts(const BlockDevice& target, const Signature& signature, const MountTables& tables,
                  const SignatureReader& signatures, std::string_view preferred, LoopReader& loops) {
    Facts facts;
    facts.target.device = target;
    facts.target.signature = signature;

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

    // Every block device of the machine, down its whole stack.
    const BlockMap map = readBlockMap(loops);
    facts.target.bytes = bytesOf(target.number, map.layers);
    std::map<std::string, dev_t> byName;
    for (const auto& [number, name] : map.names) byName.emplace(name, number);
    const std::set<std::string> listed = listedInstances();
    std::set<dev_t> numbers;
    for (const auto& [number, layer] : map.layers) numbers.insert(number);
    for (const auto& [number, where] : seen) numbers.insert(number);
    numbers.erase(target.number);

    const auto seenAlive = [&](dev_t number) {
        const auto name = map.names.find(number);
        return seen.contains(number) || (name != map.names.end() && listed.contains(name->second));
    };

    std::vector<BlockDevice> wanted;
    for (const dev_t number : numbers) {
        DeviceFacts other;
        other.bytes = bytesOf(number, map.layers);
        if (const auto where = seen.find(number); where != seen.end()) other.mounted = where->second;
        const auto name = map.names.find(number);
        const bool shares =
            facts.target.bytes && other.bytes && shareBytes(*facts.target.bytes, *other.bytes);
        const bool uncompared = (facts.target.bytes && beginsOutOfSight(*facts.target.bytes)) ||
                                (other.bytes && beginsOutOfSight(*other.bytes));
        std::optional<BlockDevice> node;
        const auto nodeOf = [&]() -> std::optional<BlockDevice>& {
            if (!node) node = kernelNode(number);
            if (!node && name != map.names.end()) node = BlockDevice{number, "/dev/" + name->second};
            return node;
        };
        // Alive though in no table (lazily detached, held open, in a namespace out of sight): the
        // kernel's list tells for some file systems; for the devices whose bytes matter, the device
        // itself tells of any, where the caller may open it.
        if (!other.mounted) {
            other.claimed = name != map.names.end() && listed.contains(name->second);
            if (!other.claimed && (shares || uncompared) && nodeOf())
                other.claimed = claimOf(*node) == Claim::claimed &&
                                heldForItsBytes(number, target.number, map, byName, seenAlive);
        }
        if (!other.alive() || !nodeOf()) continue;
        if (!signature.uuid.empty() || (uncompared && !shares)) wanted.push_back(*node);
        other.device = std::move(*node);
        facts.others.push_back(std::move(other));
    }
    if (!wanted.empty()) {
        const auto found = signatures(wanted);
        for (auto& other : facts.others)
            if (const auto said = found.find(other.device.number); said != found.end())
                other.signature = said->second;
    }
    return facts;
}

}  // namespace diskutil
