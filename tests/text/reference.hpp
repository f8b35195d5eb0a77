// The text rules written plainly, a code point at a time over utf8proc, as slow references for the
// suites; random texts made of the rules' hard cases; and a failing input shown readably.
#pragma once

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using Pieces = std::vector<std::string>;

inline std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (const unsigned v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Printable ASCII as it is, other code points as \u{...} and stray bytes as \x{..}, so that a
// failing input can be read.
inline std::string escaped(std::string_view s) {
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
        char buffer[16];
        if (n <= 0) {
            std::snprintf(buffer, sizeof buffer, "\\x{%02X}", static_cast<unsigned char>(s[pos]));
            out += buffer;
            ++pos;
            continue;
        }
        if (cp >= 0x20 && cp < 0x7F) {
            out.push_back(static_cast<char>(cp));
        } else {
            std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(cp));
            out += buffer;
        }
        pos += static_cast<std::size_t>(n);
    }
    return out;
}

// The grapheme clusters of a well-formed text, walked one code point at a time.
inline std::vector<std::string_view> referenceClusters(std::string_view s) {
    std::vector<std::string_view> clusters;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = -1;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < s.size()) {
        utf8proc_int32_t cp = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                        static_cast<utf8proc_ssize_t>(s.size() - pos), &cp);
        if (n <= 0) {
            ADD_FAILURE() << "test input is not UTF-8: " << escaped(s);
            return {};
        }
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            clusters.push_back(s.substr(start, pos - start));
            start = pos;
        }
        previous = cp;
        pos += static_cast<std::size_t>(n);
    }
    if (pos > start) clusters.push_back(s.substr(start));
    return clusters;
}

// The splitting rule taken literally: every cluster equal to the separator ends a piece.
inline Pieces referenceSplit(std::string_view s, char separator) {
    Pieces pieces;
    std::size_t start = 0;
    for (const auto cluster : referenceClusters(s)) {
        const auto pos = static_cast<std::size_t>(cluster.data() - s.data());
        if (cluster.size() == 1 && cluster[0] == separator) {
            if (pos > start) pieces.emplace_back(s.substr(start, pos - start));
            start = pos + 1;
        }
    }
    if (s.size() > start) pieces.emplace_back(s.substr(start));
    return pieces;
}

inline std::string referenceFirstGraphemes(std::string_view s, std::size_t count) {
    std::string out;
    const auto clusters = referenceClusters(s);
    for (std::size_t i = 0; i < count && i < clusters.size(); ++i) out.append(clusters[i]);
    return out;
}

// The pieces that make the rules' hard cases: separators, CR and LF, marks that join what stands
// before them, a Prepend character, emoji with modifiers and ZWJ, regional indicators, Hangul
// jamo and syllables, plain letters and "é" in both forms.
inline constexpr std::array<std::string_view, 28> kAlphabet = {
    "\n",     " ",          "|",          "\r",         "\r\n",       "\u0301",     "\u0323",
    "\u200D", "\u0600",     "\u0903",     "\u0915",     "\U0001F44D", "\U0001F3FD", "\u2764",
    "\uFE0F", "\U0001F468", "\U0001F1EB", "\U0001F1F7", "\u1100",     "\u1161",     "\u11A8",
    "\uAC00", "a",          "Z",          "\u00E9",     "e\u0301",    "\t",         "\U000110BD",
};

class RandomTexts {
public:
    explicit RandomTexts(std::uint32_t seed) : engine_(seed) {}

    // A text of 0 to maxTokens pieces of the alphabet; `letters` in 100 favours "a" to make long lines.
    std::string next(std::size_t maxTokens, unsigned letters = 0) {
        std::string s;
        const auto count = engine_() % (maxTokens + 1);
        for (std::size_t i = 0; i < count; ++i) {
            if (engine_() % 100 < letters) {
                s.push_back('a');
            } else {
                s.append(kAlphabet[engine_() % kAlphabet.size()]);
            }
        }
        return s;
    }

    // The same with up to five stray bytes put anywhere (lone continuation and lead bytes, bytes
    // never in UTF-8) and some separators: texts are well-formed by the time the rules see them, but
    // such bytes must not make a rule read outside the text or give nothing.
    std::string nextIllFormed(std::size_t maxTokens) {
        static constexpr std::array<unsigned char, 12> kRaw = {0x80, 0xBF, 0xC3, 0xE2, 0x82, 0xF0,
                                                               0x9F, 0xF4, 0xFF, '|',  ' ',  '\n'};
        std::string s = next(maxTokens);
        for (auto n = engine_() % 6; n > 0; --n)
            s.insert(engine_() % (s.size() + 1), 1, static_cast<char>(kRaw[engine_() % kRaw.size()]));
        return s;
    }

private:
    std::mt19937 engine_;
};
