// The rule that keeps one file system from being mounted twice: mounted through two device nodes
// at once, it would be two independent instances over the same blocks, each blind to the other's
// writes, and the disk would keep only one side. Where a device's bytes lie is worked out here, down
// its whole stack, from the layers that identity_facts.hpp reads of the running system; the rule is
// decided from such facts alone, and both engines abide by the answer.
#pragma once

#include "diskutil/objects.hpp"

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace diskutil {

// One stretch of a block device's bytes as it lies one layer down: `length` bytes from `offset` of
// the block device `below` (a partition's disk, a loop device's backing device, the device of a
// device-mapper linear target), which is followed further down; or, where there is none (0), of `on`.
struct Piece {
    std::uint64_t length = 0;
    dev_t below = 0;
    Backing on;
    std::uint64_t offset = 0;
    bool operator==(const Piece&) const = default;
};

// Every block device that shows bytes, by number: its pieces, in its own order; nothing for one
// whose layer cannot be told.
using Layers = std::map<dev_t, std::optional<std::vector<Piece>>>;

// Stacks deeper than this are not followed: the kernel refuses a loop device over itself, and no
// stack that deep is made but to wear the disk utility out.
inline constexpr int kMaxStackDepth = 16;

// Where the bytes of the device `number` lie at the bottom of its stack, in its own order, each
// piece followed down through the devices below it: a partition is its disk's bytes from its start,
// a loop device its backing file's or device's from its offset, as many as it shows, a linear
// mapping the bytes of each device it maps. Nothing when a layer on the way cannot be told, or the
// stack is deeper than kMaxStackDepth.
std::optional<std::vector<Extent>> bytesOf(dev_t number, const Layers& layers);

// Whether two devices' bytes share any byte of one object: written through both, each would
// overwrite what the other holds. A name that was removed is no object that can be told again.
bool shareBytes(const std::vector<Extent>& a, const std::vector<Extent>& b);

// Whether the file system on a device with these bytes begins in a file out of the caller's sight
// (known by a name it cannot look up, or that was removed), where its bytes cannot be compared.
bool beginsOutOfSight(const std::vector<Extent>& bytes);

// Where a device's file system is seen mounted: at a target of this process's table, or in
// another mount namespace, named by a process in it.
struct SeenMounted {
    std::string target;
    std::optional<Holder> process;  // none: in this namespace
};

// What is known of one block device.
struct DeviceFacts {
    BlockDevice device;
    std::optional<std::vector<Extent>> bytes;  // nothing when they cannot be told
    Signature signature;                       // what it holds, as far as it was read
    std::optional<SeenMounted> mounted;        // its file system, in any mount table this process reads
    bool claimed = false;  // its file system, or what else uses its bytes, is alive in no table
    bool alive() const { return mounted.has_value() || claimed; }
};

// Another device whose file system, alive, is the one on the target: one that shares its bytes, or
// a copy with the same UUID, which the disk utility cannot tell from the same one. Bytes that lie in
// a file out of the caller's sight (named, or removed) are the target's own as far as it can tell
// when nothing seen tells them apart: both begin at the same byte of a file, and both file systems
// have the same type and label and no UUID (a UUID tells them apart, or makes a copy).
struct Twin {
    enum class Kind { sameBytes, sameUuid } kind = Kind::sameBytes;
    std::string node;
    std::optional<SeenMounted> mounted;  // none: alive, in no table this process reads
};

// The twin of `target` among `others`, if any: one that shares its bytes first, then one whose
// bytes cannot be told from its own, then a copy with the same UUID; and among those one seen
// mounted in this namespace before one seen elsewhere, and that before one in no table.
std::optional<Twin> liveTwin(const DeviceFacts& target, const std::vector<DeviceFacts>& others);

}  // namespace diskutil
