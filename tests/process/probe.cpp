// A child for the command runner's tests: it reports what it was given.
//   probe fds          one line per descriptor open in this process
//   probe args A...    each argument after "args", each followed by a NUL byte
//   probe bytes N      N bytes of probePattern, written in uneven pieces
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "probe_pattern.hpp"

namespace {

bool writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int listDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 2;
    std::set<int> fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.insert(fd);
    }
    ::closedir(dir);
    std::string out;
    for (const int fd : fds) out += std::to_string(fd) + "\n";
    return writeAll(out.data(), out.size()) ? 0 : 2;
}

int writeBytes(std::size_t count) {
    const std::string all = probePattern(count);
    // Uneven pieces, so that the reader sees reads that cut anywhere.
    std::size_t done = 0;
    for (std::size_t piece = 1; done < all.size(); piece = piece * 3 % 70001 + 1) {
        const std::size_t n = std::min(piece, all.size() - done);
        if (!writeAll(all.data() + done, n)) return 2;
        done += n;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "fds") == 0) return listDescriptors();
    if (argc >= 2 && std::strcmp(argv[1], "args") == 0) {
        std::string out;
        for (int i = 2; i < argc; ++i) out.append(argv[i], std::strlen(argv[i]) + 1);
        return writeAll(out.data(), out.size()) ? 0 : 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "bytes") == 0)
        return writeBytes(std::strtoull(argv[2], nullptr, 10));
    std::fputs("usage: probe fds | args A... | bytes N\n", stderr);
    return 2;
}
