/*
 * Tests the text module's byte-level Unicode rules against slower, independent readings of the
 * same text. UTF-8 validity is checked on hand-picked boundary cases, on every truncation of edge
 * code points, and on an exhaustive walk of short byte strings compared with the Standard's table
 * of well-formed sequences. Splitting, first and last pieces and first grapheme clusters are
 * checked against a shared case table and, on seeded random texts, against the cluster-by-cluster
 * reference, which is itself checked against ICU's break iterator. Canonical search,
 * whole-character search and prefixes, indent length, one-line display and UTF-16 conversion
 * follow, the last compared with ICU over every code point. Tests share only the helpers and case
 * tables in the anonymous namespace, so they may run in any order.
 */
#include "text/text.hpp"

#include "tests/support/bytes.hpp"
#include "tests/text/icu_utf16.hpp"
#include "tests/text/reference.hpp"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <utf8proc.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Put in front of both the input and the expected output of the last display test, so that test's
// expected cut falls after this sign, its selector and the blank.
const std::string kWarning = "\u26A0\uFE0F ";

// Builds a Pieces from the range of views, so a split result can be compared by value with the
// Pieces written in the case tables.
Pieces copies(const std::vector<std::string_view>& views) {
    return Pieces(views.begin(), views.end());
}

// Compares addresses, not content: true only when part's bytes lie inside whole's buffer, which
// shows a result is a view into the input. An empty part at the very end of whole also passes.
bool pointsInto(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// ---- Slow references -------------------------------------------------------------------------

// ICU's grapheme clusters, an oracle independent of utf8proc for the reference itself.
std::vector<std::string_view> icuClusters(std::string_view s) {
    // Must start at U_ZERO_ERROR: ICU calls do nothing once status holds a failure, so the one
    // check after the three calls catches a failure in any of them.
    UErrorCode status = U_ZERO_ERROR;
    // Each handle is closed on every return, including the early one. The iterator is declared
    // after the text, so it is destroyed first and never outlives the text it reads.
    std::unique_ptr<UText, decltype(&utext_close)> ut(
        utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status), &utext_close);
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> it(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    // Over a UText opened on UTF-8, the boundaries ICU returns are byte offsets into s, so they
    // can be used directly with substr.
    ubrk_setUText(it.get(), ut.get(), &status);
    if (U_FAILURE(status)) {
        ADD_FAILURE() << "ICU: " << u_errorName(status);
        return {};
    }
    std::vector<std::string_view> clusters;
    int32_t start = ubrk_first(it.get());
    for (int32_t end = ubrk_next(it.get()); end != UBRK_DONE; start = end, end = ubrk_next(it.get()))
        clusters.push_back(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return clusters;
}

// The separators the random tests try: the line feed brings in the CR LF rule, the blank the marks
// that attach to it, and the bar a plain ASCII byte.
constexpr std::array<char, 3> kSeparators = {'\n', ' ', '|'};

// ---- Strict UTF-8 ----------------------------------------------------------------------------

struct Utf8Case {
    // Printed with a failing case, so one run reports every case that disagrees.
    const char* name;
    std::string bytes;
    // What isWellFormedUtf8 must return for bytes.
    bool wellFormed;
};

// Covers the first and last lead byte of each length with its valid and overlong forms, the
// surrogate block, the limit at U+10FFFF and the leads never used. The last cases put the fault
// after 16 and 31 ASCII bytes and a sequence across the 16-byte stride the case names, so a fault
// is also found right after a run of plain bytes.
TEST(Utf8, BoundaryCases) {
    const std::vector<Utf8Case> cases = {
        {"empty", "", true},
        {"ascii with NUL and DEL", bytes({0x00, 0x41, 0x7F}), true},
        {"lone continuation 80", bytes({0x80}), false},
        {"lone continuation BF", bytes({0xBF}), false},
        {"C0 overlong NUL", bytes({0xC0, 0x80}), false},
        {"C1 overlong DEL", bytes({0xC1, 0xBF}), false},
        {"C2 80 = U+0080", bytes({0xC2, 0x80}), true},
        {"DF BF = U+07FF", bytes({0xDF, 0xBF}), true},
        {"E0 9F BF overlong U+07FF", bytes({0xE0, 0x9F, 0xBF}), false},
        {"E0 80 80 overlong NUL", bytes({0xE0, 0x80, 0x80}), false},
        {"E0 A0 80 = U+0800", bytes({0xE0, 0xA0, 0x80}), true},
        {"E0 C0 80 bad second byte", bytes({0xE0, 0xC0, 0x80}), false},
        {"EC BF BF = U+CFFF", bytes({0xEC, 0xBF, 0xBF}), true},
        {"ED 9F BF = U+D7FF", bytes({0xED, 0x9F, 0xBF}), true},
        {"ED A0 80 surrogate U+D800", bytes({0xED, 0xA0, 0x80}), false},
        {"ED BF BF surrogate U+DFFF", bytes({0xED, 0xBF, 0xBF}), false},
        {"surrogate pair as CESU-8", bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}), false},
        {"EE 80 80 = U+E000", bytes({0xEE, 0x80, 0x80}), true},
        {"EF BF BF = U+FFFF", bytes({0xEF, 0xBF, 0xBF}), true},
        {"EF BB BF byte-order mark", bytes({0xEF, 0xBB, 0xBF}), true},
        {"F0 8F BF BF overlong U+FFFF", bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
        {"F0 90 80 80 = U+10000", bytes({0xF0, 0x90, 0x80, 0x80}), true},
        {"F3 BF BF BF = U+FFFFF", bytes({0xF3, 0xBF, 0xBF, 0xBF}), true},
        {"F4 8F BF BF = U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {"F4 90 80 80 = U+110000", bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), false},
        {"F7 BF BF BF = U+1FFFFF", bytes({0xF7, 0xBF, 0xBF, 0xBF}), false},
        {"F8 five-byte form", bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), false},
        {"FC six-byte form", bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), false},
        {"FE", bytes({0xFE}), false},
        {"FF", bytes({0xFF}), false},
        {"lead then ASCII", bytes({0xC3, 0x41}), false},
        {"lead then lead", bytes({0xC3, 0xC3, 0xA9}), false},
        {"three-byte, ASCII third", bytes({0xE2, 0x82, 0x41}), false},
        {"four-byte, ASCII fourth", bytes({0xF0, 0x9F, 0x98, 0x41}), false},
        {"one continuation too many", bytes({0xC3, 0xA9, 0xA9}), false},
        {"French text", "D\u00E9connexion \u00AB cl\u00E9 \u00BB \u26A0\uFE0F \U0001F50C", true},
        {"bad byte after 16 ASCII bytes", std::string(16, 'a') + bytes({0xFF}), false},
        {"bad byte after 31 ASCII bytes", std::string(31, 'a') + bytes({0x80}) + "bc", false},
        {"sequence across the 16-byte stride", std::string(15, 'a') + "\U0001F50C" + std::string(20, 'b'),
         true},
        {"truncated after a long ASCII run", std::string(40, 'a') + bytes({0xE2, 0x82}), false},
    };
    // EXPECT rather than ASSERT, so every failing case is reported, not only the first.
    for (const auto& c : cases) EXPECT_EQ(text::isWellFormedUtf8(c.bytes), c.wellFormed) << c.name;
}

