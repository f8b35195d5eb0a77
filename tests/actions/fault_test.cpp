// Faults from outside, through the real runner and the real controller with real widgets: a memo
// directory that refuses the write, files planted at the memo's path, programs that cannot be
// started or die mid-run, a huge output, a grandchild holding the pipe, and a storm of signals.
// The tests that change the system run as root in a mount namespace of this process alone, with
// a private tmpfs on /tmp; the others run anywhere. Every test ends with the descriptors it began
// with and no child left.
#include "actions/actions.hpp"
#include "base/contract.hpp"
#include "process/shell.hpp"
#include "tests/actions/controller.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/fake_runner.hpp"
#include "tests/support/private_mounts.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

// glibc 2.36 has the field but not yet its name.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace fs = std::filesystem;

namespace {

// Before main, while this process has a single thread: Qt's threads and every child inherit it.
const std::string kNamespaceFailure = enterPrivateMountNamespace();

// The line of "info" that names V's device, as a disk utility script prints it.
const std::string kEchoDeviceOfV =
    "echo \"   " + std::string(macos::kDeviceNodeField) + "               /dev/fake0\"";

// A disk utility that knows one volume, V on /dev/fake0, and succeeds at everything.
const std::string kPlainDiskUtility = R"(case "$1" in
    info) [ "$2" = )" + mountPath("V") +
                                      " ] && " + kEchoDeviceOfV + R"( ;;
    unmount | mount) exit 0 ;;
    *) exit 2 ;;
esac)";

const std::string kMemoOfV = "/dev/fake0|V";
const std::string kOlderMemo = "/dev/old|Ancien";

// The real runner, with each child asked for and what came back.
struct Recorder {
    Runner runner() {
        return [this](const std::string& path, const std::vector<std::string>& arguments) {
            calls.push_back({path, arguments});
            results.push_back(shell(path, arguments));
            return results.back();
        };
    }
    std::vector<ChildProcess> calls;
    std::vector<CommandResult> results;
};

// The first `count` code points of a text that holds no combining mark, where each code point is
// a character of its own.
std::string firstCodePoints(const std::string& text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size(); ++end) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
    }
    return text.substr(0, end);
}

// Every test: the same descriptors and no child at its end as at its start.
class Clean : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = openDescriptors();
        ASSERT_FALSE(childLeft()) << "a child was there before the test";
        checked_ = true;
    }
    void TearDown() override {
        if (!checked_) return;
        EXPECT_EQ(openDescriptors(), before_) << "a descriptor was left open";
        EXPECT_FALSE(childLeft()) << "a child was left behind";
    }

private:
    std::set<int> before_;
    bool checked_ = false;
};

// Root, in the private namespace: a tmpfs on /tmp, an empty one on /Volumes, and FICHIER in a
// sticky world-writable directory as /tmp is. The mounts go after the test, also after a failure.
class Faults : public Clean {
protected:
    void SetUp() override {
        if (!kNamespaceFailure.empty()) GTEST_SKIP() << kNamespaceFailure;
        ASSERT_EQ(mounts_.tmpfs("/tmp", "mode=1777,size=64m"), "");
        // The listing reads /Volumes; it is left alone where the machine has none (nothing listed).
        if (const std::string volumes{macos::kVolumesRoot}; fs::is_directory(volumes)) {
            ASSERT_EQ(mounts_.tmpfs(volumes, "mode=0755,size=64k"), "");
        }
        memoDirectory_ = stickyDirectory("/tmp/memo");
        FICHIER = memoDirectory_ + "/deconnexion-disque.dernier";
        Clean::SetUp();
    }
    void TearDown() override {
        FICHIER.clear();
        mounts_.unmountAll();
        Clean::TearDown();
    }

