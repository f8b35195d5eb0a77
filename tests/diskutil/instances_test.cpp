// One file system is never mounted twice by the disk utility: two device nodes that show the same
// bytes (an image attached twice, a loop device over another, a partition and a loop device over
// it) or a copy with the same UUID would make two independent instances of it, each blind to the
// other's writes, and the disk would keep only one side. Here the ways around that rule that a
// hostile user of the machine could try: two mounts at once, and an instance hidden from this
// namespace's table. Real volumes on loop devices, as root in a private mount namespace.
#include "base/contract.hpp"
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/diskutil/test_names.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/volumes.hpp"
#include "text/text.hpp"

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDiskutil = DD_DISKUTIL;

CommandResult run(const std::vector<std::string>& arguments) {
    return shell(kDiskutil, arguments);
}

// How many mounts this namespace's table has at `target`: more than one is a stack, the first
// hidden under the last.
int mountsAt(const std::string& target) {
    std::ifstream table("/proc/self/mountinfo");
    int count = 0;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        fields >> id >> parent >> numbers >> root >> point;
        // The table writes a blank, a tab, a line feed and a backslash as \ooo.
        std::string unescaped;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                unescaped += point[i];
            }
        }
        if (unescaped == target) ++count;
    }
    return count;
}

}  // namespace

// Two runs started together, on two loop devices over one image: the decision and the mount are
// one step that no other run can come between, so one mounts and the other is refused, every time.
TEST_F(Volumes, TwoMountsAtOnceOfOneImageMountItOnce) {
    const LoopDevice& first = volume("Course");
    ASSERT_TRUE(first.ok());
    const LoopDevice& second = attach(imageOf(first));
    ASSERT_TRUE(second.ok());
    const std::string path = mountPath("Course");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Background a(kDiskutil, {"mount", first.path()}, images_.path() + "/a");
        Background b(kDiskutil, {"mount", second.path()}, images_.path() + "/b");
        const int statusA = a.finish();
        const int statusB = b.finish();
        EXPECT_EQ((statusA == 0) + (statusB == 0), 1) << a.output() << b.output();
        EXPECT_EQ(volumesEntries(), std::set<std::string>{"Course"}) << a.output() << b.output();
        EXPECT_EQ(mountsAt(path), 1) << "one mount, not a stack";
        const LoopDevice& winner = statusA == 0 ? first : second;
        const std::string expected = diskutil::texts::mountedThroughAnother(winner.path(), path);
        EXPECT_EQ(endOf(statusA == 0 ? b.output() : a.output(), expected), expected);
        ASSERT_THAT(run({"unmount", path}), ExitsWith(0));
    }
}

// Two different file systems with one label, mounted at once: each gets a directory of its own.
TEST_F(Volumes, TwoMountsAtOnceOfOneLabelNeverStack) {
    const LoopDevice& first = volume("Même nom");
    const LoopDevice& second = volume("Même nom");
    ASSERT_TRUE(first.ok() && second.ok());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Background a(kDiskutil, {"mount", first.path()}, images_.path() + "/a");
        Background b(kDiskutil, {"mount", second.path()}, images_.path() + "/b");
        EXPECT_EQ(a.finish(), 0) << a.output();
        EXPECT_EQ(b.finish(), 0) << b.output();
        EXPECT_EQ(volumesEntries(), (std::set<std::string>{"Même nom", "Même nom 1"}));
        for (const std::string name : {"Même nom", "Même nom 1"}) {
            EXPECT_EQ(mountsAt(mountPath(name)), 1) << name << ": one mount, not a stack";
            ASSERT_THAT(run({"unmount", mountPath(name)}), ExitsWith(0));
        }
    }
}

