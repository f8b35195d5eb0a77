/*
 * Reads a file whole by appending 8192-byte chunks until read returns zero, and walks a directory,
 * by path or by an open descriptor, through one shared loop that owns and closes the stream.
 */
#include "diskutil/files.hpp"

#include "base/descriptor.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace diskutil {

namespace {

struct DirClose {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Takes ownership of `opened` at once, so it is closed on every return; a null stream answers
// false, while stopping early on `visit` still answers true.
bool forEachEntryOf(DIR* opened, const std::function<bool(std::string_view)>& visit) {
    const std::unique_ptr<DIR, DirClose> dir{opened};
    if (!dir) return false;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!visit(name)) break;
    }
    return true;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return systemFailure(errno);
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        // A read cut short by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return systemFailure(errno);
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

bool forEachEntry(const std::string& path, const std::function<bool(std::string_view)>& visit) {
    return forEachEntryOf(::opendir(path.c_str()), visit);
}

bool forEachEntry(int fd, const std::function<bool(std::string_view)>& visit) {
    // fdopendir takes the descriptor it is given: a fresh one, so `fd` stays open.
    const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) return false;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return false;
    }
    return forEachEntryOf(dir, visit);
}

}  // namespace diskutil
