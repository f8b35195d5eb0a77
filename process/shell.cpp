#include "process/shell.hpp"

#include "base/descriptor.hpp"
#include "base/errors.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

// Why the start failed, in words the user can act on, kept to 36 characters: the window shows 58
// of a failure line, and "Lancement impossible (" takes the first 22. execve answers EACCES for a
// directory and for a file without execute permission alike, and ENOENT for a script whose
// interpreter is missing, so the file itself is looked at to say which.
std::string reason(const std::string& path, int error) {
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    switch (error) {
        case ENOENT:
            return exists ? "interpréteur introuvable" : "introuvable";
        case EACCES:
            if (exists && S_ISDIR(info.st_mode)) return "c’est un dossier";
            if (exists && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return "non exécutable";
            return base::errorText(error);
        default:
            return base::errorText(error);
    }
}

// The launch failure, said in French: the reason first, so that a long path cannot push it past
// the window's cut, then the program. The output is text, so a path that is not well-formed UTF-8
// (or holds a NUL) is left out rather than put in as broken bytes.
CommandResult failed(const std::string& path, const std::string& why) {
    const bool nameable = path.find('\0') == std::string::npos && text::isWellFormedUtf8(path);
    std::string what = nameable ? "« " + path + " »" : std::string("le programme demandé");
    return {1, "Lancement impossible (" + why + ") : " + what + "."};
}

CommandResult failed(const std::string& path, int error) {
    return failed(path, reason(path, error));
}

// Keeps the pipe off 0, 1 and 2 even when the caller runs with one of them closed, so that the
// child's dup2 onto 1 and 2 never collides with the pipe itself.
int aboveStandard(int fd) {
    if (fd > STDERR_FILENO) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// A pipe whose two ends are close-on-exec and above the standard descriptors.
int openPipe(Descriptor& readEnd, Descriptor& writeEnd) {
    int ends[2];
#ifdef __linux__
    if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
#else
    // No pipe2 on Darwin. The window before FD_CLOEXEC only matters to other threads' children: in
    // ours, closeTheRest closes both ends whatever their flags.
    if (::pipe(ends) != 0) return errno;
    if (::fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || ::fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return error;
    }
#endif
    readEnd.reset(aboveStandard(ends[0]));
    const int readError = errno;
    writeEnd.reset(aboveStandard(ends[1]));
    if (readEnd.get() < 0) return readError;
    if (writeEnd.get() < 0) return errno;
    return 0;
}

// Leaves the child our stdin and the descriptors that the file actions set up, and closes every
// other one of ours in it, whether close-on-exec or not: the GUI holds display connections and event
// descriptors that a disk utility must never inherit, and a stray copy of a pipe's write end would
// keep some reader from its end of file. Adds to the spawn flags what that takes.
int closeTheRest(posix_spawn_file_actions_t& actions, short& flags) {
#if defined(POSIX_SPAWN_CLOEXEC_DEFAULT)
    // Darwin: every descriptor that no file action names is closed. Naming stdin would also clear
    // its close-on-exec flag, and naming a closed one fails the spawn, so it is named only when an
    // exec would pass it on anyway.
    flags = static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT);
    const int stdinFlags = ::fcntl(STDIN_FILENO, F_GETFD);
    if (stdinFlags == -1 || (stdinFlags & FD_CLOEXEC) != 0) return 0;
    return ::posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
#elif defined(__linux__)
    (void)flags;
    return ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#else
#error "No way here to keep the caller's descriptors from the child"
#endif
}

// Reads to end of file. Small outputs land in one exact allocation. Large ones are read straight
// into the result, whose capacity grows eightfold at a time: growing copies little, and only the
// bytes actually read are ever written, so untouched capacity costs no memory. False when the
// bytes could not all be kept: the caller then drops them and closes the pipe, which ends a child
// still writing (SIGPIPE) instead of leaving it blocked on a full pipe.
bool drain(int fd, std::string& out) noexcept {
    constexpr std::size_t kFirst = 64 * 1024;
    constexpr std::size_t kGrowth = 8;
    constexpr std::size_t kMaxRead = 1024 * 1024;
    char first[kFirst];
    std::size_t used = 0;
    try {
        for (;;) {
            const ssize_t n = ::read(fd, first + used, kFirst - used);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) {
                out.assign(first, used);
                return true;
            }
            used += static_cast<std::size_t>(n);
            if (used == kFirst) break;
        }
#ifdef F_SETPIPE_SZ
        // A large output: a larger pipe lets each read bring more. A refusal only costs speed.
        ::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(kMaxRead));
#endif
        out.reserve(kFirst * kGrowth);
        out.assign(first, used);
        // Each read is offered about twice what the last one brought: resize() writes zeros over the
        // room it opens, and a child that writes little at a time must not pay for a large room.
        std::size_t room = kFirst;
        for (;;) {
            if (out.size() == out.capacity()) {
                // Full: a read into the small buffer tells the end from more output, without growing.
                const ssize_t n = ::read(fd, first, kFirst);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return false;
                }
                if (n == 0) return true;
                try {
                    out.reserve(out.capacity() * kGrowth);
                } catch (const std::exception&) {
                    out.reserve(out.capacity() + out.capacity() / 2);  // address space is short: grow less
                }
                out.append(first, static_cast<std::size_t>(n));
                continue;
            }
            const std::size_t before = out.size();
            const std::size_t offered = std::min(room, out.capacity() - before);
            out.resize(before + offered);
            const ssize_t n = ::read(fd, out.data() + before, offered);
            out.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (n == 0) return true;
            room = std::clamp(2 * static_cast<std::size_t>(n), kFirst, kMaxRead);
        }
    } catch (const std::exception&) {  // out of memory: no limit is set on the output's size
        std::string().swap(out);
        return false;
    }
}

