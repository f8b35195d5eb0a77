// The built disk utility: its command line without root, then info, unmount and mount on real
// ext4 and btrfs volumes on loop devices, inside a private mount namespace with a tmpfs on
// /Volumes (root only; skipped otherwise, with the reason).
#include "base/contract.hpp"
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/label.hpp"
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/diskutil/test_names.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/volumes.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The program built here, not the one installed.
const std::string kDiskutil = DD_DISKUTIL;

CommandResult run(const std::vector<std::string>& arguments) {
    return shell(kDiskutil, arguments);
}

}  // namespace

TEST(DiskutilProgram, AnswersUsageErrorsWithTheUsageLineFirst) {
    const std::vector<std::string> cases[] = {
        {}, {"info"}, {"frob", "x"}, {"mount", "/dev/loop0", "extra"}, {"mount", ""}};
    for (const auto& arguments : cases) {
        const auto result = run(arguments);
        EXPECT_THAT(result, ExitsWith(1));
        EXPECT_EQ(endOf(result, diskutil::texts::kBadCommand), diskutil::texts::kBadCommand);
        EXPECT_EQ(result.output.find(macos::kDeviceNodeField), std::string::npos);
    }
}

TEST(DiskutilProgram, InfoOnWhatIsNotAMountPointFails) {
    for (const std::string path : {"/nonexistent/volume", "/proc/self", "relative"}) {
        const auto result = run({"info", path});
        EXPECT_THAT(result, ExitsWith(1)) << path;
        EXPECT_FALSE(lastLineOf(result).empty()) << path;
        EXPECT_EQ(result.output.find(macos::kDeviceNodeField), std::string::npos) << path;
    }
}

TEST(DiskutilProgram, AsksForRootToMountAndUnmount) {
    std::vector<std::string> prefix;
    std::string program = kDiskutil;
    if (::geteuid() == 0) {
        // Drop to nobody for the one run.
        program = "/usr/bin/setpriv";
        if (::access(program.c_str(), X_OK) != 0)
            GTEST_SKIP() << "setpriv is missing, cannot run as another user";
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", kDiskutil};
    }
    for (const std::vector<std::string>& form : {std::vector<std::string>{"mount", "/dev/loop0"},
                                                 std::vector<std::string>{"unmount", "/Volumes/Clé"}}) {
        std::vector<std::string> arguments = prefix;
        arguments.insert(arguments.end(), form.begin(), form.end());
        const auto result = shell(program, arguments);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_EQ(endOf(result, diskutil::texts::kNeedsRoot), diskutil::texts::kNeedsRoot) << result.output;
    }
}

// An error that no verb foresees (planted at the first look at the mount table): the run ends as
// any failure does, its one line on stderr and status 1, never by a signal the window cannot read.
TEST(DiskutilProgram, AnUnexpectedErrorEndsTheRunAsAFailure) {
    for (const std::string fault : {"throw", "terminate", "abort"}) {
        const auto result = shell(
            "/usr/bin/env", {"LD_PRELOAD=" DD_PLANTED_FAULT, "DD_PLANTED_FAULT=" + fault,
                             // The sanitizers' runtime comes after the planted library.
                             "ASAN_OPTIONS=verify_asan_link_order=0",
                             std::string("DBUS_SYSTEM_BUS_ADDRESS=") + kNoSystemBus, kDiskutil, "info", "/"});
        EXPECT_THAT(result, ExitsWith(1)) << fault;
        EXPECT_EQ(result.output, std::string(diskutil::texts::kUnexpected) + "\n") << fault;
    }
}

// ---------------------------------------------------------------------------------------------
// Real volumes (root)

namespace {

struct RoundTrip {
    const char* what;
    std::string label;
    std::string name;  // under /Volumes
};

void PrintTo(const RoundTrip& trip, std::ostream* out) {
    *out << trip.what;
}

class VolumeRoundTrip : public Volumes, public ::testing::WithParamInterface<RoundTrip> {};

}  // namespace

TEST_P(VolumeRoundTrip, MountInfoUnmountMountAgain) {
    const auto& [what, label, name] = GetParam();
    const LoopDevice& loop = volume(label);
    ASSERT_TRUE(loop.ok());
    const std::string path = mountPath(name);

    const auto mounted = run({"mount", loop.path()});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_NE(mounted.output.find(path), std::string::npos) << mounted.output;
    EXPECT_EQ(volumesEntries(), std::set<std::string>{name}) << "nothing made beside the volume";
    EXPECT_TRUE(isMountPoint(path));

    const auto info = run({"info", path});
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(deviceNodeOf(info), loop.path()) << info.output;

    const auto unmounted = run({"unmount", path});
    ASSERT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the empty directory goes";
    EXPECT_TRUE(loop.attached()) << "the drive stays attached";
    const auto after = run({"info", path});
    EXPECT_THAT(after, ExitsWith(1));
    EXPECT_EQ(after.output.find(macos::kDeviceNodeField), std::string::npos);

    const auto again = run({"mount", deviceNodeOf(info)});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(isMountPoint(path)) << "the same place as before";
}

INSTANTIATE_TEST_SUITE_P(Labels, VolumeRoundTrip,
                         ::testing::Values(RoundTrip{"accents and blanks", "Clé de test", "Clé de test"},
                                           RoundTrip{"emoji", "Photos 😀", "Photos 😀"},
                                           RoundTrip{"no label", "", "Sans titre"},
                                           RoundTrip{"climbs out", "../x", "_.:x"},
                                           RoundTrip{"option", "-o", "_o"}, RoundTrip{"dot dot", "..", "_."},
                                           RoundTrip{"control character", "a\x01z", "a_z"},
                                           RoundTrip{"not UTF-8", "\xFF\xFE", "Sans titre"}),
                         NamedByWhat{});