    static std::string stickyDirectory(const std::string& path) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path << ": " << std::strerror(errno);
        EXPECT_EQ(::chmod(path.c_str(), 01777), 0);
        return path;
    }

    // In this namespace only, `path` becomes a file with `content` and `mode`, or disappears when
    // there is no content: an overlay on its directory (followed through links: /bin may be one).
    std::string replace(Mounts& mounts, const std::string& path, const std::optional<std::string>& content,
                        mode_t mode) {
        const std::string layer = "/tmp/layer" + std::to_string(layers_++);
        const fs::path real = fs::canonical(fs::path(path).parent_path());
        if (auto error = makeLayer(layer); !error.empty()) return error;
        if (auto error = placeFile(layer + "/upper/" + fs::path(path).filename().string(), content, mode);
            !error.empty())
            return error;
        return mounts.overlay(real, layer);
    }

    std::string installDiskUtility(Mounts& mounts, const std::string& script) {
        return replace(mounts, kDiskUtility, "#!/bin/bash\n" + script + "\n", 0755);
    }
    std::string installDiskUtility(const std::string& script) { return installDiskUtility(mounts_, script); }

    Mounts mounts_;
    std::string memoDirectory_;
    int layers_ = 0;
};

}  // namespace

// --- The memo cannot be written ---

enum class Refusal { readOnly, noSpace, noInode };

struct UnwritableCase {
    const char* name;
    Refusal refusal;
    bool olderMemo;
};

TEST_F(Faults, AMemoThatCannotBeWrittenLeavesNoPieceBehind) {
    ASSERT_EQ(installDiskUtility(kPlainDiskUtility), "");
    const UnwritableCase cases[] = {
        {"read-only directory", Refusal::readOnly, false},
        {"read-only directory: the older memo cannot go either, and stays whole", Refusal::readOnly, true},
        {"no space left", Refusal::noSpace, false},
        {"no space left: the older memo goes", Refusal::noSpace, true},
        {"no inode left: the older memo goes", Refusal::noInode, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mounts caseMounts;
        const std::string directory = "/tmp/full" + std::to_string(n++);
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        const char* options = c.refusal == Refusal::noSpace   ? "size=4k"
                              : c.refusal == Refusal::noInode ? "size=64k,nr_inodes=2"
                                                              : "size=64k";
        ASSERT_EQ(caseMounts.tmpfs(directory, options), "");
        FICHIER = directory + "/deconnexion-disque.dernier";
        if (c.olderMemo) putBytes(FICHIER, kOlderMemo);

        // Filled to the last block or inode; what fills it stays and must stay.
        std::set<std::string> filler;
        if (c.refusal == Refusal::readOnly) {
            ASSERT_EQ(caseMounts.readOnly(directory), "");
        } else if (c.refusal == Refusal::noSpace) {
            std::ofstream out(directory + "/plein", std::ios::binary);
            const std::string block(1024, 'x');
            while (out.write(block.data(), block.size()) && out.flush()) {
            }
            filler.insert("plein");
        } else {
            for (int i = 0; std::ofstream(directory + "/plein" + std::to_string(i)); ++i)
                filler.insert("plein" + std::to_string(i));
        }
        std::set<std::string> before = filler;
        if (c.olderMemo) before.insert("deconnexion-disque.dernier");
        ASSERT_EQ(entriesOf(directory), before);
        {
            std::ofstream probe(directory + "/essai", std::ios::binary);
            ASSERT_FALSE(probe && probe.write("x", 1) && probe.flush()) << "the directory still takes a file";
        }
        ::unlink((directory + "/essai").c_str());

        Recorder recorder;
        Controller controller(recorder.runner());
        controller.popup->addItemsWithTitles({"V"});
        controller.actions.deconnecter();

        EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
        EXPECT_EQ(controller.actions.deconnecte(), "V");
        EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, "V" + kMarker}));
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
        EXPECT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), unmount("V"), listing()}));
        const bool olderStays = c.olderMemo && c.refusal == Refusal::readOnly;
        std::set<std::string> after = filler;
        if (olderStays) after.insert("deconnexion-disque.dernier");
        EXPECT_EQ(entriesOf(directory), after) << "no temporary file, no piece of the new memo";
        EXPECT_EQ(bytesOf(FICHIER), olderStays ? std::optional(kOlderMemo) : std::nullopt);

        // With the older memo gone, nothing is there to mount some other volume by mistake.
        if (!olderStays) {
            controller.actions.reconnecter();
            EXPECT_EQ(controller.label->stringValue(), kNothing);
            EXPECT_EQ(recorder.calls.size(), 3u);
        }
    }
}

