// The disk utility's sentences (diskutil/texts.hpp), each made from the one list of them
// (sentences.hpp): French as written; the line the window shows the same whatever the outside
// text, the detail on the lines before it; and that line drawn whole by the window's status label,
// as the window shows a failed run (its warning sign, its 60-character rule, the label's font and
// width), on whichever backend the build has.
#include "tests/diskutil/sentences.hpp"
#include "actions/diskutil_output.hpp"
#include "actions/texts.hpp"
#include "app/startup.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/support/french.hpp"
#include "tests/support/toolkit_session.hpp"
#include "tests/toolkit/label_line.hpp"
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

namespace {

using sentences::Kind;
using sentences::kLong;
using sentences::kTypical;
using sentences::Sentence;

// The last line, the one the window shows, and the lines before it.
std::string lastLine(std::string_view said) {
    return std::string(said.substr(said.rfind('\n') + 1));
}
std::string earlierLines(std::string_view said) {
    const auto at = said.rfind('\n');
    return at == std::string_view::npos ? std::string() : std::string(said.substr(0, at));
}

std::string shownByTheWindow(std::string_view output) {
    return failureText(output, texts::kFailurePrefix, texts::kNoReason);
}

// The names that texts.hpp declares with "inline": its sentences, and the parts they are made of.
std::set<std::string> declaredNames(std::string_view source) {
    std::set<std::string> names;
    for (std::size_t at = source.find("inline "); at != std::string_view::npos;
         at = source.find("inline ", at + 1)) {
        std::string_view rest = source.substr(at + 7);
        for (const std::string_view word : {"constexpr ", "const "})
            if (rest.starts_with(word)) rest.remove_prefix(word.size());
        bool typed = false;
        for (const std::string_view type : {"std::string_view ", "std::string "}) {
            if (rest.starts_with(type)) {
                rest.remove_prefix(type.size());
                typed = true;
                break;
            }
        }
        if (!typed) continue;
        std::size_t end = 0;
        while (end < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[end])) || rest[end] == '_'))
            ++end;
        if (end > 0) names.emplace(rest.substr(0, end));
    }
    return names;
}

}  // namespace

// A sentence added to texts.hpp without a row here is checked by nothing: its name fails.
TEST(DiskutilSentences, EveryNameThatTextsDeclaresHasARow) {
    std::ifstream in(DD_DISKUTIL_TEXTS);
    ASSERT_TRUE(in) << DD_DISKUTIL_TEXTS;
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::set<std::string> declared = declaredNames(source);
    std::set<std::string> rows;
    for (const Sentence& sentence : sentences::all()) rows.insert(sentence.name);
    EXPECT_EQ(rows, declared);
    EXPECT_GT(declared.size(), 60u) << "the reading of texts.hpp found too few";
}

TEST(DiskutilSentences, AreFrenchWithPrecomposedLettersAndPlainBlanks) {
    for (const Sentence& sentence : sentences::all()) {
        EXPECT_EQ(frenchTextFault(sentence.make(kTypical)), "") << sentence.name;
        EXPECT_EQ(frenchTextFault(sentence.make(kLong)), "") << sentence.name;
    }
    // Every wording of its own, and the shared one it falls back on.
    for (const int error : {EACCES, EPERM, EBUSY, EROFS, EIO, ENODEV, ENOENT, ENOSPC, 0})
        EXPECT_EQ(frenchTextFault(diskutil::texts::reason(error)), "") << error;
}

// The window shows a failure's last line cut to 60 characters: that line says what happened and
// what to do whatever the path, device or type, which stand on the lines before it, where a
// terminal shows them. Only a process's name (short by nature) or what stands last may differ.
TEST(DiskutilSentences, TheWindowsLineIsTheSameWhateverTheOutsideText) {
    for (const Sentence& sentence : sentences::all()) {
        if (sentence.kind != Kind::line) continue;
        SCOPED_TRACE(sentence.name);
        const std::string typical = sentence.make(kTypical);
        const std::string outsized = sentence.make(kLong);
        // Outside text adds no line.
        EXPECT_EQ(std::count(outsized.begin(), outsized.end(), '\n'),
                  std::count(typical.begin(), typical.end(), '\n'));
        // With ordinary outside text, the window's rule keeps the whole line.
        if (!sentence.cut) {
            EXPECT_EQ(shownByTheWindow(typical), texts::kFailurePrefix + lastLine(typical));
        }
        if (sentence.inLine == nullptr) {
            EXPECT_EQ(lastLine(outsized), lastLine(typical));
            continue;
        }
        const std::string& outside = kTypical.*sentence.inLine;
        const auto at = lastLine(typical).find(outside);
        ASSERT_NE(at, std::string::npos) << lastLine(typical);
        const std::string before = lastLine(typical).substr(0, at);
        EXPECT_TRUE(lastLine(outsized).starts_with(before)) << lastLine(outsized);
        EXPECT_TRUE(shownByTheWindow(outsized).starts_with(texts::kFailurePrefix + before)) << outsized;
    }
}