CommandResult run(const std::string& path, const std::vector<std::string>& arguments) {
    // A C string ends at the first NUL: the child would get another program or other arguments.
    const auto holdsNul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
    if (holdsNul(path) || std::any_of(arguments.begin(), arguments.end(), holdsNul))
        return failed(path, std::string("caractère nul dans la commande"));

    Descriptor readEnd;
    Descriptor writeEnd;
    if (int error = openPipe(readEnd, writeEnd); error != 0) return failed(path, error);

    // The child gets the pipe as stdout and stderr, keeps our stdin, and no other descriptor of ours.
    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return failed(path, error);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, ::posix_spawn_file_actions_destroy);
    auto flags = static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int error = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    if (error == 0) error = closeTheRest(actions, flags);
    if (error != 0) return failed(path, error);

    // Blocked or ignored signals would otherwise carry over into the child (the caller may block
    // some for its own reasons, and a disk utility that ignores SIGINT or SIGPIPE misbehaves).
    posix_spawnattr_t attributes;
    if (error = ::posix_spawnattr_init(&attributes); error != 0) return failed(path, error);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(
        &attributes, ::posix_spawnattr_destroy);
    // Unqualified: Darwin makes these macros.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);  // their dispositions cannot be set; some systems refuse to try
    sigdelset(&all, SIGSTOP);
    error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0) error = ::posix_spawnattr_setflags(&attributes, flags);
    if (error != 0) return failed(path, error);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // posix_spawn reports a failed exec itself and reaps that child, so no zombie is left.
    pid_t child = -1;
    error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
    if (error != 0) return failed(path, error);

    // From here on nothing throws, so the child is always waited for.
    // Our copy of the write end must go, or end of file would never come.
    writeEnd.reset();

    CommandResult result;
    const bool complete = drain(readEnd.get(), result.output);
    readEnd.reset();

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            // Only when the caller has SIGCHLD ignored, so the kernel reaped the child itself and
            // its status is lost: a failure is the safe report.
            status = 1 << 8;
            break;
        }
    }
    // As the platform reports it: the exit code, or the number of the signal that ended the child.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
    if (!complete || !text::isWellFormedUtf8(result.output)) result.output.clear();
    return result;
}

}  // namespace

CommandResult shell(const std::string& path, const std::vector<std::string>& arguments) noexcept {
    try {
        return run(path, arguments);
    } catch (const std::exception&) {
        // Out of memory before the child started; there is no room left for a message either.
        return {1, {}};
    }
}
