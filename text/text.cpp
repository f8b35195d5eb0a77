#include "text/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace text {
namespace {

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

std::optional<std::string_view> firstPiece(std::string_view text, char separator) {
    if (!isAscii(separator)) return text.empty() ? std::nullopt : std::optional(text);
    std::size_t start = 0;
    // Step over the separators that begin the text.
    while (start < text.size() && text[start] == separator && standsAlone(text, start)) ++start;
    if (start == text.size()) return std::nullopt;
    // The piece ends at the first separator after `start` that is a character of its own. The byte
    // at `start` is not one, so the piece is never empty.
    for (std::size_t from = start + 1; from < text.size();) {
        const void* hit = findByte(text, from, separator);
        if (hit == nullptr) break;
        const auto pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (standsAlone(text, pos)) return text.substr(start, pos - start);
        from = pos + 1;
    }
    return text.substr(start);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    // What follows a piece starts at a separator that stood alone in the whole text: it stands
    // alone there too, and every later byte keeps what it is judged by.
    for (std::string_view rest = text; const auto piece = firstPiece(rest, separator);) {
        pieces.push_back(*piece);
        rest = rest.substr(static_cast<std::size_t>(piece->data() - rest.data()) + piece->size());
    }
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

std::size_t findWholeCharacters(std::string_view text, std::string_view needle) {
    auto at = text.find(needle);
    if (at == std::string_view::npos || needle.empty()) return at;
    const auto boundary = clusterBoundaries(text);
    for (; at != std::string_view::npos; at = text.find(needle, at + 1)) {
        if (boundary[at] && boundary[at + needle.size()]) return at;
    }
    return std::string_view::npos;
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

bool startsWithWholeCharacters(std::string_view text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    if (prefix.empty() || prefix.size() == text.size()) return true;
    // Whether a character ends where the prefix does depends on the prefix's code points alone:
    // the rules read the text from its start.
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t pos = 0;
    while (pos < prefix.size()) {
        std::size_t length = 0;
        const auto cp = codePointAt(text, pos, &length);
        if (previous >= 0) utf8proc_grapheme_break_stateful(previous, cp, &state);
        previous = cp;
        pos += length;
    }
    std::size_t length = 0;
    return pos == prefix.size() &&
           utf8proc_grapheme_break_stateful(previous, codePointAt(text, pos, &length), &state);
}

std::size_t indentLength(std::string_view line) {
    std::size_t end = 0;
    for (std::size_t length = 0; end < line.size(); end += length) {
        const auto cp = codePointAt(line, end, &length);
        if (cp != '\t' && utf8proc_category(cp) != UTF8PROC_CATEGORY_ZS) break;
    }
    return end;
}

std::string oneLineForDisplay(std::string_view text) {
    static constexpr std::string_view kLineBreak = "\u21B5";
    static constexpr std::string_view kEllipsis = "\u2026";
    static constexpr utf8proc_int32_t kLineBreakSign = 0x21B5;
    std::string shown;
    shown.reserve(std::min(text.size(), std::size_t{256}));
    // The characters of the line as it is drawn, counted as it is made: a break's sign may take the
    // marks that follow it, and what is left out joins nothing.
    std::size_t characters = 0;
    std::size_t codePoints = 0;  // of the last character
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    const auto drawn = [&](utf8proc_int32_t cp) {
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            ++characters;
            codePoints = 0;
        }
        previous = cp;
        return characters <= kDrawnCharacters && ++codePoints <= kDrawnCodePoints;
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        const auto cp = codePointAt(text, at, &length);
        const bool wellFormed = cp != 0xFFFD || text.substr(at, length) == "\uFFFD";
        if (wellFormed && (cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C || cp == 0x85 ||
                           cp == 0x2028 || cp == 0x2029)) {
            if (!drawn(kLineBreakSign)) {
                shown += kEllipsis;
                break;
            }
            shown += kLineBreak;
            if (cp == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++length;  // CR LF: one break
        } else if (!(wellFormed && ((cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)))) {
            if (!drawn(cp)) {
                shown += kEllipsis;
                break;
            }
            shown.append(text.substr(at, length));
        }
        at += length;
    }
    return shown;
}

}  // namespace text