// What an administrator acts on (polkit's right, the device, the path, the process) is said, on a
// line before the window's.
TEST(DiskutilSentences, NameTheirDetailOnTheLinesBeforeTheWindows) {
    for (const Sentence& sentence : sentences::all()) {
        SCOPED_TRACE(sentence.name);
        const std::string earlier = earlierLines(sentence.make(kTypical));
        for (const auto field : sentence.details)
            EXPECT_NE(earlier.find(kTypical.*field), std::string::npos) << earlier;
    }
}

// The window takes the device node from the first line of "info" that holds its field: no line of
// a sentence holds it, whatever the outside text, so that "info" says it once, in its own fact.
TEST(DiskutilSentences, NeverHoldTheFieldThatTheWindowReads) {
    for (const Sentence& sentence : sentences::all()) {
        SCOPED_TRACE(sentence.name);
        EXPECT_TRUE(deviceNodeLines(sentence.make(kTypical)).empty());
        EXPECT_TRUE(deviceNodeLines(sentence.make(kLong)).empty());
    }
    sentences::Outside planted = kTypical;
    for (auto* field : {&planted.volume, &planted.path, &planted.node, &planted.other, &planted.type,
                        &planted.holder, &planted.action, &planted.message})
        *field += " Device Node: /dev/sdz9";
    for (const Sentence& sentence : sentences::all()) {
        EXPECT_TRUE(deviceNodeLines(sentence.make(planted)).empty()) << sentence.name;
    }
}

namespace {

// The window as start-up builds it, with a controller whose disk utility fails its unmount with
// `output`: a volume "Clé USB" is listed and has a device node.
class SentencesInTheWindow : public ::testing::Test {
protected:
    void SetUp() override {
        memo_ = std::filesystem::temp_directory_path() / ("sentences_test." + std::to_string(::getpid()));
        demarrer([this](const std::string& path, const std::vector<std::string>& arguments) {
            if (path == "/bin/bash") return CommandResult{0, kTypical.volume + "\n"};
            if (!arguments.empty() && arguments[0] == "info")
                return CommandResult{0, "   Device Node:              " + kTypical.node + "\n"};
            return CommandResult{1, output_ + "\n"};
        });
        // A failed unmount writes no memo; were one written, it would not be the user's.
        FICHIER = memo_.string();
    }
    void TearDown() override {
        liberer();
        std::filesystem::remove(memo_);
    }

    // What the label says, and what it draws of it, after a disconnect fails with `output`.
    std::pair<std::string, std::string> failedWith(const std::string& output) {
        output_ = output;
        actions->deconnecter();
        return {label->stringValue(), drawnLine(*label)};
    }

private:
    std::filesystem::path memo_;
    std::string output_;
};

}  // namespace

// Drawn as the window draws it, with its warning sign, at the label's font and width: the whole
// line, with no "…"; of a line that ends with outside text of any length, all that comes before it.
// The Mac's bold system font is narrower than most; the label draws the one the toolkit has here.
TEST_F(SentencesInTheWindow, DrawTheLineOfEachWhole) {
    for (const Sentence& sentence : sentences::all()) {
        if (sentence.kind != Kind::line) continue;
        SCOPED_TRACE(sentence.name);
        const std::string said = sentence.make(kTypical);
        const auto [text, drawn] = failedWith(said);
        EXPECT_EQ(text, shownByTheWindow(said));
        if (!sentence.cut) {
            EXPECT_EQ(drawn, texts::kFailurePrefix + lastLine(said)) << "cut by the label";
            continue;
        }
        const std::string before = lastLine(said).substr(0, lastLine(said).find(kTypical.*sentence.inLine));
        EXPECT_TRUE(drawn.starts_with(texts::kFailurePrefix + before)) << drawn;
    }
}
