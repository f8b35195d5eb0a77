/*
 * Tests the command runner `shell`, which starts a program with arguments and returns a
 * CommandResult holding a status and the output of both streams in one string. Every test runs
 * under the Shell fixture, which records the open descriptors before the test and, afterwards,
 * checks that no child of any kind remains and that the same descriptors are open. The helpers
 * setAside and putBack move our own standard descriptors out of the way, so a test can close them
 * or send them to a memory file and still restore them. The cases cover statuses and signals,
 * interrupted system calls, large outputs checked against probePattern, arguments, inherited
 * descriptors and signal state, standard input, and start failures that give status 1 and a
 * message from launchFailure.
 */
#include "process/shell.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/private_mounts.hpp"

#include "tests/process/probe_pattern.hpp"
#include "text/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Path of the probe program, which the tests run with its fds, args and bytes commands.
const std::string kProbe = DD_PROBE;

// The whole script is one argument after -c, so bash, not the runner, interprets it.
CommandResult bash(const std::string& script) {
    return shell("/bin/bash", {"-c", script});
}

// F_GETFD fails with EBADF on a descriptor that is not open, so -1 means closed.
bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

// A copy of `fd` out of the way, or -1 when `fd` is closed; putBack() undoes whatever came between.
int setAside(int fd) {
    // F_DUPFD_CLOEXEC takes the lowest free descriptor at or above 10, so the copy never sits on
    // 0, 1 or 2 and no child inherits it. On a closed `fd` it fails and returns -1.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}
// dup2 puts the original back over whatever `fd` held and the copy is dropped. With no copy, `fd`
// is closed again, which removes anything opened onto it in the meantime.
void putBack(int fd, int copy) {
    if (copy >= 0) {
        ::dup2(copy, fd);
        ::close(copy);
    } else {
        ::close(fd);
    }
}

// Every call must leave behind no child, reaped or not, and no descriptor.
class Shell : public ::testing::Test {
protected:
    void SetUp() override { before_ = openDescriptors(); }
    void TearDown() override {
        errno = 0;
        // With WNOHANG, waitpid returns 0 for a running child and a pid for an unreaped one. Only
        // -1 with ECHILD means there is no child at all, so errno is cleared first and a stale
        // ECHILD cannot pass.
        EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(openDescriptors(), before_) << "a descriptor was left open";
    }

private:
    // Descriptors open when the test started, compared as a whole in TearDown.
    std::set<int> before_;
};

// Our own descriptors `fds` (among 0, 1, 2) are closed while `body` runs, then put back.
void withClosed(const std::vector<int>& fds, const std::function<void()>& body) {
    // Flushed first so that output buffered by stdio goes to the real descriptors and not to
    // whatever replaces them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<std::pair<int, int>> saved;
    for (const int fd : fds) {
        // The copy is taken before the close, because afterwards there is nothing left to copy.
        saved.emplace_back(fd, setAside(fd));
        ::close(fd);
    }
    body();
    for (const auto& [fd, copy] : saved) putBack(fd, copy);
}

// What reaches our own fd 1 and 2 while `body` runs.
std::string consoleDuring(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    // The dup2 copies onto 1 and 2 do not carry close-on-exec, so a child started during `body`
    // writes into this file as well.
    const int file = ::memfd_create("console", MFD_CLOEXEC);
    const int out = setAside(STDOUT_FILENO);
    const int err = setAside(STDERR_FILENO);
    ::dup2(file, STDOUT_FILENO);
    ::dup2(file, STDERR_FILENO);
    body();
    // Flushed again while 1 and 2 still point at the file, so output that stdio still holds lands
    // in it.
    std::fflush(stdout);
    std::fflush(stderr);
    putBack(STDOUT_FILENO, out);
    putBack(STDERR_FILENO, err);
    // Every write moved the shared offset, so its end gives the size. pread reads from 0 without
    // moving the offset.
    std::string written(static_cast<std::size_t>(::lseek(file, 0, SEEK_END)), '\0');
    if (!written.empty()) {
        EXPECT_EQ(::pread(file, written.data(), written.size(), 0), ssize_t(written.size()));
    }
    ::close(file);
    return written;
}

TEST_F(Shell, CollectsBothStreamsInOrderWithTheStatus) {
    struct Case {
        const char* name;
        const char* script;
        std::int64_t status;
        std::string output;
    };
    // A killed child reports the signal number as its status. Output that is not well-formed
    // UTF-8, such as byte 0xFF or a cut sequence, comes back empty while the status is kept. The
    // grandchild case shows that output is collected until every writer has closed the pipe.
    const Case cases[] = {
        {"stdout then stderr", "echo a; echo b >&2", 0, "a\nb\n"},
        {"streams interleaved", "echo a; echo b >&2; echo c; echo d >&2", 0, "a\nb\nc\nd\n"},
        {"silent, status 3", "exit 3", 3, ""},
        {"output beside a failure", "echo partial; exit 42", 42, "partial\n"},
        {"highest exit status", "exit 255", 255, ""},
        {"byte 0xFF: no text, true status", "printf 'ok\\377'; exit 5", 5, ""},
        {"sequence cut at the end", "printf 'ok\\303'", 0, ""},
        {"well-formed UTF-8 kept", "printf 'd\\303\\251connect\\303\\251'", 0, "d\u00e9connect\u00e9"},
        {"NUL bytes kept", "printf 'a\\0b'", 0, std::string("a\0b", 3)},
        {"streams closed early, still waited for", "exec >&- 2>&-; sleep 0.2; exit 7", 7, ""},
        {"grandchild holds the pipe", "echo early; (sleep 0.3; echo late) & exit 0", 0, "early\nlate\n"},
        {"killed after writing", "echo before; kill -KILL $$", SIGKILL, "before\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = bash(c.script);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST_F(Shell, ChildEndedBySignalIsNotSuccess) {
    // Each death by signal must give a nonzero status.
    for (const char* signal : {"KILL", "TERM", "SEGV"}) {
        SCOPED_TRACE(signal);
        EXPECT_NE(bash(std::string("kill -") + signal + " $$").status, 0);
    }
}

// Counted by the SIGALRM handler. sig_atomic_t and volatile make it safe to touch from the
// handler.
volatile sig_atomic_t ticks = 0;

TEST_F(Shell, ReadsAndWaitsThroughInterruptingSignals) {
    // A handler without SA_RESTART makes a blocked read or waitpid fail with EINTR.
    struct sigaction tick {};
    struct sigaction previous {};
    // The lambda captures nothing, so it converts to a plain function pointer. sa_flags stays
    // zero, so there is no SA_RESTART.
    tick.sa_handler = [](int) { ticks = ticks + 1; };
    ::sigemptyset(&tick.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &tick, &previous), 0);
    // Fires every millisecond, starting one millisecond from now. The all-zero `never` stops the
    // timer.
    const itimerval often{{0, 1000}, {0, 1000}};
    const itimerval never{};
    ticks = 0;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &often, nullptr), 0);

    // Blocked in read while the child sleeps, then in waitpid once it has closed its streams.
    const CommandResult result = bash("sleep 0.1; echo done; exec >&- 2>&-; sleep 0.1; exit 4");

    ::setitimer(ITIMER_REAL, &never, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    // Proves that signals really arrived while the call was in progress.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.output, "done\n");
}

TEST_F(Shell, KeepsEveryByteOfLargeOutputs) {
    // Around the sizes where the gathering changes gear: the first buffer, the first block, the
    // largest block, and well past what a pipe holds.
    constexpr std::size_t kFirst = 64 * 1024;
    // From 0 up to 33 MiB, with sizes one byte on either side of 64 KiB and of 320 KiB.
    const std::size_t sizes[] = {
        0, 1, kFirst - 1, kFirst, kFirst + 1, 5 * kFirst, 5 * kFirst + 1, (5u << 20) + 3, 33u << 20};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const CommandResult result = shell(kProbe, {"bytes", std::to_string(size)});
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(result.output.size(), size);
        // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print strings of many
        // megabytes.
        EXPECT_TRUE(result.output == probePattern(size));
    }
}

