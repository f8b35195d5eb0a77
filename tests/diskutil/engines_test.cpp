// The disk utility's two engines give the same answers: the same cases, each run by its kernel
// engine (as root, no udisksd on the bus) and by its udisks2 engine (as a user without root, the
// real udisks stack started by the test, tests/udisks/stack.sh), on ext4 volumes on loop devices.
// Both run in a view of the machine whose /Volumes is a link to /media, as the Debian package sets
// a desktop up (tests/support/linked_root.sh): the shipped layout, in which udisks's mounts are the
// volumes. Then what only udisks has: polkit's refusal, a holder out of the user's sight, udisksd
// gone, root through udisks. As root in a private mount namespace; skipped otherwise.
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
#include "tests/udisks/stack.hpp"
#include "text/text.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDiskutil = DD_DISKUTIL;
const std::string kLinkedRoot = DD_LINKED_ROOT;

enum class EngineKind { kernel, udisks };

void PrintTo(EngineKind engine, std::ostream* out) {
    *out << (engine == EngineKind::kernel ? "the kernel engine" : "the udisks2 engine");
}

// Where a volume is mounted, seen from the test: /media, which the view shares.
std::string landed(const std::string& name) {
    return "/media/" + name;
}

// What a run said: its status, its last line (what the window shows), and all of it.
struct Said {
    int status;
    std::string line;
    std::string output;
};

void PrintTo(const Said& said, std::ostream* out) {
    PrintTo(CommandResult{said.status, said.output}, out);
}

}  // namespace

// The fixture: the volumes, the view, and udisks when the engine is its.
class Engines : public Volumes {
protected:
    void start(EngineKind engine, bool polkitRule = true) {
        if (IsSkipped() || HasFatalFailure()) return;
        engine_ = engine;
        if (engine == EngineKind::udisks) {
            stack_ = std::make_unique<UdisksStack>(
                UdisksStack::Options{.rule = polkitRule, .udevRules = {UdisksStack::kSharedRule}});
            if (!stack_->skipReason().empty()) GTEST_SKIP() << stack_->skipReason();
            ASSERT_TRUE(stack_->running()) << stack_->error();
        }
        // Made after the stack, so that the view holds its private /run, /dev and users.
        const auto made = shell("/bin/bash", {kLinkedRoot, view_.path()});
        ASSERT_THAT(made, ExitsWith(0));
        viewMade_ = true;
        // What the test user runs must be within its reach wherever the build tree lies (a clone
        // under /root, say): the disk utility is copied into the view, and so is LeakSanitizer's
        // list of suppressions where a sanitizer build names one.
        fs::copy_file(kDiskutil, view_.path() + kViewDiskutil);
        fs::permissions(view_.path() + kViewDiskutil, fs::perms(0755));
        if (const char* options = std::getenv("LSAN_OPTIONS")) {
            std::string rewritten = options;
            const auto at = rewritten.find("suppressions=");
            if (at != std::string::npos) {
                const auto start = at + std::string("suppressions=").size();
                const auto end = std::min(rewritten.find(':', start), rewritten.size());
                fs::copy_file(rewritten.substr(start, end - start), view_.path() + "/lsan.supp");
                fs::permissions(view_.path() + "/lsan.supp", fs::perms(0644));
                rewritten.replace(start, end - start, "/lsan.supp");
            }
            sanitizerOptions_ = "LSAN_OPTIONS=" + rewritten;
        }
    }

    void TearDown() override {
        // The stack unmounts what udisks mounted; the view goes before the volumes' tmpfs.
        if (stack_) {
            EXPECT_EQ(stack_->stop(), "");
        }
        if (viewMade_) ::umount2(view_.path().c_str(), MNT_DETACH);
        Volumes::TearDown();
    }

    // A fresh volume on its own loop device, known to udisks when the engine is its.
    const LoopDevice& disk(const std::string& label, Content content = Content::ext4) {
        const LoopDevice& loop = volume(label, content);
        if (stack_) {
            EXPECT_EQ(stack_->addDevice(loop.path()), "");
        }
        return loop;
    }
    const LoopDevice& again(const std::string& backing) {
        const LoopDevice& loop = attach(backing);
        if (stack_) {
            EXPECT_EQ(stack_->addDevice(loop.path()), "");
        }
        return loop;
    }