TEST_F(Volumes, NameClashesTakeTheNextNumber) {
    fs::create_directory("/Volumes/Même nom");
    std::ofstream("/Volumes/Même nom/fichier") << "déjà là";
    std::ofstream("/Volumes/Fichier") << "un fichier";
    fs::create_directory("/Volumes/Vide");
    fs::create_directory("/Volumes/Occupé");
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Occupé", "tmpfs", 0, "size=64k"), 0);

    const std::pair<std::string, std::string> cases[] = {
        {"Même nom", "Même nom 1"},  // a directory with something in it
        {"Même nom", "Même nom 2"},  // and the first volume's
        {"Fichier", "Fichier 1"},    // not a directory
        {"Occupé", "Occupé 1"},      // a mount point, empty as it is
        {"Vide", "Vide"},            // an empty directory is used as it stands
    };
    for (const auto& [label, name] : cases) {
        const LoopDevice& loop = volume(label);
        ASSERT_TRUE(loop.ok());
        const auto result = run({"mount", loop.path()});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(isMountPoint(mountPath(name))) << name << ": " << result.output;
    }
    EXPECT_EQ(volumesEntries(), (std::set<std::string>{"Même nom", "Même nom 1", "Même nom 2", "Fichier",
                                                       "Fichier 1", "Occupé", "Occupé 1", "Vide"}));
}

// A device named by another path is mounted, and reported, as the kernel's own node for it, which
// stays valid when that other path goes.
TEST_F(Volumes, ADeviceNamedByAnotherPathIsKnownByItsOwnNode) {
    struct Case {
        const char* what;
        std::string (*alias)(const std::string& dir, const std::string& node);
    };
    const Case cases[] = {
        {"symbolic link",
         [](const std::string& dir, const std::string& node) {
             const std::string link = dir + "/lien";
             return ::symlink(node.c_str(), link.c_str()) == 0 ? link : "";
         }},
        {"link to a link",
         [](const std::string& dir, const std::string& node) {
             const std::string first = dir + "/lien1", second = dir + "/lien2";
             return ::symlink(node.c_str(), first.c_str()) == 0 &&
                            ::symlink(first.c_str(), second.c_str()) == 0
                        ? second
                        : "";
         }},
        {"another node of the same device",
         [](const std::string& dir, const std::string& node) {
             struct stat st {};
             const std::string other = dir + "/noeud";
             return ::stat(node.c_str(), &st) == 0 && ::mknod(other.c_str(), S_IFBLK | 0600, st.st_rdev) == 0
                        ? other
                        : "";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopDevice& loop = volume("Alias");
        ASSERT_TRUE(loop.ok());
        TempDir aliases;
        const std::string alias = c.alias(aliases.path(), loop.path());
        ASSERT_FALSE(alias.empty()) << std::strerror(errno);

        const auto mounted = run({"mount", alias});
        ASSERT_EQ(mounted.status, 0) << mounted.output;
        EXPECT_EQ(mountSource("/Volumes/Alias"), loop.path());
        const auto info = run({"info", "/Volumes/Alias"});
        EXPECT_EQ(deviceNodeOf(info), loop.path()) << info.output;
        EXPECT_EQ(info.output.find(alias), std::string::npos) << info.output;

        fs::remove_all(aliases.path());
        ASSERT_THAT(run({"unmount", "/Volumes/Alias"}), ExitsWith(0));
        const auto again = run({"mount", deviceNodeOf(info)});
        EXPECT_EQ(again.status, 0) << again.output;
        ASSERT_THAT(run({"unmount", "/Volumes/Alias"}), ExitsWith(0));
    }
}

// Mounts of one device take turns on the device's lock, the one util-linux tools take: each finds
// the volume as the one before left it, so it is mounted once.
TEST_F(Volumes, MountsOfOneDeviceTakeTurns) {
    const LoopDevice& loop = volume("AC");
    ASSERT_TRUE(loop.ok());
    {
        // While another holds the device, both runs wait and nothing is mounted.
        Descriptor held(::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0) << std::strerror(errno);
        Background first(kDiskutil, {"mount", loop.path()}, images_.path() + "/first");
        Background second(kDiskutil, {"mount", loop.path()}, images_.path() + "/second");
        // Until both wait, or one has ended without waiting (bounded, not a timing check).
        for (int poll = 0; poll < 2000 && first.running() && second.running(); ++poll) {
            if (waitsForLock(first.pid()) && waitsForLock(second.pid())) break;
            ::usleep(5000);
        }
        EXPECT_TRUE(waitsForLock(first.pid()) && waitsForLock(second.pid()))
            << first.output() << second.output();
        EXPECT_TRUE(volumesEntries().empty());
        held.reset();
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_EQ(second.finish(), 0) << second.output();
        EXPECT_NE((first.output() + second.output()).find(diskutil::texts::alreadyMounted(mountPath("AC"))),
                  std::string::npos);
    }
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"AC"});

    // Two runs at once, again and again: one volume each time.
    for (int round = 0; round < 20; ++round) {
        ASSERT_THAT(run({"unmount", "/Volumes/AC"}), ExitsWith(0));
        Background first(kDiskutil, {"mount", loop.path()}, images_.path() + "/first");
        Background second(kDiskutil, {"mount", loop.path()}, images_.path() + "/second");
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_EQ(second.finish(), 0) << second.output();
        ASSERT_EQ(volumesEntries(), std::set<std::string>{"AC"}) << "round " << round;
    }
}