TEST(Utf8, EveryTruncationIsRejected) {
    // The first and last code point of each encoded length, and the edges around the surrogates.
    const std::vector<std::string> characters = {"\u0080", "\u07FF", "\u0800",     "\uD7FF",
                                                 "\uE000", "\uFFFF", "\U00010000", "\U0010FFFF"};
    // Each proper prefix of each character must be rejected in every context, while the whole
    // character is accepted; "\U00010000" is four bytes, so it is cut to 1, 2 and 3 bytes.
    for (const auto& full : characters) {
        // Contexts: nothing around it, ASCII on both sides, after a run of 20 ASCII bytes,
        // followed by another whole copy (whose lead byte is no continuation) and followed by a
        // line feed.
        const std::vector<std::pair<std::string, std::string>> contexts = {
            {"", ""}, {"x", "y"}, {std::string(20, 'a'), ""}, {"", full}, {full, "\n"}};
        for (const auto& [before, after] : contexts) {
            EXPECT_TRUE(text::isWellFormedUtf8(before + full + after)) << escaped(full);
            for (std::size_t cut = 1; cut < full.size(); ++cut) {
                EXPECT_FALSE(text::isWellFormedUtf8(before + full.substr(0, cut) + after))
                    << escaped(full) << " cut to " << cut << " bytes, after " << before.size() << " bytes";
            }
        }
    }
}

TEST(Utf8, TruncationInsideALargerBufferIsRejected) {
    // The bytes past the view are the rest of the character: only the view's length may count.
    for (const std::string full : {"\u00E9", "\u20AC", "\U0001F50C"}) {
        for (std::size_t cut = 1; cut < full.size(); ++cut) {
            // The view stops at cut while full still holds the remaining continuation bytes right
            // after it in memory, so a check that read past the view's size would find a complete
            // character and wrongly accept it.
            EXPECT_FALSE(text::isWellFormedUtf8(std::string_view(full).substr(0, cut))) << escaped(full);
        }
    }
}

// The well-formed byte sequences as the Unicode Standard tabulates them (lead byte, then the
// allowed range of each following byte).
bool wellFormedByTable(std::string_view s) {
    // One class of lead bytes, lo to hi inclusive, with the inclusive range each following byte
    // must fall in.
    struct Row {
        unsigned char lo, hi;
        std::vector<std::pair<unsigned char, unsigned char>> trail;
    };
    // A lead byte with no row (0x80 to 0xC1, 0xF5 to 0xFF) starts nothing. The narrow second-byte
    // ranges are what exclude the rest: E0 from A0 drops overlong three-byte forms, ED up to 9F
    // drops the surrogates, F0 from 90 drops overlong four-byte forms, and F4 up to 8F stops at
    // U+10FFFF.
    static const std::vector<Row> table = {
        {0x00, 0x7F, {}},
        {0xC2, 0xDF, {{0x80, 0xBF}}},
        {0xE0, 0xE0, {{0xA0, 0xBF}, {0x80, 0xBF}}},
        {0xE1, 0xEC, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {0xED, 0xED, {{0x80, 0x9F}, {0x80, 0xBF}}},
        {0xEE, 0xEF, {{0x80, 0xBF}, {0x80, 0xBF}}},
        {0xF0, 0xF0, {{0x90, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {0xF1, 0xF3, {{0x80, 0xBF}, {0x80, 0xBF}, {0x80, 0xBF}}},
        {0xF4, 0xF4, {{0x80, 0x8F}, {0x80, 0xBF}, {0x80, 0xBF}}},
    };
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto lead = static_cast<unsigned char>(s[pos]);
        const Row* row = nullptr;
        // The rows do not overlap, so at most one matches the lead byte.
        for (const auto& r : table)
            if (lead >= r.lo && lead <= r.hi) row = &r;
        // s.size() - pos - 1 is the count of bytes after the lead, and it cannot underflow because
        // pos < s.size(). For "E2 82" at pos 0 that is 1, fewer than the 2 the row wants, so the
        // text is rejected.
        if (row == nullptr || s.size() - pos - 1 < row->trail.size()) return false;
        for (std::size_t i = 0; i < row->trail.size(); ++i) {
            const auto b = static_cast<unsigned char>(s[pos + 1 + i]);
            if (b < row->trail[i].first || b > row->trail[i].second) return false;
        }
        // Steps over the lead byte and its trail, landing on the next lead byte.
        pos += 1 + row->trail.size();
    }
    return true;
}

// Both checks are run on every string of zero to four bytes drawn from the 28 edge values below,
// and each pair of answers must agree.
TEST(Utf8, AgreesWithTheStandardTableOnAllShortSequences) {
    // Every string of up to four bytes drawn from the values at the edges of the table's ranges.
    const std::vector<unsigned char> edges = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                              0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                              0xF1, 0xF3, 0xF4, 0xF5, 0xF7, 0xF8, 0xFE, 0xFF};
    std::size_t checked = 0;
    std::string s;
    // The lambda is passed itself as self because a lambda cannot name itself to recurse. All
    // levels share s: push_back before descending and pop_back after restore the prefix for the
    // next branch.
    const auto visit = [&](auto&& self, std::size_t depth) -> void {
        // A disagreement is reported and not counted, and its longer strings are skipped, which
        // keeps the count below the bound checked after the walk.
        if (text::isWellFormedUtf8(s) != wellFormedByTable(s)) {
            ADD_FAILURE() << "disagreement on " << escaped(s);
            return;
        }
        ++checked;
        if (depth == 4) return;
        for (const auto b : edges) {
            s.push_back(static_cast<char>(b));
            self(self, depth + 1);
            s.pop_back();
        }
    };
    visit(visit, 0);
    // The full walk checks 1 + 28 + 28^2 + 28^3 + 28^4 = 637421 strings, so this fails if the walk
    // was cut short or any disagreement stopped a branch.
    EXPECT_GT(checked, 600000u);

    // And every two-byte string, after a run of ASCII so that the fast path hands over to it.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const std::string t = std::string(17, 'x') + bytes({a, b});
            ASSERT_EQ(text::isWellFormedUtf8(t), wellFormedByTable(t)) << escaped(t);
        }
    }
}

