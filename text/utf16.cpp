/*
 * Converts between UTF-8 and UTF-16 with no shared state. utf16FromUtf8 copies ASCII as it is; for
 * other bytes it uses leadOf to get how many continuations are due and the allowed range of the
 * first, builds the code point, and writes it with appendUtf16. Any ill-formed part becomes one
 * U+FFFD. utf8FromUtf16 joins surrogate pairs, turns a lone surrogate into U+FFFD, and encodes
 * with appendUtf8.
 */
#include "text/text.hpp"

#include <cstdint>

namespace text {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The bytes that may follow a lead byte as its first continuation (Unicode's table of well-formed
// sequences); the later continuations are always 0x80 to 0xBF. `length` 0: not a lead byte.
struct Lead {
    // The number of continuation bytes after the lead, not the length of the whole sequence.
    int length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};
    if (byte == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

void appendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        // Example: U+1F600 minus 0x10000 is 0xF600, giving 0xD800 + 0x3D = 0xD83D, then 0xDC00 +
        // 0x200 = 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::u16string utf16FromUtf8(std::string_view bytes) {
    std::u16string out;
    // A code point never needs more UTF-16 units than its UTF-8 bytes, so this is enough.
    out.reserve(bytes.size());
    const std::size_t size = bytes.size();
    for (std::size_t at = 0; at < size;) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            out.push_back(byte);
            ++at;
            continue;
        }
        const Lead lead = leadOf(byte);
        // Keeps the lead's payload bits: 0x1F for two-byte leads, 0x0F for three, 0x07 for four.
        // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t code = byte & (0x3F >> lead.length);
        std::size_t next = at + 1;
        int taken = 0;
        // The loop stops at the end of the text or at the first byte out of range. That byte is
        // not taken, so it starts the next part.
        for (; taken < lead.length && next < size; ++taken, ++next) {
            const auto continuation = static_cast<unsigned char>(bytes[next]);
            const unsigned char low = taken == 0 ? lead.low : 0x80;
            const unsigned char high = taken == 0 ? lead.high : 0xBF;
            if (continuation < low || continuation > high) break;
            code = (code << 6) | (continuation & 0x3F);
        }
        // A sequence cut short is one ill-formed part: the lead and the continuations it took.
        if (lead.length > 0 && taken == lead.length) {
            appendUtf16(out, code);
        } else {
            out.push_back(kReplacement);
        }
        // For a byte that is not a lead (length 0), next is at + 1: one byte, one U+FFFD.
        at = next;
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view units) {
    std::string out;
    // A lone unit gives at most three bytes, and a pair gives four bytes from two units.
    out.reserve(units.size() * 3);
    const std::size_t size = units.size();
    for (std::size_t i = 0; i < size; ++i) {
        char32_t code = units[i];
        if (isHighSurrogate(units[i]) && i + 1 < size && isLowSurrogate(units[i + 1])) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (isHighSurrogate(units[i]) || isLowSurrogate(units[i])) {
            code = kReplacement;
        }
        appendUtf8(out, code);
    }
    return out;
}

}  // namespace text