// Whoever holds the device's lock (root, or a member of the group disk) and keeps it: the mount
// waits a bounded time for it, then fails, saying that the device is busy, with nothing mounted.
TEST_F(Volumes, AMountGivesUpOnALockHeldForLong) {
    const LoopDevice& loop = volume("Verrou");
    ASSERT_TRUE(loop.ok());
    const Descriptor held(::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0) << std::strerror(errno);

    Background mount(kDiskutil, {"mount", loop.path()}, images_.path() + "/mount");
    // Generous beside the few seconds it waits, so that only a wait without end fails here.
    for (int poll = 0; poll < 1200 && mount.running(); ++poll) ::usleep(50'000);
    ASSERT_FALSE(mount.running()) << "still waiting for the lock after a minute";
    EXPECT_EQ(mount.finish(), 1) << mount.output();
    EXPECT_EQ(mount.output(), diskutil::texts::deviceLocked(loop.path()) + "\n");
    EXPECT_TRUE(volumesEntries().empty());
}

// An empty directory that stands at the volume's name is used only when root owns it and nobody
// else may write to it: anyone else could have laid it out, so the next name is taken instead and
// that directory is left as it was.
TEST_F(Volumes, AnEmptyDirectoryIsUsedOnlyWhenNobodyElseCouldHaveLaidItOut) {
    struct Case {
        const char* what;
        uid_t owner = 0;
        gid_t group = 0;
        mode_t mode = 0755;
        std::string name = "Dossier";  // where the volume goes
    };
    const Case cases[] = {
        {.what = "root's, others may read"},
        {.what = "root's, others kept out", .mode = 0700},
        {.what = "a user's", .owner = 1000, .group = 1000, .name = "Dossier 1"},
        {.what = "a user's, others kept out", .owner = 1000, .mode = 0700, .name = "Dossier 1"},
        {.what = "the group may write", .group = 1000, .mode = 0775, .name = "Dossier 1"},
        {.what = "anyone may write", .mode = 0777, .name = "Dossier 1"},
        {.what = "anyone may write, sticky", .mode = 01777, .name = "Dossier 1"},
        {.what = "others may write, not the group", .mode = 0757, .name = "Dossier 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string laid = "/Volumes/Dossier";
        ASSERT_EQ(::mkdir(laid.c_str(), 0700), 0) << std::strerror(errno);
        ASSERT_EQ(::chown(laid.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(laid.c_str(), c.mode), 0);
        const LoopDevice& loop = volume("Dossier");
        ASSERT_TRUE(loop.ok());

        const auto mounted = run({"mount", loop.path()});
        EXPECT_EQ(mounted.status, 0) << mounted.output;
        EXPECT_TRUE(isMountPoint(mountPath(c.name))) << mounted.output;
        if (c.name != "Dossier") {
            struct stat st {};
            ASSERT_EQ(::lstat(laid.c_str(), &st), 0);
            EXPECT_FALSE(isMountPoint(laid));
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        EXPECT_THAT(run({"unmount", mountPath(c.name)}), ExitsWith(0));
        ::rmdir(laid.c_str());
    }
}

TEST_F(Volumes, AlreadyMountedSaysWhereAndSucceeds) {
    const LoopDevice& loop = volume("Clé");
    ASSERT_TRUE(loop.ok());
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto again = run({"mount", loop.path()});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(lastLineOf(again).find("/Volumes/Clé"), std::string::npos) << again.output;
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"Clé"}) << "no second mount";
}

// One file system reached through two device nodes, as when an image is opened a second time:
// mounted through both, it would be two independent read-write instances of one file system, and
// what is written through one would be lost by the other. The second mount is refused, saying
// where the file system is mounted, and nothing is left behind. (A loop device over a mounted one
// reads the same bytes; a kernel that lets a mounted device be written would mount it too.)
enum class SecondNode { imageAgain, overFirst };

struct TwoNodes {
    const char* what;
    Volumes::Content content = Volumes::Content::ext4;
    SecondNode second = SecondNode::imageAgain;
    bool firstByHand = false;  // the first node mounted outside the volumes' root, by hand
};

void PrintTo(const TwoNodes& nodes, std::ostream* out) {
    *out << nodes.what;
}

class OneFileSystemTwoNodes : public Volumes, public ::testing::WithParamInterface<TwoNodes> {};

TEST_P(OneFileSystemTwoNodes, TheSecondMountIsRefusedAndSaysWhere) {
    const TwoNodes& c = GetParam();
    const LoopDevice& first = volume("Double", c.content);
    ASSERT_TRUE(first.ok());
    const LoopDevice& second = attach(c.second == SecondNode::imageAgain ? imageOf(first) : first.path());
    ASSERT_TRUE(second.ok());
    TempDir elsewhere("ailleurs");
    Mounts byHand;
    std::string where = mountPath("Double");
    if (c.firstByHand) {
        where = elsewhere.path();
        ASSERT_EQ(byHand.device(first.path(), where, "ext4"), "");
    } else {
        ASSERT_THAT(run({"mount", first.path()}), ExitsWith(0));
    }
    const std::set<std::string> before = volumesEntries();

    const auto refused = run({"mount", second.path()});
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_EQ(endOf(refused, diskutil::texts::mountedThroughAnother(first.path(), where)),
              diskutil::texts::mountedThroughAnother(first.path(), where));
    EXPECT_EQ(volumesEntries(), before) << refused.output;

    // Through its own node, it still says where it is and succeeds.
    const auto again = run({"mount", first.path()});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(lastLineOf(again).find(where), std::string::npos) << again.output;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, OneFileSystemTwoNodes,
    ::testing::Values(TwoNodes{.what = "the image attached again, mounted by the disk utility"},
                      TwoNodes{.what = "the image without a UUID attached again, mounted by hand elsewhere",
                               .content = Volumes::Content::ext4WithoutUuid,
                               .firstByHand = true},
                      TwoNodes{.what = "a loop device over the mounted one",
                               .second = SecondNode::overFirst}),
    NamedByWhat{});

TEST_F(Volumes, BusyVolumeStaysMountedAndNamesWhoHoldsIt) {
    const LoopDevice& loop = volume("Occupée");
    ASSERT_TRUE(loop.ok());
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    Squatter squatter("/Volumes/Occupée");
    ASSERT_GT(squatter.pid(), 0);

    const auto busy = run({"unmount", "/Volumes/Occupée"});
    EXPECT_THAT(busy, ExitsWith(1));
    // The window's line says it is busy and who holds it; the line before gives the holder's id.
    const std::string line = lastLineOf(busy);
    EXPECT_NE(line.find("Occupé"), std::string::npos) << busy.output;
    EXPECT_NE(line.find("sleep"), std::string::npos) << busy.output;
    const auto at = busy.output.find(std::to_string(squatter.pid()));
    EXPECT_LT(at, busy.output.size() - line.size() - 1) << busy.output;
    EXPECT_TRUE(isMountPoint("/Volumes/Occupée"));

    squatter.stop();
    const auto freed = run({"unmount", "/Volumes/Occupée"});
    EXPECT_EQ(freed.status, 0) << freed.output;
    EXPECT_TRUE(loop.attached());
}

// A volume that would stay mounted elsewhere once unmounted here: in the mount namespace of another
// process (a container with its own copy of the volume's mount), as a copy attached nowhere that a
// process holds, or at another place of the same namespace. Its file system would live on and take
// writes, its device still claimed: the unmount says that the volume is busy and where or by whom,
// and leaves it mounted here as it was.
struct Elsewhere {
    const char* what;
    std::optional<Squatter::Seen> seen = Squatter::Seen::fromOwnNamespace;  // none: a second mount here
    bool inside = false;  // the holder works in the volume, else it only has it mounted
};

void PrintTo(const Elsewhere& elsewhere, std::ostream* out) {
    *out << elsewhere.what;
}

class HeldElsewhere : public Volumes, public ::testing::WithParamInterface<Elsewhere> {};

TEST_P(HeldElsewhere, UnmountSaysBusyAndLeavesTheVolumeMounted) {
    const Elsewhere& c = GetParam();
    const LoopDevice& loop = volume("Ailleurs");
    ASSERT_TRUE(loop.ok());
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const std::string path = mountPath("Ailleurs");
    putBytes(path + "/fichier", "écrit avant");
    TempDir elsewhere("ailleurs");
    Mounts second;
    std::optional<Squatter> holder;
    std::string expected = diskutil::texts::busyMountedAt(elsewhere.path());
    if (c.seen) {
        const bool here = c.inside || *c.seen == Squatter::Seen::asDetachedCopy;
        holder.emplace(here ? path : "/", c.inside ? path + "/fichier" : "", *c.seen);
        ASSERT_GT(holder->pid(), 0);
        expected = diskutil::texts::busyElsewhere("sleep", holder->pid());
    } else {
        ASSERT_EQ(second.bind(path, elsewhere.path()), "");
    }

    const auto busy = run({"unmount", path});
    EXPECT_EQ(busy.status, 1) << busy.output;
    EXPECT_EQ(endOf(busy, expected), expected);
    EXPECT_TRUE(isMountPoint(path));
    EXPECT_EQ(bytesOf(path + "/fichier"), "écrit avant");
    EXPECT_TRUE(loop.attached());

    // Once nothing keeps it elsewhere, the unmount goes through and the device is free.
    holder.reset();
    second.unmountAll();
    const auto freed = run({"unmount", path});
    EXPECT_EQ(freed.status, 0) << freed.output;
    EXPECT_FALSE(isMountPoint(path));
    const Descriptor exclusive(::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
    EXPECT_GE(exclusive.get(), 0) << "the device is still claimed: " << std::strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldElsewhere,
    ::testing::Values(Elsewhere{.what = "a process of another mount namespace"},
                      Elsewhere{.what = "a process of another mount namespace working in it", .inside = true},
                      Elsewhere{.what = "a copy attached nowhere", .seen = Squatter::Seen::asDetachedCopy},
                      Elsewhere{.what = "a second mount in the same namespace", .seen = std::nullopt}),
    NamedByWhat{});

// The copies of a volume's mount that receive its mount events (in a system service's namespace,
// which receives the system's, or in a namespace that shares them) go with the unmount: nothing
// keeps the volume, and the unmount succeeds.
TEST_F(Volumes, CopiesThatReceiveTheUnmountGoWithIt) {
    ASSERT_EQ(::mount(nullptr, kVolumes.c_str(), nullptr, MS_SHARED, nullptr), 0) << std::strerror(errno);
    const struct {
        const char* what;
        Squatter::Seen seen;
    } cases[] = {
        {"a namespace that receives mount events", Squatter::Seen::fromSlaveNamespace},
        {"a namespace that shares mount events", Squatter::Seen::fromOwnNamespace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopDevice& loop = volume("Partagé");
        ASSERT_TRUE(loop.ok());
        ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
        Squatter holder("/", "", c.seen);
        ASSERT_GT(holder.pid(), 0);

        const auto unmounted = run({"unmount", mountPath("Partagé")});
        EXPECT_EQ(unmounted.status, 0) << unmounted.output;
        EXPECT_FALSE(isMountPoint(mountPath("Partagé")));
        const Descriptor exclusive(::open(loop.path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
        EXPECT_GE(exclusive.get(), 0) << "the device is still claimed: " << std::strerror(errno);
    }
}

namespace {

// Whether this machine can make btrfs volumes (its kernel module and btrfs-progs); the suites that
// need one skip with that reason otherwise.
bool btrfsHere() {
    return kernelHas("btrfs") && ::access("/sbin/mkfs.btrfs", X_OK) == 0;
}
constexpr const char* kNoBtrfs = "no btrfs here (kernel module or btrfs-progs)";

// Makes the btrfs subvolume `name` in the directory `parent`.
::testing::AssertionResult madeSubvolume(const std::string& parent, const char* name) {
    const Descriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    btrfs_ioctl_vol_args subvolume{};
    std::strcpy(subvolume.name, name);
    if (::ioctl(directory.get(), BTRFS_IOC_SUBVOL_CREATE, &subvolume) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::strerror(errno);
}

}  // namespace

// A volume held from within: from a mount nested inside it, or from a btrfs subvolume, each with
// a device number of its own. The busy unmount still names who holds it.
struct Holding {
    const char* what;
    bool btrfs = false;            // "dedans" is a btrfs subvolume, else a tmpfs mounted inside
    bool workingDirectory = true;  // held by the holder's working directory, else by an open file
    bool holder = true;            // there is a holder at all
};

void PrintTo(const Holding& holding, std::ostream* out) {
    *out << holding.what;
}

class HeldVolume : public Volumes, public ::testing::WithParamInterface<Holding> {};

TEST_P(HeldVolume, BusyUnmountNamesWhoHoldsIt) {
    const Holding& c = GetParam();
    if (c.btrfs && !btrfsHere()) GTEST_SKIP() << kNoBtrfs;
    const LoopDevice& loop = volume("Tenu", c.btrfs ? Content::btrfs : Content::ext4);
    ASSERT_TRUE(loop.ok());
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const std::string inside = "/Volumes/Tenu/dedans";
    Mounts nested;
    if (c.btrfs) {
        ASSERT_TRUE(madeSubvolume("/Volumes/Tenu", "dedans"));
    } else {
        ASSERT_TRUE(fs::create_directory(inside));
        ASSERT_EQ(nested.tmpfs(inside, "size=64k"), "");
    }
    std::ofstream(inside + "/fichier") << "tenu";

    std::optional<Squatter> squatter;
    if (c.holder && c.workingDirectory) squatter.emplace(inside);
    if (c.holder && !c.workingDirectory) squatter.emplace("/", inside + "/fichier");
    ASSERT_TRUE(!squatter || squatter->pid() > 0);

    const auto busy = run({"unmount", "/Volumes/Tenu"});
    EXPECT_THAT(busy, ExitsWith(1));
    const std::string expected = squatter ? diskutil::texts::busy("sleep", squatter->pid(), false)
                                          : std::string(diskutil::texts::kBusyNested);
    EXPECT_EQ(endOf(busy, expected), expected);
    EXPECT_TRUE(isMountPoint("/Volumes/Tenu"));

    squatter.reset();
    nested.unmountAll();
    const auto freed = run({"unmount", "/Volumes/Tenu"});
    EXPECT_EQ(freed.status, 0) << freed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, HeldVolume,
    ::testing::Values(Holding{.what = "working directory in a nested mount"},
                      Holding{.what = "open file in a nested mount", .workingDirectory = false},
                      Holding{.what = "working directory in a btrfs subvolume", .btrfs = true},
                      Holding{
                          .what = "open file in a btrfs subvolume", .btrfs = true, .workingDirectory = false},
                      Holding{.what = "nobody, a nested mount", .holder = false}),
    NamedByWhat{});

TEST_F(Volumes, UnmountRefusesAllButAVolumeDirectlyUnderVolumes) {
    // Stand-ins that need no disk: what matters is which path gets unmounted.
    fs::create_directory("/Volumes/Vol");
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Vol", "tmpfs", 0, "size=64k"), 0);
    fs::create_directory("/Volumes/Vol/sous");
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Vol/sous", "tmpfs", 0, "size=64k"), 0);
    fs::create_directory_symlink("/Volumes/Vol", "/Volumes/lien");
    fs::create_directory_symlink("/Volumes/Vol/sous", "/Volumes/lien-sous");
    fs::create_directory("/Volumes/vide");

    for (const std::string path :
         {"/", "/Volumes", "/Volumes/", "/Volumes/Vol/sous", "/Volumes/../Volumes/Vol", "/Volumes/./Vol",
          "/Volumes//Vol", "/Volumes/Vol/..", "/Volumes/lien", "/Volumes/lien/", "/Volumes/lien-sous",
          "/Volumes/vide", "/Volumes/absent", "Vol", "Volumes/Vol"}) {
        const auto result = run({"unmount", path});
        EXPECT_EQ(result.status, 1) << path << ": " << result.output;
        EXPECT_FALSE(lastLineOf(result).empty()) << path;
    }
    EXPECT_TRUE(isMountPoint("/Volumes/Vol"));
    EXPECT_TRUE(isMountPoint("/Volumes/Vol/sous"));
    EXPECT_TRUE(fs::is_symlink("/Volumes/lien"));
    EXPECT_TRUE(fs::is_directory("/Volumes/vide"));

    // Info has nothing to say either, and a mount without a disk is no volume of a disk.
    for (const std::string path : {"/Volumes/lien", "/Volumes/vide", "/Volumes/absent", "/Volumes/Vol"}) {
        const auto result = run({"info", path});
        EXPECT_THAT(result, ExitsWith(1)) << path;
        EXPECT_EQ(result.output.find(macos::kDeviceNodeField), std::string::npos)
            << path << ": " << result.output;
    }
}

// Mounts without a disk whose path holds the field name the window looks for: info must not hand
// it a device node, and unmount must leave them be, whatever the window makes of the answer.
TEST_F(Volumes, AMountWithoutADiskIsNoVolumeWhateverItsPathSays) {
    for (const std::string name : {"Device Node: x", "Device Node:\u0301 x", "a\nDevice Node: x"}) {
        SCOPED_TRACE(name);
        const std::string path = mountPath(name);
        ASSERT_TRUE(fs::create_directory(path));
        ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        std::ofstream(path + "/fichier") << "à garder";

        const auto info = run({"info", path});
        EXPECT_THAT(info, ExitsWith(1));
        EXPECT_EQ(deviceNodeLines(info.output), std::vector<std::string>{}) << info.output;

        const auto unmounted = run({"unmount", path});
        EXPECT_EQ(unmounted.status, 1) << unmounted.output;
        EXPECT_FALSE(lastLineOf(unmounted).empty());
        EXPECT_TRUE(isMountPoint(path));
        EXPECT_TRUE(fs::exists(path + "/fichier"));
    }
}

// A disk labelled with the field name: the one fact line names the device, and no other line
// (the volume name, the mount point) carries the field name.
TEST_F(Volumes, InfoCarriesTheFieldNameOnItsOwnLineOnly) {
    for (const std::string label : {"Device Node: x", "Device Node:\u0301", "Device Node:"}) {
        SCOPED_TRACE(label);
        const LoopDevice& loop = volume(label);
        ASSERT_TRUE(loop.ok());
        const auto mounted = run({"mount", loop.path()});
        ASSERT_EQ(mounted.status, 0) << mounted.output;
        const std::string path = mountPath(diskutil::volumeDirName(label));

        const auto info = run({"info", path});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(deviceNodeOf(info), loop.path()) << info.output;
        EXPECT_EQ(deviceNodeLines(info.output).size(), 1u) << info.output;
        ASSERT_THAT(run({"unmount", path}), ExitsWith(0));
    }
}

// A mount hidden under another (a disk's at /Volumes/Caché, then a second tmpfs over /Volumes)
// keeps its path in the mount table: info, unmount and mount go by what that path now shows.
TEST_F(Volumes, AHiddenMountIsNotWhatItsPathShows) {
    const LoopDevice& hidden = volume("Caché");
    const LoopDevice& other = volume("Caché");
    ASSERT_TRUE(hidden.ok() && other.ok());
    ASSERT_TRUE(fs::create_directory("/Volumes/Caché"));
    ASSERT_EQ(::mount(hidden.path().c_str(), "/Volumes/Caché", "ext4", 0, nullptr), 0)
        << std::strerror(errno);
    Mounts cover;
    ASSERT_EQ(cover.tmpfs(kVolumes, "mode=0755,size=1m"), "");

    const auto absent = run({"info", "/Volumes/Caché"});
    EXPECT_THAT(absent, ExitsWith(1));
    EXPECT_EQ(deviceNodeOf(absent), "") << absent.output;

    ASSERT_TRUE(fs::create_directory("/Volumes/Caché"));
    const auto empty = run({"info", "/Volumes/Caché"});
    EXPECT_THAT(empty, ExitsWith(1));
    EXPECT_EQ(deviceNodeOf(empty), "") << empty.output;
    const auto unmounted = run({"unmount", "/Volumes/Caché"});
    EXPECT_THAT(unmounted, ExitsWith(1));
    EXPECT_EQ(endOf(unmounted, diskutil::texts::notAMountPoint("/Volumes/Caché")),
              diskutil::texts::notAMountPoint("/Volumes/Caché"))
        << unmounted.output;

    const auto mounted = run({"mount", other.path()});
    EXPECT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_TRUE(isMountPoint("/Volumes/Caché"));
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"Caché"});
}

TEST_F(Volumes, MountRefusesWhatIsNoMountableDisk) {
    const LoopDevice& blank = volume("", Content::zeros);  // zeros: no file system at all
    ASSERT_TRUE(blank.ok());
    const std::string image = images_.path() + "/0.img";
    for (const std::string& device :
         std::vector<std::string>{"/dev/null", image, "/Volumes", "/dev/absent", blank.path()}) {
        const auto result = run({"mount", device});
        EXPECT_EQ(result.status, 1) << device << ": " << result.output;
        EXPECT_FALSE(lastLineOf(result).empty()) << device;
        EXPECT_EQ(result.output.find(macos::kDeviceNodeField), std::string::npos) << device;
    }
    EXPECT_TRUE(volumesEntries().empty()) << "a failed mount leaves no directory behind";
}

TEST_F(Volumes, UnsupportedFileSystemIsSaidSo) {
    if (kernelHas("minix")) GTEST_SKIP() << "this kernel has minix: no unsupported file system to try";
    if (::access("/sbin/mkfs.minix", X_OK) != 0) GTEST_SKIP() << "mkfs.minix is missing (util-linux)";
    const LoopDevice& loop = volume("", Content::minix);
    ASSERT_TRUE(loop.ok());
    const auto result = run({"mount", loop.path()});
    if (result.status == 0 && kernelHas("minix")) GTEST_SKIP() << "the kernel loaded minix on demand";
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(lastLineOf(result).find("non pris en charge"), std::string::npos) << result.output;
    EXPECT_TRUE(volumesEntries().empty());
}

// A loop device set to clear itself (as "mount -o loop" leaves it) would detach with the mount:
// unmount keeps it attached, finding it from the mount's own device number whatever the mount's
// source says, and sets it to clear itself again when the unmount fails.
TEST_F(Volumes, AutoClearingLoopDeviceStaysAttached) {
    struct Case {
        const char* what;
        bool throughLink = false;
        bool busy = false;
    };
    const Case cases[] = {
        {.what = "mounted by the disk utility"},
        {.what = "mounted through a link since removed", .throughLink = true},
        {.what = "busy at first", .busy = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopDevice& device = volume("Auto");
        ASSERT_TRUE(device.ok());
        if (c.throughLink) {
            TempDir links;
            const std::string link = links.path() + "/lien";
            ASSERT_EQ(::symlink(device.path().c_str(), link.c_str()), 0);
            ASSERT_TRUE(fs::create_directory("/Volumes/Auto"));
            ASSERT_EQ(::mount(link.c_str(), "/Volumes/Auto", "ext4", 0, nullptr), 0) << std::strerror(errno);
            ASSERT_EQ(mountSource("/Volumes/Auto"), link);
        } else {
            ASSERT_THAT(run({"mount", device.path()}), ExitsWith(0));
        }
        loops_.back()->release();
        ASSERT_TRUE(device.clearsItself());

        if (c.busy) {
            Squatter squatter("/Volumes/Auto");
            const auto refused = run({"unmount", "/Volumes/Auto"});
            EXPECT_EQ(refused.status, 1) << refused.output;
            EXPECT_TRUE(isMountPoint("/Volumes/Auto"));
            EXPECT_TRUE(device.clearsItself()) << "set back after the failed unmount";
        }
        const auto result = run({"unmount", "/Volumes/Auto"});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(device.attached()) << "unmount must not detach the drive";
    }
}

// A FUSE mount whose server reads nothing (an sshfs whose link died, a stopped daemon) answers no
// request, ever; so does any path on it, such as the source of another mount's row. The disk
// utility reads what the kernel already says in the mount tables and never waits on another file
// system: info, mount and unmount of a volume all end, and as usual.
TEST_F(Volumes, AFileSystemThatNeverAnswersFreezesNothing) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse here";
    // Made first: mkfs itself looks at every mount point, and would wait for good.
    const LoopDevice& loop = volume("Gelé");
    ASSERT_TRUE(loop.ok());
    TempDir dead("fuse");
    const Descriptor server(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    ASSERT_GE(server.get(), 0) << std::strerror(errno);
    const std::string options = "fd=" + std::to_string(server.get()) + ",rootmode=40000,user_id=0,group_id=0";
    ASSERT_EQ(::mount("mort", dead.path().c_str(), "fuse.mort", MS_NOSUID | MS_NODEV, options.c_str()), 0)
        << std::strerror(errno);
    TempDir named("rangee");
    ASSERT_EQ(::mount((dead.path() + "/image").c_str(), named.path().c_str(), "tmpfs", 0, "size=64k"), 0)
        << std::strerror(errno);
    // And one at a volume's name: claiming a directory passes over a mount point without a look.
    ASSERT_TRUE(fs::create_directory("/Volumes/Gelé"));
    const std::string inVolumes =
        "fd=" + std::to_string(server.get()) + ",rootmode=40000,user_id=0,group_id=0";
    ASSERT_EQ(::mount("mort", "/Volumes/Gelé", "fuse.mort", MS_NOSUID | MS_NODEV, inVolumes.c_str()), 0)
        << std::strerror(errno);
    struct Undo {
        std::vector<std::string> targets;
        ~Undo() {
            for (const auto& target : targets) ::umount2(target.c_str(), MNT_DETACH);
        }
    } undo{{named.path(), dead.path(), "/Volumes/Gelé"}};

    // Each run ends, whatever it says; a minute is only there so that a run that hangs fails.
    const auto ends = [&](const std::vector<std::string>& arguments) {
        Background running(kDiskutil, arguments, images_.path() + "/sortie");
        for (int poll = 0; poll < 1200 && running.running(); ++poll) ::usleep(50'000);
        EXPECT_FALSE(running.running()) << arguments[0] << " still waits after a minute";
        const int status = running.running() ? -1 : running.finish();
        return std::make_pair(status, running.output());
    };
    const auto [mounted, mountSaid] = ends({"mount", loop.path()});
    EXPECT_EQ(mounted, 0) << mountSaid;
    EXPECT_TRUE(isMountPoint("/Volumes/Gelé 1")) << mountSaid;
    const auto [described, infoSaid] = ends({"info", "/Volumes/Gelé 1"});
    EXPECT_EQ(described, 0) << infoSaid;
    const auto [refused, refusal] = ends({"unmount", "/Volumes/Gelé"});
    EXPECT_EQ(refused, 1) << refusal;
    EXPECT_EQ(endOf(refusal, diskutil::texts::notADiskVolume("/Volumes/Gelé")),
              diskutil::texts::notADiskVolume("/Volumes/Gelé"));
    const auto [unmounted, unmountSaid] = ends({"unmount", "/Volumes/Gelé 1"});
    EXPECT_EQ(unmounted, 0) << unmountSaid;
}

// When the unmount finds the file system still alive elsewhere (a copy of the mount attached
// nowhere), it mounts the volume again, and as it was: the same part of the file system (a
// directory of it, a btrfs subvolume), with the same per-mount flags, and says who keeps it.
struct MountedAs {
    const char* what;
    bool btrfs = false;  // a subvolume "dedans", else a directory "dedans" of an ext4
};

void PrintTo(const MountedAs& as, std::ostream* out) {
    *out << as.what;
}

class MountedAgain : public Volumes, public ::testing::WithParamInterface<MountedAs> {};

TEST_P(MountedAgain, AsItWasMounted) {
    const MountedAs& c = GetParam();
    if (c.btrfs && !btrfsHere()) GTEST_SKIP() << kNoBtrfs;
    const LoopDevice& loop = volume("Partie", c.btrfs ? Content::btrfs : Content::ext4);
    ASSERT_TRUE(loop.ok());
    const std::string type = c.btrfs ? "btrfs" : "ext4";
    // The whole file system at a place of its own, to lay it out: a file at its top, another in "dedans".
    TempDir whole("entier");
    ASSERT_EQ(::mount(loop.path().c_str(), whole.path().c_str(), type.c_str(), 0, nullptr), 0)
        << std::strerror(errno);
    if (c.btrfs) {
        ASSERT_TRUE(madeSubvolume(whole.path(), "dedans"));
    } else {
        ASSERT_TRUE(fs::create_directory(whole.path() + "/dedans"));
    }
    putBytes(whole.path() + "/au sommet", "le haut");
    putBytes(whole.path() + "/dedans/la partie", "la partie");
    // The volume is only that part, without exec, set-user-id or devices.
    const std::string path = mountPath("Partie");
    ASSERT_TRUE(fs::create_directory(path));
    ASSERT_EQ(::mount((whole.path() + "/dedans").c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_NOEXEC | MS_NOSUID | MS_NODEV,
                      nullptr),
              0);
    ASSERT_EQ(::umount2(whole.path().c_str(), 0), 0);
    Squatter copy(path, "", Squatter::Seen::asDetachedCopy);
    ASSERT_GT(copy.pid(), 0);

    const auto busy = run({"unmount", path});
    EXPECT_EQ(busy.status, 1) << busy.output;
    EXPECT_EQ(endOf(busy, diskutil::texts::busyElsewhere("sleep", copy.pid())),
              diskutil::texts::busyElsewhere("sleep", copy.pid()));
    EXPECT_TRUE(isMountPoint(path));
    EXPECT_EQ(bytesOf(path + "/la partie"), "la partie") << "the part that was mounted";
    EXPECT_FALSE(fs::exists(path + "/au sommet"));
    struct statvfs flags {};
    ASSERT_EQ(::statvfs(path.c_str(), &flags), 0);
    EXPECT_EQ(flags.f_flag & (ST_NOEXEC | ST_NOSUID | ST_NODEV), ST_NOEXEC | ST_NOSUID | ST_NODEV);
    EXPECT_EQ(flags.f_flag & ST_RDONLY, 0u);
    EXPECT_TRUE(loop.attached());

    copy.stop();
    const auto freed = run({"unmount", path});
    EXPECT_EQ(freed.status, 0) << freed.output;
}

INSTANTIATE_TEST_SUITE_P(Parts, MountedAgain,
                         ::testing::Values(MountedAs{.what = "a directory of an ext4"},
                                           MountedAs{.what = "a btrfs subvolume", .btrfs = true}),
                         NamedByWhat{});

// A holder's name is shown whole, as the kernel keeps it, whatever bytes it holds: a line feed
// escaped, and of a name that the kernel cut inside a character, the whole characters as they are.
TEST_F(Volumes, ABusyVolumeNamesItsHolderWhole) {
    const LoopDevice& loop = volume("Nommée");
    ASSERT_TRUE(loop.ok());
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const std::string path = mountPath("Nommée");
    TempDir programs("programmes");
    const struct {
        const char* what;
        std::string program;  // the kernel names a process after the file it runs, up to 15 bytes
        std::string shown;
    } cases[] = {
        {"a line feed", "dor\nmeur", "dor\\x0ameur"},
        {"cut inside a character", "éééééééé", "ééééééé\\xc3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string program = programs.path() + "/" + c.program;
        ASSERT_EQ(::symlink("/bin/sleep", program.c_str()), 0) << std::strerror(errno);
        Squatter squatter(path, "", Squatter::Seen::here, program);
        ASSERT_GT(squatter.pid(), 0);

        const auto busy = run({"unmount", path});
        EXPECT_EQ(busy.status, 1) << busy.output;
        const std::string expected = "Utilisé par " + c.shown + " (PID " + std::to_string(squatter.pid()) +
                                     ").\nOccupé : quittez " + c.shown + ".";
        EXPECT_EQ(endOf(busy, expected), expected);
    }
}
