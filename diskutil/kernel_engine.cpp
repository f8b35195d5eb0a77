// The kernel engine: the disk utility mounts and unmounts by itself, as root, when udisksd does not
// answer (a server, a machine without a desktop).
#include "base/descriptor.hpp"
#include "diskutil/bounded.hpp"
#include "diskutil/engine.hpp"
#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"
#include "diskutil/label.hpp"
#include "diskutil/loops.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace diskutil {

namespace {

// How many numbered names a new volume's directory may try before giving up.
constexpr unsigned kMaxAttempts = 1000;

// How long umount(2) may take. It waits, after the mount has left the tables, for the file system
// to end: ext4 writing what is left to a slow USB stick, fuseblk for its server's answer to
// DESTROY, which a stopped server never gives (uninterruptibly: not even SIGKILL ends that wait).
// Past the bound the unmount goes on in its child and the verb says it is not over; the lock is
// never held across a wait without end. The bound that udisks.cpp gives udisksd's unmount.
constexpr std::chrono::seconds kUnmountWait{15};

bool isEmptyDirectory(int directory) {
    bool empty = true;
    const bool listed = forEachEntry(directory, [&](std::string_view) {
        empty = false;
        return false;
    });
    return listed && empty;
}

// The directory a new mount goes on, held open so that the mount lands on what was checked: made
// for it, or one that stands empty and unused and that nobody but root can have laid out.
struct MountDirectory {
    std::string name;
    bool made = false;
    Descriptor fd;
};

Result<MountDirectory> claimDirectory(int volumes, const struct stat& volumesStat, const VolumesRoot& root,
                                      std::string_view base) {
    // What the table says is mounted on the root as it stands is passed over without a look
    // inside: a mount there may be a file system that never answers.
    const auto table = readMountTable();
    const auto rootId = mountIdOf(volumes);
    for (unsigned attempt = 0; attempt < kMaxAttempts; ++attempt) {
        const std::string name = numberedName(base, attempt);
        const std::string path = root.pathOf(name);
        bool mounted = false;
        if (table && rootId)
            for (const auto& entry : *table)
                mounted = mounted || (entry.target == path && entry.parent == *rootId);
        if (mounted) continue;
        const bool made = ::mkdirat(volumes, name.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) return systemFailure(errno);
        Descriptor fd(::openat(volumes, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
            // A file, a symbolic link, or gone meanwhile: that name is taken.
            if (errno == ENOTDIR || errno == ELOOP || errno == ENOENT) continue;
            return systemFailure(errno);
        }
        const bool mountPoint = st.st_dev != volumesStat.st_dev || mountIdOf(fd.get()) != mountIdOf(volumes);
        if (mountPoint || !isReusableDirectory(st.st_uid, st.st_mode) ||
            (!made && !isEmptyDirectory(fd.get())))
            continue;
        return MountDirectory{name, made, std::move(fd)};
    }
    return systemFailure(EEXIST);
}

// The mount attributes that statvfs's per-mount flags stand for.
std::uint64_t attributesOf(unsigned long flags) {
    static constexpr std::pair<unsigned long, std::uint64_t> kAttributes[] = {
        {ST_RDONLY, MOUNT_ATTR_RDONLY}, {ST_NOSUID, MOUNT_ATTR_NOSUID},         {ST_NODEV, MOUNT_ATTR_NODEV},
        {ST_NOEXEC, MOUNT_ATTR_NOEXEC}, {ST_NODIRATIME, MOUNT_ATTR_NODIRATIME},
    };
    std::uint64_t attributes = 0;
    for (const auto& [said, meant] : kAttributes)
        if ((flags & said) != 0) attributes |= meant;
    if ((flags & ST_NOATIME) != 0)
        attributes |= MOUNT_ATTR_NOATIME;
    else if ((flags & ST_RELATIME) == 0)
        attributes |= MOUNT_ATTR_STRICTATIME;
    return attributes;
}

// Other devices may sit on a file system that never answers (a loop device over a file on a FUSE
// mount): they are read in a child given a time limit, listed to it as their numbers and nodes and
// answered as their numbers, types, labels and UUIDs, each ended by a NUL.
class ProbedSignatures final : public SignatureReading {
public:
    ProbedSignatures()
        : child_([](std::string_view input, int out) {
              const auto listed = nulFields(input);
              for (std::size_t at = 0; at + 1 < listed.size(); at += 2) {
                  const auto number = wholeNumber<dev_t>(listed[at]);
                  if (!number) continue;
                  const auto fd = openDevice(BlockDevice{*number, listed[at + 1]});
                  if (!fd) continue;
                  const auto contents = probeDevice(fd->get()).contents;
                  if (!contents || contents->found != Contents::Found::one) continue;
                  if (!writeAll(out, listed[at] + '\0' + contents->type + '\0' + contents->label + '\0' +
                                         contents->uuid + '\0'))
                      return;
              }
          }) {}

    std::map<dev_t, Signature> read(const std::vector<BlockDevice>& devices) override {
        std::string listed;
        for (const auto& device : devices)
            listed += std::to_string(device.number) + '\0' + device.node + '\0';
        const std::string said = child_.run(listed, std::chrono::seconds(2)).said;
        std::map<dev_t, Signature> found;
        const auto fields = nulFields(said);
        for (std::size_t at = 0; at + 3 < fields.size(); at += 4)
            if (const auto number = wholeNumber<dev_t>(fields[at]))
                found[*number] = Signature{fields[at + 1], fields[at + 2], fields[at + 3]};
        return found;
    }

private:
    BoundedChild child_;
};

class AutoclearGuard final : public AttachGuard {
public:
    explicit AutoclearGuard(LoopAutoclear autoclear) : autoclear_(std::move(autoclear)) {}
    void keep() override { autoclear_.keep(); }

private:
    LoopAutoclear autoclear_;
};

class KernelEngine final : public Engine {
public:
    Probe probe(const BlockDevice& device) override {
        const auto fd = openDevice(device);
        if (!fd) return Probe{0, fd.failure()};
        return probeDevice(fd->get());
    }

    std::unique_ptr<SignatureReading> signatureReading() override {
        return std::make_unique<ProbedSignatures>();
    }

    Result<DeviceLock> lockDevice(const BlockDevice& device) override {
        auto opened = openDevice(device);
        if (!opened) return opened.failure();
        if (const auto held = lockWithin(opened->get(), kLockWait); !held) return held.failure();
        return DeviceLock(std::move(*opened));
    }

    // The kernel mounts where it is told.
    std::optional<std::string> ownVolumesDirectory() const override { return std::nullopt; }

    Result<std::unique_ptr<AttachGuard>> keepAttached(const Volume& volume) override {
        auto cleared = LoopAutoclear::clear(volume.device);
        if (!cleared) return cleared.failure();
        return std::unique_ptr<AttachGuard>(std::make_unique<AutoclearGuard>(std::move(*cleared)));
    }

    bool throughService() const override { return false; }

    Result<void> unmount(const Volume& volume) override {
        // In a child, which answers the errno (0 once done) ended by a NUL.
        const Bounded asked = boundedRun(
            [&](int out) {
                const int error = ::umount2(volume.path.c_str(), UMOUNT_NOFOLLOW) == 0 ? 0 : errno;
                writeAll(out, std::to_string(error) + '\0');
            },
            kUnmountWait);
        if (!asked.ended) return Failure{Failure::Cause::unanswered, ETIMEDOUT, {}, {}};
        const auto fields = nulFields(asked.said);
        const auto error = fields.empty() ? std::nullopt : wholeNumber<int>(fields.front());
        if (!error) return systemFailure(EIO);
        if (*error != 0) return systemFailure(*error);
        return {};
    }

    Result<std::string> mount(const BlockDevice& device, const Contents& contents,
                              const VolumesRoot& root) override {
        // Everything below goes through this descriptor, so a symbolic link put in place of the
        // root or of the volume's directory can never lead the mount elsewhere.
        const Descriptor volumes(::open(root.real.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat volumesStat {};
        if (volumes.get() < 0 || ::fstat(volumes.get(), &volumesStat) != 0) return systemFailure(ENOTDIR);
        auto directory = claimDirectory(volumes.get(), volumesStat, root, volumeDirName(contents.label));
        if (!directory) return directory.failure();
        const std::string at = "/proc/self/fd/" + std::to_string(directory->fd.get());

        const char* node = device.node.c_str();
        const char* type = contents.type.c_str();
        int refused = 0;
        if (::mount(node, at.c_str(), type, MS_NOSUID | MS_NODEV, nullptr) != 0) {
            refused = errno;
            // A write-protected disk is still worth reading, as mount(8) does it.
            if ((refused == EROFS || refused == EACCES) &&
                ::mount(node, at.c_str(), type, MS_NOSUID | MS_NODEV | MS_RDONLY, nullptr) == 0)
                refused = 0;
        }
        if (refused != 0) {
            if (directory->made) ::unlinkat(volumes.get(), directory->name.c_str(), AT_REMOVEDIR);
            if (!kernelHasFilesystem(contents.type))
                return Failure{Failure::Cause::unknownType, refused, {}, {}};
            return systemFailure(refused);
        }
        return root.pathOf(directory->name);
    }

    Result<void> mountAgain(const Volume& volume, unsigned long flags) override {
        // The file system is alive elsewhere, so a new mount of its device is the same instance:
        // made detached, it is cut to the part that was mounted here (a directory, a btrfs
        // subvolume, named from the top of its tree) and moved into place with the flags it had.
        const Descriptor context(::fsopen(volume.entry.fstype.c_str(), FSOPEN_CLOEXEC));
        if (context.get() < 0) return systemFailure(errno);
        if (::fsconfig(context.get(), FSCONFIG_SET_STRING, "source", volume.device.node.c_str(), 0) != 0)
            return systemFailure(errno);
        if (volume.entry.fstype == "btrfs" &&
            ::fsconfig(context.get(), FSCONFIG_SET_STRING, "subvolid", "5", 0) != 0)
            return systemFailure(errno);
        if (::fsconfig(context.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
            return systemFailure(errno);
        Descriptor tree(
            ::fsmount(context.get(), FSMOUNT_CLOEXEC, static_cast<unsigned>(attributesOf(flags))));
        if (tree.get() < 0) return systemFailure(errno);
        const std::string inside =
            volume.entry.root.substr(volume.entry.root.find_first_not_of('/') == std::string::npos
                                         ? volume.entry.root.size()
                                         : volume.entry.root.find_first_not_of('/'));
        if (!inside.empty()) {
            Descriptor part(::open_tree(tree.get(), inside.c_str(),
                                        OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_SYMLINK_NOFOLLOW));
            if (part.get() < 0) return systemFailure(errno);
            tree = std::move(part);
        }
        // Through a descriptor of the directory itself, never through a link put in its place.
        const Descriptor directory(
            ::open(volume.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (directory.get() < 0) return systemFailure(errno);
        if (::move_mount(tree.get(), "", directory.get(), "",
                         MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
            return systemFailure(errno);
        return {};
    }
};

}  // namespace

std::unique_ptr<Engine> kernelEngine() {
    return std::make_unique<KernelEngine>();
}

}  // namespace diskutil
