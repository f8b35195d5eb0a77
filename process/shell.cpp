#include "process/shell.hpp"

#include "text/text.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>
#include <algorithm>

extern char** environ;

namespace {

// Closes a descriptor once, on every path out of the call.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// The launch failure, said in French and naming the program.
std::string launchFailure(const std::string& path, int error) {
    std::string_view why;
    switch (error) {
        case ENOENT: why = "ce fichier n’existe pas"; break;
        case EACCES: why = "permission refusée"; break;
        case EPERM: why = "opération non permise"; break;
        case ENOEXEC: why = "ce fichier n’est pas un programme exécutable"; break;
        case ENOTDIR: why = "un élément du chemin n’est pas un dossier"; break;
        case EISDIR: why = "c’est un dossier"; break;
        case ELOOP: why = "trop de liens symboliques dans le chemin"; break;
        case ENAMETOOLONG: why = "le chemin est trop long"; break;
        case ETXTBSY: why = "le fichier est en cours d’écriture"; break;
        case E2BIG: why = "la liste d’arguments est trop longue"; break;
        case ENOMEM: why = "mémoire insuffisante"; break;
        case EAGAIN: why = "trop de processus en cours"; break;
        case EMFILE:
        case ENFILE: why = "trop de fichiers ouverts"; break;
        case EIO: why = "erreur d’entrée-sortie"; break;
        default: break;
    }
    std::string text = "Impossible de lancer « " + path + " » : ";
    if (why.empty()) {
        text += "erreur système " + std::to_string(error);
    } else {
        text += why;
    }
    text += ".";
    return text;
}

CommandResult failed(const std::string& path, int error) { return {1, launchFailure(path, error)}; }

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

// Reads to end of file. Small outputs land in one exact allocation. Large ones are read straight
// into the result, whose capacity grows eightfold at a time: growing copies little, and only the
// bytes actually read are ever written, so untouched capacity costs no memory.
bool drain(int fd, std::string& out) {
    constexpr std::size_t kFirst = 64 * 1024;
    constexpr std::size_t kGrowth = 8;
    constexpr std::size_t kMaxRead = 1024 * 1024;
    char first[kFirst];
    std::size_t used = 0;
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
}

}  // namespace

CommandResult shell(const std::string& path, const std::vector<std::string>& arguments) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return failed(path, errno);
    Descriptor readEnd(aboveStandard(ends[0]));
    Descriptor writeEnd(aboveStandard(ends[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0) return failed(path, errno);

    // The child gets the pipe as stdout and stderr and no other descriptor of ours: the GUI holds
    // display connections and event descriptors that a disk utility must never inherit.
    posix_spawn_file_actions_t actions;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return failed(path, error);
    std::unique_ptr<posix_spawn_file_actions_t, int (*)(posix_spawn_file_actions_t*)> actionsGuard(
        &actions, ::posix_spawn_file_actions_destroy);
    int error = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (error != 0) return failed(path, error);

    // Blocked or ignored signals would otherwise carry over into the child.
    posix_spawnattr_t attributes;
    if (error = ::posix_spawnattr_init(&attributes); error != 0) return failed(path, error);
    std::unique_ptr<posix_spawnattr_t, int (*)(posix_spawnattr_t*)> attributesGuard(&attributes,
                                                                                  ::posix_spawnattr_destroy);
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    error = ::posix_spawnattr_setsigmask(&attributes, &none);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &all);
    if (error == 0)
        error = ::posix_spawnattr_setflags(&attributes,
                                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    if (error != 0) return failed(path, error);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t child = -1;
    error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
    if (error != 0) return failed(path, error);

    // Our copy of the write end must go, or end of file would never come.
    writeEnd.reset();

    CommandResult result;
    const bool complete = drain(readEnd.get(), result.output);
    readEnd.reset();

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = 1 << 8;  // cannot happen for our own child; report a failure rather than success
            break;
        }
    }
    // As the platform reports it: the exit code, or the number of the signal that ended the child.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
    if (!complete || !text::isWellFormedUtf8(result.output)) result.output.clear();
    return result;
}