TEST_F(Shell, PassesEachArgumentUnchanged) {
    // Quotes, globs, substitutions and operators would all be changed if they went through a
    // shell. The probe echoes each argument followed by a NUL, which gives `expected`.
    const std::vector<std::string> arguments = {
        "two words", "  ", "",   "\"double\"", "'single'", "$HOME",
        "${PATH}",   "*",  "/*", "?",          "a\\b",     "$(echo no)",
        "`echo no`", ";",  "|",  "&&",         ">out",     "d\u00e9connect\u00e9",
        "tab\there", "-c"};
    std::vector<std::string> call = {"args"};
    call.insert(call.end(), arguments.begin(), arguments.end());
    std::string expected;
    for (const auto& a : arguments) expected += a + '\0';

    const CommandResult result = shell(kProbe, call);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, expected);
    // With no arguments after "args" the probe writes nothing.
    EXPECT_EQ(shell(kProbe, {"args"}).output, "");
}

TEST_F(Shell, ChildInheritsNoDescriptorButTheStandardOnes) {
    // Descriptors without close-on-exec, low and high, as a careless library would leave them.
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    const int file = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(file, 0);
    const int high = ::dup2(file, 900);
    ASSERT_EQ(high, 900);

    // Our stdin may be closed where the tests run, so 0 is expected only when it is open here.
    const std::string standard = std::string(isOpen(STDIN_FILENO) ? "0\n" : "") + "1\n2\n";
    const CommandResult direct = shell(kProbe, {"fds"});
    // The probe does see a descriptor it inherits.
    const CommandResult handedOn = bash("exec 7</dev/null; exec '" + kProbe + "' fds");

    // Closed only after both runs, so they were open while each child started.
    for (const int fd : {pipeEnds[0], pipeEnds[1], sockets[0], sockets[1], file, high}) ::close(fd);
    EXPECT_EQ(direct.status, 0);
    EXPECT_EQ(direct.output, standard);
    EXPECT_EQ(handedOn.output, standard + "7\n");
}

