// Child processes that a suite keeps beside a test: one that sits on a volume or keeps a mount of
// its own, and a run of a program that goes on while the test does something else. All are killed
// and waited for when they go, also after a failed assertion.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A child that makes ready where it sits (in the forked child, system calls only) and then becomes
// "sleep", or `program` in its place; killed and waited for when this goes. pid() is -1 when it
// could not make ready.
class SittingChild {
public:
    SittingChild(const SittingChild&) = delete;
    SittingChild& operator=(const SittingChild&) = delete;
    ~SittingChild() { stop(); }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

protected:
    SittingChild() = default;

    // `ready` answers false when the child cannot sit where it was told.
    template <typename Ready>
    void start(Ready ready, const std::string& program = "/bin/sleep") {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Says so through the pipe before it gives up.
            if (ready()) ::execl(program.c_str(), "sleep", "60", static_cast<char*>(nullptr));
            [[maybe_unused]] const auto said = ::write(ends[1], "!", 1);
            ::_exit(127);
        }
        ::close(ends[1]);
        // The pipe closes on exec: from then on the child sits where it was told. A byte instead
        // means that it could not.
        char byte = 0;
        ssize_t got = 0;
        while ((got = ::read(ends[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        ::close(ends[0]);
        if (got != 0) {
            stop();
            return;
        }
        // The kernel closes the pipe before it renames the process: it is the holder that the
        // tests name once /proc says so.
        const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
        const std::string name = program.substr(program.rfind('/') + 1).substr(0, 15) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(comm);
            const std::string now{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (now == name || now.empty()) break;
            ::usleep(10'000);
        }
    }

private:
    pid_t pid_ = -1;
};

// A "sleep" that holds a volume until this goes. Seen::here: its working directory in
// `directory`, and `file` open when one is given. Seen::fromOwnNamespace: the same, from a mount
// namespace of its own, a copy of the test's made as it starts, whose mounts share mount events
// with the test's as the test's own mounts do (none where they are private). Seen::fromSlaveNamespace:
// the same, its mounts receiving the test's mount events but sending none, as a system service's
// do. Seen::asDetachedCopy: holding, as its standard input, a copy of the mount at `directory` that
// is attached nowhere (as a container runtime holds one before it places it), its working
// directory "/".
class Squatter : public SittingChild {
public:
    enum class Seen { here, fromOwnNamespace, fromSlaveNamespace, asDetachedCopy };

    // `program` is what sits there, "sleep" unless another is given (its name is the holder's).
    explicit Squatter(const std::string& directory, const std::string& file = "", Seen seen = Seen::here,
                      const std::string& program = "/bin/sleep") {
        start(
            [&] {
                const bool own = seen == Seen::fromOwnNamespace || seen == Seen::fromSlaveNamespace;
                if (own && ::unshare(CLONE_NEWNS) != 0) return false;
                if (seen == Seen::fromSlaveNamespace && ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
                    return false;
                int held = 0;
                if (seen == Seen::asDetachedCopy) {
                    held = ::open_tree(AT_FDCWD, directory.c_str(), OPEN_TREE_CLONE);
                    if (held < 0 || ::chdir("/") != 0) return false;
                } else {
                    if (::chdir(directory.c_str()) != 0) return false;
                    if (!file.empty()) held = ::open(file.c_str(), O_RDONLY);
                }
                return held >= 0 && (held == 0 || ::dup2(held, 0) == 0);
            },
            program);
    }
};

// A "sleep" in a mount namespace of its own, private, where it has mounted the block device `node`
// (a file system of `type`) at `directory`: a container's or a sandboxed image mounter's mount, in
// no table of the test's. Its namespace goes with it.
class ForeignMount : public SittingChild {
public:
    ForeignMount(const std::string& node, const std::string& type, const std::string& directory) {
        start([&] {
            return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount(node.c_str(), directory.c_str(), type.c_str(), 0, nullptr) == 0;
        });
    }
};

// A run of `program` that goes on while the test does something else; killed and waited for when
// the test ends first. Its output goes to the file `output`.
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& arguments, std::string output)
        : output_(std::move(output)) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        if (running()) ::kill(pid_, SIGKILL);
        finish();
    }

    pid_t pid() const { return pid_; }

    bool running() {
        if (pid_ > 0 && !status_) reap(WNOHANG);
        return pid_ > 0 && !status_;
    }

    // The exit status once it has ended (-1 when it did not exit by itself).
    int finish() {
        while (pid_ > 0 && !status_) reap(0);
        return status_.value_or(-1);
    }

    std::string output() const {
        std::ifstream in(output_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    void reap(int options) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, options);
        if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 && errno != EINTR) status_ = -1;
    }

    std::string output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};
