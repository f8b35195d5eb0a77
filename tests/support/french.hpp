// What every sentence the programs show holds to, so that an editor cannot change one unseen:
// its accented letters precomposed ("é" is U+00E9, never "e" and U+0301) and its blanks plain
// U+0020, never a no-break or other wide space.
#pragma once

#include <utf8proc.h>

#include <cstdlib>
#include <string>
#include <string_view>

// Empty when `sentence` holds to that; otherwise what is wrong with it.
inline std::string frenchTextFault(std::string_view sentence) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(sentence.data());
    const auto size = static_cast<utf8proc_ssize_t>(sentence.size());
    utf8proc_uint8_t* composed = nullptr;
    // The enumerators combine into an int in C++: the library takes their union as its option type.
    const auto options = static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);
    if (utf8proc_map(bytes, size, &composed, options) < 0) return "not UTF-8";
    const bool precomposed = std::string_view(reinterpret_cast<char*>(composed)) == sentence;
    std::free(composed);
    if (!precomposed) return "a letter is decomposed (not NFC)";
    for (utf8proc_ssize_t at = 0; at < size;) {
        utf8proc_int32_t point = 0;
        at += utf8proc_iterate(bytes + at, size - at, &point);
        if (point != 0x20 && utf8proc_category(point) == UTF8PROC_CATEGORY_ZS)
            return "a blank other than U+0020";
    }
    return {};
}