// The SigBlk and SigIgn masks that a grep of a /proc status file printed; bit n - 1 is signal n.
std::pair<std::uint64_t, std::uint64_t> signalMasks(const std::string& grepOutput) {
    // If parsing fails, all bits are left set, and the expectations of zero below fail.
    unsigned long long blocked = ~0ULL;
    unsigned long long ignored = ~0ULL;
    if (std::sscanf(grepOutput.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx\n", &blocked, &ignored) != 2)
        return {~0ULL, ~0ULL};
    return {blocked, ignored};
}

std::uint64_t bit(int signal) {
    // For example SIGINT, signal 2, is bit 1, with the value 0x2.
    return std::uint64_t{1} << (signal - 1);
}

TEST_F(Shell, ChildStartsWithDefaultSignalMaskAndDispositions) {
    sigset_t blocked;
    sigset_t previousMask;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR1);
    ::sigaddset(&blocked, SIGTERM);
    // The mask is set on this thread, the one that starts the children.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const auto previousUsr2 = ::signal(SIGUSR2, SIG_IGN);
    const auto previousInt = ::signal(SIGINT, SIG_IGN);

    auto grep = [&](const std::string& statusFile) {
        return shell("/usr/bin/grep", {"-E", "^Sig(Blk|Ign):", statusFile});
    };
    // Inside grep, /proc/self is grep itself, so this reads the child's own masks.
    const CommandResult child = grep("/proc/self/status");
    // Read while our changed settings are still in force.
    const CommandResult parent = grep("/proc/" + std::to_string(::getpid()) + "/status");

    ::signal(SIGINT, previousInt);
    ::signal(SIGUSR2, previousUsr2);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

    // Our own settings were there to be inherited.
    const auto [parentBlocked, parentIgnored] = signalMasks(parent.output);
    EXPECT_EQ(parentBlocked & (bit(SIGUSR1) | bit(SIGTERM)), bit(SIGUSR1) | bit(SIGTERM)) << parent.output;
    EXPECT_EQ(parentIgnored & (bit(SIGUSR2) | bit(SIGINT)), bit(SIGUSR2) | bit(SIGINT)) << parent.output;

    // glibc's posix_spawn leaves its own reserved signals (32 up to SIGRTMIN) ignored in every
    // child, and they cannot be named in the default set: only those may remain.
    std::uint64_t reserved = 0;
    for (int signal = 32; signal < SIGRTMIN; ++signal) reserved |= bit(signal);
    EXPECT_EQ(child.status, 0);
    const auto [childBlocked, childIgnored] = signalMasks(child.output);
    // Nothing blocked at all, even though the parent blocked SIGUSR1 and SIGTERM.
    EXPECT_EQ(childBlocked, 0u) << child.output;
    EXPECT_EQ(childIgnored & ~reserved, 0u) << child.output;
}

TEST_F(Shell, ChildReadsOurStandardInput) {
    const int saved = setAside(STDIN_FILENO);
    // memfd_create takes the lowest free descriptor, so it is 0 only if stdin was closed.
    const int input = ::memfd_create("input", MFD_CLOEXEC);  // lands on 0 in that case
    ASSERT_GE(input, 0);
    const std::string text = "du texte\nen entr\u00e9e\n";
    ASSERT_EQ(::write(input, text.data(), text.size()), ssize_t(text.size()));
    ASSERT_EQ(::lseek(input, 0, SEEK_SET), 0);
    if (input != STDIN_FILENO) {
        ::dup2(input, STDIN_FILENO);
        ::close(input);
    }
    ::fcntl(STDIN_FILENO, F_SETFD, 0);

    const CommandResult result = shell("/bin/cat", {});

    putBack(STDIN_FILENO, saved);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, text);
}

