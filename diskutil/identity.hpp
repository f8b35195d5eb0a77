// The rule that keeps one file system from being mounted twice: mounted through two device nodes
// at once, it would be two independent instances over the same blocks, each blind to the other's
// writes, and the disk would keep only one side. The rule is decided here from facts alone, which
// identity_facts.hpp gathers from the running system; both engines abide by the answer.
#pragma once

#include "diskutil/objects.hpp"

#include <optional>
#include <string>
#include <vector>

namespace diskutil {

// Where a device's file system is seen mounted: at a target of this process's table, or in
// another mount namespace, named by a process in it.
struct SeenMounted {
    std::string target;
    std::optional<Holder> process;  // none: in this namespace
};

// What is known of one block device.
struct DeviceFacts {
    BlockDevice device;
    std::optional<Extent> extent;        // nothing when it cannot be told
    std::string uuid;                    // empty when it has none or it cannot be told
    std::optional<SeenMounted> mounted;  // its file system, in any mount table this process reads
    bool claimed = false;                // its file system is alive, in no table
    bool alive() const { return mounted.has_value() || claimed; }
};

// Another device whose file system, alive, is the one on the target: the same bytes from the same
// start, or a copy with the same UUID, which the disk utility cannot tell from the same one.
struct Twin {
    enum class Kind { sameBytes, sameUuid } kind = Kind::sameBytes;
    std::string node;
    std::optional<SeenMounted> mounted;  // none: alive, in no table this process reads
};

// The twin of `target` among `others`, if any: one with the same bytes first, a copy with the same
// UUID after, and among those one seen mounted in this namespace before one seen elsewhere.
std::optional<Twin> liveTwin(const DeviceFacts& target, const std::vector<DeviceFacts>& others);

}  // namespace diskutil