// ---- Splitting -------------------------------------------------------------------------------

struct SplitCase {
    const char* name;
    std::string text;
    char separator;
    // Expected pieces in order; empty pieces never appear.
    Pieces pieces;
};

// The table is built once on first call and shared by the Split and LastPiece tests, which read it
// by reference.
const std::vector<SplitCase>& splitCases() {
    // The cases show the rule: a separator cuts only where it forms a whole grapheme cluster on
    // its own. The LF of CR LF, a blank or bar followed by a mark, ZWJ or spacing mark, and a
    // blank or bar after a Prepend therefore cut nothing, while a line feed, being a control, cuts
    // even after a Prepend or before a mark.
    static const std::vector<SplitCase> cases = {
        {"empty text", "", '\n', {}},
        {"only separators", "\n\n\n", '\n', {}},
        {"only blanks", "   ", ' ', {}},
        {"one piece", "abc", '|', {"abc"}},
        {"empty pieces dropped everywhere", "\na\n\n\nb\n", '\n', {"a", "b"}},
        {"no limit on pieces", "a|b|c|d|e", '|', {"a", "b", "c", "d", "e"}},
        {"pieces not trimmed", " a \n\t b \n", '\n', {" a ", "\t b "}},
        {"memo", "/dev/disk4s1|Mon disque", '|', {"/dev/disk4s1", "Mon disque"}},
        {"LF of CR LF cuts nothing", "a\r\nb", '\n', {"a\r\nb"}},
        {"CR LF then LF", "a\r\n\nb", '\n', {"a\r\n", "b"}},
        {"LF then CR LF", "a\n\r\nb", '\n', {"a", "\r\nb"}},
        {"CR CR LF", "a\r\r\nb", '\n', {"a\r\r\nb"}},
        {"text of CR LF only", "\r\n\r\n", '\n', {"\r\n\r\n"}},
        {"CR alone is no line end", "a\rb", '\n', {"a\rb"}},
        {"LF followed by a combining mark still cuts", "a\n\u0301b", '\n', {"a", "\u0301b"}},
        {"LF after a Prepend still cuts", "\u0600\nb", '\n', {"\u0600", "b"}},
        {"blank carrying a combining mark", "a \u0301b c", ' ', {"a \u0301b", "c"}},
        {"blank followed by ZWJ", "a \u200Db", ' ', {"a \u200Db"}},
        {"blank followed by a spacing mark", "a \u0903b", ' ', {"a \u0903b"}},
        {"blank after a Prepend", "\u0600 b", ' ', {"\u0600 b"}},
        {"bar carrying a mark, then a real bar", "x|\u0301|y", '|', {"x|\u0301", "y"}},
        {"bar carrying a mark at the end", "x|\u200D", '|', {"x|\u200D"}},
        {"bar followed by a Prepend", "a|\u0600b", '|', {"a", "\u0600b"}},
        {"bar after a Prepend, then a real bar", "a|\u0600|b|c", '|', {"a", "\u0600|b", "c"}},
        {"bar after a three-byte Prepend", "a\u0D4E|b", '|', {"a\u0D4E|b"}},
        {"blank after a four-byte Prepend", "a\U000110BD b", ' ', {"a\U000110BD b"}},
        {"blank carrying a four-byte mark", "a \U0001D167b", ' ', {"a \U0001D167b"}},
        {"combining mark at the very start", "\u0301|a", '|', {"\u0301", "a"}},
        {"precomposed and decomposed \u00E9 kept as they are", "\u00E9 e\u0301", ' ', {"\u00E9", "e\u0301"}},
        {"emoji with modifier and flag",
         "\U0001F44D\U0001F3FD|\U0001F1EB\U0001F1F7",
         '|',
         {"\U0001F44D\U0001F3FD", "\U0001F1EB\U0001F1F7"}},
        {"ZWJ sequence then blank", "\U0001F468\u200D\U0001F469 x", ' ', {"\U0001F468\u200D\U0001F469", "x"}},
        {"emoji ZWJ before the bar", "\U0001F468\u200D|x", '|', {"\U0001F468\u200D", "x"}},
        {"Hangul jamo around a blank", "\u1100 \u1161", ' ', {"\u1100", "\u1161"}},
        {"tab is no blank", "a\tb", ' ', {"a\tb"}},
        {"NUL inside a piece", std::string("a\0b|c", 5), '|', {std::string("a\0b", 3), "c"}},
    };
    return cases;
}

