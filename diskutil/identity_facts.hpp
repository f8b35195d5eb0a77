// What the rule that keeps one file system from being mounted twice (identity.hpp) decides from,
// gathered from the running system: the mount tables, every block device of the machine and where
// its bytes lie, which of them hold a live file system, and what those hold.
#pragma once

#include "diskutil/identity.hpp"
#include "diskutil/loops.hpp"
#include "diskutil/mounts.hpp"

#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

// The facts the rule needs about `target`, which holds a file system that says `signature` of
// itself, and about every other block device whose file system, or what else uses its bytes, is
// alive: seen mounted in a table, listed by the kernel as a live instance (listedInstances()), or,
// for one that shares the target's bytes or whose bytes cannot be compared with them, held for
// itself (claimOf(), a stacked device's hold told apart). What those hold is read through
// `signatures` only where it counts: for a copy's UUID, or bytes that cannot be compared.
// `preferred` is the volumes' root, whose mounts are named before others. The loop devices are read
// through `loops`, made before `tables` were read.
struct Facts {
    DeviceFacts target;
    std::vector<DeviceFacts> others;
};
using SignatureReader = std::function<std::map<dev_t, Signature>(const std::vector<BlockDevice>&)>;
Facts gatherFacts(const BlockDevice& target, const Signature& signature, const MountTables& tables,
                  const SignatureReader& signatures, std::string_view preferred, LoopReader& loops);

}  // namespace diskutil
