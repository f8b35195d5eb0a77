// isWellFormedUtf8 checks long texts in blocks of 32 and 64 bytes: every rule must hold wherever a
// sequence falls against those blocks and against the end of the text.
#include "text/text.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

// A reference that decodes code point by code point.
bool referenceWellFormed(std::string_view s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    const auto n = static_cast<utf8proc_ssize_t>(s.size());
    utf8proc_ssize_t i = 0;
    while (i < n) {
        utf8proc_int32_t cp = 0;
        const auto length = utf8proc_iterate(p + i, n - i, &cp);
        if (length <= 0) return false;
        i += length;
    }
    return true;
}

struct Sequence {
    const char* name;
    std::string_view bytes;
    bool wellFormed;
};

const Sequence kSequences[] = {
    {"two bytes", "\xC3\xA9", true},
    {"lowest two bytes", "\xC2\x80", true},
    {"three bytes", "\xE2\x82\xAC", true},
    {"lowest three bytes", "\xE0\xA0\x80", true},
    {"last before surrogates", "\xED\x9F\xBF", true},
    {"first after surrogates", "\xEE\x80\x80", true},
    {"four bytes", "\xF0\x9F\x94\x8C", true},
    {"lowest four bytes", "\xF0\x90\x80\x80", true},
    {"highest code point", "\xF4\x8F\xBF\xBF", true},
    {"stray continuation", "\x80", false},
    {"two continuations", "\xC3\xA9\xA9", false},
    {"overlong two bytes C0", "\xC0\xAF", false},
    {"overlong two bytes C1", "\xC1\xBF", false},
    {"overlong three bytes", "\xE0\x9F\xBF", false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
    {"surrogate", "\xED\xA0\x80", false},
    {"last surrogate", "\xED\xBF\xBF", false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", false},
    {"lead F5", "\xF5\x80\x80\x80", false},
    {"lead FF", "\xFF", false},
    {"two-byte lead then ASCII",
     "\xC3"
     "a",
     false},
    {"three-byte lead cut after one",
     "\xE2\x82"
     "a",
     false},
    {"four-byte lead cut after two",
     "\xF0\x9F\x94"
     "a",
     false},
    {"five bytes", "\xF0\x9F\x94\x8C\x80", false},
};

// Each sequence at every position of texts of several lengths around the block sizes.
TEST(Utf8Blocks, SequenceAtEveryPosition) {
    for (const auto& sequence : kSequences) {
        for (const std::size_t length : {63u, 64u, 65u, 96u, 127u, 128u, 130u}) {
            for (std::size_t at = 0; at + sequence.bytes.size() <= length; ++at) {
                std::string text(length - sequence.bytes.size(), 'a');
                text.insert(at, sequence.bytes);
                EXPECT_EQ(text::isWellFormedUtf8(text), sequence.wellFormed)
                    << sequence.name << " at " << at << " of " << length;
            }
        }
    }
}

// A well-formed sequence cut by the end of the text is ill-formed, at every length.
TEST(Utf8Blocks, TruncatedAtTheEnd) {
    for (const auto& sequence : kSequences) {
        if (!sequence.wellFormed) continue;
        for (std::size_t keep = 1; keep < sequence.bytes.size(); ++keep) {
            for (const std::size_t before : {62u, 63u, 64u, 95u, 96u, 127u}) {
                std::string text(before, 'a');
                text.append(sequence.bytes.substr(0, keep));
                EXPECT_FALSE(text::isWellFormedUtf8(text))
                    << sequence.name << " cut to " << keep << " after " << before;
            }
        }
    }
}

// Random mixes of well-formed pieces and damaged bytes, against the reference.
TEST(Utf8Blocks, AgreesWithReference) {
    static constexpr std::string_view kPieces[] = {
        "a", "é", "€", "🔌", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF", "\xE0\xA0\x80", "\xC2\x80", "\n"};
    static constexpr unsigned char kDamage[] = {0x80, 0xBF, 0xC0, 0xC2, 0xE0, 0xED,
                                                0xF0, 0xF4, 0xF5, 0xFF, 0x41};
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    const auto next = [&state](std::size_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::size_t>(state % bound);
    };
    int wellFormed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = 60 + next(200);
        while (text.size() < length) text += kPieces[next(std::size(kPieces))];
        for (std::size_t damage = next(3); damage > 0; --damage)
            text[next(text.size())] = static_cast<char>(kDamage[next(std::size(kDamage))]);
        if (next(4) == 0) text.resize(text.size() - next(4));
        const bool expected = referenceWellFormed(text);
        wellFormed += expected ? 1 : 0;
        ASSERT_EQ(text::isWellFormedUtf8(text), expected) << "round " << round;
    }
    // Both answers must be well represented for the comparison to mean anything.
    EXPECT_GT(wellFormed, 2000);
    EXPECT_LT(wellFormed, 18000);
}

}  // namespace
