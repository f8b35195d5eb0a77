// Work that has to touch what the disk utility does not control (another process's files, another
// device's blocks) and could wait without end on it: a FUSE server that reads nothing, a network
// file system whose server went away, a loop device over either.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace diskutil {

// What bounded work wrote, and whether it ended within its limit.
struct Bounded {
    std::string said;
    bool ended = false;
};

// Runs `work` in a child process, which writes what it finds to the descriptor it is given, and
// gives back what it wrote within `limit`. Past the limit the child is killed and left to the
// system, unwaited for, and the caller goes on with what came before: a file system that never
// answers costs the limit, never a freeze. The child holds none of the caller's descriptors (its
// standard streams are /dev/null; no lock of the caller's goes with it), so whoever reads this
// program's output or waits for its locks is never kept waiting by it either. Only for a
// single-threaded caller.
Bounded boundedRun(const std::function<void(int out)>& work, std::chrono::milliseconds limit);

// Writes all of `bytes` to `fd`, for the work above; false when the reader has gone.
bool writeAll(int fd, std::string_view bytes);

// What such work wrote as text fields, each ended by a NUL (which no name or number it reports
// holds): the fields, one cut short by the limit left out.
std::vector<std::string> nulFields(std::string_view said);

}  // namespace diskutil
