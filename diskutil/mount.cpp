#include "base/contract.hpp"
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

// What a look for twins reads of the devices through children, started before it reads the mount
// tables, so that their start overlaps that reading (bounded.hpp).
struct DeviceReadings {
    explicit DeviceReadings(Engine& engine) : signatures(engine.signatureReading()) {}
    LoopReader loops;
    std::unique_ptr<SignatureReading> signatures;
};

// The twin that forbids mounting `device`, which holds `contents`, if any, as the tables and
// devices show it now.
std::optional<Twin> twinOf(const BlockDevice& device, const Contents& contents, const MountTables& tables,
                           const VolumesRoot& root, DeviceReadings& readings) {
    const Facts facts = gatherFacts(
        device, Signature{contents.type, contents.label, contents.uuid}, tables,
        [&](const std::vector<BlockDevice>& devices) { return readings.signatures->read(devices); },
        root.real, readings.loops);
    auto twin = liveTwin(facts.target, facts.others);
    if (twin && twin->mounted && !twin->mounted->process)
        twin->mounted->target = shownPath(root, twin->mounted->target);
    return twin;
}

// Where a mount goes: /Volumes as volumesRoot() accepts it; where there is none, the directory that
// the engine mounts volumes in by itself, or else /Volumes, made for the mount.
Step<VolumesRoot> mountRoot(const Engine& engine) {
    auto root = volumesRoot();
    if (!root && root.failure().error == ENOENT) {
        if (auto own = engine.ownVolumesDirectory()) return VolumesRoot{std::move(*own)};
        root = makeVolumesRoot();
    }
    if (!root) return Refusal{volumesRootLine(root.failure())};
    return std::move(*root);
}

// The block device that `argument` names, resolved once: probing, mounting and what is said use it.
Step<BlockDevice> deviceNamed(const std::string& argument) {
    auto device = resolveBlockDevice(argument);
    if (device) return std::move(*device);
    const int error = device.failure().error;
    if (error == ENOENT) return Refusal{texts::deviceNotFound(argument)};
    if (error == ENOTBLK) return Refusal{texts::notADisk(argument)};
    return Refusal{texts::cannotRead(argument, error)};
}

// What the device holds, when it is one file system that the engine offers to mount.
Step<Contents> mountableContents(Engine& engine, const BlockDevice& device) {
    const std::string& node = device.node;
    const Probe probed = engine.probe(device);
    if (!probed.contents) return Refusal{texts::cannotRead(node, probed.contents.failure().error)};
    const Contents& contents = *probed.contents;
    switch (contents.found) {
        case Contents::Found::one:
            break;
        case Contents::Found::nothing:
            if (probed.size == 0) return Refusal{texts::noMedium(node)};
            return Refusal{texts::noFileSystem(node)};
        case Contents::Found::several:
            return Refusal{texts::ambivalent(node)};
    }
    if (contents.usage != "filesystem" || !contents.mountable)
        return Refusal{texts::notMountable(contents.type)};
    return contents;
}

std::string mountFailureLine(const Failure& why, const std::string& type) {
    if (why.ofService()) return serviceLine(why);
    if (why.cause == Failure::Cause::unknownType || why.error == ENODEV) return texts::unsupported(type);
    if (why.error == EEXIST) return texts::kTooManyNames;
    if (why.error == EINVAL || why.error == EUCLEAN || why.error == EBADMSG) return texts::damaged(type);
    return texts::mountFailed(why.error);
}

// Where the engine's mount put `device`, read from the tables whatever the engine said: a call
// that failed or broke may have mounted it (udisksd ended after it mounted, before it answered),
// and one that said done may not have. Where the engine said, or else wherever the device is now
// mounted, since it was mounted nowhere before.
Step<std::string> placed(const Engine& engine, const Result<std::string>& mounted, const BlockDevice& device,
                         const std::string& type, const VolumesRoot& root) {
    const auto after = readMountTable();
    if (after) {
        if (mounted) {
            const MountEntry* there = mountAt(*after, *mounted);
            if (there && blockDeviceOf(*there) == device.number) return *mounted;
        }
        if (const MountEntry* found = mountOfDevice(*after, device.number, root.real)) return found->target;
    }
    if (!mounted) return Refusal{mountFailureLine(mounted.failure(), type)};
    return Refusal{engine.throughService() ? std::string(texts::kServiceDidNotMount) : texts::mountNotSeen()};
}

// Once more, now that `device` is mounted at `mounted`: a mount that no lock of ours held back
// (another program's) may have come meanwhile. Then this one goes again, and the mount is refused.
Step<void> confirmMounted(Engine& engine, const BlockDevice& device, const Contents& contents,
                          const std::string& mounted, const VolumesRoot& root, DeviceReadings& readings) {
    const auto after = readMountTables();
    const MountEntry* placed = after ? mountAt(after->own, mounted) : nullptr;
    const auto mine = placed ? deviceOfMount(*placed) : std::nullopt;
    if (!mine || mine->number != device.number) return Refusal{texts::mountNotSeen()};
    if (const auto twin = twinOf(device, contents, *after, root, readings)) {
        if (engine.unmount(Volume{*placed, *mine, mounted})) ::rmdir(mounted.c_str());
        return Refusal{twinLine(*twin)};
    }
    return {};
}

}  // namespace

int mount(Engine& engine, const std::string& argument) {
    const auto device = deviceNamed(argument);
    if (!device) return fail(device.failure().line);
    const auto root = mountRoot(engine);
    if (!root) return fail(root.failure().line);

    // One mount of the disk utility at a time, from the checks through the mount and the claim of
    // its directory: two at once, each blind to the other, would both find nothing mounted and
    // mount one file system twice, or stack on one directory.
    const auto volumesLock = lockVolumes(*root);
    if (!volumesLock) return fail(volumesLockLine(volumesLock.failure()));
    // And the device's own lock, where the engine takes it.
    const auto lock = engine.lockDevice(*device);
    if (!lock) return fail(deviceLockLine(*device, lock.failure()));

    auto own = readMountTable();
    if (!own) return fail(texts::kNoMountTable);
    if (const MountEntry* where = mountOfDevice(*own, device->number, root->real)) {
        say(texts::alreadyMounted(shownPath(*root, where->target)));
        return 0;
    }
    // The children that read the devices start while the other namespaces' tables are read.
    DeviceReadings readings(engine);
    MountTables tables{std::move(*own), {}};
    tables.others = otherNamespaces(tables.own);
    const auto contents = mountableContents(engine, *device);
    if (!contents) return fail(contents.failure().line);
    if (const auto twin = twinOf(*device, *contents, tables, *root, readings)) return fail(twinLine(*twin));

    // And those of the look after the mount, while the engine mounts.
    DeviceReadings readingsAfter(engine);
    const auto mounted =
        placed(engine, engine.mount(*device, *contents, *root), *device, contents->type, *root);
    if (!mounted) return fail(mounted.failure().line);
    if (const auto confirmed = confirmMounted(engine, *device, *contents, *mounted, *root, readingsAfter);
        !confirmed)
        return fail(confirmed.failure().line);
    say(texts::mounted(shownPath(*root, *mounted)));
    return 0;
}

}  // namespace diskutil