// The file system is alive through another node, which the disk utility is not asked about: each
// pair of nodes over one file system (an image attached twice, a loop device over another, a
// partition of an image attached twice or beside a loop device at its offset), and each way of
// keeping it alive: mounted here, or hidden from this namespace's table. Then the disk utility is
// asked to mount the target. It refuses, says through which node, and mounts nothing; what was
// written through the other node stays whole.
enum class Hidden {
    notHidden,        // mounted in this namespace, by hand, outside /Volumes
    otherNamespace,   // mounted in a mount namespace of its own (a container, a sandboxed mounter)
    lazilyUnmounted,  // mounted, a file held open on it, then unmounted lazily: in no table at all
    uuidChanged,      // mounted by the disk utility, then the UUID on the disk changed through the target
};

struct Bypass {
    const char* what;
    Hidden hidden;
    Volumes::Content content = Volumes::Content::ext4;
    Volumes::Pair pair = Volumes::Pair::imageTwice;
};

void PrintTo(const Bypass& bypass, std::ostream* out) {
    *out << bypass.what;
}

class HiddenInstance : public Volumes, public ::testing::WithParamInterface<Bypass> {};

TEST_P(HiddenInstance, TheMountIsRefused) {
    const Bypass& c = GetParam();
    const Nodes nodes = twoNodes(c.pair, "Photos", c.content);
    ASSERT_FALSE(HasFailure());
    TempDir elsewhere("ailleurs");
    const std::string file = elsewhere.path() + "/écrit";

    std::optional<ForeignMount> foreign;
    std::optional<Squatter> holder;
    Mounts byHand;
    std::string expected;
    switch (c.hidden) {
        case Hidden::notHidden:
            ASSERT_EQ(byHand.device(nodes.other, elsewhere.path(), "ext4"), "");
            expected = diskutil::texts::mountedThroughAnother(nodes.other, elsewhere.path());
            break;
        case Hidden::otherNamespace:
            foreign.emplace(nodes.other, "ext4", elsewhere.path());
            ASSERT_GT(foreign->pid(), 0);
            expected = diskutil::texts::mountedThroughAnotherElsewhere(nodes.other, "sleep", foreign->pid());
            break;
        case Hidden::lazilyUnmounted:
            ASSERT_EQ(byHand.device(nodes.other, elsewhere.path(), "ext4"), "");
            putBytes(file, "écrit par l’autre");
            holder.emplace("/", file);
            ASSERT_GT(holder->pid(), 0);
            ASSERT_EQ(::umount2(elsewhere.path().c_str(), MNT_DETACH), 0);
            expected = diskutil::texts::inUseThroughAnother(nodes.other);
            break;
        case Hidden::uuidChanged: {
            // With its checksums seeded apart from the UUID, tune2fs changes a UUID in place.
            const auto seeded = shell("/sbin/tune2fs", {"-O", "metadata_csum_seed", nodes.target});
            ASSERT_EQ(seeded.status, 0) << seeded.output;
            ASSERT_THAT(run({"mount", nodes.other}), ExitsWith(0));
            const auto changed = shell("/sbin/tune2fs", {"-f", "-U", "random", nodes.target});
            ASSERT_EQ(changed.status, 0) << changed.output;
            expected = diskutil::texts::mountedThroughAnother(nodes.other, mountPath("Photos"));
            break;
        }
    }
    const std::set<std::string> before = volumesEntries();

    const auto refused = run({"mount", nodes.target});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(endOf(refused.output, expected), expected);
    EXPECT_EQ(volumesEntries(), before) << "nothing mounted, no directory left";
}