// Checks the content of the pieces and that each is a view into the text, then that referenceSplit
// gives the same table, so the expectations and the reference check each other.
TEST(Split, Table) {
    for (const auto& c : splitCases()) {
        SCOPED_TRACE(c.name);
        const auto pieces = text::split(c.text, c.separator);
        EXPECT_EQ(copies(pieces), c.pieces);
        for (const auto piece : pieces) EXPECT_TRUE(pointsInto(piece, c.text));
        // The expectations themselves follow the cluster-by-cluster reading.
        EXPECT_EQ(referenceSplit(c.text, c.separator), c.pieces);
    }
}

// firstPiece and lastPiece must be the first and last element of split, or both empty optionals
// when split finds nothing, and must point into the text.
TEST(LastPiece, IsTheLastPieceOfSplitAndFirstPieceItsFirst) {
    for (const auto& c : splitCases()) {
        SCOPED_TRACE(c.name);
        const auto last = text::lastPiece(c.text, c.separator);
        const auto first = text::firstPiece(c.text, c.separator);
        if (c.pieces.empty()) {
            EXPECT_FALSE(last.has_value());
            EXPECT_FALSE(first.has_value());
        } else {
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(*last, c.pieces.back());
            EXPECT_TRUE(pointsInto(*last, c.text));
            ASSERT_TRUE(first.has_value());
            EXPECT_EQ(*first, c.pieces.front());
            EXPECT_TRUE(pointsInto(*first, c.text));
        }
    }
}

TEST(LastPiece, SkipsSeparatorsThatAreNotCharacters) {
    // Walking back, the bars carrying marks must be passed over until a real one is found.
    EXPECT_EQ(text::lastPiece("a|b|\u0301c|\u0301d|\u200D", '|'), "b|\u0301c|\u0301d|\u200D");
    EXPECT_EQ(text::lastPiece("b|\u0301c|\u0301", '|'), "b|\u0301c|\u0301");
    // No line feed here is a character of its own, so the whole text is one piece.
    EXPECT_EQ(text::lastPiece("ligne\r\n\r\n", '\n'), "ligne\r\n\r\n");
    // The two final line feeds are real cuts around empty pieces, which are dropped; the LF of
    // "\r\n" is not one, so the last piece keeps it.
    EXPECT_EQ(text::lastPiece("un\ndeux\r\n\n\n", '\n'), "deux\r\n");
}

TEST(FirstPiece, SkipsSeparatorsThatAreNotCharacters) {
    // Walking forward, the bars carrying marks must be passed over until a real one is found.
    EXPECT_EQ(text::firstPiece("|\u0301a|\u0301b|c", '|'), "|\u0301a|\u0301b");
    // The two leading line feeds cut only empty pieces; the next real cut is the line feed after
    // "ligne".
    EXPECT_EQ(text::firstPiece("\n\n\r\n\r\nligne\nsuite", '\n'), "\r\n\r\nligne");
    // The ZWJ joins the "n" before it, while the following line feed is a control and still cuts,
    // so the ZWJ stays in the piece.
    EXPECT_EQ(text::firstPiece("\n\nun\u200D\ndeux", '\n'), "un\u200D");
    // A piece read from what follows the one before it is the next piece of the whole text.
    const std::string s = "a \u0301b  c\u0600 d";
    const auto first = text::firstPiece(s, ' ');
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, "a \u0301b");
    // Cutting at first->size() works because the first piece starts at s.data(), as the earlier
    // tests require.
    EXPECT_EQ(text::firstPiece(std::string_view(s).substr(first->size()), ' '), "c\u0600 d");
}

TEST(Split, NonAsciiSeparatorByteCutsNothing) {
    // 0xA9 is the second byte of "é": a byte inside a character is never a character.
    const std::string s = "\u00E9t\u00E9";
    EXPECT_EQ(copies(text::split(s, '\xA9')), Pieces{s});
    EXPECT_EQ(text::lastPiece(s, '\xA9'), s);
    EXPECT_EQ(text::firstPiece(s, '\xA9'), s);
    // Empty text gives no piece even with a separator that cannot be a character.
    EXPECT_TRUE(text::split("", '\xA9').empty());
    EXPECT_FALSE(text::firstPiece("", '\xA9').has_value());
}

TEST(Split, ReferenceAgreesWithIcuOnTheAlphabet) {
    // The slow reference rests on utf8proc; ICU reads the same clusters, so neither hides a fault.
    RandomTexts random(7);
    for (int i = 0; i < 3000; ++i) {
        const auto s = random.next(12);
        ASSERT_EQ(referenceClusters(s), icuClusters(s)) << escaped(s);
    }
}

