#include "diskutil/loops.hpp"

#include "diskutil/bounded.hpp"
#include "diskutil/fields.hpp"
#include "diskutil/files.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace diskutil {

namespace {

// Loop devices over loop devices, followed this deep at most.
constexpr int kMaxDepth = 8;

struct Backing {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;  // device and inode are the file's
    std::string name;    // as sysfs gives it
    std::uint64_t offset = 0;
};

std::optional<Backing> backingOf(const BlockDevice& device) {
    Backing backing;
    backing.name = readAttribute(sysfsBlock(device.number) + "/loop/backing_file");
    if (const auto fd = openDevice(device)) {
        loop_info64 info{};
        if (::ioctl(fd->get(), LOOP_GET_STATUS64, &info) != 0) return std::nullopt;  // not bound
        backing.device = static_cast<dev_t>(info.lo_device);
        backing.inode = static_cast<ino_t>(info.lo_inode);
        backing.offset = info.lo_offset;
        backing.known = true;
        return backing;
    }
    if (backing.name.empty()) return std::nullopt;
    backing.offset =
        wholeNumber<std::uint64_t>(readAttribute(sysfsBlock(device.number) + "/loop/offset")).value_or(0);
    return backing;
}

// What a backing file is: its device, inode, and the block device it is a node of, if any.
struct Looked {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t node = 0;  // the block device it is a node of; 0 for any other file
};
using Looks = std::map<std::string, Looked>;

std::optional<Looked> lookNow(const std::string& name) {
    struct stat st {};
    if (name.empty() || name.front() != '/' || ::lstat(name.c_str(), &st) != 0) return std::nullopt;
    return Looked{st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0};
}

// The backing files named `names`, looked at together in one child given a time limit, since any
// of them may lie on a file system that never answers. Each answer as its name, a NUL, and its
// Looked; those past the limit are left out.
Looks lookAtAll(const std::vector<std::string>& names) {
    Looks looks;
    if (names.empty()) return looks;
    const std::string said = boundedRun(
        [&](int out) {
            for (const auto& name : names) {
                const auto looked = lookNow(name);
                if (!looked) continue;
                std::string record = name + '\0';
                record.append(reinterpret_cast<const char*>(&*looked), sizeof *looked);
                if (!writeAll(out, record)) return;
            }
        },
        std::chrono::seconds(2));
    for (std::size_t at = 0;;) {
        const auto end = said.find('\0', at);
        if (end == std::string::npos || said.size() - end - 1 < sizeof(Looked)) break;
        Looked looked;
        std::memcpy(&looked, said.data() + end + 1, sizeof looked);
        looks.emplace(said.substr(at, end - at), looked);
        at = end + 1 + sizeof(Looked);
    }
    return looks;
}

std::optional<Looked> lookAt(const std::string& name, const Looks& looks) {
    if (namesNodeUnderDev(name)) return lookNow(name);
    if (const auto found = looks.find(name); found != looks.end()) return found->second;
    // One not looked at with the others (below a loop device over a loop device): alone.
    const Looks alone = lookAtAll({name});
    if (const auto found = alone.find(name); found != alone.end()) return found->second;
    return std::nullopt;
}

std::optional<Extent> extentAt(const BlockDevice& device, const std::optional<Backing>& given,
                               const Looks& looks, int depth, std::vector<BlockDevice>* chain) {
    if (!isLoop(device.number)) {
        const Placement placement = placementOf(device.number);
        return Extent{Extent::Kind::disk, placement.disk, 0, {}, placement.start};
    }
    const auto backing = given ? given : backingOf(device);
    if (!backing) return std::nullopt;
    // Where the kernel gave the backing file's device and inode (to root), only a name under /dev
    // can be a block device's node worth following; the name is looked at to find out, and, where
    // nothing else is known, to know the file at all.
    std::optional<Looked> looked;
    if (!backing->known || namesNodeUnderDev(backing->name)) looked = lookAt(backing->name, looks);
    const bool named =
        looked && (!backing->known || (looked->device == backing->device && looked->inode == backing->inode));
    if (named && looked->node != 0 && depth < kMaxDepth) {
        if (const auto below = kernelNode(looked->node)) {
            if (chain) chain->push_back(*below);
            auto extent = extentAt(*below, std::nullopt, looks, depth + 1, chain);
            if (extent) extent->start += backing->offset;
            return extent;
        }
    }
    if (backing->known)
        return Extent{Extent::Kind::file, backing->device, backing->inode, {}, backing->offset};
    if (named) return Extent{Extent::Kind::file, looked->device, looked->inode, {}, backing->offset};
    return Extent{Extent::Kind::named, 0, 0, backing->name, backing->offset};
}

}  // namespace

bool isLoop(dev_t number) {
    return major(number) == LOOP_MAJOR;
}

std::vector<BlockDevice> boundLoops() {
    std::vector<BlockDevice> loops;
    forEachEntry("/sys/block", [&](std::string_view name) {
        if (!name.starts_with("loop")) return true;
        const std::string dir = "/sys/block/" + std::string(name);
        if (::access((dir + "/loop/backing_file").c_str(), F_OK) != 0) return true;
        if (const auto number = deviceNumber(readAttribute(dir + "/dev")))
            if (auto device = kernelNode(*number)) loops.push_back(std::move(*device));
        return true;
    });
    return loops;
}

std::map<dev_t, Extent> extentsOf(const std::vector<BlockDevice>& devices,
                                  std::vector<BlockDevice>* belowFirst) {
    std::map<dev_t, std::optional<Backing>> backings;
    std::vector<std::string> toLook;
    for (const auto& device : devices) {
        if (!isLoop(device.number)) continue;
        auto& backing = backings[device.number] = backingOf(device);
        if (backing && !backing->known && !namesNodeUnderDev(backing->name)) toLook.push_back(backing->name);
    }
    const Looks looks = lookAtAll(toLook);
    std::map<dev_t, Extent> extents;
    for (const auto& device : devices) {
        const auto given = backings.find(device.number);
        std::vector<BlockDevice>* chain = &device == &devices.front() ? belowFirst : nullptr;
        if (auto extent =
                extentAt(device, given == backings.end() ? std::nullopt : given->second, looks, 0, chain))
            extents.emplace(device.number, std::move(*extent));
    }
    return extents;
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
