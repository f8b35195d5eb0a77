// The disk utility's three verbs, each in a file of its own, and what they share: how they answer
// (success on stdout, failure on stderr, whose last line is what the window shows) and how they
// find the disk's volume at a mount point.
#pragma once

#include "diskutil/system.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

// Each answers the program's exit status.
int info(std::string_view argument);
int unmount(std::string_view argument);
int mount(const std::string& argument);

// How long a verb waits for the lock on its device before it says that the device is busy.
inline constexpr std::chrono::seconds kLockWait{5};

// One line on stdout.
void say(std::string_view line);
// One line on stderr, after whatever stdout holds; always 1, the failure status.
int fail(std::string_view line);

// The mount table, or nothing once the failure has been said.
std::optional<std::vector<MountEntry>> mountTableOrSay();

// A disk's volume: the mount and the device below it.
struct DiskVolume {
    const MountEntry* entry = nullptr;
    BlockDevice device;
};

// The disk's volume mounted at `path`, or nothing and why not. Info describes only such a mount
// and unmount takes down only such a mount, so that what info refuses, unmount refuses too.
std::optional<DiskVolume> diskVolumeAt(const std::vector<MountEntry>& table, const std::string& path,
                                       std::string& why);

}  // namespace diskutil
