/*
 * Shared pieces of the verbs: say and fail write one answer line, diskVolumeAt turns a mount point
 * into the disk's Volume or a Refusal, and the other functions turn a Failure or a Twin into the
 * line the user is told. The line builders only choose a text from texts by the failure's cause or
 * errno. Because fail flushes stdout before writing, its stderr line always follows everything
 * already said.
 */
#include "diskutil/verbs.hpp"

#include "diskutil/printable.hpp"
#include "diskutil/texts.hpp"

#include <cerrno>
#include <cstdio>

namespace diskutil {

void say(std::string_view line) {
    // Each line is flushed at once, so that a reader of stdout sees every answer as soon as it is
    // given.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(std::string_view line) {
    // Flushing stdout first keeps the failure line after every answer already written, so that it
    // stays the last thing said.
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
}

Step<Volume> diskVolumeAt(const MountTable& table, const std::string& path, std::string_view shown) {
    const MountEntry* entry = mountAt(table, path);
    // With no entry at `path` (as mountAt finds it), the refusal names the path as the user typed
    // it, not the resolved one.
    if (!entry) return Refusal{texts::notAMountPoint(shown)};
    // Only a mount of a block device can be mounted again from its device node.
    auto device = deviceOfMount(*entry);
    if (!device) return Refusal{texts::notADiskVolume(shown)};
    // A node with a blank or tab or newline, or with any character that printable would change, is
    // refused, so that the node stays one plain word wherever it is printed.
    if (device->node.find_first_of(" \t\n") != std::string::npos || printable(device->node) != device->node)
        return Refusal{texts::unusableDeviceName(device->node)};
    return Volume{*entry, std::move(*device), path};
}

std::string volumesRootLine(const Failure& failure) {
    switch (failure.error) {
        // ENOTDIR and EPERM are what volumesRoot returns when it refuses /Volumes. Any other
        // errno, ENOENT included, is told as a failure to read it.
        case ENOTDIR:
            return texts::kVolumesNotADirectory;
        case EPERM:
            return texts::kVolumesLinkRefused;
        default:
            return texts::cannotRead(texts::kVolumes, failure.error);
    }
}

std::string volumesLockLine(const Failure& failure) {
    // EWOULDBLOCK means another holder kept the lock past the wait. Any other errno is told as a
    // failure to lock.
    if (failure.error == EWOULDBLOCK) return texts::kVolumesLocked;
    return texts::cannotLock(texts::kVolumes, failure.error);
}

std::string deviceLockLine(const BlockDevice& device, const Failure& failure) {
    // Any cause other than notLocked is told as a read failure of the device node, whatever errno
    // it carries.
    if (failure.cause != Failure::Cause::notLocked) return texts::cannotRead(device.node, failure.error);
    // Whoever holds it for long (root, or the group disk) keeps the verb waiting only kLockWait.
    return failure.error == EWOULDBLOCK ? texts::deviceLocked(device.node)
                                        : texts::cannotLock(device.node, failure.error);
}

std::string serviceLine(const Failure& failure) {
    // Causes that the service itself reported get fixed texts, and unknownToService is told with
    // ENODEV's reason. Any other cause uses the service's own message when there is one, and
    // otherwise the reason of its errno.
    switch (failure.cause) {
        case Failure::Cause::notAuthorized:
            return texts::notAllowed(failure.action);
        case Failure::Cause::serviceGone:
            return std::string(texts::kServiceGone);
        case Failure::Cause::serviceTimedOut:
            return std::string(texts::kServiceTimedOut);
        case Failure::Cause::unknownToService:
            return texts::serviceFailed(texts::reason(ENODEV));
        default:
            break;
    }
    if (!failure.message.empty()) return texts::serviceFailed(failure.message);
    return texts::serviceFailed(texts::reason(failure.error));
}

std::string twinLine(const Twin& twin) {
    // A twin with the same bytes names its own node. Unmounted, it is in use some other way;
    // mounted by a process, it names that process; otherwise it names its mount target.
    if (twin.kind == Twin::Kind::sameBytes) {
        if (!twin.mounted) return texts::inUseThroughAnother(twin.node);
        if (twin.mounted->process)
            return texts::mountedThroughAnotherElsewhere(twin.node, twin.mounted->process->name,
                                                         twin.mounted->process->pid);
        return texts::mountedThroughAnother(twin.node, twin.mounted->target);
    }
    // A twin of the same identity names the process holding its mount, or else its target, or its
    // node when it is not mounted.
    if (twin.mounted && twin.mounted->process)
        return texts::sameIdentityMountedElsewhere(twin.mounted->process->name, twin.mounted->process->pid);
    return texts::sameIdentityMounted(twin.mounted ? twin.mounted->target : twin.node);
}

}  // namespace diskutil