    // The command line that runs `command` in the view, as the engine's user: root, or the stack's
    // test user on the stack's bus.
    std::vector<std::string> inView(const std::vector<std::string>& command, bool asRoot = false) const {
        std::vector<std::string> line = {"/usr/sbin/chroot", view_.path()};
        if (stack_) {
            if (!asRoot) {
                line.insert(line.end(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(stack_->uid()),
                                         "--regid=" + std::to_string(stack_->gid()), "--init-groups"});
            }
            line.insert(line.end(), {"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + stack_->busAddress()});
            if (!sanitizerOptions_.empty()) line.push_back(sanitizerOptions_);
        }
        line.insert(line.end(), command.begin(), command.end());
        return line;
    }

    Said run(const std::vector<std::string>& arguments, bool asRoot = false) const {
        std::vector<std::string> command = {kViewDiskutil};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto line = inView(command, asRoot);
        const auto result = shell(line.front(), {line.begin() + 1, line.end()});
        return {static_cast<int>(result.status), lastLineOf(result), result.output};
    }

    CommandResult info(const std::string& name) const {
        const auto line = inView({kViewDiskutil, "info", macos::mountPath(name)});
        return shell(line.front(), {line.begin() + 1, line.end()});
    }

    // A "sleep" that sits in `directory` as the engine's user (root for the kernel engine).
    std::unique_ptr<Background> holderIn(const std::string& directory, bool asRoot = false) {
        const auto line = inView({"/bin/sh", "-c", "cd \"$0\" && exec sleep 60", directory}, asRoot);
        auto holder = std::make_unique<Background>(
            line.front(), std::vector<std::string>(line.begin() + 1, line.end()), images_.path() + "/holder");
        const std::string cwd = "/proc/" + std::to_string(holder->pid()) + "/cwd";
        // Seen from here, the volume lies where /Volumes leads, in the view.
        const std::string seen = view_.path() + "/media/" + fs::path(directory).filename().string();
        // Two minutes at most: only a holder that never gets there takes that long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (holder->running() && std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            const auto sits = fs::read_symlink(cwd, error);
            if (!error && sits == seen &&
                fs::read_symlink("/proc/" + std::to_string(holder->pid()) + "/exe", error).filename() ==
                    "sleep")
                break;
            ::usleep(50'000);
        }
        return holder;
    }

    static inline const std::string kViewDiskutil = "/diskutil";
    EngineKind engine_ = EngineKind::kernel;
    std::string sanitizerOptions_;  // LSAN_OPTIONS, its suppressions within the view's reach
    std::unique_ptr<UdisksStack> stack_;
    TempDir view_{"vue"};
    bool viewMade_ = false;
};

// ---------------------------------------------------------------------------------------------
// The same cases, each engine

class BothEngines : public Engines, public ::testing::WithParamInterface<EngineKind> {
protected:
    void SetUp() override {
        Engines::SetUp();
        start(GetParam());
    }
};

std::string engineName(const ::testing::TestParamInfo<EngineKind>& info) {
    return info.param == EngineKind::kernel ? "kernel" : "udisks";
}

TEST_P(BothEngines, MountInfoUnmountMountAgain) {
    const LoopDevice& loop = disk("PHOTOS");
    const Said mounted = run({"mount", loop.path()});
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_EQ(endOf(mounted.output, diskutil::texts::mounted("/Volumes/PHOTOS")),
              diskutil::texts::mounted("/Volumes/PHOTOS"));
    EXPECT_EQ(mountSource(landed("PHOTOS")), loop.path());
    putBytes(landed("PHOTOS") + "/fichier", "gardé");

    const Said already = run({"mount", loop.path()});
    EXPECT_THAT(already, ExitsWith(0));
    EXPECT_EQ(endOf(already.output, diskutil::texts::alreadyMounted("/Volumes/PHOTOS")),
              diskutil::texts::alreadyMounted("/Volumes/PHOTOS"));

    const auto described = info("PHOTOS");
    EXPECT_THAT(described, ExitsWith(0));
    EXPECT_EQ(deviceNodeOf(described), loop.path()) << described.output;

    const Said unmounted = run({"unmount", "/Volumes/PHOTOS"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_EQ(endOf(unmounted.output, diskutil::texts::unmounted("PHOTOS", loop.path())),
              diskutil::texts::unmounted("PHOTOS", loop.path()));
    EXPECT_EQ(mountSource(landed("PHOTOS")), "");
    EXPECT_FALSE(fs::exists(landed("PHOTOS"))) << "its directory goes";
    EXPECT_TRUE(loop.attached()) << "the drive stays attached";

    const Said remounted = run({"mount", deviceNodeOf(described)});
    EXPECT_THAT(remounted, ExitsWith(0));
    EXPECT_EQ(bytesOf(landed("PHOTOS") + "/fichier"), "gardé");
    EXPECT_THAT(run({"unmount", "/Volumes/PHOTOS"}), ExitsWith(0));
}

// A loop device set to clear itself would go with the mount: both keep it attached.
TEST_P(BothEngines, AnAutoClearingLoopDeviceStaysAttached) {
    const LoopDevice& loop = disk("AUTO");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    loops_.back()->release();
    ASSERT_TRUE(loop.clearsItself());
    const Said unmounted = run({"unmount", "/Volumes/AUTO"});
    EXPECT_THAT(unmounted, ExitsWith(0));
    EXPECT_TRUE(loop.attached());
}

TEST_P(BothEngines, ABusyVolumeNamesTheHolderAndStaysMounted) {
    const LoopDevice& loop = disk("OCCUPE");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto holder = holderIn("/Volumes/OCCUPE");
    ASSERT_TRUE(holder->running()) << holder->output();

    const Said busy = run({"unmount", "/Volumes/OCCUPE"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::busy("sleep", holder->pid(), false)),
              diskutil::texts::busy("sleep", holder->pid(), false));
    EXPECT_EQ(mountSource(landed("OCCUPE")), loop.path());
}

// The refusals of the hardening rounds hold in both: a second node over the same bytes, a copy
// with the same UUID, a file system kept mounted in another namespace.
TEST_P(BothEngines, OneFileSystemIsNeverMountedTwice) {
    const LoopDevice& first = disk("DOUBLE");
    const LoopDevice& second = again(imageOf(first));
    const std::string copied = images_.path() + "/copie.img";
    fs::copy_file(imageOf(first), copied);
    const LoopDevice& copy = again(copied);
    ASSERT_THAT(run({"mount", first.path()}), ExitsWith(0));

    const Said sameBytes = run({"mount", second.path()});
    EXPECT_THAT(sameBytes, ExitsWith(1));
    EXPECT_EQ(
        endOf(sameBytes.output, diskutil::texts::mountedThroughAnother(first.path(), "/Volumes/DOUBLE")),
        diskutil::texts::mountedThroughAnother(first.path(), "/Volumes/DOUBLE"));
    const Said sameIdentity = run({"mount", copy.path()});
    EXPECT_THAT(sameIdentity, ExitsWith(1));
    EXPECT_EQ(endOf(sameIdentity.output, diskutil::texts::sameIdentityMounted("/Volumes/DOUBLE")),
              diskutil::texts::sameIdentityMounted("/Volumes/DOUBLE"));
    EXPECT_EQ(mountSource(landed("DOUBLE")), first.path());

    ASSERT_THAT(run({"unmount", "/Volumes/DOUBLE"}), ExitsWith(0));
    TempDir elsewhere("ailleurs");
    ForeignMount foreign(second.path(), "ext4", elsewhere.path());
    ASSERT_GT(foreign.pid(), 0);
    const Said hidden = run({"mount", first.path()});
    EXPECT_THAT(hidden, ExitsWith(1));
    EXPECT_EQ(endOf(hidden.output,
                    diskutil::texts::mountedThroughAnotherElsewhere(second.path(), "sleep", foreign.pid())),
              diskutil::texts::mountedThroughAnotherElsewhere(second.path(), "sleep", foreign.pid()));
    foreign.stop();

    // Unmounted lazily, a file held open on it: in no table at all, and alive.
    Mounts byHand;
    ASSERT_EQ(byHand.device(second.path(), elsewhere.path(), "ext4"), "");
    putBytes(elsewhere.path() + "/tenu", "tenu");
    Squatter holder("/", elsewhere.path() + "/tenu");
    ASSERT_GT(holder.pid(), 0);
    ASSERT_EQ(::umount2(elsewhere.path().c_str(), MNT_DETACH), 0);
    const Said lazy = run({"mount", first.path()});
    EXPECT_THAT(lazy, ExitsWith(1));
    EXPECT_EQ(endOf(lazy.output, diskutil::texts::inUseThroughAnother(second.path())),
              diskutil::texts::inUseThroughAnother(second.path()));
    EXPECT_EQ(mountSource(landed("DOUBLE")), "");
}

TEST_P(BothEngines, AVolumeKeptMountedInAnotherNamespaceStaysMounted) {
    const LoopDevice& loop = disk("AILLEURS");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    TempDir elsewhere("ailleurs");
    ForeignMount foreign(loop.path(), "ext4", elsewhere.path());
    ASSERT_GT(foreign.pid(), 0);
    const Said busy = run({"unmount", "/Volumes/AILLEURS"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::busyElsewhere("sleep", foreign.pid())),
              diskutil::texts::busyElsewhere("sleep", foreign.pid()));
    EXPECT_EQ(mountSource(landed("AILLEURS")), loop.path());
}

TEST_P(BothEngines, WhatIsNoMountableDiskIsSaidSo) {
    const LoopDevice& blank = disk("", Content::zeros);
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string line;
    };
    const Case cases[] = {
        {"no such device", {"mount", "/dev/absent"}, diskutil::texts::deviceNotFound("/dev/absent")},
        {"not a disk", {"mount", "/dev/null"}, diskutil::texts::notADisk("/dev/null")},
        {"no file system", {"mount", blank.path()}, diskutil::texts::noFileSystem(blank.path())},
        {"no such volume",
         {"unmount", "/Volumes/ABSENT"},
         diskutil::texts::volumeNotFound("/Volumes/ABSENT")},
        {"not a volume of /Volumes", {"unmount", "/media"}, diskutil::texts::notUnderVolumes("/media")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Said said = run(c.arguments);
        EXPECT_THAT(said, ExitsWith(1));
        EXPECT_EQ(endOf(said.output, c.line), c.line);
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BothEngines, ::testing::Values(EngineKind::kernel, EngineKind::udisks),
                         engineName);

// ---------------------------------------------------------------------------------------------
// What only udisks has

class UdisksEngine : public Engines {};

TEST_F(UdisksEngine, WithoutPolkitsRuleTheRefusalNamesTheRight) {
    start(EngineKind::udisks, false);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("REFUS");
    const Said refused = run({"mount", loop.path()});
    EXPECT_THAT(refused, ExitsWith(1));
    // A loop device that root attached belongs to no drive: udisks's "system" device.
    EXPECT_EQ(
        endOf(refused.output, diskutil::texts::notAllowed("org.freedesktop.udisks2.filesystem-mount-system")),
        diskutil::texts::notAllowed("org.freedesktop.udisks2.filesystem-mount-system"));
    EXPECT_EQ(mountSource(landed("REFUS")), "");
}

// A holder that the user cannot see (root's): busy, with no name, and never a success.
TEST_F(UdisksEngine, AHolderOutOfSightMakesItBusyWithoutAName) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("ROOT");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    const auto holder = holderIn("/Volumes/ROOT", true);
    ASSERT_TRUE(holder->running()) << holder->output();
    const Said busy = run({"unmount", "/Volumes/ROOT"});
    EXPECT_THAT(busy, ExitsWith(1));
    EXPECT_EQ(endOf(busy.output, diskutil::texts::kBusyUnknown), diskutil::texts::kBusyUnknown);
    EXPECT_EQ(mountSource(landed("ROOT")), loop.path());
}

// udisksd stopped between two actions: without it a user can do nothing, and is told why.
TEST_F(UdisksEngine, WithUdisksdGoneAUserIsToldWhy) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("ARRET");
    ASSERT_THAT(run({"mount", loop.path()}), ExitsWith(0));
    ASSERT_EQ(stack_->stopUdisksd(), "");
    for (const auto& arguments : {std::vector<std::string>{"unmount", "/Volumes/ARRET"},
                                  std::vector<std::string>{"mount", loop.path()}}) {
        const Said said = run(arguments);
        EXPECT_THAT(said, ExitsWith(1));
        EXPECT_EQ(endOf(said.output, diskutil::texts::kNeedsRoot), diskutil::texts::kNeedsRoot);
    }
    // Info needs no engine: it still names the device.
    EXPECT_EQ(deviceNodeOf(info("ARRET")), loop.path());
    ASSERT_EQ(stack_->startUdisksd(), "");
    EXPECT_THAT(run({"unmount", "/Volumes/ARRET"}), ExitsWith(0));
}

// Root goes through udisksd too when it answers, so that the desktop sees one state: udisks
// knows the mount as its own, and the user unmounts it.
TEST_F(UdisksEngine, RootMountsThroughUdisksWhenItAnswers) {
    start(EngineKind::udisks);
    if (IsSkipped()) return;
    const LoopDevice& loop = disk("RACINE");
    const Said mounted = run({"mount", loop.path()}, true);
    EXPECT_THAT(mounted, ExitsWith(0));
    EXPECT_EQ(mountSource(landed("RACINE")), loop.path());
    const auto known = stack_->runAsUser({"udisksctl", "info", "-b", loop.path()});
    EXPECT_NE(known.output.find(landed("RACINE")), std::string::npos) << known.output;
    EXPECT_THAT(run({"unmount", "/Volumes/RACINE"}), ExitsWith(0));
}