namespace {

constexpr auto kWithoutUuid = Volumes::Content::ext4WithoutUuid;
using Pair = Volumes::Pair;

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Ways, HiddenInstance,
    ::testing::Values(
        Bypass{.what = "mounted in another namespace", .hidden = Hidden::otherNamespace},
        Bypass{.what = "mounted in another namespace, no UUID, loop over loop",
               .hidden = Hidden::otherNamespace,
               .content = kWithoutUuid,
               .pair = Pair::loopOverFirst},
        Bypass{.what = "lazily unmounted and held", .hidden = Hidden::lazilyUnmounted},
        Bypass{.what = "lazily unmounted and held, no UUID, loop over loop",
               .hidden = Hidden::lazilyUnmounted,
               .content = kWithoutUuid,
               .pair = Pair::loopOverFirst},
        Bypass{.what = "UUID changed on the disk", .hidden = Hidden::uuidChanged},
        Bypass{.what = "UUID changed on the disk, loop over loop",
               .hidden = Hidden::uuidChanged,
               .pair = Pair::loopOverFirst},
        // A partition of an image attached twice, or beside a loop device at its offset.
        Bypass{.what = "partition twice, mounted here, no UUID",
               .hidden = Hidden::notHidden,
               .content = kWithoutUuid,
               .pair = Pair::partitionTwice},
        Bypass{.what = "partition twice, mounted in another namespace, no UUID",
               .hidden = Hidden::otherNamespace,
               .content = kWithoutUuid,
               .pair = Pair::partitionTwice},
        Bypass{.what = "partition twice, lazily unmounted and held",
               .hidden = Hidden::lazilyUnmounted,
               .pair = Pair::partitionTwice},
        Bypass{.what = "partition twice, lazily unmounted and held, no UUID",
               .hidden = Hidden::lazilyUnmounted,
               .content = kWithoutUuid,
               .pair = Pair::partitionTwice},
        Bypass{.what = "partition twice, UUID changed on the disk",
               .hidden = Hidden::uuidChanged,
               .pair = Pair::partitionTwice},
        Bypass{.what = "partition and loop at its offset, mounted here, no UUID",
               .hidden = Hidden::notHidden,
               .content = kWithoutUuid,
               .pair = Pair::partitionAndLoop},
        Bypass{.what = "partition and loop at its offset, mounted in another namespace, no UUID",
               .hidden = Hidden::otherNamespace,
               .content = kWithoutUuid,
               .pair = Pair::partitionAndLoop},
        Bypass{.what = "partition and loop at its offset, lazily unmounted and held",
               .hidden = Hidden::lazilyUnmounted,
               .pair = Pair::partitionAndLoop},
        Bypass{.what = "partition and loop at its offset, lazily unmounted and held, no UUID",
               .hidden = Hidden::lazilyUnmounted,
               .content = kWithoutUuid,
               .pair = Pair::partitionAndLoop},
        Bypass{.what = "loop at the offset and partition, mounted here, no UUID",
               .hidden = Hidden::notHidden,
               .content = kWithoutUuid,
               .pair = Pair::loopAndPartition},
        Bypass{.what = "loop at the offset and partition, mounted in another namespace, no UUID",
               .hidden = Hidden::otherNamespace,
               .content = kWithoutUuid,
               .pair = Pair::loopAndPartition},
        Bypass{.what = "loop at the offset and partition, lazily unmounted and held",
               .hidden = Hidden::lazilyUnmounted,
               .pair = Pair::loopAndPartition},
        Bypass{.what = "loop at the offset and partition, lazily unmounted and held, no UUID",
               .hidden = Hidden::lazilyUnmounted,
               .content = kWithoutUuid,
               .pair = Pair::loopAndPartition},
        Bypass{.what = "loop at the offset and partition, UUID changed on the disk",
               .hidden = Hidden::uuidChanged,
               .pair = Pair::loopAndPartition}),
    NamedByWhat{});

// A loop device over another, on a file system without a UUID: each way round, the mounted one
// keeps the other from being mounted.
TEST_F(Volumes, ALoopOverALoopWithoutUuidIsTheSameFileSystem) {
    for (const bool upperMounted : {true, false}) {
        SCOPED_TRACE(upperMounted ? "the upper one mounted" : "the lower one mounted");
        const LoopDevice& lower = volume("Sans UUID", Content::ext4WithoutUuid);
        ASSERT_TRUE(lower.ok());
        const LoopDevice& upper = attach(lower.path());
        ASSERT_TRUE(upper.ok());
        const LoopDevice& mounted = upperMounted ? upper : lower;
        const LoopDevice& refused = upperMounted ? lower : upper;
        ASSERT_THAT(run({"mount", mounted.path()}), ExitsWith(0));

        const auto result = run({"mount", refused.path()});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(endOf(result.output,
                        diskutil::texts::mountedThroughAnother(mounted.path(), mountPath("Sans UUID"))),
                  diskutil::texts::mountedThroughAnother(mounted.path(), mountPath("Sans UUID")));
        EXPECT_EQ(volumesEntries(), std::set<std::string>{"Sans UUID"});
        ASSERT_THAT(run({"unmount", mountPath("Sans UUID")}), ExitsWith(0));
    }
}

