#include "diskutil/bounded.hpp"

#include "base/descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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

Bounded boundedRun(const std::function<void(int out)>& work, std::chrono::milliseconds limit) {
    return BoundedChild([&](std::string_view, int out) { work(out); }).run({}, limit);
}

BoundedChild::BoundedChild(const std::function<void(std::string_view input, int out)>& work) {
    const Descriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int ends[2];
    // A socket rather than a pipe, so that sending the input to a child that died meanwhile fails
    // (MSG_NOSIGNAL) instead of ending this process with SIGPIPE.
    if (null.get() < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    Descriptor ours(ends[0]);
    Descriptor theirs(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) return;
    if (child == 0) {
        // Above the standard streams first, whatever numbers they had, then into place: /dev/null
        // on 0 to 2, the socket on 3, nothing else open.
        const int line = ::fcntl(theirs.get(), F_DUPFD, 10);
        const int quiet = ::fcntl(null.get(), F_DUPFD, 10);
        if (line < 0 || quiet < 0) ::_exit(127);
        for (int fd = 0; fd < 3; ++fd) ::dup2(quiet, fd);
        ::dup2(line, 3);
        ::close_range(4, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        // The whole input first, up to the caller's end of it: until then nothing is asked.
        std::string input;
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(3, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ::_exit(1);
            if (got == 0) break;
            input.append(buffer, static_cast<std::size_t>(got));
        }
        // Whatever goes wrong in here ends only the child, and what it said so far stands: nothing
        // may unwind into the parent's copy of the stack and run its program a second time.
        try {
            work(input, 3);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    child_ = child;
    line_ = std::move(ours);
}

BoundedChild::~BoundedChild() {
    // Never given its input, it is only waiting: ended, and reaped by whoever adopts it.
    if (child_ < 0) return;
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, WNOHANG);
}

Bounded BoundedChild::run(std::string_view input, std::chrono::milliseconds limit) {
    if (child_ < 0) return {};
    const pid_t child = std::exchange(child_, -1);
    const Descriptor line = std::move(line_);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{line.get(), events, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            return polled > 0;
        }
    };

    bool ended = false;
    std::string found;
    bool sent = true;
    while (!input.empty()) {
        const ssize_t wrote = ::send(line.get(), input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && errno == EAGAIN && waitFor(POLLOUT)) continue;
        if (wrote <= 0) {
            sent = false;
            break;
        }
        input.remove_prefix(static_cast<std::size_t>(wrote));
    }
    if (sent && ::shutdown(line.get(), SHUT_WR) == 0) {
        char buffer[8192];
        while (waitFor(POLLIN)) {
            const ssize_t got = ::read(line.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ended = got == 0;
                break;
            }
            found.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (!ended) {
        // Stuck on a file system that does not answer: a kill ends it once it is let go, and
        // whoever adopts it then reaps it.
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, WNOHANG);
        return Bounded{std::move(found), false};
    }
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Bounded{std::move(found), true};
}

}  // namespace diskutil
