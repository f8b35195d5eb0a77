#include "actions/memo.hpp"

#include "base/descriptor.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace memo {
namespace {

// Opens the directory that will hold the memo, so that the temporary file and the rename both
// happen in it even if its path is changed meanwhile.
int openDirectory(const std::string& directory) {
    int fd;
    do {
        fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A directory we may write in but not list still takes the memo; only its fsync is lost. That
    // takes an open that asks for no read permission: O_PATH on Linux, O_SEARCH on Darwin since
    // macOS 13. Where neither exists, such a directory takes no memo rather than have the file and
    // the rename go through its path.
#if defined(O_PATH)
    if (fd < 0 && errno == EACCES) fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#elif defined(O_SEARCH)
    if (fd < 0 && errno == EACCES) fd = ::open(directory.c_str(), O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// A name nobody can guess, so that another user cannot plant anything at it beforehand.
bool randomSuffix(std::string& suffix) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t bytes[12];
#ifdef __linux__
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
#else
    // No getrandom on Darwin; getentropy fills up to 256 bytes whole, or fails.
    if (::getentropy(bytes, sizeof bytes) != 0) return false;
#endif
    suffix.clear();
    for (const std::uint8_t byte : bytes) suffix += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return true;
}

// The directory that holds the memo, and the memo's name in it.
struct Location {
    std::string directory;
    std::string name;
};

Location locate(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// A name beside the memo's that nobody can guess, hidden from a plain listing.
bool hiddenName(const std::string& name, std::string& hidden) {
    std::string suffix;
    if (!randomSuffix(suffix)) return false;
    hidden = "." + name + "." + suffix;
    return true;
}

// Puts the file's bytes on the disk itself. Darwin's fsync leaves them in the drive's cache, which
// may write them after the rename; F_FULLFSYNC waits for the medium. A file system that refuses it
// gets a plain fsync.
bool flush(int fd) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return ::fsync(fd) == 0;
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;  // no progress and no error: give up rather than spin
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int openToRead(int directory, const std::string& path) {
    int fd;
    do {
        fd = ::openat(directory, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The whole text of the open file, when it is a memo to act on.
std::optional<std::string> contentOf(int fd) {
    // Only a memo that we wrote ourselves counts: a file of another user, or a hard link to a
    // file elsewhere, is not ours to act on.
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) return std::nullopt;

    // From the start whatever was read before, so that a file kept open can be read again.
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    if (!text::isWellFormedUtf8(content)) return std::nullopt;
    return content;
}

// Whether `name` in the directory is the file `held` itself (not a link to it).
bool isFile(int directory, const std::string& name, const struct stat& held) {
    struct stat status {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_dev == held.st_dev && status.st_ino == held.st_ino;
}

// Puts back under `name` a file moved aside that was not the memo read. A link replaces nothing:
// if a still newer memo has taken the name meanwhile, that one stays and this older one goes.
void putBack(int directory, const std::string& aside, const std::string& name) {
    if (::linkat(directory, aside.c_str(), directory, name.c_str(), 0) == 0 || errno == EEXIST) {
        ::unlinkat(directory, aside.c_str(), 0);
        return;
    }
    // Where no second link can be made, a rename puts it back.
    ::renameat(directory, aside.c_str(), directory, name.c_str());
}

}  // namespace

bool write(const std::string& path, std::string_view content) {
    const auto [directory, name] = locate(path);
    if (name.empty()) return false;

    const Descriptor dir(openDirectory(directory));
    if (dir.get() < 0) return false;

    // Exclusive creation never opens something already there, link or not; a clash just means
    // another try with a fresh name.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        if (!hiddenName(name, temporary)) return false;
        fd = ::openat(dir.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
    }
    Descriptor file(fd);
    if (file.get() < 0) return false;

    // A reader must find the old memo or the whole new one, also after a crash: the bytes reach the
    // disk before the name does.
    bool written = writeAll(file.get(), content) && flush(file.get());
    if (::close(file.release()) != 0) written = false;
    if (!written || ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return false;
    }
    // The rename is done and the memo is in place; a directory that cannot be flushed changes nothing.
    (void)::fsync(dir.get());
    return true;
}

std::optional<Snapshot> snapshot(const std::string& path) {
    // No link is followed, and a planted FIFO or device answers at once instead of blocking.
    auto file = std::make_unique<Descriptor>(openToRead(AT_FDCWD, path));
    if (file->get() < 0) return std::nullopt;
    std::optional<std::string> content = contentOf(file->get());
    if (!content) return std::nullopt;
    return Snapshot{std::move(*content), std::move(file)};
}

std::optional<std::string> read(const std::string& path) {
    std::optional<Snapshot> found = snapshot(path);
    if (!found) return std::nullopt;
    return std::move(found->content);
}

bool remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool removeIfUnchanged(const std::string& path, const Snapshot& read) {
    struct stat held {};
    if (!read.file || ::fstat(read.file->get(), &held) != 0) return false;
    const auto [directory, name] = locate(path);
    if (name.empty()) return false;
    const Descriptor dir(openDirectory(directory));
    if (dir.get() < 0) return false;

    // A memo written since is another file: it is left where it is, not even moved.
    if (!isFile(dir.get(), name, held)) return false;
    // Between that look and an unlink, a newer memo could be renamed over the path and be the one
    // removed. So the file is first moved, in one step, to a name that nobody else knows, and
    // looked at again there, where nothing can take its place.
    std::string aside;
    if (!hiddenName(name, aside) || ::renameat(dir.get(), name.c_str(), dir.get(), aside.c_str()) != 0)
        return false;
    if (isFile(dir.get(), aside, held) && contentOf(read.file->get()) == read.content)
        return ::unlinkat(dir.get(), aside.c_str(), 0) == 0;
    putBack(dir.get(), aside, name);
    return false;
}

std::optional<std::pair<std::string, std::string>> parse(std::string_view content) {
    const auto pieces = text::split(content, '|');
    if (pieces.size() < 2) return std::nullopt;
    // The pieces point into `content`, so the name is the stretch of the text they span, with the
    // separators between them kept as they stand.
    const char* begin = pieces[1].data();
    const char* end = pieces.back().data() + pieces.back().size();
    return std::pair{std::string(pieces.front()), std::string(begin, end)};
}

}  // namespace memo