// A copy of a disk, block for block (an image copied, a cloned drive), carries its original's UUID:
// the disk utility cannot tell it from the same file system, and refuses it while the original is
// mounted, saying that a disk of the same identity is, not that this one is.
TEST_F(Volumes, ACopyOfAMountedDiskIsRefusedForItsIdentity) {
    const LoopDevice& original = volume("Copie");
    ASSERT_TRUE(original.ok());
    const std::string copied = images_.path() + "/copie.img";
    fs::copy_file(imageOf(original), copied);
    const LoopDevice& copy = attach(copied);
    ASSERT_TRUE(copy.ok());
    ASSERT_THAT(run({"mount", original.path()}), ExitsWith(0));

    const auto refused = run({"mount", copy.path()});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_EQ(endOf(refused.output, diskutil::texts::sameIdentityMounted(mountPath("Copie"))),
              diskutil::texts::sameIdentityMounted(mountPath("Copie")));
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"Copie"});

    // Once the original is unmounted, the copy is a disk like any other.
    ASSERT_THAT(run({"unmount", mountPath("Copie")}), ExitsWith(0));
    const auto mounted = run({"mount", copy.path()});
    EXPECT_EQ(mounted.status, 0) << mounted.output;
}

// Bytes that one file system covers are never mounted as another: a file system made inside the
// area of a larger one (as a hybrid image lays a partition inside its whole-disk file system) is
// refused while the larger one is mounted, and the larger one while the smaller is, though the
// two begin at different bytes.
TEST_F(Volumes, AFileSystemInsideAnothersBytesIsRefused) {
    const LoopDevice& whole = volume("Grand", Content::ext4WithoutUuid);
    ASSERT_TRUE(whole.ok());
    // The area past 2 MiB of the large one's 4 holds no metadata of it: a small one made there
    // leaves it mountable.
    const LoopDevice& inside = attach(imageOf(whole), LoopOptions{.offset = 2 << 20, .sizeLimit = 1 << 20});
    ASSERT_TRUE(inside.ok());
    const auto made = shell("/sbin/mkfs.ext4",
                            {"-q", "-F", "-O", "^has_journal", "-U", "clear", "-L", "Petit", inside.path()});
    ASSERT_EQ(made.status, 0) << made.output;

    struct Case {
        const LoopDevice& mounted;
        const char* name;
        const LoopDevice& refused;
    };
    for (const Case& c : {Case{whole, "Grand", inside}, Case{inside, "Petit", whole}}) {
        SCOPED_TRACE(c.name);
        ASSERT_THAT(run({"mount", c.mounted.path()}), ExitsWith(0));
        const auto result = run({"mount", c.refused.path()});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_THAT(result.output,
                    EndsOn(diskutil::texts::mountedThroughAnother(c.mounted.path(), mountPath(c.name))));
        EXPECT_EQ(volumesEntries(), std::set<std::string>{c.name});
        ASSERT_THAT(run({"unmount", mountPath(c.name)}), ExitsWith(0));
    }
}

