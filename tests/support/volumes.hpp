// For the suites that drive the disk utility on real volumes, as root in a mount namespace of the
// test process alone: the fixture that lays a tmpfs on /Volumes and makes volumes on loop
// devices, and what the tests look at in the kernel's tables.
#pragma once

#include "base/contract.hpp"
#include "diskutil/mounts.hpp"
#include "process/shell.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/engines.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Whether process `pid` waits for a whole-file lock (flock) that another holds, as /proc/locks
// shows a waiter: "N: -> FLOCK ADVISORY WRITE pid ...".
inline bool waitsForLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, holder;
        fields >> number >> arrow >> kind >> advisory >> access >> holder;
        if (arrow == "->" && kind == "FLOCK" && holder == std::to_string(pid)) return true;
    }
    return false;
}

inline bool isMountPoint(const std::string& path) {
    struct stat st {};
    struct stat parent {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::stat(std::filesystem::path(path).parent_path().c_str(), &parent) == 0 &&
           st.st_dev != parent.st_dev;
}

// The source that the kernel's table gives for the mount at `target`, a path without blanks.
inline std::string mountSource(const std::string& target) {
    std::ifstream table("/proc/self/mountinfo");
    std::string found;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        const auto dash = line.find(" - ");
        if (point != target || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type >> found;
    }
    return found;
}

// Where the disk utility mounts volumes, and the path of the volume named `name` there.
inline const std::string kVolumes(macos::kVolumesRoot);

using macos::mountPath;

inline std::set<std::string> volumesEntries() {
    return entriesOf(kVolumes);
}

inline bool kernelHas(std::string_view type) {
    return diskutil::kernelHasFilesystem(type);
}

class Volumes : public ::testing::Test {
public:
    enum class Content { ext4, ext4WithoutUuid, btrfs, minix, zeros };

    // Two device nodes over one file system: the one the disk utility is asked to mount, and the
    // other, through which the test keeps it alive.
    enum class Pair {
        imageTwice,        // two loop devices over one image
        loopOverFirst,     // the other a loop device over the first
        partitionTwice,    // a partitioned image attached twice (as losetup -P and udisks attach one): its
                           // first partition through each
        partitionAndLoop,  // that partition; the other a loop device over the image at its offset, as long
        loopAndPartition,  // a loop device over the image from the partition's offset to its end; the other
                           // the partition
    };
    struct Nodes {
        std::string target;
        std::string other;
    };

protected:
    void SetUp() override {
        if (const std::string why = realVolumesUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(images_.path().empty());
        useKernelEngine();
        // On a desktop set up by the package, /Volumes is a link, and a tmpfs laid there would land on
        // /media: these suites try the disk utility's own directory.
        struct stat volumes {};
        if (::lstat(kVolumes.c_str(), &volumes) == 0 && S_ISLNK(volumes.st_mode))
            GTEST_SKIP() << "/Volumes is a link on this machine (the package is installed): these suites "
                            "need a directory";
        // The mount point must exist in the shared tree; it is left in place, since another suite may
        // have its own tmpfs on it.
        ASSERT_TRUE(::mkdir(kVolumes.c_str(), 0755) == 0 || errno == EEXIST);
        ASSERT_EQ(::mount("tmpfs", kVolumes.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m"), 0)
            << std::strerror(errno);
        volumesMounted_ = true;
    }

    void TearDown() override {
        // Takes every volume of the test with it; the loop devices go after, with the fixture.
        if (volumesMounted_) ::umount2(kVolumes.c_str(), MNT_DETACH);
    }

    // A fresh volume on its own loop device: ext4 (with a UUID or none) or btrfs (16 MiB, the least
    // it takes) with `label` (none when empty), minix, or nothing but zeros.
    const LoopDevice& volume(const std::string& label, Content content = Content::ext4) {
        const std::string image = images_.path() + "/" + std::to_string(loops_.size()) + ".img";
        if (content == Content::btrfs) {
            std::ofstream(image).close();
            std::filesystem::resize_file(image, 16 << 20);
            std::vector<std::string> arguments = {"-q", "-f", "--mixed"};
            if (!label.empty()) arguments.insert(arguments.end(), {"-L", label});
            arguments.push_back(image);
            const auto made = shell("/sbin/mkfs.btrfs", arguments);
            EXPECT_EQ(made.status, 0) << made.output;
        } else if (content == Content::ext4 || content == Content::ext4WithoutUuid) {
            std::vector<std::string> arguments = {"-q", "-F", "-O", "^has_journal"};
            if (content == Content::ext4WithoutUuid) arguments.insert(arguments.end(), {"-U", "clear"});
            if (!label.empty()) arguments.insert(arguments.end(), {"-L", label});
            arguments.insert(arguments.end(), {image, "4M"});
            const auto made = shell("/sbin/mkfs.ext4", arguments);
            EXPECT_EQ(made.status, 0) << made.output;
        } else {
            std::ofstream(image).close();
            std::filesystem::resize_file(image, 4 << 20);
            if (content == Content::minix) {
                const auto made = shell("/sbin/mkfs.minix", {image});
                EXPECT_EQ(made.status, 0) << made.output;
            }
        }
        return attach(image);
    }

    // Where the partitions of partitionedImage() lie on it, in bytes.
    static constexpr std::uint64_t kPartitionStart[] = {1 << 20, 5 << 20};
    static constexpr std::uint64_t kPartitionSize = 4 << 20;

    // A fresh image of 10 MiB that a DOS partition table divides as a disk would be: two partitions
    // of kPartitionSize from kPartitionStart, each with an ext4 (with a UUID or none), the first
    // labelled `label`, the second `label` and " 2". Attached with partitions, its loop device
    // shows them (LoopDevice::partition).
    std::string partitionedImage(const std::string& label, Content content = Content::ext4) {
        const std::string image = images_.path() + "/partitions-" + std::to_string(loops_.size()) + ".img";
        std::string table(512, '\0');
        for (std::size_t i = 0; i < std::size(kPartitionStart); ++i) {
            const auto entry = 446 + 16 * i;
            table[entry + 4] = '\x83';  // Linux
            for (int byte = 0; byte < 4; ++byte) {
                table[entry + 8 + byte] = static_cast<char>((kPartitionStart[i] / 512) >> (8 * byte));
                table[entry + 12 + byte] = static_cast<char>((kPartitionSize / 512) >> (8 * byte));
            }
        }
        table[510] = '\x55';
        table[511] = '\xaa';
        {
            std::ofstream out(image, std::ios::binary);
            out << table;
        }
        std::filesystem::resize_file(image, 10 << 20);
        for (std::size_t i = 0; i < std::size(kPartitionStart); ++i) {
            std::vector<std::string> arguments = {"-q", "-F", "-O", "^has_journal"};
            if (content == Content::ext4WithoutUuid) arguments.insert(arguments.end(), {"-U", "clear"});
            arguments.insert(arguments.end(), {"-L", i == 0 ? label : label + " 2", "-E",
                                               "offset=" + std::to_string(kPartitionStart[i]), image,
                                               std::to_string(kPartitionSize / 1024) + "k"});
            const auto made = shell("/sbin/mkfs.ext4", arguments);
            EXPECT_EQ(made.status, 0) << made.output;
        }
        return image;
    }

    // The two nodes of `pair`, over a fresh file system labelled `label` (see Pair).
    Nodes twoNodes(Pair pair, const std::string& label, Content content = Content::ext4) {
        Nodes nodes;
        const auto partition = [&](const std::string& image) {
            const LoopDevice& loop = attach(image, LoopOptions{.partitions = true});
            const std::string node = loop.partition(1, kPartitionStart[0], kPartitionSize);
            EXPECT_NE(node, "") << "no partition on " << loop.path();
            return node;
        };
        const auto atOffset = [&](const std::string& image, std::uint64_t length) {
            return attach(image, LoopOptions{.offset = kPartitionStart[0], .sizeLimit = length}).path();
        };
        switch (pair) {
            case Pair::imageTwice:
            case Pair::loopOverFirst: {
                const LoopDevice& first = volume(label, content);
                const LoopDevice& second = attach(pair == Pair::imageTwice ? imageOf(first) : first.path());
                nodes = {first.path(), second.path()};
                break;
            }
            case Pair::partitionTwice: {
                const std::string image = partitionedImage(label, content);
                nodes.target = partition(image);
                nodes.other = partition(image);
                break;
            }
            case Pair::partitionAndLoop: {
                const std::string image = partitionedImage(label, content);
                nodes.target = partition(image);
                nodes.other = atOffset(image, kPartitionSize);
                break;
            }
            case Pair::loopAndPartition: {
                const std::string image = partitionedImage(label, content);
                nodes.target = atOffset(image, 0);
                nodes.other = partition(image);
                break;
            }
        }
        return nodes;
    }

    // The image file under the volume that volume() made on `loop`.
    std::string imageOf(const LoopDevice& loop) const {
        for (std::size_t i = 0; i < loops_.size(); ++i)
            if (loops_[i].get() == &loop) return images_.path() + "/" + std::to_string(i) + ".img";
        return {};
    }

    // Another loop device over `backing`: an image file, or a device whose bytes it then serves
    // under another node.
    const LoopDevice& attach(const std::string& backing, const LoopOptions& options = {}) {
        loops_.push_back(std::make_unique<LoopDevice>(backing, options));
        EXPECT_TRUE(loops_.back()->ok()) << loops_.back()->error();
        return *loops_.back();
    }

    TempDir images_{"diskutil-test"};
    std::vector<std::unique_ptr<LoopDevice>> loops_;  // after images_: detached before it is removed
    bool volumesMounted_ = false;
};
