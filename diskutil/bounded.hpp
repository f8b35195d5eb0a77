// Work that has to touch what the disk utility does not control (another process's files, another
// device's blocks) and could wait without end on it: a FUSE server that reads nothing, a network
// file system whose server went away, a loop device over either.
#pragma once

#include "base/descriptor.hpp"

#include <sys/types.h>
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

// The same work with its child started ahead, before what it works on is known: on a busy machine
// a new process may wait milliseconds for a processor, a wait that the caller spends on its own
// work (reading the mount tables) instead. Until run() the child only waits for its input, asks
// nothing and holds nothing of the caller's; run() hands it the input, and from then on it is
// bounded as above. One run; a child never run is ended with this. Only for a single-threaded
// caller, as above.
class BoundedChild {
public:
    explicit BoundedChild(const std::function<void(std::string_view input, int out)>& work);
    ~BoundedChild();
    BoundedChild(const BoundedChild&) = delete;
    BoundedChild& operator=(const BoundedChild&) = delete;

    // What `work` wrote, given `input`, within `limit` from now. Nothing, not ended, when the child
    // could not be made or has run already.
    Bounded run(std::string_view input, std::chrono::milliseconds limit);

private:
    pid_t child_ = -1;
    Descriptor line_;  // our end of the child's socket: its input goes out, what it writes comes in
};

// Writes all of `bytes` to `fd`, for the work above; false when the reader has gone.
bool writeAll(int fd, std::string_view bytes);

// What such work wrote as text fields, each ended by a NUL (which no name or number it reports
// holds): the fields, one cut short by the limit left out.
std::vector<std::string> nulFields(std::string_view said);

}  // namespace diskutil
