#include "text/text.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the code point that starts at `pos`; an ill-formed byte reads as U+FFFD of length 1, so
// that the rules stay total on any input.
utf8proc_int32_t codePointAt(std::string_view s, std::size_t pos, std::size_t* length) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                    static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
    if (n <= 0) {
        *length = 1;
        return 0xFFFD;
    }
    *length = static_cast<std::size_t>(n);
    return cp;
}

// The code point that ends just before `pos` (pos > 0).
utf8proc_int32_t codePointBefore(std::string_view s, std::size_t pos) {
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && isContinuation(static_cast<unsigned char>(s[start]))) --start;
    std::size_t length = 0;
    const auto cp = codePointAt(s, start, &length);
    return start + length == pos ? cp : 0xFFFD;
}

// Whether the ASCII byte at `pos` is a grapheme cluster of its own. The separators are ASCII, so
// only the immediate neighbours matter (GB3-GB5, GB9-GB9b); no earlier state can join them.
bool standsAlone(std::string_view s, std::size_t pos) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (pos > 0) {
        const auto prev = static_cast<unsigned char>(s[pos - 1]);
        if (prev < 0x80) {
            if (prev == '\r' && c == '\n') return false;
        } else if (!utf8proc_grapheme_break(codePointBefore(s, pos), c)) {
            return false;
        }
    }
    if (pos + 1 < s.size()) {
        const auto next = static_cast<unsigned char>(s[pos + 1]);
        if (next < 0x80) {
            if (c == '\r' && next == '\n') return false;
        } else {
            std::size_t length = 0;
            if (!utf8proc_grapheme_break(c, codePointAt(s, pos + 1, &length))) return false;
        }
    }
    return true;
}

const void* findByte(std::string_view s, std::size_t from, char c) {
    return std::memchr(s.data() + from, c, s.size() - from);
}

// A byte of a multi-byte sequence is never a character of its own.
bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

// The grapheme cluster boundaries of `s`, one flag per byte offset (both ends included).
std::vector<bool> clusterBoundaries(std::string_view s) {
    std::vector<bool> boundary(s.size() + 1, false);
    boundary[0] = true;
    boundary[s.size()] = true;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = 0;
        const auto cp = codePointAt(s, pos, &length);
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) boundary[pos] = true;
        previous = cp;
        pos += length;
    }
    return boundary;
}

struct FreeWithStdFree {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// The canonical decomposition (NFD) of `s`, or nothing when `s` is not well-formed UTF-8.
std::optional<std::string> canonicalDecomposition(std::string_view s) {
    if (!isWellFormedUtf8(s)) return std::nullopt;
    utf8proc_uint8_t* raw = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                static_cast<utf8proc_ssize_t>(s.size()), &raw,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE));
    const std::unique_ptr<utf8proc_uint8_t, FreeWithStdFree> owned(raw);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // French text is mostly ASCII: skip it sixteen bytes at a time.
        while (end - p >= 16) {
            std::uint64_t a = 0;
            std::uint64_t b = 0;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 8);
            if (((a | b) & kHighBits) != 0) break;
            p += 16;
        }
        if (p == end) break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xC2) {  // a stray continuation byte, or an overlong two-byte form
            return false;
        } else if (lead < 0xE0) {
            if (end - p < 2 || !isContinuation(p[1])) return false;
            p += 2;
        } else if (lead < 0xF0) {
            if (end - p < 3 || !isContinuation(p[1]) || !isContinuation(p[2])) return false;
            if (lead == 0xE0 && p[1] < 0xA0) return false;  // overlong
            if (lead == 0xED && p[1] > 0x9F) return false;  // surrogate
            p += 3;
        } else if (lead < 0xF5) {
            if (end - p < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
                return false;
            if (lead == 0xF0 && p[1] < 0x90) return false;  // overlong
            if (lead == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    if (!isAscii(separator)) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    std::size_t start = 0;
    std::size_t from = 0;
    while (from < text.size()) {
        const void* hit = findByte(text, from, separator);
        if (hit == nullptr) break;
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        from = pos + 1;
        if (!standsAlone(text, pos)) continue;
        if (pos > start) pieces.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<std::string_view> lastPiece(std::string_view text, char separator) {
    if (!isAscii(separator)) return text.empty() ? std::nullopt : std::optional(text);
    std::size_t end = text.size();
    // Step back over the separators that end the text.
    while (end > 0 && text[end - 1] == separator && standsAlone(text, end - 1)) --end;
    if (end == 0) return std::nullopt;
    // The piece starts after the last separator before `end` that is a character of its own. The
    // byte at end - 1 is not one, so the piece is never empty.
    std::size_t start = 0;
    for (std::size_t limit = end; limit > 0;) {
        const auto pos = text.rfind(separator, limit - 1);
        if (pos == std::string_view::npos) break;
        if (standsAlone(text, pos)) {
            start = pos + 1;
            break;
        }
        limit = pos;
    }
    return text.substr(start, end - start);
}

std::string_view firstGraphemes(std::string_view text, std::size_t count) {
    if (count == 0) return text.substr(0, 0);
    std::size_t pos = 0;
    std::size_t clusters = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    while (pos < text.size()) {
        std::size_t length = 0;
        const auto cp = codePointAt(text, pos, &length);
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            if (++clusters == count) return text.substr(0, pos);
        }
        previous = cp;
        pos += length;
    }
    return text;
}

bool containsCanonically(std::string_view haystack, std::string_view needle) {
    const auto h = canonicalDecomposition(haystack);
    const auto n = canonicalDecomposition(needle);
    if (!h || !n) return false;
    if (n->empty()) return true;
    auto at = h->find(*n);
    if (at == std::string::npos) return false;
    // A match counts only when it covers whole characters: "e" is no character of "é", nor is
    // ")" of ")" followed by a combining mark.
    const auto boundary = clusterBoundaries(*h);
    for (; at != std::string::npos; at = h->find(*n, at + 1)) {
        if (boundary[at] && boundary[at + n->size()]) return true;
    }
    return false;
}

std::string failureText(std::string_view output) {
    static constexpr std::string_view kPrefix = "\u26A0\uFE0F ";
    static constexpr std::size_t kLimit = 60;
    const auto line = lastPiece(output, '\n');
    // The prefix is two clusters, and a leading combining mark of the line may join its blank:
    // kLimit - 1 clusters of the line are always enough, so the line is never copied whole.
    const std::string_view shown = line ? firstGraphemes(*line, kLimit - 1) : std::string_view("erreur");
    std::string text;
    text.reserve(kPrefix.size() + shown.size());
    text.append(kPrefix).append(shown);
    text.resize(firstGraphemes(text, kLimit).size());
    return text;
}

}  // namespace text
