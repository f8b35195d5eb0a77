// What the rule that keeps one file system from being mounted twice (identity.hpp) decides from,
// gathered from the running system: the mount tables, the block devices, the loop devices and
// where the bytes each shows begin.
#pragma once

#include "diskutil/identity.hpp"
#include "diskutil/mounts.hpp"

#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

// The facts the rule needs about `target` and about every other device that could show its file
// system: the devices of every table, every bound loop device, and those below the target. Whether
// one is alive out of the tables' sight only for devices with the target's extent; UUIDs, from `uuids`,
// only of devices seen mounted, and only when the target has one. `preferred` is the volumes' root,
// whose mounts are named before others.
struct Facts {
    DeviceFacts target;
    std::vector<DeviceFacts> others;
};
using UuidReader = std::function<std::map<dev_t, std::string>(const std::vector<BlockDevice>&)>;
Facts gatherFacts(const BlockDevice& target, const std::string& targetUuid, const MountTables& tables,
                  const UuidReader& uuids, std::string_view preferred);

}  // namespace diskutil