// --- Something else stands at the memo's path ---

enum class Plant { symlink, directory, fifo, otherUser, hardLink };

struct PlantCase {
    const char* name;
    Plant plant;
    bool replacedByDisconnect;  // otherwise the disconnect cannot remember and says so
};

TEST_F(Faults, APlantedMemoIsNeverActedOnAndADisconnectPutsAFileOfItsOwnInItsPlace) {
    ASSERT_EQ(installDiskUtility(kPlainDiskUtility), "");
    // What the victim holds would be a valid memo: acting on it would mount this device.
    const std::string victimBytes = "/dev/victim|Victime";
    const PlantCase cases[] = {
        {"a symbolic link to another file", Plant::symlink, true},
        {"a directory", Plant::directory, false},
        {"a FIFO", Plant::fifo, true},
        {"a file of another user", Plant::otherUser, true},
        {"a file with a second hard link", Plant::hardLink, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string directory = stickyDirectory("/tmp/planted" + std::to_string(n));
        const std::string victim = "/tmp/victim" + std::to_string(n++);
        FICHIER = directory + "/deconnexion-disque.dernier";
        putBytes(victim, victimBytes);
        ASSERT_EQ(::chmod(victim.c_str(), 0600), 0);
        switch (c.plant) {
            case Plant::symlink:
                ASSERT_EQ(::symlink(victim.c_str(), FICHIER.c_str()), 0);
                break;
            case Plant::directory:
                ASSERT_EQ(::mkdir(FICHIER.c_str(), 0755), 0);
                putBytes(FICHIER + "/dedans", victimBytes);
                break;
            case Plant::fifo:
                ASSERT_EQ(::mkfifo(FICHIER.c_str(), 0600), 0);
                break;
            case Plant::otherUser:
                putBytes(FICHIER, victimBytes);
                ASSERT_EQ(::chown(FICHIER.c_str(), 65534, 65534), 0);
                break;
            case Plant::hardLink:
                ASSERT_EQ(::link(victim.c_str(), FICHIER.c_str()), 0);
                break;
        }

        Recorder recorder;
        Controller controller(recorder.runner());
        controller.popup->addItemsWithTitles({"V"});
        controller.actions.reconnecter();
        EXPECT_EQ(controller.label->stringValue(), kNothing);
        EXPECT_TRUE(recorder.calls.empty()) << "no child for a memo that is not ours";

        controller.actions.deconnecter();
        EXPECT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), unmount("V"), listing()}));
        EXPECT_EQ(controller.actions.deconnecte(), "V");
        EXPECT_EQ(entriesOf(directory), std::set<std::string>{"deconnexion-disque.dernier"})
            << "no temporary file left";
        struct stat memo {};
        ASSERT_EQ(::lstat(FICHIER.c_str(), &memo), 0);
        if (c.replacedByDisconnect) {
            EXPECT_EQ(controller.label->stringValue(), disconnected("V"));
            EXPECT_TRUE(S_ISREG(memo.st_mode));
            EXPECT_EQ(memo.st_mode & 07777, 0600u);
            EXPECT_EQ(memo.st_uid, 0u);
            EXPECT_EQ(memo.st_nlink, 1u);
            EXPECT_EQ(bytesOf(FICHIER), kMemoOfV);
        } else {
            EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
            EXPECT_TRUE(S_ISDIR(memo.st_mode));
            EXPECT_EQ(bytesOf(FICHIER + "/dedans"), victimBytes);
        }
        struct stat target {};
        ASSERT_EQ(::lstat(victim.c_str(), &target), 0);
        EXPECT_TRUE(S_ISREG(target.st_mode));
        EXPECT_EQ(target.st_mode & 07777, 0600u);
        EXPECT_EQ(target.st_nlink, 1u);
        EXPECT_EQ(bytesOf(victim), victimBytes) << "the victim is untouched";
    }
}