// What lies side by side is no twin: the two partitions of one disk mount together, and so does a
// loop device over the bytes of the second beside a mount of the first, each its own file system.
TEST_F(Volumes, FileSystemsSideBySideMountTogether) {
    const std::string image = partitionedImage("Gauche", Content::ext4WithoutUuid);
    const LoopDevice& disk = attach(image, LoopOptions{.partitions = true});
    ASSERT_TRUE(disk.ok());
    const std::string first = disk.partition(1, kPartitionStart[0], kPartitionSize);
    const std::string second = disk.partition(2, kPartitionStart[1], kPartitionSize);
    ASSERT_NE(first, "");
    ASSERT_NE(second, "");
    const LoopDevice& overSecond =
        attach(image, LoopOptions{.offset = kPartitionStart[1], .sizeLimit = kPartitionSize});
    ASSERT_TRUE(overSecond.ok());

    ASSERT_THAT(run({"mount", first}), ExitsWith(0));
    const auto beside = run({"mount", second});
    EXPECT_EQ(beside.status, 0) << beside.output;
    EXPECT_EQ(volumesEntries(), (std::set<std::string>{"Gauche", "Gauche 2"}));
    ASSERT_THAT(run({"unmount", mountPath("Gauche 2")}), ExitsWith(0));
    const auto overIt = run({"mount", overSecond.path()});
    EXPECT_EQ(overIt.status, 0) << overIt.output;
    EXPECT_EQ(volumesEntries(), (std::set<std::string>{"Gauche", "Gauche 2"}));
    // And the partition is the loop device's twin once more.
    const auto refused = run({"mount", second});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_THAT(refused.output,
                EndsOn(diskutil::texts::mountedThroughAnother(overSecond.path(), mountPath("Gauche 2"))));
}

// A linear device-mapper table shows the bytes of the devices it maps: mapped over the partition's
// bytes of an image, it is the partition's file system, and so is a loop device at that offset.
// Only where the kernel has device-mapper (and dmsetup is there to make the table).
TEST_F(Volumes, ALinearMappingIsTheBytesItMaps) {
    if (::access("/dev/mapper/control", W_OK) != 0 || ::access("/sbin/dmsetup", X_OK) != 0)
        GTEST_SKIP() << "no device-mapper on this machine";
    const std::string image = partitionedImage("Carte", Content::ext4WithoutUuid);
    const LoopDevice& whole = attach(image);
    const LoopDevice& atOffset =
        attach(image, LoopOptions{.offset = kPartitionStart[0], .sizeLimit = kPartitionSize});
    ASSERT_TRUE(whole.ok() && atOffset.ok());
    // A name of this run's own; the table goes with the test, also when it fails.
    const std::string name = "dd-test-" + std::to_string(::getpid());
    const std::string table = "0 " + std::to_string(kPartitionSize / 512) + " linear " + whole.path() + " " +
                              std::to_string(kPartitionStart[0] / 512);
    const auto made = shell("/sbin/dmsetup", {"create", name, "--noudevsync", "--table", table});
    ASSERT_EQ(made.status, 0) << made.output;
    struct Removed {
        std::string name;
        ~Removed() { shell("/sbin/dmsetup", {"remove", "--noudevsync", name}); }
    } removed{name};
    const auto number = shell("/sbin/dmsetup", {"info", "--noheadings", "-c", "-o", "blkdevname", name});
    ASSERT_EQ(number.status, 0) << number.output;
    std::string kernelName = number.output;
    std::erase_if(kernelName, [](char c) { return c == ' ' || c == '\n'; });
    const std::string mapped = "/dev/" + kernelName;

    struct Case {
        std::string mounted, refused;
    };
    for (const Case& c : {Case{mapped, atOffset.path()}, Case{atOffset.path(), mapped}}) {
        SCOPED_TRACE(c.mounted);
        ASSERT_THAT(run({"mount", c.mounted}), ExitsWith(0));
        const auto result = run({"mount", c.refused});
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_THAT(result.output,
                    EndsOn(diskutil::texts::mountedThroughAnother(c.mounted, mountPath("Carte"))));
        EXPECT_EQ(volumesEntries(), std::set<std::string>{"Carte"});
        ASSERT_THAT(run({"unmount", mountPath("Carte")}), ExitsWith(0));
    }
}
