#include "diskutil/bounded.hpp"

#include "base/descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace diskutil {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

std::vector<std::string> nulFields(std::string_view said) {
    std::vector<std::string> fields;
    for (auto end = said.find('\0'); end != std::string_view::npos; end = said.find('\0')) {
        fields.emplace_back(said.substr(0, end));
        said.remove_prefix(end + 1);
    }
    return fields;
}

std::string boundedRun(const std::function<void(int out)>& work, std::chrono::milliseconds limit) {
    const Descriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int ends[2];
    if (null.get() < 0 || ::pipe2(ends, O_CLOEXEC) != 0) return {};
    Descriptor reading(ends[0]);
    Descriptor writing(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return {};
    if (child == 0) {
        // Above the standard streams first, whatever numbers they had, then into place: /dev/null
        // on 0 to 2, the pipe on 3, nothing else open.
        const int out = ::fcntl(writing.get(), F_DUPFD, 10);
        const int quiet = ::fcntl(null.get(), F_DUPFD, 10);
        if (out < 0 || quiet < 0) ::_exit(127);
        for (int fd = 0; fd < 3; ++fd) ::dup2(quiet, fd);
        ::dup2(out, 3);
        ::close_range(4, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        // Whatever goes wrong in here ends only the child, and what it said so far stands: nothing
        // may unwind into the parent's copy of the stack and run its program a second time.
        try {
            work(3);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    writing.reset();

    std::string found;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool ended = false;
    char buffer[8192];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{reading.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        const ssize_t got = ::read(reading.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        found.append(buffer, static_cast<std::size_t>(got));
    }
    if (!ended) {
        // Stuck on a file system that does not answer: a kill ends it once it is let go, and
        // whoever adopts it then reaps it.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, WNOHANG);
        return found;
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return found;
}

}  // namespace diskutil