// --- Another window writes its memo while this one reconnects ---

TEST_F(Faults, AReconnectKeepsTheMemoThatAnotherWindowWroteDuringItsMount) {
    // The mount of /dev/fake0 stands for another window that disconnects V2 meanwhile: its memo
    // takes the path by a rename, as every memo does.
    const std::string newer = "/dev/fake1|V2";
    const std::string beside = FICHIER + ".autre";
    ASSERT_EQ(
        installDiskUtility(R"(case "$1" in
    mount) [ "$2" != /dev/fake0 ] || { printf '%s' ')" +
                           newer + "' > '" + beside + "' && mv '" + beside + "' '" + FICHIER + R"('; } ;;
    *) exit 2 ;;
esac)"),
        "");
    putBytes(FICHIER, kMemoOfV);

    Recorder recorder;
    Controller windowA(recorder.runner());
    windowA.actions.reconnecter();
    EXPECT_EQ(windowA.label->stringValue(), reconnected("V"));
    EXPECT_EQ(bytesOf(FICHIER), newer);
    EXPECT_EQ(entriesOf(memoDirectory_), std::set<std::string>{"deconnexion-disque.dernier"});

    Controller windowB(recorder.runner());
    windowB.actions.reconnecter();
    EXPECT_EQ(windowB.label->stringValue(), reconnected("V2"));
    EXPECT_EQ(recorder.calls,
              (std::vector<ChildProcess>{mount("/dev/fake0"), listing(), mount("/dev/fake1"), listing()}));
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
    EXPECT_EQ(entriesOf(memoDirectory_), std::set<std::string>{});
}

// --- Programs that cannot be started ---

struct UnstartableCase {
    const char* name;
    std::string path;
    bool present;  // there but not executable; otherwise absent
    std::string reason;
};

TEST_F(Faults, AProgramThatCannotStartIsReportedThroughItsLaunchFailure) {
    const UnstartableCase cases[] = {
        {"bash absent", "/bin/bash", false, "introuvable"},
        {"bash not executable", "/bin/bash", true, "non exécutable"},
        {"disk utility absent", kDiskUtility, false, "introuvable"},
        {"disk utility not executable", kDiskUtility, true, "non exécutable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mounts caseMounts;
        const std::optional<std::string> content =
            c.present ? std::optional<std::string>("#!/bin/sh\nexit 0\n") : std::nullopt;
        ASSERT_EQ(replace(caseMounts, c.path, content, 0644), "");
        ASSERT_NE(::access(c.path.c_str(), X_OK), 0);
        ASSERT_EQ(::access(c.path.c_str(), F_OK) == 0, c.present);

        Recorder recorder;
        Controller controller(recorder.runner());
        if (c.path == "/bin/bash") {
            // The launch failure is read like a listing: its lines become entries.
            controller.actions.setDeconnecte("V");
            controller.actions.rafraichir();
            ASSERT_EQ(recorder.calls, std::vector<ChildProcess>{listing()});
            const CommandResult& failed = recorder.results.at(0);
            EXPECT_EQ(failed.status, 1);
            ASSERT_EQ(failed.output, launchFailure(c.path, c.reason));
            EXPECT_EQ(controller.popup->itemTitles(),
                      (std::vector<std::string>{failed.output, "V" + kMarker}));
            EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
            EXPECT_EQ(controller.label->stringValue(), kCaption);
            continue;
        }

        putBytes(FICHIER, kMemoOfV);
        controller.popup->addItemsWithTitles({"V"});
        controller.actions.deconnecter();
        EXPECT_EQ(recorder.calls, std::vector<ChildProcess>{info("V")});
        EXPECT_EQ(controller.label->stringValue(), kNotFound);
        EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
        EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});

        controller.actions.reconnecter();
        ASSERT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), mount("/dev/fake0")}));
        const CommandResult& failed = recorder.results.at(1);
        EXPECT_EQ(failed.status, 1);
        ASSERT_EQ(failed.output, launchFailure(c.path, c.reason));
        EXPECT_EQ(controller.label->stringValue(), kWarning + firstCodePoints(failed.output, 58));
        EXPECT_EQ(bytesOf(FICHIER), kMemoOfV) << "the memo stays for another try";
        EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
    }
}

