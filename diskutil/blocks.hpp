// Every block device of the machine that shows bytes (partitions included: /sys/class/block), each
// read one layer down: a partition on its disk from its start, a loop device on its backing file or
// device from its offset, a device-mapper linear target on the devices it maps, and anything else
// on its own bytes. identity.hpp follows the layers down to the bottom of each stack.
#pragma once

#include "diskutil/identity.hpp"
#include "diskutil/loops.hpp"

#include <sys/types.h>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

struct BlockMap {
    Layers layers;
    std::map<dev_t, std::string> names;  // the kernel's name of each ("loop0p1", "dm-0"), from sysfs
    std::map<dev_t, dev_t> disks;        // each partition's disk
};

// The block devices as sysfs and the drivers show them to the caller now. A device that shows no
// bytes (a loop device bound to nothing, a drive without its medium) is left out. A loop device is
// read through `loops` (loops.hpp). Device-mapper tables are root's to read: for anyone else, and for a
// table that maps otherwise than linearly (encrypted, mirrored, thin), a mapped device is a disk of
// its own, and so is a software RAID device.
BlockMap readBlockMap(LoopReader& loops);

// The devices that hold `name` for themselves, as its "holders" directory in sysfs lists them (a
// device-mapper or RAID device over it), by their kernel names.
std::vector<std::string> holdersOf(const std::string& name);

// The pieces of a device-mapper table, as the driver's DM_TABLE_STATUS gives it in `data` (each
// target a dm_target_spec and its parameters, `count` of them): one piece for each linear target,
// in the device's order; nothing when any target is of another kind or the data do not parse.
std::optional<std::vector<Piece>> linearTable(std::string_view data, unsigned count);

// The parameters of a linear target as its table gives them, "MAJOR:MINOR START" (the device it
// maps and the sector it starts at there); nothing for any other text.
struct LinearTarget {
    dev_t device = 0;
    std::uint64_t startSector = 0;
};
std::optional<LinearTarget> linearTarget(std::string_view parameters);

}  // namespace diskutil
