// The window's sentences as the source writes them: precomposed letters and plain blanks, so that
// an editor cannot change one unseen, and each sign in the form the window shows it.
#include "actions/texts.hpp"
#include "actions/diskutil_output.hpp"
#include "base/errors.hpp"
#include "process/shell.hpp"
#include "text/text.hpp"

#include "tests/support/french.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> everySentence() {
    const std::string name = "Clé USB";
    return {
        std::string(texts::kTitle),
        std::string(texts::kCaption),
        texts::kDisconnectButton,
        std::string(texts::kReconnectButton),
        std::string(texts::kNoVolume),
        texts::kDisconnectedMarker,
        std::string(texts::kAlreadyDisconnected),
        texts::kDiskNotFound,
        std::string(texts::kNothingToReconnect),
        texts::kCorruptMemo,
        texts::kFailurePrefix + std::string(texts::kNoReason),
        texts::kFailure,
        texts::kOutOfMemory,
        texts::disconnected(name),
        texts::disconnectedNotRemembered(name),
        texts::reconnected(name),
    };
}

}  // namespace

TEST(FrenchText, TheCheckCatchesWhatAnEditorCouldSlipIn) {
    const struct {
        const char* name;
        std::string text;
        bool faulty;
    } cases[] = {
        {"precomposed", "Ce disque est déjà déconnecté.", false},
        {"an é decomposed", "Ce disque est de\u0301ja\u0300 de\u0301connecte\u0301.", true},
        {"a no-break space before the colon", "Choisis un disque\u00A0:", true},
        {"a narrow no-break space inside guillemets", "« \u202FV »", true},
        {"emoji, variation selector and eject sign", "⚠️ « V » ⏏ 🔌", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frenchTextFault(c.text).empty(), !c.faulty) << c.name;
    }
}

TEST(Sentences, ArePrecomposedWithPlainBlanks) {
    for (const auto& sentence : everySentence()) {
        EXPECT_EQ(frenchTextFault(sentence), "") << sentence;
    }
}

// What the runner says when a program cannot start reaches the window too.
TEST(Sentences, LaunchFailuresArePrecomposedWithPlainBlanks) {
    const std::vector<std::string> paths = {"/nonexistent/programme", "/", "/etc/hostname",
                                            std::string("/bin/true\0", 10)};
    for (const std::string& path : paths) {
        const CommandResult result = shell(path, {});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(frenchTextFault(result.output), "") << result.output;
    }
}

// Whatever errno a start fails with, its reason fits whole within the window's cut.
TEST(Sentences, EveryLaunchFailureReasonFitsBeforeTheCut) {
    for (int error = 0; error < 256; ++error) {
        const std::string reason = base::errorText(error);
        const std::string line = "Lancement impossible (" + reason + ") : « /usr/sbin/diskutil ».";
        const std::string shown = failureText(line, texts::kFailurePrefix, texts::kNoReason);
        EXPECT_EQ(shown.find(reason), texts::kFailurePrefix.size() + 22) << reason;
    }
}

// The window cuts a failure line to 58 characters: a launch failure says its reason before the
// path, so that no path, however long, pushes the reason out of sight.
TEST(Sentences, ALaunchFailureKeepsItsReasonThroughTheWindowsCut) {
    const std::string deep = "/nonexistent/" + std::string(200, 'x');
    const struct {
        const char* name;
        std::string path;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"a long path that leads nowhere", deep, {}, "introuvable"},
        {"a path too long for the system", "/" + std::string(5000, 'y'), {}, "le chemin est trop long"},
        {"a long path through a file", "/etc/hosts/" + std::string(200, 'z'), {}, "chemin invalide"},
        {"a NUL in an argument", deep, {std::string("a\0b", 3)}, "caractère nul dans la commande"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = shell(c.path, c.arguments);
        const std::string shown = failureText(result.output, texts::kFailurePrefix, texts::kNoReason);
        EXPECT_EQ(shown.rfind(texts::kFailurePrefix + "Lancement impossible (" + c.reason + ") : « ", 0), 0u)
            << shown;
    }
}

TEST(Sentences, SignsAreInTheFormTheWindowShows) {
    // The warning sign takes its emoji form; the eject and plug signs stand without a selector.
    EXPECT_EQ(texts::kWarning, "\u26A0\uFE0F");
    for (const auto& sentence : everySentence()) {
        for (const std::string sign : {"\u23CF", "\U0001F50C"}) {
            for (auto at = sentence.find(sign); at != std::string::npos; at = sentence.find(sign, at + 1)) {
                EXPECT_NE(sentence.compare(at + sign.size(), 3, "\uFE0F"), 0) << sentence;
            }
        }
    }
    EXPECT_EQ(texts::kDisconnectedMarker, " \u23CF (d\u00E9connect\u00E9)");
    EXPECT_EQ(texts::kDisconnectButton, "\u23CF D\u00E9connecter");
    EXPECT_EQ(texts::kReconnectButton, "\U0001F50C Reconnecter");
}
