#include "diskutil/loops.hpp"

#include "diskutil/bounded.hpp"
#include "diskutil/fields.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

namespace diskutil {

namespace {

// One loop device's record from the child that reads them: its number, how its backing file is
// known, that file's device and inode, the block device it is a node of, the offset, the name.
enum class Known { status, looked, named, removed };

std::string record(dev_t number, Known known, dev_t device, ino_t inode, dev_t node, std::uint64_t offset,
                   const std::string& name) {
    std::string said;
    for (const auto& field :
         {std::to_string(number), std::to_string(static_cast<int>(known)), std::to_string(device),
          std::to_string(inode), std::to_string(node), std::to_string(offset), name})
        said += field + '\0';
    return said;
}

constexpr std::size_t kFields = 7;

// What the loop device `loop` shows, as its record, read in the child.
std::string readBacking(const BlockDevice& loop) {
    if (const auto fd = openDevice(loop)) {
        loop_info64 info{};
        // Unbound since it was listed: nothing to say.
        if (::ioctl(fd->get(), LOOP_GET_STATUS64, &info) != 0) return {};
        return record(loop.number, Known::status, static_cast<dev_t>(info.lo_device),
                      static_cast<ino_t>(info.lo_inode), static_cast<dev_t>(info.lo_rdevice), info.lo_offset,
                      {});
    }
    const std::string dir = sysfsBlock(loop.number) + "/loop";
    const std::string name = readAttribute(dir + "/backing_file");
    const auto offset = wholeNumber<std::uint64_t>(readAttribute(dir + "/offset"));
    if (name.empty() || !offset) return {};
    const Backing named = backingNamed(name);
    struct stat st {};
    if (named.kind == Backing::Kind::removed)
        return record(loop.number, Known::removed, 0, 0, 0, *offset, name);
    // The name as sysfs gives it now leads to the file, unless a mount was laid over a folder on
    // its way since; a name that leads nowhere the caller may go is all there is to know.
    if (name.front() != '/' || ::lstat(name.c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return record(loop.number, Known::named, 0, 0, 0, *offset, name);
    return record(loop.number, Known::looked, st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0,
                  *offset, name);
}

}  // namespace

bool isLoop(dev_t number) {
    return major(number) == LOOP_MAJOR;
}

Backing backingNamed(std::string_view name) {
    constexpr std::string_view kRemoved = " (deleted)";
    Backing backing;
    backing.kind = name.ends_with(kRemoved) ? Backing::Kind::removed : Backing::Kind::named;
    backing.name = std::string(name);
    return backing;
}

LoopReader::LoopReader()
    : child_([](std::string_view input, int out) {
          // The devices as the caller listed them: each its number and node, ended by NULs.
          const auto fields = nulFields(input);
          for (std::size_t at = 0; at + 1 < fields.size(); at += 2) {
              const auto number = wholeNumber<dev_t>(fields[at]);
              if (number && !writeAll(out, readBacking(BlockDevice{*number, fields[at + 1]}))) return;
          }
      }) {}

std::map<dev_t, LoopBacking> LoopReader::backings(const std::vector<BlockDevice>& loops) {
    std::map<dev_t, LoopBacking> found;
    if (loops.empty()) return found;
    std::string listed;
    for (const auto& loop : loops) listed += std::to_string(loop.number) + '\0' + loop.node + '\0';
    const std::string said = child_.run(listed, std::chrono::seconds(2)).said;
    const auto fields = nulFields(said);
    for (std::size_t at = 0; at + kFields <= fields.size(); at += kFields) {
        const auto number = wholeNumber<dev_t>(fields[at]);
        const auto known = wholeNumber<int>(fields[at + 1]);
        const auto device = wholeNumber<dev_t>(fields[at + 2]);
        const auto inode = wholeNumber<ino_t>(fields[at + 3]);
        const auto node = wholeNumber<dev_t>(fields[at + 4]);
        const auto offset = wholeNumber<std::uint64_t>(fields[at + 5]);
        if (!number || !known || !device || !inode || !node || !offset) continue;
        LoopBacking backing;
        backing.offset = *offset;
        backing.device = *node;
        switch (static_cast<Known>(*known)) {
            case Known::status:
            case Known::looked:
                backing.file = Backing{Backing::Kind::file, *device, *inode, {}};
                break;
            case Known::named:
                backing.file = Backing{Backing::Kind::named, 0, 0, fields[at + 6]};
                break;
            case Known::removed:
                backing.file = Backing{Backing::Kind::removed, 0, 0, fields[at + 6]};
                break;
        }
        found.emplace(*number, std::move(backing));
    }
    // Those that the child could not read in time, stuck on a file system that does not answer:
    // known by the name alone, which sysfs gives without asking it.
    for (const auto& loop : loops) {
        if (found.contains(loop.number)) continue;
        const std::string dir = sysfsBlock(loop.number) + "/loop";
        const std::string name = readAttribute(dir + "/backing_file");
        const auto offset = wholeNumber<std::uint64_t>(readAttribute(dir + "/offset"));
        if (!name.empty() && offset) found.emplace(loop.number, LoopBacking{backingNamed(name), 0, *offset});
    }
    return found;
}

Result<LoopAutoclear> LoopAutoclear::clear(const BlockDevice& device) {
    LoopAutoclear autoclear;
    if (!isLoop(device.number)) return autoclear;
    auto fd = openDevice(device);
    if (!fd) return fd.failure();
    autoclear.fd_ = std::move(*fd);
    loop_info64 info{};
    if (::ioctl(autoclear.fd_.get(), LOOP_GET_STATUS64, &info) != 0) return systemFailure(errno);
    if ((info.lo_flags & LO_FLAGS_AUTOCLEAR) == 0) return autoclear;
    info.lo_flags &= ~LO_FLAGS_AUTOCLEAR;
    if (::ioctl(autoclear.fd_.get(), LOOP_SET_STATUS64, &info) != 0) return systemFailure(errno);
    autoclear.cleared_ = true;
    return autoclear;
}

LoopAutoclear::LoopAutoclear(LoopAutoclear&& other) noexcept
    : fd_(std::move(other.fd_)), cleared_(other.cleared_) {
    other.cleared_ = false;
}

LoopAutoclear::~LoopAutoclear() {
    if (!cleared_) return;
    loop_info64 info{};
    if (::ioctl(fd_.get(), LOOP_GET_STATUS64, &info) != 0) return;
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    ::ioctl(fd_.get(), LOOP_SET_STATUS64, &info);
}

}  // namespace diskutil
