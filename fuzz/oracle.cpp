/*
 * Reference helpers for the fuzz targets. A table-driven UTF-8 stepper, stepAt, underlies
 * decoding, repair, escaping and the substitution of unassigned gaps, while ICU supplies grapheme
 * cluster boundaries and NFD and NFC. clusters and split are built on clusterBoundaries, which
 * reuses one process-wide character break iterator without any lock, so calls are meant to come
 * from one thread at a time. An ICU error and a reported difference both abort the process, so a
 * run stops at the first of either.
 */
#include "fuzz/oracle.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/uversion.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace oracle {
namespace {

// One row of the table: the lead bytes it covers and the range allowed for each following byte.
struct Row {
    // An inclusive range of lead bytes. `trailing` is how many continuation bytes follow, and
    // ranges[i] bounds the i-th of them.
    unsigned char first, last;
    int trailing;
    unsigned char ranges[3][2];
};

constexpr Row kTable[] = {
    {0x00, 0x7F, 0, {}},
    {0xC2, 0xDF, 1, {{0x80, 0xBF}}},
    {0xE0, 0xE0, 2, {{0xA0, 0xBF}, {0x80, 0xBF}}},
    {0xE1, 0xEC, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xED, 0xED, 2, {{0x80, 0x9F}, {0x80, 0xBF}}},
    {0xEE, 0xEF, 2, {{0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF0, 0xF0, 3, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF1, 0xF3, 3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
    {0xF4, 0xF4, 3, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
};

struct Step {
    char32_t codePoint;  // meaningful only when wellFormed
    std::size_t length;  // the sequence, or the maximal ill-formed subpart (at least one byte)
    bool wellFormed;
};

// Finds the lead byte's row, then checks each following byte against that row's range while
// shifting in its six low bits. The step stops at the first missing or out-of-range byte, with the
// length reached so far. Example: "\xC3\xA9" gives 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9,
// with length 2.
Step stepAt(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const Row* row = nullptr;
    for (const auto& r : kTable) {
        if (lead >= r.first && lead <= r.last) row = &r;
    }
    // A lead byte that no row covers is an ill-formed subpart of exactly one byte.
    if (row == nullptr) return {0, 1, false};
    // The payload bits of the lead byte: 7, 5, 4 or 3 of them by the length of the sequence.
    static constexpr unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    char32_t cp = lead & kLeadMask[row->trailing];
    for (int i = 0; i < row->trailing; ++i) {
        const std::size_t at = pos + 1 + static_cast<std::size_t>(i);
        // A sequence cut off by the end counts the lead and the bytes present: "\xE1\x80" at the
        // end of the text gives length 2.
        if (at >= bytes.size()) return {0, at - pos, false};
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b < row->ranges[i][0] || b > row->ranges[i][1]) return {0, at - pos, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, 1 + static_cast<std::size_t>(row->trailing), true};
}

// Chooses 1 to 4 bytes by the code point's range and splits it into six-bit groups. U+00E9 becomes
// 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

[[noreturn]] void icuFailed(const char* what, UErrorCode status) {
    std::fprintf(stderr, "ICU failed in %s: %s\n", what, u_errorName(status));
    std::abort();
}

// One iterator for the whole run: building it reads ICU's rule data, far too slow for each input.
icu::BreakIterator& characterIterator() {
    // Built once on first use, with the root locale; the iterator is never freed and lasts the
    // whole run.
    static icu::BreakIterator* iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* it = icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status);
        if (U_FAILURE(status)) icuFailed("createCharacterInstance", status);
        return it;
    }();
    return *iterator;
}

// The getter is passed in so that NFD and NFC share one path: UTF-8 to UTF-16, normalise, then
// back to UTF-8.
std::string normalized(std::string_view text, const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = instance(status);
    if (U_FAILURE(status)) icuFailed("Normalizer2 instance", status);
    const auto source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    const icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status)) icuFailed("normalize", status);
    std::string out;
    result.toUTF8String(out);
    return out;
}

// Whether ICU's Unicode is newer than utf8proc's and assigned the code point only since: utf8proc
// then knows nothing of it (Grapheme_Cluster_Break Other, no decomposition), where ICU may join it
// to its neighbours. Only the version of utf8proc's data is read here, never its properties.
bool assignedAfterUtf8proc(UChar32 cp) {
    // utf8proc's Unicode version, parsed once into ICU's four-part version form.
    static const std::array<std::uint8_t, U_MAX_VERSION_LENGTH> utf8procUnicode = [] {
        std::array<std::uint8_t, U_MAX_VERSION_LENGTH> version{};
        u_versionFromString(version.data(), utf8proc_unicode_version());
        return version;
    }();
    std::array<std::uint8_t, U_MAX_VERSION_LENGTH> age{};
    u_charAge(cp, age.data());
    return age > utf8procUnicode;
}

}  // namespace

// The first ill-formed step makes the whole input nullopt, wherever it lies. An empty input gives
// an empty string.
std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
    std::u32string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step step = stepAt(bytes, pos);
        if (!step.wellFormed) return std::nullopt;
        out.push_back(step.codePoint);
        pos += step.length;
    }
    return out;
}