// --- The disk utility dies mid-run ---

struct KilledCase {
    const char* name;
    const char* lastWords;  // what it prints before it kills itself
    std::string label;
};

TEST_F(Faults, ADiskUtilityKilledMidRunShowsItsLastLineAndChangesNothing) {
    const KilledCase cases[] = {
        {"after two whole lines", R"(echo "Démontage de $2"; echo "interrompu")", kWarning + "interrompu"},
        {"in the middle of a line", R"(printf 'Démontage\nà moit')", kWarning + "\u00E0 moit"},
        {"before a word", ":", kWarning + "erreur"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mounts caseMounts;
        ASSERT_EQ(
            installDiskUtility(caseMounts, "case \"$1\" in\n    info) " + kEchoDeviceOfV + " ;;\n    *) " +
                                               c.lastWords + "; kill -KILL $$ ;;\nesac"),
            "");
        putBytes(FICHIER, kOlderMemo);

        Recorder recorder;
        Controller controller(recorder.runner());
        controller.popup->addItemsWithTitles({"V"});
        controller.actions.deconnecter();
        ASSERT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), unmount("V")}));
        EXPECT_NE(recorder.results.back().status, 0);
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
        EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
        EXPECT_EQ(bytesOf(FICHIER), kOlderMemo);

        controller.actions.reconnecter();
        ASSERT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), unmount("V"), mount("/dev/old")}));
        EXPECT_NE(recorder.results.back().status, 0);
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(bytesOf(FICHIER), kOlderMemo);
        EXPECT_EQ(entriesOf(memoDirectory_), std::set<std::string>{"deconnexion-disque.dernier"});
    }
}

// --- Load on the runner ---

namespace {

volatile sig_atomic_t ticks = 0;

// A signal every millisecond, aimed at this thread, whose handler is installed without SA_RESTART:
// every blocking call that a tick lands in fails with EINTR. Undone when this goes.
class SignalStorm {
public:
    SignalStorm() {
        struct sigaction tick {};
        tick.sa_handler = [](int) { ticks = ticks + 1; };
        ::sigemptyset(&tick.sa_mask);
        tick.sa_flags = 0;
        installed_ = ::sigaction(SIGALRM, &tick, &previous_) == 0;
        sigevent event{};
        event.sigev_notify = SIGEV_THREAD_ID;
        event.sigev_signo = SIGALRM;
        event.sigev_notify_thread_id = ::gettid();
        armed_ = installed_ && ::timer_create(CLOCK_MONOTONIC, &event, &timer_) == 0;
        const itimerspec often{{0, 1000000}, {0, 1000000}};
        running_ = armed_ && ::timer_settime(timer_, 0, &often, nullptr) == 0;
        ticks = 0;
    }
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;
    ~SignalStorm() {
        // A tick due before the delete is handled on the way out of it, so none comes after.
        if (armed_) ::timer_delete(timer_);
        if (installed_) ::sigaction(SIGALRM, &previous_, nullptr);
    }
    bool running() const { return running_; }

private:
    struct sigaction previous_ {};
    timer_t timer_{};
    bool installed_ = false;
    bool armed_ = false;
    bool running_ = false;
};

// What `printf '%065535d\n' I` prints for I from 0 to count - 1: 64 KiB a line, each line its own.
std::string numberedLines(int count) {
    std::string all;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        all += std::string(65535 - number.size(), '0') + number + '\n';
    }
    return all;
}

}  // namespace

using ShellUnderLoad = Clean;

