// What a device holds, as libblkid reads it from the device itself.
#pragma once

#include <cstdint>
#include <string>

namespace diskutil {

struct Probe {
    std::string type;
    std::string label;  // the raw bytes on the disk; empty when there is none
    std::string uuid;
    std::string usage;  // "filesystem", "raid", "crypto", "other"
};

struct ProbeResult {
    enum class Outcome { found, nothing, ambivalent, failed } outcome = Outcome::failed;
    Probe probe;
    std::uint64_t size = 0;  // the device's size in bytes, when it could be read
    int error = 0;           // errno of a failed open
};

// What the device open at `fd` holds; the descriptor stays the caller's.
ProbeResult probeDevice(int fd);

}  // namespace diskutil