// Each random text is split on every separator, and split, lastPiece and firstPiece are each
// compared with the one reference result.
TEST(Split, RandomTextsMatchTheReference) {
    RandomTexts random(20240607);
    for (int i = 0; i < 20000; ++i) {
        const auto s = random.next(16);
        for (const char separator : kSeparators) {
            const auto expected = referenceSplit(s, separator);
            ASSERT_EQ(copies(text::split(s, separator)), expected)
                << escaped(s) << " split on " << escaped(std::string(1, separator));
            const auto last = text::lastPiece(s, separator);
            // The view is turned into an owned string inside an optional so ASSERT_EQ compares
            // values and prints both sides; no pieces expected means an empty optional.
            ASSERT_EQ(last ? std::optional<std::string>(*last) : std::nullopt,
                      expected.empty() ? std::nullopt : std::optional(expected.back()))
                << escaped(s) << " last piece on " << escaped(std::string(1, separator));
            const auto first = text::firstPiece(s, separator);
            ASSERT_EQ(first ? std::optional<std::string>(*first) : std::nullopt,
                      expected.empty() ? std::nullopt : std::optional(expected.front()))
                << escaped(s) << " first piece on " << escaped(std::string(1, separator));
        }
    }
}

TEST(Split, IllFormedBytesStayTotal) {
    // Texts are well-formed by the time they are split, but stray bytes must not make the rules
    // read outside the text or disagree with one another.
    RandomTexts random(5);
    // Only totality is checked here, with no expected pieces: each piece is non-empty and inside
    // s, first and last exist exactly when pieces do and match its ends.
    for (int i = 0; i < 5000; ++i) {
        const std::string s = random.nextIllFormed(6);
        for (const char separator : kSeparators) {
            const auto pieces = text::split(s, separator);
            for (const auto piece : pieces) {
                ASSERT_TRUE(!piece.empty() && pointsInto(piece, s)) << escaped(s);
            }
            const auto last = text::lastPiece(s, separator);
            const auto first = text::firstPiece(s, separator);
            ASSERT_EQ(last.has_value(), !pieces.empty()) << escaped(s);
            ASSERT_EQ(first.has_value(), !pieces.empty()) << escaped(s);
            if (last) {
                ASSERT_EQ(*last, pieces.back()) << escaped(s);
                // first is known to hold a value here, since its presence was just asserted equal
                // to that of last. It must also be the same view as the front, not just equal
                // bytes.
                ASSERT_TRUE(first->data() == pieces.front().data() && *first == pieces.front()) << escaped(s);
            }
        }
        // Taking the first three clusters must stay within the text's bytes, whatever the stray
        // bytes are.
        ASSERT_LE(text::firstGraphemes(s, 3).size(), s.size());
    }
}

// ---- First grapheme clusters -----------------------------------------------------------------

TEST(FirstGraphemes, Table) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const struct {
        const char* name;
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"none asked", "abc", 0, ""},
        {"empty text", "", 3, ""},
        {"fewer than asked", "abc", 5, "abc"},
        {"exactly as many", "abc", 3, "abc"},
        {"plain letters", "abcdef", 2, "ab"},
        {"emoji ZWJ sequence is one", family + "x", 1, family},
        {"emoji with modifier is one", "\U0001F44D\U0001F3FDx", 1, "\U0001F44D\U0001F3FD"},
        {"warning sign with selector is one", "\u26A0\uFE0F x", 1, "\u26A0\uFE0F"},
        {"flags pair up", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 1, "\U0001F1EB\U0001F1F7"},
        {"odd indicator stands alone", "\U0001F1EB\U0001F1F7\U0001F1E9", 2, "\U0001F1EB\U0001F1F7\U0001F1E9"},
        {"CR LF is one", "\r\nx", 1, "\r\n"},
        {"LF CR is two", "\n\rx", 1, "\n"},
        {"combining marks stay", "e\u0301\u0323x", 1, "e\u0301\u0323"},
        {"leading mark is a character", "\u0301ab", 1, "\u0301"},
        {"spacing mark joins", "\u0915\u0903x", 1, "\u0915\u0903"},
        {"Prepend joins what follows", "\u0600ab", 1, "\u0600a"},
        {"Hangul jamo syllable", "\u1100\u1161\u11A8x", 1, "\u1100\u1161\u11A8"},
        {"cut right before a family", "ab" + family, 2, "ab"},
    };
    // Each case shows a rule of cluster counting: a ZWJ sequence, an emoji with modifier, a flag
    // pair, CR LF, marks after a letter and a Prepend with what follows are each one character,
    // while an odd regional indicator, a leading mark and LF CR split.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = text::firstGraphemes(c.text, c.count);
        EXPECT_EQ(shown, c.expected);
        // The result must be a prefix view of the input, starting at its first byte even when it
        // is empty.
        EXPECT_EQ(static_cast<const void*>(shown.data()), static_cast<const void*>(c.text.data()));
    }
}

TEST(FirstGraphemes, RandomTextsMatchTheReference) {
    RandomTexts random(99);
    for (int i = 0; i < 5000; ++i) {
        const auto s = random.next(16);
        // The step is 1, 2 or 3 depending on i, so counts from 0 to 17 are all tried across
        // iterations; for i = 2 they are 0, 3, 6, 9, 12 and 15.
        for (std::size_t n = 0; n <= 17; n += 1 + static_cast<std::size_t>(i % 3)) {
            ASSERT_EQ(text::firstGraphemes(s, n), referenceFirstGraphemes(s, n)) << escaped(s) << " n=" << n;
        }
    }
}

// ---- Canonical search ------------------------------------------------------------------------

