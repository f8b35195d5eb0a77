// How the window reads the disk utility's output: the device-node rule of "info", and what reading a
// large one costs; the failure text of a failed run, against a plain reference.
#include "actions/diskutil_output.hpp"
#include "base/contract.hpp"

#include "tests/actions/failure_reference.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/transcripts.hpp"
#include "tests/text/reference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>

// Every allocation of this program goes through here, so that a test can count the bytes that a
// call asks for while it runs: the nothrow form too, which GoogleTest 1.15 (Debian 13) uses and
// whose memory these deletes free. Never inlined: GCC 14 (Debian 13) would then see free() given
// what operator new returned and warn of a mismatch, though both sides are these replacements.
namespace {
// Read with relaxed order: the flag only gates counting, and nothing else is ordered by it.
std::atomic<bool> counting{false};
// This is a running total of requested sizes. Frees never subtract from it, so it measures all
// that was asked for, not the peak.
std::atomic<std::size_t> allocated{0};

void* countedMalloc(std::size_t size) noexcept {
    // The requested size is counted, not the one passed to malloc, so a zero-byte request adds
    // nothing.
    if (counting.load(std::memory_order_relaxed)) allocated.fetch_add(size, std::memory_order_relaxed);
    // A zero size becomes one byte, because malloc(0) may return null. The throwing operator new
    // below would then raise bad_alloc for a request it must satisfy.
    return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// The throwing form turns a null from malloc into std::bad_alloc. The default array forms call
// this one, so new[] is counted as well.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* p = countedMalloc(size)) return p;
    throw std::bad_alloc();
}
// The nothrow form hands a null from malloc straight back to its caller.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedMalloc(size);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form ignores the size, since free needs only the pointer.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

// A std::string copy of the field name, so that the case tables can join it to literals with +.
const std::string kField{macos::kDeviceNodeField};

// The bytes that `call` asks the allocator for, all told.
template <class Call>
std::size_t bytesAllocatedBy(Call call) {
    // The counter is reset before counting starts, and counting stops before the total is read.
    // Any thread that allocates while `call` runs is counted too, since the flag and total are
    // global.
    allocated = 0;
    counting = true;
    call();
    counting = false;
    return allocated;
}

}  // namespace

