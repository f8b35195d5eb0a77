#include "text/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define DD_TEXT_AVX2 1
#ifdef __APPLE__
#include <sys/sysctl.h>
#endif
#endif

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

#if DD_TEXT_AVX2
// Strict UTF-8 checking 32 bytes at a time, after Keiser and Lemire, "Validating UTF-8 in less than
// one instruction per byte" (2021): three nibble lookups classify each pair of adjacent bytes, and
// two saturated subtractions find the bytes that must continue a three- or four-byte sequence.
// It accepts exactly what the byte-by-byte loop accepts; command outputs and listings can be large,
// and that loop runs at a fraction of memory speed on accented text.
#define DD_AVX2 __attribute__((target("avx2")))

template <int N>
DD_AVX2 __m256i bytesBefore(__m256i input, __m256i previous) {
    // The last N bytes of `previous`, then the first 32 - N bytes of `input`.
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

DD_AVX2 __m256i highNibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

DD_AVX2 __m256i table(char a0, char a1, char a2, char a3, char a4, char a5, char a6, char a7, char a8,
                      char a9, char a10, char a11, char a12, char a13, char a14, char a15) {
    return _mm256_setr_epi8(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a0, a1, a2,
                            a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
}

// Non-zero bytes where `input`, preceded by `previous`, breaks a rule.
DD_AVX2 __m256i blockErrors(__m256i input, __m256i previous) {
    constexpr char kTooShort = 1 << 0;                     // a lead byte, then no continuation byte
    constexpr char kTooLong = 1 << 1;                      // ASCII, then a continuation byte
    constexpr char kOverlong3 = 1 << 2;                    // E0 80..9F
    constexpr char kTooLarge = 1 << 3;                     // F4 90..BF, F5..FF
    constexpr char kSurrogate = 1 << 4;                    // ED A0..BF
    constexpr char kOverlong2 = 1 << 5;                    // C0, C1
    constexpr char kTooLarge1000 = 1 << 6;                 // F5..FF 80..8F
    constexpr char kOverlong4 = 1 << 6;                    // F0 80..8F
    constexpr char kTwoConts = static_cast<char>(1 << 7);  // two continuation bytes
    constexpr char kCarry = kTooShort | kTooLong | kTwoConts;

    const __m256i prev1 = bytesBefore<1>(input, previous);
    const __m256i byte1High = _mm256_shuffle_epi8(
        table(kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTwoConts,
              kTwoConts, kTwoConts, kTwoConts, kTooShort | kOverlong2, kTooShort,
              kTooShort | kOverlong3 | kSurrogate, kTooShort | kTooLarge | kTooLarge1000 | kOverlong4),
        highNibbles(prev1));
    const __m256i byte1Low = _mm256_shuffle_epi8(
        table(kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
              kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
              kCarry | kTooLarge | kTooLarge1000),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte2High = _mm256_shuffle_epi8(
        table(kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
              kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
              kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge, kTooShort, kTooShort, kTooShort,
              kTooShort),
        highNibbles(input));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1High, byte1Low), byte2High);

    // Two or three bytes after a three- or four-byte lead, a continuation is due: there the pair
    // check above must have seen exactly "two continuations", and nothing else.
    const __m256i third = _mm256_subs_epu8(bytesBefore<2>(input, previous), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(bytesBefore<3>(input, previous), _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i due =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    return _mm256_xor_si256(due, special);
}

// Non-zero when the block ends inside a sequence, which the next block must then complete.
DD_AVX2 __m256i endsIncomplete(__m256i input) {
    const __m256i last =
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    return _mm256_subs_epu8(input, last);
}

DD_AVX2 bool isWellFormedAvx2(const unsigned char* p, std::size_t size) {
    __m256i error = _mm256_setzero_si256();
    __m256i previous = _mm256_setzero_si256();
    __m256i incomplete = _mm256_setzero_si256();
    const auto step = [&](__m256i input) DD_AVX2 {
        if (_mm256_movemask_epi8(input) == 0) {
            error = _mm256_or_si256(error, incomplete);  // ASCII cannot complete a sequence
        } else {
            error = _mm256_or_si256(error, blockErrors(input, previous));
            incomplete = endsIncomplete(input);
        }
        previous = input;
    };
    std::size_t pos = 0;
    for (; pos + 64 <= size; pos += 64) {
        // The checks are long enough that the core keeps too few loads in flight on its own.
        _mm_prefetch(reinterpret_cast<const char*>(p + pos + 2048), _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + pos + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
            error = _mm256_or_si256(error, incomplete);
            previous = b;
            continue;
        }
        step(a);
        step(b);
        // Stop early on ill-formed input, but not so often that the test costs more than it saves.
        if ((pos & 0xFFF) == 0 && !_mm256_testz_si256(error, error)) return false;
    }
    // The rest, padded with ASCII zeros: a sequence cut by the end of the text then meets ASCII
    // where a continuation is due, and is caught like any other.
    alignas(32) unsigned char tail[64] = {};
    std::memcpy(tail, p + pos, size - pos);
    step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail)));
    step(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail + 32)));
    error = _mm256_or_si256(error, incomplete);
    return _mm256_testz_si256(error, error) != 0;
}