TEST_F(Shell, WorksWhenOurStandardDescriptorsAreClosed) {
    // The pipe then comes out on 0, 1 or 2; it must not collide with the child's own 1 and 2.
    const std::vector<std::vector<int>> closedSets = {{0}, {1}, {2}, {1, 2}, {0, 1}, {0, 1, 2}};
    for (const auto& closed : closedSets) {
        CommandResult result;
        bool stillClosed = true;
        withClosed(closed, [&] {
            result = bash("echo out; echo err >&2");
            // Checked inside `body`, while the descriptors should still be closed and before
            // withClosed restores them.
            for (const int fd : closed) stillClosed = stillClosed && !isOpen(fd);
        });
        SCOPED_TRACE(::testing::PrintToString(closed));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "out\nerr\n");
        EXPECT_TRUE(stillClosed) << "the runner left something on a standard descriptor";
    }
}

// A scratch folder with a file of each kind that cannot be run.
class ShellStartFailure : public Shell {
protected:
    void SetUp() override {
        Shell::SetUp();
        const char* base = std::getenv("TMPDIR");
        // mkdtemp fills in the XXXXXX in place, so `pattern` becomes the folder's name.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/shell-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // A script without the execute bit, bytes that are executable but in no known format, and
        // a script whose interpreter does not exist.
        make("plain", "#!/bin/sh\necho no\n", 0644);
        make("garbage", std::string("\x01\x02\x03 not a program\n"), 0755);
        make("orphan-script", "#!/nonexistent/interpreter\n", 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code form never throws. The folder is removed before Shell::TearDown checks
        // the descriptors.
        std::filesystem::remove_all(dir_, ignored);
        Shell::TearDown();
    }
    void make(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, before chmod.
        std::ofstream(path, std::ios::binary) << content;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    std::string dir_;
};

TEST_F(ShellStartFailure, ReportsStatusOneAndAFrenchReasonNamingThePath) {
    struct Case {
        const char* name;
        std::string path;
        std::string reason;
    };
    // "Through a file" uses a regular file as if it were a folder.
    const Case cases[] = {
        {"no such file", dir_ + "/absent", "introuvable"},
        {"empty path", "", "introuvable"},
        {"file without execute permission", dir_ + "/plain", "non ex\u00e9cutable"},
        {"directory", dir_, "c\u2019est un dossier"},
        {"not a program", dir_ + "/garbage", "format non ex\u00e9cutable"},
        {"through a file", dir_ + "/plain/x", "chemin invalide"},
        {"script whose interpreter is missing", dir_ + "/orphan-script", "interpr\u00e9teur introuvable"},
        {"path too long", dir_ + "/" + std::string(5000, 'a'), "le chemin est trop long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result;
        // Nothing may reach our own console. The failure shows only in `result`.
        EXPECT_EQ(consoleDuring([&] { result = shell(c.path, {"arg"}); }), "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, launchFailure(c.path, c.reason));
    }
}

TEST_F(ShellStartFailure, OutputStaysTextAndNothingRunsForUnusablePathsOrArguments) {
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::string nul = "caract\u00e8re nul dans la commande";
    // A path with a NUL or with bytes that are not UTF-8 is not quoted back; the message names "le
    // programme demandé" instead, so the output stays valid UTF-8. A NUL in an argument still
    // names the path.
    const Case cases[] = {
        {"path not UTF-8",
         dir_ + "/\xff",
         {},
         "Lancement impossible (introuvable) : le programme demand\u00e9."},
        {"NUL in the path",
         std::string("/bin/true\0junk", 14),
         {},
         "Lancement impossible (" + nul + ") : le programme demand\u00e9."},
        {"NUL in an argument", "/bin/true", {"ok", std::string("a\0b", 3)}, launchFailure("/bin/true", nul)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult result;
        EXPECT_EQ(consoleDuring([&] { result = shell(c.path, c.arguments); }), "");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, c.output);
        // Every case must give well-formed UTF-8, even when the input path was not.
        EXPECT_TRUE(text::isWellFormedUtf8(result.output));
    }
}

}  // namespace
