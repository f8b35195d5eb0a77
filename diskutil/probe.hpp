// What a device holds, as libblkid reads it from the device itself.
#pragma once

#include "diskutil/failure.hpp"

#include <cstdint>
#include <string>

namespace diskutil {

// What the first blocks of a device hold.
struct Contents {
    enum class Found { one, nothing, several } found = Found::nothing;
    std::string type;
    std::string label;  // the raw bytes on the disk; empty when there is none
    std::string uuid;
    std::string usage;      // "filesystem", "raid", "crypto", "other"
    bool mountable = true;  // whether the engine offers to mount it at all: udisksd not always
};

// What a look at a device tells: its size, and what it holds or why that could not be read.
struct Probe {
    std::uint64_t size = 0;  // the device's size in bytes; 0 when it could not be read
    Result<Contents> contents;
};

// What the device open at `fd` holds; the descriptor stays the caller's.
Probe probeDevice(int fd);

}  // namespace diskutil
