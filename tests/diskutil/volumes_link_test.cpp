// On a desktop set up by the Debian package, /Volumes is a link to /media, where udisks mounts
// shared volumes. The disk utility accepts /Volumes as a symbolic link that root owns to a directory
// that root owns and nobody else may write to, and nothing else: anyone else could otherwise lead
// its mounts and unmounts elsewhere. Its kernel engine then mounts through the link. Each case runs
// the built disk utility chrooted into a view of this machine whose /Volumes is such a link
// (tests/support/linked_root.sh), as root in a private mount namespace.
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/diskutil/test_names.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/engines.hpp"
#include "tests/support/exit_status.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/volumes.hpp"
#include "text/text.hpp"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDiskutil = DD_DISKUTIL;
const std::string kLinkedRoot = DD_LINKED_ROOT;

struct Link {
    const char* what;
    std::string target = "/media";  // "@" stands for a directory of the test's, made as below
    uid_t owner = 0;                // of the link
    uid_t targetOwner = 0;          // of the test's directory
    mode_t targetMode = 0755;
    bool accepted = false;
};

void PrintTo(const Link& link, std::ostream* out) {
    *out << link.what;
}

class VolumesLink : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override {
        if (const std::string why = realVolumesUnavailable(); !why.empty()) GTEST_SKIP() << why;
        useKernelEngine();
    }

    // The disk utility, chrooted into the linked view.
    CommandResult run(const std::vector<std::string>& arguments) {
        std::vector<std::string> line = {root_.path(), kDiskutil};
        line.insert(line.end(), arguments.begin(), arguments.end());
        return shell("/usr/sbin/chroot", line);
    }

    TempDir work_{"lien"};
    TempDir root_{"racine"};
    Mounts mounts_;
};

}  // namespace

TEST_P(VolumesLink, IsFollowedOnlyWhenNobodyElseCouldHaveLaidIt) {
    const Link& c = GetParam();
    // This namespace's own /media, which the linked view shares.
    ASSERT_EQ(mounts_.tmpfs("/media", "mode=0755,size=1m"), "");
    std::string target = c.target;
    if (target == "@") {
        target = work_.path() + "/volumes";
        ASSERT_TRUE(fs::create_directory(target));
        ASSERT_EQ(::chown(target.c_str(), c.targetOwner, c.targetOwner), 0);
        ASSERT_EQ(::chmod(target.c_str(), c.targetMode), 0);
    }
    const auto made = shell("/bin/bash", {kLinkedRoot, root_.path(), target, std::to_string(c.owner)});
    ASSERT_EQ(made.status, 0) << made.output;
    struct Undo {
        std::string root;
        ~Undo() { ::umount2(root.c_str(), MNT_DETACH); }
    } undo{root_.path()};
    // A link to /media itself, on the way.
    ASSERT_EQ(::symlink("/media", (root_.path() + "/detour").c_str()), 0);

    const std::string image = work_.path() + "/image.img";
    ASSERT_THAT(shell("/sbin/mkfs.ext4", {"-q", "-F", "-L", "Lien", image, "4M"}), ExitsWith(0));
    LoopDevice loop(image);
    ASSERT_TRUE(loop.ok()) << loop.error();
    // Where the mount lands, seen from outside the view: /media is shared with it, the rest is its own.
    const std::string landed = c.target == "@"
                                   ? root_.path() + target + "/Lien"
                                   : std::string(c.target == "/absent" ? "/absent" : "/media") + "/Lien";

    const auto mounted = run({"mount", loop.path()});
    if (!c.accepted) {
        EXPECT_EQ(mounted.status, 1) << mounted.output;
        EXPECT_EQ(endOf(mounted, diskutil::texts::kVolumesLinkRefused), diskutil::texts::kVolumesLinkRefused);
        EXPECT_FALSE(fs::exists(landed)) << "nothing made where the link leads";
        if (!fs::is_directory(fs::path(landed).parent_path())) return;
        // Nor is anything unmounted through it.
        ASSERT_TRUE(fs::create_directory(landed));
        ASSERT_EQ(::mount(loop.path().c_str(), landed.c_str(), "ext4", 0, nullptr), 0);
        const auto unmounted = run({"unmount", "/Volumes/Lien"});
        EXPECT_EQ(unmounted.status, 1) << unmounted.output;
        EXPECT_EQ(endOf(unmounted, diskutil::texts::kVolumesLinkRefused),
                  diskutil::texts::kVolumesLinkRefused);
        EXPECT_TRUE(isMountPoint(landed));
        ::umount2(landed.c_str(), MNT_DETACH);
        return;
    }
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_EQ(endOf(mounted, diskutil::texts::mounted("/Volumes/Lien")),
              diskutil::texts::mounted("/Volumes/Lien"));
    EXPECT_TRUE(isMountPoint(landed));
    const auto info = run({"info", "/Volumes/Lien"});
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(deviceNodeOf(info), loop.path()) << info.output;
    EXPECT_EQ(lastLineOf(run({"mount", loop.path()})), diskutil::texts::alreadyMounted("/Volumes/Lien"));

    // A link planted in the directory the link leads to is refused as it is in /Volumes itself.
    ASSERT_EQ(::symlink(landed.c_str(), (fs::path(landed).parent_path() / "Planté").c_str()), 0);
    const auto planted = run({"unmount", "/Volumes/Planté"});
    EXPECT_EQ(planted.status, 1) << planted.output;
    EXPECT_EQ(endOf(planted, diskutil::texts::symbolicLink("/Volumes/Planté")),
              diskutil::texts::symbolicLink("/Volumes/Planté"));

    const auto unmounted = run({"unmount", "/Volumes/Lien"});
    EXPECT_EQ(unmounted.status, 0) << unmounted.output;
    EXPECT_FALSE(fs::exists(landed)) << "the empty directory goes";
    EXPECT_TRUE(loop.attached());
}

INSTANTIATE_TEST_SUITE_P(
    Links, VolumesLink,
    ::testing::Values(
        Link{.what = "root's, to media", .accepted = true},
        Link{.what = "root's, to a directory of root's", .target = "@", .accepted = true},
        Link{.what = "a user's", .owner = 1000},
        Link{.what = "to a directory of a user's", .target = "@", .targetOwner = 1000},
        Link{.what = "to a directory that others may write to", .target = "@", .targetMode = 0777},
        Link{.what = "to a directory that the group may write to", .target = "@", .targetMode = 0775},
        Link{.what = "relative", .target = "media"},
        Link{.what = "through another link", .target = "/detour"},
        Link{.what = "to nothing", .target = "/absent"}),
    NamedByWhat{});
