#include "diskutil/loops.hpp"

#include "diskutil/bounded.hpp"
#include "diskutil/command.hpp"

#include <fcntl.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace diskutil {

namespace {

// Loop devices over loop devices, followed this deep at most.
constexpr int kMaxDepth = 8;

struct Backing {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;   // device and inode are the file's
    std::string name;     // as sysfs gives it
    std::uint64_t offset = 0;
};

std::string sysfsLoop(dev_t number) {
    return "/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number)) + "/loop/";
}

std::string readLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (line.ends_with('\n')) line.pop_back();
    return line;
}

std::optional<Backing> backingOf(const BlockDevice& device) {
    Backing backing;
    backing.name = readLine(sysfsLoop(device.number) + "backing_file");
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
    const std::string offset = readLine(sysfsLoop(device.number) + "offset");
    std::from_chars(offset.data(), offset.data() + offset.size(), backing.offset);
    return backing;
}

// What the backing file named `name` is: its device, inode, and the device it is a node of, if
// any. Looked at in a child given a time limit, unless the name lies under /dev.
struct Looked {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t node = 0;  // the block device it is a node of; 0 for any other file
};

std::optional<Looked> lookAt(const std::string& name) {
    const auto look = [&name]() -> std::optional<Looked> {
        struct stat st {};
        if (name.empty() || name.front() != '/' || ::lstat(name.c_str(), &st) != 0) return std::nullopt;
        return Looked{st.st_dev, st.st_ino, S_ISBLK(st.st_mode) ? st.st_rdev : 0};
    };
    if (name.starts_with("/dev/") && name.find("/..") == std::string::npos) return look();
    const std::string said = boundedRun(
        [&](int out) {
            if (const auto looked = look())
                writeAll(out, std::string_view(reinterpret_cast<const char*>(&*looked), sizeof *looked));
        },
        std::chrono::seconds(2));
    if (said.size() != sizeof(Looked)) return std::nullopt;
    Looked looked;
    std::memcpy(&looked, said.data(), sizeof looked);
    return looked;
}

std::optional<Extent> extentAt(const BlockDevice& device, int depth, std::vector<BlockDevice>* chain) {
    if (!isLoop(device.number)) {
        const Placement placement = placementOf(device.number);
        return Extent{Extent::Kind::disk, placement.disk, 0, {}, placement.start};
    }
    const auto backing = backingOf(device);
    if (!backing) return std::nullopt;
    // What sysfs names is the backing file when it still has that name; the kernel's own device
    // and inode, when they could be read, say whether it is.
    const auto looked = lookAt(backing->name);
    const bool named = looked && (!backing->known || (looked->device == backing->device &&
                                                      looked->inode == backing->inode));
    if (named && looked->node != 0 && depth < kMaxDepth) {
        if (const auto below = kernelNode(looked->node)) {
            if (chain) chain->push_back(*below);
            auto extent = extentAt(*below, depth + 1, chain);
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

std::optional<Extent> extentOf(const BlockDevice& device, std::vector<BlockDevice>* below) {
    return extentAt(device, 0, below);
}

LoopAutoclear::LoopAutoclear(const BlockDevice& device) {
    if (!isLoop(device.number)) return;
    auto fd = openDevice(device);
    if (!fd) {
        error_ = fd.failure().error;
        return;
    }
    fd_ = std::move(*fd);
    loop_info64 info{};
    if (::ioctl(fd_.get(), LOOP_GET_STATUS64, &info) != 0) {
        error_ = errno;
        return;
    }
    if ((info.lo_flags & LO_FLAGS_AUTOCLEAR) == 0) return;
    info.lo_flags &= ~LO_FLAGS_AUTOCLEAR;
    if (::ioctl(fd_.get(), LOOP_SET_STATUS64, &info) != 0) {
        error_ = errno;
        return;
    }
    cleared_ = true;
}

LoopAutoclear::~LoopAutoclear() {
    if (!cleared_) return;
    loop_info64 info{};
    if (::ioctl(fd_.get(), LOOP_GET_STATUS64, &info) != 0) return;
    info.lo_flags |= LO_FLAGS_AUTOCLEAR;
    ::ioctl(fd_.get(), LOOP_SET_STATUS64, &info);
}

}  // namespace diskutil