// From the table: the first line that holds the field as a whole word wins. The node is what
// follows the field's last word up to the last blank-separated piece. Only the blank separates, so
// a tab or a trailing CR stays with what it touches. A combining mark on the field's last letter
// makes that line no match.
TEST(DeviceNode, TakesTheLastBlankSeparatedPieceOfTheFirstDeviceNodeLine) {
    const struct {
        const char* name;
        std::string info;
        std::string node;
    } cases[] = {
        {"macOS layout",
         "   Device Identifier:        disk4s1\n   " + kField + "              /dev/disk4s1\n",
         "/dev/disk4s1"},
        {"first of two lines", kField + " /dev/a\n" + kField + " /dev/b\n", "/dev/a"},
        {"blanks after the node", kField + "   /dev/a   \n", "/dev/a"},
        {"no such line", "Volume Name: Clé\n", ""},
        {"empty output", "", ""},
        {"nothing after the field name", "   " + kField + "\n", ""},
        {"only blanks after the field name", "   " + kField + "      \n/dev/elsewhere\n", ""},
        {"a tab joins the field name's word and the node", kField + "\t/dev/x\n", "Node:\t/dev/x"},
        {"a node named like the field's word", kField + " Node:\n", "Node:"},
        {"the field twice on one line", kField + " " + kField + "\n", "Node:"},
        {"CR LF line end stays with the node", kField + " /dev/a\r\n", "/dev/a\r\n"},
        {"field name in decomposed text", "Périphérique — " + kField + " /dev/e\u0301\n", "/dev/e\u0301"},
        {"a CR LF line holds the field after its CR LF", "Volume\r\n" + kField + " /dev/c\n", "/dev/c"},
        {"the field carrying a mark is no field; a later line's is",
         kField + "\u0301 /dev/x\n" + kField + " /dev/y\n", "/dev/y"},
        {"a line feed carrying a mark ends the line all the same", kField + " /dev/a\n\u0301 b\n", "/dev/a"},
        {"an empty line before the field", "\n\n" + kField + " /dev/d\n", "/dev/d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE puts the case name on any failure, since one loop runs every row.
        EXPECT_EQ(deviceNode(c.info), c.node);
    }
}

// The lines are looked at one at a time: a long output of short lines is never copied or cut into
// a list, so what the rule allocates does not grow with it.
TEST(DeviceNode, ReadingALongOutputAllocatesNothingThatGrowsWithIt) {
    // 16 MiB / 12 bytes a line is 1,398,101 lines of 12 bytes, about 16 MiB of output.
    const std::string shortLines = repeat("  Whole: No\n", (std::size_t(16) << 20) / 12);
    const struct {
        const char* name;
        std::string info;
        std::string node;
    } cases[] = {
        {"the field on the last line", shortLines + "   " + kField + "      /dev/disk4s1\n", "/dev/disk4s1"},
        {"no field at all", shortLines, ""},
        {"the field on the first line", kField + " /dev/disk4s1\n" + shortLines, "/dev/disk4s1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string node;
        // The result is assigned inside the counted call, so the returned node's own allocation
        // counts against the bound.
        const std::size_t bytes = bytesAllocatedBy([&] { node = deviceNode(c.info); });
        EXPECT_EQ(node, c.node);
        // 64 KiB against about 16 MiB of input: any per-line copy or list of lines would pass this
        // bound many times over.
        EXPECT_LT(bytes, std::size_t(64) << 10) << "for " << c.info.size() << " bytes of output";
    }
}

namespace {

// U+26A0 with the emoji presentation selector U+FE0F, then a blank. That is 3 + 3 + 1 = 7 bytes
// and, as the table's counts show, two clusters.
const std::string kWarning = "\u26A0\uFE0F ";

// The window's failure text: the warning sign, and "erreur" when the output has no line.
std::string failureText(std::string_view output) {
    // Qualified so that the call reaches the three-argument failureText of the header rather than
    // this one-argument wrapper, whose name hides it.
    return ::failureText(output, kWarning, "erreur");
}

// The failure line over these clusters and lines, cut to 60 clusters after the warning sign.
std::string referenceFailureText(std::string_view output) {
    const auto line = failure_reference::failureLine(referenceSplit(output, '\n'),
                                                     [](std::string_view l) { return referenceClusters(l); });
    // 60 clusters in all: the warning sign with its selector is one cluster and the blank another,
    // which leaves 58 for the line. That is why the table cuts 59 letters to 58.
    return referenceFirstGraphemes("\u26A0\uFE0F " + line, 60);
}

// ---- Failure text ----------------------------------------------------------------------------

TEST(FailureText, PrefixIsWarningSignSelectorAndBlank) {
    // The prefix is spelled byte by byte, so that a change to kWarning cannot also hide a change
    // to the prefix.
    EXPECT_EQ(failureText(""), bytes({0xE2, 0x9A, 0xA0, 0xEF, 0xB8, 0x8F, 0x20}) + "erreur");
}

TEST(FailureText, Table) {
    // 100 ASCII letters, one cluster each, so substr(0, n) is exactly n clusters.
    const std::string letters100 = repeat("abcdefghij", 10);
    // Man, woman and girl joined by zero-width joiners form a single cluster. It must be kept or
    // dropped whole at the cut.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const struct {
        const char* name;
        std::string output;
        std::string expected;
    } cases[] = {
        {"empty output", "", kWarning + "erreur"},
        {"one line feed", "\n", kWarning + "erreur"},
        {"only line feeds", "\n\n\n\n", kWarning + "erreur"},
        {"last line", "premi\u00E8re\nderni\u00E8re", kWarning + "derni\u00E8re"},
        {"ends with one line feed", "un\ndeux\n", kWarning + "deux"},
        {"ends with several line feeds", "un\ndeux\n\n\n", kWarning + "deux"},
        {"line of blanks counts", "un\n   \n\n", kWarning + "   "},
        {"ends in CR LF", "un\r\ndeux\r\n", kWarning + "un\r\ndeux\r\n"},
        {"CR LF then LF", "un\ndeux\r\n\n", kWarning + "deux\r\n"},
        {"only CR LF", "\r\n", kWarning + "\r\n"},
        {"58 letters, whole", "x\n" + letters100.substr(0, 58), kWarning + letters100.substr(0, 58)},
        {"59 letters, cut to 58", letters100.substr(0, 59), kWarning + letters100.substr(0, 58)},
        {"100 letters, cut to 58", "erreur ignor\u00E9e\n" + letters100 + "\n",
         kWarning + letters100.substr(0, 58)},
        {"emoji sequence kept whole at the cut", letters100.substr(0, 57) + family + "xyz",
         kWarning + letters100.substr(0, 57) + family},
        {"emoji sequence dropped whole past the cut", letters100.substr(0, 58) + family,
         kWarning + letters100.substr(0, 58)},
        {"combining marks kept at the cut", letters100.substr(0, 57) + "e\u0301\u0323zz",
         kWarning + letters100.substr(0, 57) + "e\u0301\u0323"},
        {"flags count one each", repeat("\U0001F1EB\U0001F1F7", 70),
         kWarning + repeat("\U0001F1EB\U0001F1F7", 58)},
        {"leading mark joins the blank", "\u0301" + letters100,
         kWarning + "\u0301" + letters100.substr(0, 58)},
        {"leading ZWJ joins the blank", "\u200D" + letters100,
         kWarning + "\u200D" + letters100.substr(0, 58)},
        {"leading spacing mark joins the blank", "\u0903\u0903" + letters100,
         kWarning + "\u0903\u0903" + letters100.substr(0, 58)},
        {"leading Prepend does not join the blank", "\u0600" + letters100,
         kWarning + "\u0600" + letters100.substr(0, 58)},
        {"busy unmount: the holder, not its parent", kBusyUnmount,
         kWarning + "Volume Cl\u00E9 on disk4s1 failed to unmount: dissented by PID "},
        {"failed mount: what happened, not the advice", kFailedMount,
         kWarning + "Volume on disk4s1 failed to mount"},
        {"follow-up lines after blanks and empty lines", "cause\n\n   If x\n\n  Dissenter parent y\n\n",
         kWarning + "cause"},
        {"every line a follow-up: the last one", "If a\nDissenter parent b\n",
         kWarning + "Dissenter parent b"},
        {"a single follow-up line", "  If rien\n", kWarning + "  If rien"},
        {"a follow-up line before the last one counts for nothing", "If a\ncause\n", kWarning + "cause"},
        {"If without its blank", "cause\nIf\n", kWarning + "If"},
        {"If followed by a word", "cause\nIfx y\n", kWarning + "Ifx y"},
        {"if in small letters", "cause\nif x\n", kWarning + "if x"},
        {"If not at the start", "cause\nEt If x\n", kWarning + "Et If x"},
        {"a tab may indent a follow-up line", "cause\n\tIf x\n", kWarning + "cause"},
        {"so may a no-break space", "cause\n\u00A0If x\n", kWarning + "cause"},
        {"and every space separator, in any mix", "cause\n \t\u00A0\u202F\u3000\u2003Dissenter parent y\n",
         kWarning + "cause"},
        {"a no-break space carrying a mark indents nothing", "cause\n\u00A0\u0301If x\n",
         kWarning + "\u00A0\u0301If x"},
        {"a zero-width space is no space separator", "cause\n\u200BIf x\n", kWarning + "\u200BIf x"},
        {"a vertical tab is no indent", "cause\n\vIf x\n", kWarning + "\vIf x"},
        {"a tab is no blank of the prefix", "cause\nIf\tx\n", kWarning + "If\tx"},
        {"the blank of If carries a mark", "cause\nIf \u0301x\n", kWarning + "If \u0301x"},
        {"the t of Dissenter parent carries a mark", "cause\nDissenter parent\u0301 x\n",
         kWarning + "Dissenter parent\u0301 x"},
        {"a leading blank carries a mark", "cause\n \u0301If x\n", kWarning + " \u0301If x"},
        {"Dissenter parent with more after it", "cause\nDissenter parents\n", kWarning + "cause"},
        {"CR LF lines are one line", "cause\r\nIf x\r\n", kWarning + "cause\r\nIf x\r\n"},
        {"a CR LF line before a follow-up", "cause\r\n\nIf x", kWarning + "cause\r\n"},
        {"a line of blanks before a follow-up counts", "cause\n   \nIf x\n", kWarning + "   "},
    };
    // Each row is checked three ways: against its written expectation, against the reference, and
    // against the 60-cluster bound.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = failureText(c.output);
        // escaped() shows invisible characters such as CR, ZWJ or marks in the failure message.
        EXPECT_EQ(shown, c.expected) << escaped(shown);
        EXPECT_EQ(shown, referenceFailureText(c.output));
        EXPECT_LE(referenceClusters(shown).size(), 60u);
    }
}

TEST(FailureText, RandomOutputsMatchTheReference) {
    // A fixed seed makes every failing output reproducible from the escaped text printed with it.
    RandomTexts random(4242);
    for (int i = 0; i < 3000; ++i) {
        const auto output = random.next(150, 60);
        ASSERT_EQ(failureText(output), referenceFailureText(output)) << escaped(output);
    }
    // Lines that begin like follow-up lines, or nearly, with random text around them.
    const std::array<std::string_view, 11> starts = {
        "If ", "  If ", "If",    "Dissenter parent",        " Dissenter parent", "Dissenter paren",
        "if ", "",      "\tIf ", "\u00A0 Dissenter parent", "\u00A0\u0301If "};
    // A second, separately seeded engine picks the line count and starts, independently of the
    // random texts.
    std::mt19937 engine(99);
    for (int i = 0; i < 3000; ++i) {
        std::string output;
        // engine() % 6 gives 0 to 5 lines, so an empty output is among the cases.
        for (auto lines = engine() % 6; lines > 0; --lines)
            output.append(starts[engine() % starts.size()]).append(random.next(4)).append("\n");
        ASSERT_EQ(failureText(output), referenceFailureText(output)) << escaped(output);
    }
}

TEST(FailureText, TenMebibyteOutputs) {
    // 10 << 20 is 10,485,760 bytes.
    constexpr std::size_t kSize = 10u << 20;
    const std::string letters100 = repeat("abcdefghij", 10);
    // Each line is 30 bytes (é takes two), and kSize / 32 is 327,680 lines, about 9.4 MiB.
    const std::string manyLines = repeat("ligne de sortie num\u00E9ro 12345\n", kSize / 32);

    // The last line that is not empty comes after the 327,680 earlier lines. It is cut to 58
    // letters.
    EXPECT_EQ(failureText(manyLines + letters100 + "\n\n"), kWarning + letters100.substr(0, 58));
    EXPECT_EQ(failureText(manyLines), kWarning + "ligne de sortie num\u00E9ro 12345");
    // Ten mebibytes of empty lines leave no line, so the text falls back to "erreur".
    EXPECT_EQ(failureText(std::string(kSize, '\n')), kWarning + "erreur");
    EXPECT_EQ(failureText(repeat("e\u0301", kSize / 3)), kWarning + repeat("e\u0301", 58));
    // The last line is ten mebibytes of blanks; a line of blanks still counts and is cut to 58.
    EXPECT_EQ(failureText("x\n" + std::string(kSize, ' ') + "\n"), kWarning + std::string(58, ' '));
    // No LF here stands alone: the whole output is one line of CR LF characters.
    EXPECT_EQ(failureText(repeat("\r\n", kSize / 2)), kWarning + repeat("\r\n", 58));
    // The leading mark joins the prefix's blank instead of taking one of the 58 places, as in the
    // table's leading-mark rows.
    EXPECT_EQ(failureText(manyLines + "\u0301" + std::string(kSize, 'z')),
              kWarning + "\u0301" + std::string(58, 'z'));
    // Walked back over ten mebibytes of follow-up lines, or through all of them.
    const std::string followUps = repeat("If you think so, try again\n", kSize / 27);
    // Each follow-up line is 27 bytes, so 388,361 of them must be walked back over to reach "la
    // cause".
    EXPECT_EQ(failureText("la cause\n" + followUps), kWarning + "la cause");
    // With no other line, the rule goes through all of them and shows the last follow-up line.
    EXPECT_EQ(failureText(followUps), kWarning + "If you think so, try again");
}

// Outputs are well-formed by the time the window reads them, but stray bytes must not make the rule
// read outside the output or give no text.
TEST(FailureText, IllFormedBytesStillGiveTheWarningAndALine) {
    RandomTexts random(5);
    for (int i = 0; i < 5000; ++i) {
        // Short random strings, ill-formed as UTF-8, run through the same rule 5,000 times.
        const std::string s = random.nextIllFormed(6);
        const std::string shown = failureText(s);
        // Longer than the prefix alone: some line text, or "erreur", always follows the warning
        // sign.
        ASSERT_TRUE(shown.starts_with(kWarning) && shown.size() > kWarning.size()) << escaped(s);
    }
}

}  // namespace
