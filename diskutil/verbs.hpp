// The disk utility's three verbs, each in a file of its own, and what they share: how they answer
// (success on stdout, failure on stderr, whose last line is what the window shows) and how they
// find the disk's volume at a mount point. They decide; an engine acts (engine.hpp).
#pragma once

#include "diskutil/engine.hpp"
#include "diskutil/failure.hpp"
#include "diskutil/identity_facts.hpp"
#include "diskutil/mounts.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace diskutil {

// Each answers the program's exit status. Info works with no engine (no root and no udisks): it
// then says only what the mount tables tell.
int info(Engine* engine, std::string_view argument);
int unmount(Engine& engine, std::string_view argument);
int mount(Engine& engine, const std::string& argument);

// One line on stdout.
void say(std::string_view line);
// One line on stderr, after whatever stdout holds; always 1, the failure status.
int fail(std::string_view line);

// Why a verb fails: the line that says it, the last on stderr.
struct Refusal {
    std::string line;
};
// A step of a verb: what it found, or the line that the verb fails with.
template <typename T>
using Step = Result<T, Refusal>;

// The disk's volume mounted at `path` (in the volumes' real root), naming it `shown`, as the user
// gave it. Info describes only such a mount and unmount takes down only such a mount, so that what
// info refuses, unmount refuses too.
Step<Volume> diskVolumeAt(const MountTable& table, const std::string& path, std::string_view shown);

// What the user is told of a failure of the volumes' root, a lock, or an engine.
std::string volumesRootLine(const Failure& failure);
std::string volumesLockLine(const Failure& failure);
std::string deviceLockLine(const BlockDevice& device, const Failure& failure);
std::string serviceLine(const Failure& failure);

// Why the file system on a device may not be mounted: its twin, said as the user is told it.
std::string twinLine(const Twin& twin);

}  // namespace diskutil