bool hasAvx2() {
#ifdef __APPLE__
    // Apple's toolchain cannot link __builtin_cpu_supports (it needs ___cpu_model); the kernel says
    // whether the processor and the system both support AVX2.
    static const bool available = [] {
        int value = 0;
        std::size_t size = sizeof value;
        return sysctlbyname("hw.optional.avx2_0", &value, &size, nullptr, 0) == 0 && value != 0;
    }();
#else
    static const bool available = __builtin_cpu_supports("avx2") != 0;
#endif
    return available;
}
#endif

// Whether the code point may indent a follow-up line: a tab, or a space separator (U+0020, the
// no-break spaces U+00A0 and U+202F, the ideographic space...). Whether macOS's disk utility ever
// indents these lines is not known; its own lines come unindented. Taking any horizontal space
// for an indent costs little when wrong: a real cause that begins "If " after a tab is then passed
// over for the line before it, or shown all the same when every line is one. Missing an indented
// follow-up line costs more: the user is shown advice, or the holder's parent (launchd, PID 1), as
// the reason for the failure.
bool isIndent(utf8proc_int32_t cp) {
    return cp == '\t' || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS;
}

// Whether `line` begins, after any indent, with one of the follow-up prefixes as whole characters.
// Each prefix begins with a letter, so a space carrying a mark stops the indent before a mark, not
// before the prefix; and "If " followed by a combining mark ends in no blank.
bool isFollowUp(std::string_view line) {
    std::size_t start = 0;
    for (std::size_t length = 0; start < line.size(); start += length) {
        if (!isIndent(codePointAt(line, start, &length))) break;
    }
    const std::string_view rest = line.substr(start);
    for (const std::string_view prefix : kFollowUpPrefixes) {
        if (rest.starts_with(prefix) && standsAlone(rest, prefix.size() - 1)) return true;
    }
    return false;
}

// The line that a failure text shows: walked back from the last line over the follow-up lines.
std::optional<std::string_view> failureLine(std::string_view output) {
    const auto last = lastPiece(output, '\n');
    for (auto line = last; line;
         line = lastPiece(output.substr(0, static_cast<std::size_t>(line->data() - output.data())), '\n')) {
        if (!isFollowUp(*line)) return line;
    }
    return last;
}

}  // namespace

bool isWellFormedUtf8(std::string_view bytes) noexcept {
#if DD_TEXT_AVX2
    if (bytes.size() >= 64 && hasAvx2())
        return isWellFormedAvx2(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
#endif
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

std::string failureText(std::string_view output, std::string_view prefix, std::string_view fallback) {
    static constexpr std::size_t kLimit = 60;
    const auto line = failureLine(output);
    // Whatever the prefix, kLimit clusters of the line are always enough, so the line is never
    // copied whole.
    const std::string_view shown = line ? firstGraphemes(*line, kLimit) : fallback;
    std::string text;
    text.reserve(prefix.size() + shown.size());
    text.append(prefix).append(shown);
    text.resize(firstGraphemes(text, kLimit).size());
    return text;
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