TEST_F(ShellUnderLoad, AGibibyteComesThroughWhole) {
    // Lines of 32 bytes, so that a lost, doubled or moved piece of any size shows in the pattern.
    const std::string line = "0123456789abcdefghijklmnopqrstu\n";
    constexpr std::size_t kSize = std::size_t(1) << 30;
    const CommandResult result =
        shell("/bin/bash", {"-c", "yes " + line.substr(0, 31) + " | head -c " + std::to_string(kSize)});
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.output.size(), kSize);
    std::size_t wrong = 0;
    for (std::size_t at = 0; at < kSize; at += line.size())
        wrong += result.output.compare(at, line.size(), line) != 0;
    EXPECT_EQ(wrong, 0u) << "lines not in place";
}

TEST_F(ShellUnderLoad, AGrandchildHoldingThePipeIsWaitedForAndLeavesNoZombie) {
    // The grandchild writes only once the child has ended (a zombie not yet reaped, or gone), then
    // closes the pipe and lingers: the call returns at the close, not when the grandchild ends.
    const CommandResult result = shell("/bin/bash", {"-c", R"sh(parent=$$
(
    while [ -d /proc/$parent ] && [ "$(cut -d' ' -f3 /proc/$parent/stat)" != Z ]; do sleep 0.01; done
    echo "grandchild $BASHPID after the child"
    exec >&- 2>&-
    exec sleep 30
) &
echo "child $parent"
exit 6)sh"});
    EXPECT_EQ(result.status, 6);
    int child = 0;
    int grandchild = 0;
    ASSERT_EQ(
        std::sscanf(result.output.c_str(), "child %d\ngrandchild %d after the child\n", &child, &grandchild),
        2)
        << result.output;
    EXPECT_EQ(result.output, "child " + std::to_string(child) + "\ngrandchild " + std::to_string(grandchild) +
                                 " after the child\n");
    errno = 0;
    EXPECT_TRUE(::kill(child, 0) == -1 && errno == ESRCH) << "the child was reaped";
    // Still sleeping, and no child of ours: it does not outlive the test all the same.
    EXPECT_EQ(::kill(grandchild, SIGKILL), 0);
}

TEST_F(ShellUnderLoad, ASignalEveryMillisecondLosesNothing) {
    constexpr int kLines = 48;  // 3 MiB, in pieces, with pauses, then a wait with the pipe closed
    SignalStorm storm;
    ASSERT_TRUE(storm.running()) << std::strerror(errno);
    const CommandResult result =
        shell("/bin/bash", {"-c", "for ((i = 0; i < " + std::to_string(kLines) +
                                      R"(; i++)); do printf '%065535d\n' "$i"; sleep 0.002; done
exec >&- 2>&-
sleep 0.05
exit 3)"});
    const int seen = ticks;
    EXPECT_GT(seen, 0) << "the storm did not reach the read and the wait";
    EXPECT_EQ(result.status, 3);
    ASSERT_EQ(result.output.size(), std::size_t(kLines) * 65536);
    EXPECT_TRUE(result.output == numberedLines(kLines)) << "bytes lost, doubled or moved";
}

TEST_F(Faults, ARoundTripThroughASignalStormStaysExact) {
    // Slow children that close their output before they end, so that the storm hits the read and
    // the wait of every step.
    ASSERT_EQ(installDiskUtility("sleep 0.03\n[ \"$1\" = info ] && " + kEchoDeviceOfV + R"(
exec >&- 2>&-
sleep 0.03
exit 0)"),
              "");
    Recorder recorder;
    Controller controller(recorder.runner());
    controller.popup->addItemsWithTitles({"V"});
    {
        SignalStorm storm;
        ASSERT_TRUE(storm.running()) << std::strerror(errno);
        controller.actions.deconnecter();
        EXPECT_EQ(controller.label->stringValue(), disconnected("V"));
        EXPECT_EQ(bytesOf(FICHIER), kMemoOfV);
        controller.actions.reconnecter();
        EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
        EXPECT_GT(ticks, 0);
    }
    EXPECT_EQ(recorder.calls, (std::vector<ChildProcess>{info("V"), unmount("V"), listing(),
                                                         mount("/dev/fake0"), listing()}));
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
    EXPECT_EQ(entriesOf(memoDirectory_), std::set<std::string>{});
    EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
    EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{kPlaceholder});
}