std::string encodeUtf8(std::u32string_view codePoints) {
    std::string out;
    for (const char32_t cp : codePoints) appendUtf8(out, cp);
    return out;
}

// Each ill-formed step becomes a single U+FFFD however many bytes it took, so "a\xE1\x80" becomes
// "a" followed by one U+FFFD, not two.
std::string repaired(std::string_view bytes) {
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step step = stepAt(bytes, pos);
        appendUtf8(out, step.wellFormed ? step.codePoint : U'\uFFFD');
        pos += step.length;
    }
    return out;
}

std::string escaped(std::string_view bytes) {
    std::string out;
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Step step = stepAt(bytes, pos);
        char buffer[24];
        if (!step.wellFormed) {
            for (std::size_t i = 0; i < step.length; ++i) {
                std::snprintf(buffer, sizeof buffer, "\\x{%02X}", static_cast<unsigned char>(bytes[pos + i]));
                out += buffer;
            }
        } else if (step.codePoint >= 0x20 && step.codePoint < 0x7F && step.codePoint != '\\') {
            out.push_back(static_cast<char>(step.codePoint));
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(step.codePoint));
            out += buffer;
        }
        pos += step.length;
    }
    return out;
}

// The bytes are wrapped in a UText read as UTF-8, so the boundaries come back as UTF-8 byte
// offsets, not UTF-16 units.
std::vector<std::size_t> clusterBoundaries(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status), &utext_close);
    if (U_FAILURE(status)) icuFailed("utext_openUTF8", status);
    auto& it = characterIterator();
    it.setText(ut.get(), status);
    if (U_FAILURE(status)) icuFailed("setText", status);
    std::vector<std::size_t> boundaries;
    for (std::int32_t at = it.first(); at != icu::BreakIterator::DONE; at = it.next())
        boundaries.push_back(static_cast<std::size_t>(at));
    // The iterator keeps a pointer into the UText: let it forget the text before the UText goes.
    it.setText(icu::UnicodeString());
    return boundaries;
}

// Each cluster is the span between two consecutive boundaries. An empty text has the single
// boundary 0 and yields no cluster.
std::vector<std::string_view> clusters(std::string_view text) {
    const auto boundaries = clusterBoundaries(text);
    std::vector<std::string_view> out;
    for (std::size_t i = 1; i < boundaries.size(); ++i)
        out.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
    return out;
}

// Only a one-byte cluster equal to the separator splits the text, so a separator joined to a
// following combining mark stays inside its piece. Example: "a||b" splits at offsets 1 and 2; the
// empty piece between them is dropped, which gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (const auto cluster : clusters(text)) {
        const auto pos = static_cast<std::size_t>(cluster.data() - text.data());
        if (cluster.size() == 1 && cluster[0] == separator) {
            if (pos > start) pieces.push_back(text.substr(start, pos - start));
            start = pos + 1;
        }
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

// Only well-formed code points are substituted; ill-formed bytes are copied as they are. A
// three-byte gap becomes U+E000, which is also three bytes, and any other gap becomes the
// four-byte U+F0000.
std::string withoutUnassignedGaps(std::string_view wellFormed) {
    std::string out;
    for (std::size_t pos = 0; pos < wellFormed.size();) {
        const Step step = stepAt(wellFormed, pos);
        const auto cp = static_cast<UChar32>(step.codePoint);
        // A reserved code point that UAX #29 treats as Extended_Pictographic or Control counts as
        // a gap even when both libraries share a Unicode version.
        const bool reservedButSpecial =
            u_charType(cp) == U_UNASSIGNED &&
            (u_hasBinaryProperty(cp, UCHAR_EXTENDED_PICTOGRAPHIC) ||
             u_getIntPropertyValue(cp, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_CONTROL);
        const bool gap = step.wellFormed && (reservedButSpecial || assignedAfterUtf8proc(cp));
        if (gap) {
            appendUtf8(out, step.length == 3 ? U'\uE000' : U'\U000F0000');
        } else {
            out.append(wellFormed.substr(pos, step.length));
        }
        pos += step.length;
    }
    return out;
}

std::string nfd(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFDInstance);
}

std::string nfc(std::string_view text) {
    return normalized(text, &icu::Normalizer2::getNFCInstance);
}

void difference(std::string_view rule, std::string_view input, std::string_view ours,
                std::string_view expected) {
    // `ours` and `expected` are printed exactly as given, so callers pass them through shown
    // first. Only the input is escaped here, and its size is given in bytes.
    std::fprintf(stderr,
                 "\n==== DIFFERENCE in %.*s\n  input:    \"%s\" (%zu bytes)\n  ours:     %.*s\n"
                 "  expected: %.*s\n",
                 static_cast<int>(rule.size()), rule.data(), escaped(input).c_str(), input.size(),
                 static_cast<int>(ours.size()), ours.data(), static_cast<int>(expected.size()),
                 expected.data());
    std::abort();
}

std::string shown(std::string_view text) {
    return "\"" + escaped(text) + "\"";
}

}  // namespace oracle
