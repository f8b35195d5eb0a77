// The bytes that "probe bytes N" writes, shared with the test that checks them. ASCII, so the
// runner keeps them, and repeating only every 65521 bytes (a prime), so a block lost, repeated or
// moved by any power-of-two size shows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

inline std::string probePattern(std::size_t count) {
    constexpr std::size_t kPeriod = 65521;
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count && i < kPeriod; ++i)
        bytes[i] = static_cast<char>('0' + (i * 31 + i / 997) % 75);
    for (std::size_t done = kPeriod; done < count; done *= 2)
        bytes.replace(done, std::min(done, count - done), bytes, 0, std::min(done, count - done));
    return bytes;
}
