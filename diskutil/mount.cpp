#include "base/contract.hpp"
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/verbs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace diskutil {

namespace {

// The user's name for a path in the volumes' root: "/Volumes/<name>", whatever the root leads to.
std::string shownPath(const VolumesRoot& root, const std::string& target) {
    if (const auto name = root.nameOf(target)) return macos::mountPath(*name);
    return target;
}

// The twin that forbids mounting `device`, if any, as the tables and devices show it now.
std::optional<Twin> twinOf(Engine& engine, const BlockDevice& device, const std::string& uuid,
                           const MountTables& tables, const VolumesRoot& root) {
    const Facts facts = gatherFacts(
        device, uuid, tables, [&](const std::vector<BlockDevice>& devices) { return engine.uuids(devices); },
        root.real);
    auto twin = liveTwin(facts.target, facts.others);
    if (twin && twin->mounted && !twin->mounted->process)
        twin->mounted->target = shownPath(root, twin->mounted->target);
    return twin;
}

std::string mountFailureLine(const Failure& why, const std::string& type) {
    if (!why.name.empty()) return serviceLine(why);
    if (why.error == ENODEV) return texts::unsupported(type);
    if (why.error == EEXIST) return texts::kTooManyNames;
    if (why.error == EINVAL || why.error == EUCLEAN || why.error == EBADMSG) return texts::damaged(type);
    return texts::mountFailed(why.error);
}

}  // namespace

int mount(Engine& engine, const std::string& argument) {
    // The device is resolved once, here; probing, mounting and what is said use that device.
    const auto device = resolveBlockDevice(argument);
    if (!device) {
        const int error = device.failure().error;
        if (error == ENOENT) return fail(texts::deviceNotFound(argument));
        if (error == ENOTBLK) return fail(texts::notADisk(argument));
        return fail(texts::cannotRead(argument, error));
    }
    const std::string& node = device->node;
    auto root = engine.volumesRoot();
    if (!root) return fail(volumesRootLine(root.failure()));

    // One mount of the disk utility at a time, from the checks through the mount and the claim of
    // its directory: two at once, each blind to the other, would both find nothing mounted and
    // mount one file system twice, or stack on one directory.
    const auto volumesLock = lockVolumes(*root);
    if (!volumesLock) return fail(volumesLockLine(volumesLock.failure()));
    // And the device's own lock, where the engine takes it.
    Descriptor lock;
    if (engine.locksDevices())
        if (const std::string why = lockDevice(*device, lock); !why.empty()) return fail(why);

    const auto tables = readMountTables();
    if (!tables) return fail(texts::kNoMountTable);
    if (const MountEntry* where = mountOfDevice(tables->own, device->number, root->real)) {
        say(texts::alreadyMounted(shownPath(*root, where->target)));
        return 0;
    }

    const ProbeResult probed = engine.probe(*device);
    switch (probed.outcome) {
        case ProbeResult::Outcome::found:
            break;
        case ProbeResult::Outcome::nothing:
            if (probed.size == 0) return fail(texts::noMedium(node));
            return fail(texts::noFileSystem(node));
        case ProbeResult::Outcome::ambivalent:
            return fail(texts::ambivalent(node));
        case ProbeResult::Outcome::failed:
            return fail(texts::cannotRead(node, probed.error));
    }
    const std::string& type = probed.probe.type;
    if (probed.probe.usage != "filesystem") return fail(texts::notMountable(type));
    if (const auto twin = twinOf(engine, *device, probed.probe.uuid, *tables, *root)) return fail(twinLine(*twin));

    const auto mounted = engine.mount(*device, probed.probe, *root);
    if (!mounted) return fail(mountFailureLine(mounted.failure(), type));

    // Once more, now that it is mounted: a mount that no lock of ours held back (another program's)
    // may have come meanwhile. Then this one goes again, and the mount is refused.
    const auto after = readMountTables();
    const MountEntry* placed = after ? mountAt(after->own, *mounted) : nullptr;
    const auto mine = placed ? deviceOfMount(*placed) : std::nullopt;
    if (!mine || mine->number != device->number) return fail(texts::mountFailed(EIO));
    if (const auto twin = twinOf(engine, *device, probed.probe.uuid, *after, *root)) {
        if (engine.unmount(Volume{*placed, *mine, *mounted})) ::rmdir(mounted->c_str());
        return fail(twinLine(*twin));
    }
    say(texts::mounted(shownPath(*root, *mounted)));
    return 0;
}

}  // namespace diskutil