TEST(ContainsCanonically, Table) {
    // The same marker precomposed, fully decomposed and mixed, so each form can be searched for in
    // each other form.
    const std::string marker = "(d\u00E9connect\u00E9)";
    const std::string markerNfd = "(de\u0301connecte\u0301)";
    const std::string markerMixed = "(de\u0301connect\u00E9)";
    // A needle is found when its canonical equivalent occurs in the haystack beginning and ending
    // on cluster boundaries. The cases keep it case-sensitive, leave out compatibility
    // equivalence, find an empty needle in any text and find nothing once either side is
    // ill-formed, even when the marker follows the bad byte.
    const struct {
        const char* name;
        std::string haystack;
        std::string needle;
        bool found;
    } cases[] = {
        {"marked entry", "Mon disque \u23CF " + marker, marker, true},
        {"decomposed in the haystack", "Cl\u00E9 " + markerNfd, marker, true},
        {"decomposed in the needle", "Cl\u00E9 " + marker, markerNfd, true},
        {"mixed forms on both sides", markerMixed, "(d\u00E9connecte\u0301)", true},
        {"whole text equals the needle", marker, marker, true},
        {"in the middle of a line", "   Device Node:         /dev/disk4s1", "Device Node:", true},
        {"case-sensitive", "(D\u00C9CONNECT\u00C9)", marker, false},
        {"case-sensitive, first letter", "(D\u00E9connect\u00E9)", marker, false},
        {"accent missing", "(deconnecte)", marker, false},
        {"marks in another canonical order", "q\u0323\u0307", "q\u0307\u0323", true},
        {"precomposed against reordered marks", "\u1EC7t\u00E9", "e\u0302\u0323t", true},
        {"partly composed against precomposed", "\u00EA\u0323", "\u1EC7", true},
        {"singleton decomposition (Angstrom sign)", "\u212B", "\u00C5", true},
        {"compatibility is not canonical", "\uFB01n", "fin", false},
        {"Hangul syllables against jamo", "\uD55C\uAD6D", "\u1112\u1161\u11AB", true},
        {"a letter is no part of its accented form", "caf\u00E9", "cafe", false},
        {"the needle must end on a character", marker + "\u0301", marker, false},
        {"the needle must start on a character", "d\u0301x", "\u0301x", false},
        {"second occurrence counts when the first is not whole", marker + "\u0301 " + marker, marker, true},
        {"head of an emoji sequence", "\U0001F468\u200D\U0001F469", "\U0001F468", false},
        {"tail of an emoji sequence", "\U0001F468\u200D\U0001F469", "\U0001F469", false},
        {"second flag of two", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA", true},
        {"one of two flags read across the pair", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA",
         "\U0001F1F7\U0001F1E9", false},
        {"a lone mark that is a character", "a\n\u0301", "\u0301", true},
        {"empty needle", "abc", "", true},
        {"empty haystack", "", "a", false},
        {"ill-formed haystack", "ab" + bytes({0xFF}) + marker, marker, false},
        {"ill-formed needle", marker, bytes({0xC0, 0xA8}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(text::containsCanonically(c.haystack, c.needle), c.found) << c.name;
}

// ---- Whole characters, byte for byte -----------------------------------------------------------

TEST(FindWholeCharacters, Table) {
    // The value expected when the needle is not found as whole characters.
    constexpr auto kNone = std::string_view::npos;
    const struct {
        const char* name;
        std::string text;
        std::string needle;
        std::size_t at;
    } cases[] = {
        {"in the middle of a line", "   Device Node:  /dev/disk4s1", "Device Node:", 3},
        {"first inside a character, then whole", "Device Node:\u0301 Device Node: x", "Device Node:", 15},
        {"only inside characters", repeat("Device Node:\u0301", 3), "Device Node:", kNone},
        {"a mark is no character after its letter", "e\u0301", "\u0301", kNone},
        {"a lone mark is one", "a\n\u0301", "\u0301", 2},
        {"the LF of a CR LF", "a\r\nb\n", "\n", 4},
        {"the head of an emoji sequence", "\U0001F468\u200D\U0001F469", "\U0001F468", kNone},
        {"the second flag of two", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "\U0001F1E9\U0001F1EA", 8},
        {"one flag read across the pair", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "\U0001F1F7\U0001F1E9",
         kNone},
        {"byte for byte: no canonical equivalence", "Cl\u00E9", "Cle\u0301", kNone},
        {"after an ill-formed byte",
         "\xFF"
         "ab",
         "ab", 1},
        {"not there", "abc", "d", kNone},
        {"an empty needle, at the start", "abc", "", 0},
    };
    // Matching is byte for byte, as the canonical-equivalence case shows, and only the cluster
    // boundaries at both ends are checked.
    for (const auto& c : cases) EXPECT_EQ(text::findWholeCharacters(c.text, c.needle), c.at) << c.name;
}

TEST(StartsWithWholeCharacters, Table) {
    // The prefix must match the start of the text byte for byte and end on a cluster boundary: a
    // mark, a joiner, the LF of a CR LF or the second half of a flag right after it makes the
    // answer false.
    const struct {
        const char* name;
        std::string text;
        std::string prefix;
        bool starts;
    } cases[] = {
        {"a word and a blank", "If you think", "If ", true},
        {"the whole text", "If ", "If ", true},
        {"an empty prefix", "abc", "", true},
        {"not at the start", "Et If x", "If ", false},
        {"longer than the text", "If", "If ", false},
        {"a mark on its last character", "If \u0301x", "If ", false},
        {"a mark on a letter", "Dissenter parent\u0301 x", "Dissenter parent", false},
        {"a joiner after it", "a\u200Db", "a", false},
        {"the LF of a CR LF is no character", "\r\nx", "\r", false},
        {"the first flag of two", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", "\U0001F1EB\U0001F1F7", true},
        {"half a flag", "\U0001F1EB\U0001F1F7", "\U0001F1EB", false},
        {"half an emoji sequence", "\U0001F468\u200D\U0001F469", "\U0001F468\u200D", false},
        {"half a code point", "\u00E9t\u00E9", "\xC3", false},
        {"byte for byte: no canonical equivalence", "e\u0301", "\u00E9", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text::startsWithWholeCharacters(c.text, c.prefix), c.starts) << c.name;
}

TEST(IndentLength, TabsAndSpaceSeparators) {
    // indent is the byte length of the leading tabs and space separators. In the mixed case that
    // is 1 + 1 + 2 + 3 + 3 + 3 = 13 bytes; a blank carrying a mark counts only its own byte, and
    // an ill-formed byte ends the indent.
    const struct {
        const char* name;
        std::string line;
        std::size_t indent;
    } cases[] = {
        {"none", "If x", 0},
        {"blanks and a tab", "  \tIf x", 3},
        {"every space separator, in any mix", " \t\u00A0\u202F\u3000\u2003x", 13},
        {"the blank under a mark counts, the mark does not", " \u0301x", 1},
        {"a zero-width space is no space separator", "\u200Bx", 0},
        {"a vertical tab is no indent", "\vx", 0},
        {"a line of blanks", "   ", 3},
        {"an empty line", "", 0},
        {"an ill-formed byte stops it", " \xFF ", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(text::indentLength(c.line), c.indent) << c.name;
}

}  // namespace

// ---- One line for display -----------------------------------------------------------------------

TEST(OneLineForDisplay, BreaksShowAsOneSignAndDirectionControlsAreLeftOut) {
    // The cases show each line break (LF, CR, CR LF as one, VT, FF, NEL, line and paragraph
    // separators) becoming one return sign. Embeddings, overrides and isolates are dropped, while
    // the marks and joiners listed, ill-formed bytes and U+FFFD stay as they are.
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text unchanged", "⏏ « Clé USB » déconnecté (reste branché)",
         "⏏ « Clé USB » déconnecté (reste branché)"},
        {"line feed", "a\nb", "a↵b"},
        {"CR LF is one break", "a\r\nb", "a↵b"},
        {"CR alone, then LF alone", "a\r\rb\n\n", "a↵↵b↵↵"},
        {"vertical tab, form feed, NEL", "a\vb\fc\u0085d", "a↵b↵c↵d"},
        {"line and paragraph separators", "🔌 « x\u2028y\u2029z » reconnecté", "🔌 « x↵y↵z » reconnecté"},
        {"right-to-left override left out", "⏏ « abc\u202Egpj.exe » déconnecté",
         "⏏ « abcgpj.exe » déconnecté"},
        {"every embedding, override and isolate left out",
         "\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069i", "abcdefghi"},
        {"marks and joiners kept", "a\u200Fb\u200Dc\u200Ed\uFEFFe", "a\u200Fb\u200Dc\u200Ed\uFEFFe"},
        {"a tab is no line break", "a\tb", "a\tb"},
        {"a combining mark on a line feed stays after the sign", "a\n\u0301b", "a↵\u0301b"},
        {"ill-formed bytes left as they are", "a\xFF\nb\xE2\x80", "a\xFF↵b\xE2\x80"},
        {"U+FFFD itself is kept", "a\uFFFDb", "a\uFFFDb"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::oneLineForDisplay(c.text), c.shown) << c.name;
    }
}

// A toolkit's text layout took seconds over one character of many thousand combining marks (Qt),
// or overflowed its stack (GNUstep): a label is handed no more than one line can show.
TEST(OneLineForDisplay, KeepsToWhatOneLineCanShow) {
    // Limits taken from text.hpp, so the cases keep to them whatever their values are.
    constexpr std::size_t kCharacters = text::kDrawnCharacters;
    constexpr std::size_t kCodePoints = text::kDrawnCodePoints;
    const std::string marks = repeat("\u0301", kCodePoints - 1);  // a letter and these: one whole character
    // One emoji ZWJ sequence of ten code points with skin tones, which must not be cut.
    const std::string kiss =
        "\U0001F469\U0001F3FB\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F468\U0001F3FC";
    const struct {
        const char* name;
        std::string text;
        // Left empty when the text must come out unchanged; value_or below then stands the text
        // in.
        std::optional<std::string> shown = std::nullopt;  // nothing: the text itself
    } cases[] = {
        {.name = "as many characters as are drawn", .text = std::string(kCharacters, 'a')},
        {.name = "one more: cut after them, and an ellipsis",
         .text = std::string(kCharacters + 1, 'a'),
         .shown = std::string(kCharacters, 'a') + "\u2026"},
        {.name = "a character of as many code points as are drawn", .text = "a" + marks + "b"},
        {.name = "one more: cut inside it, and nothing after it",
         .text = "a" + marks + "\u0301 b",
         .shown = "a" + marks + "\u2026"},
        {.name = "a character of a mebibyte in a success text",
         .text = "\u23CF \u00AB a" + repeat("\u0301", 1 << 19) + " \u00BB d\u00E9connect\u00E9",
         .shown = "\u23CF \u00AB a" + marks + "\u2026"},
        {.name = "the longest emoji sequences stay whole", .text = repeat(kiss + " ", kCharacters / 2)},
        {.name = "emoji joined by ZWJ are one character",
         .text = repeat("\U0001F600\u200D", 9) + "x",
         .shown = repeat("\U0001F600\u200D", 8) + "\u2026"},
        {.name = "the characters of the line drawn count: a CR LF is one sign",
         .text = repeat("\r\n", kCharacters) + "x",
         .shown = repeat("\u21B5", kCharacters) + "\u2026"},
        {.name = "a mark on a line feed joins the sign",
         .text = "\n" + repeat("\u0301", kCodePoints),
         .shown = "\u21B5" + marks + "\u2026"},
        {.name = "direction controls left out count for nothing",
         .text = repeat("\u202E", 1 << 20) + std::string(kCharacters, 'a'),
         .shown = std::string(kCharacters, 'a')},
        {.name = "ill-formed bytes count one each",
         .text = std::string(kCharacters + 1, '\xFF'),
         .shown = std::string(kCharacters, '\xFF') + "\u2026"},
    };
    // A failure names the line's start only: the texts are too long to print.
    const auto expectShown = [](const std::string& text, const std::string& expected) {
        const std::string shown = text::oneLineForDisplay(text);
        EXPECT_TRUE(shown == expected)
            << "drawn: " << escaped(shown.substr(0, 100)) << " (" << shown.size() << " bytes), expected "
            << escaped(expected.substr(0, 100)) << " (" << expected.size() << " bytes)";
    };
    // Each failure is labelled with the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectShown(c.text, c.shown.value_or(c.text));
    }
    // A failure text of 58 such characters (as the window makes one): the label draws the first
    // one's start.
    expectShown(kWarning + repeat("a" + repeat("\u0301", 8191), 58), kWarning + "a" + marks + "\u2026");
}

// ---- UTF-16 -------------------------------------------------------------------------------------

TEST(Utf16, Table) {
    // The ill-formed cases show how many U+FFFD each part gives: a valid start cut short gives one
    // ("E2 82" before "a"), while bytes that cannot continue what came before give one each (C0 AF
    // gives two, an encoded surrogate three, a form above U+10FFFF four). ICU's conversion must
    // give the same units.
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"empty", "", u""},
        {"a leading byte order mark is kept", "\uFEFFBom", u"\uFEFFBom"},
        {"a byte order mark alone", "\uFEFF", u"\uFEFF"},
        {"decomposed stays decomposed", "e\u0301te\u0301", u"e\u0301te\u0301"},
        {"beyond the Basic Multilingual Plane, a pair", "\U0001F50C \U0010FFFF", u"\U0001F50C \U0010FFFF"},
        {"a noncharacter and NUL cross too", std::string("\uFFFF\0x", 5), std::u16string(u"\uFFFF\0x", 3)},
        {"a stray continuation byte", bytes({'a', 0x80, 'b'}), u"a\uFFFDb"},
        {"a sequence cut short is one part", bytes({0xE2, 0x82, 'a'}), u"\uFFFDa"},
        {"two parts", bytes({0xF0, 0x9F, 0x94, 0xE2, 0x82}), u"\uFFFD\uFFFD"},
        {"an overlong form, byte by byte", bytes({0xC0, 0xAF}), u"\uFFFD\uFFFD"},
        {"an encoded surrogate, byte by byte", bytes({0xED, 0xA0, 0x80}), u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"0xFF", bytes({0xFF, 'z'}), u"\uFFFDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(text::utf16FromUtf8(c.utf8), icuUtf16(c.utf8));
        // Round trip only for well-formed input: replacement characters cannot give back the bytes
        // they replaced.
        if (text::isWellFormedUtf8(c.utf8)) {
            EXPECT_EQ(text::utf8FromUtf16(c.utf16), c.utf8);
        }
    }
}

// Each unpaired surrogate becomes U+FFFD on its own; after two high surrogates the first is alone
// and the second pairs with the low one, giving U+10000.
TEST(Utf16, LoneSurrogatesBecomeReplacementCharacters) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"a pair", u"\U0001F468", "\U0001F468"},
        {"a high one alone at the end", std::u16string{u'a', 0xD83D}, "a\uFFFD"},
        {"a low one alone", std::u16string{0xDC00, u'b'}, "\uFFFDb"},
        {"reversed", std::u16string{0xDC00, 0xD800}, "\uFFFD\uFFFD"},
        {"two high ones, then a low one", std::u16string{0xD800, 0xD800, 0xDC00}, "\uFFFD\U00010000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text::utf8FromUtf16(c.utf16), c.utf8);
        EXPECT_EQ(text::utf8FromUtf16(c.utf16), icuUtf8(c.utf16));
    }
}

// Every code point both ways, and every sequence of up to three bytes against ICU (the lead bytes
// of four-byte sequences with every second byte and a few of the rest).
TEST(Utf16, AgreesWithIcuOnEveryCodePointAndEveryShortSequence) {
    // Every scalar value is encoded with utf8proc, converted both ways and compared with ICU;
    // surrogates are skipped because they are no scalar values.
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::string one;
        // Four bytes is the longest UTF-8 form; utf8proc_encode_char returns how many it wrote.
        utf8proc_uint8_t encoded[4];
        one.assign(
            reinterpret_cast<const char*>(encoded),
            static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), encoded)));
        const std::u16string units = text::utf16FromUtf8(one);
        ASSERT_EQ(units, icuUtf16(one)) << static_cast<unsigned>(code);
        ASSERT_EQ(text::utf8FromUtf16(units), one) << static_cast<unsigned>(code);
    }
    std::string s;
    // Every two-byte string is compared. Only leads from E0 go on to three bytes: the third byte
    // takes every value under E0 to EF, and 0, 7, 14 up to 252 from F0, keeping the loop's cost
    // down.
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            s = bytes({a, b});
            ASSERT_EQ(text::utf16FromUtf8(s), icuUtf16(s)) << escaped(s);
            // Leads below E0 start sequences of at most two bytes, so longer strings add no new
            // lead to check.
            if (a < 0xE0) continue;
            for (unsigned c = 0; c < 256; c += a < 0xF0 ? 1 : 7) {
                s = bytes({a, b, c});
                ASSERT_EQ(text::utf16FromUtf8(s), icuUtf16(s)) << escaped(s);
                if (a >= 0xF0) {
                    // For four-byte leads a fourth byte is added, a continuation byte derived from
                    // b, so complete sequences are reached as well as cut ones.
                    s += bytes({0x80 | (b & 0x3F)});
                    ASSERT_EQ(text::utf16FromUtf8(s), icuUtf16(s)) << escaped(s);
                }
            }
        }
    }
    // Every 16-bit unit between two letters, lone surrogates included, must convert to the same
    // UTF-8 as ICU gives.
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string units = {u'x', static_cast<char16_t>(unit), u'y'};
        ASSERT_EQ(text::utf8FromUtf16(units), icuUtf8(units)) << unit;
    }
}
