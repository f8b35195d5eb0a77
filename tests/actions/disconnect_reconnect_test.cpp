// The two actions, through the toolkit's interface and a recording runner: what each outcome says,
// which child processes it asks for, and what it leaves in the memo, the controller and the picker.
#include "actions/actions.hpp"
#include "actions/memo.hpp"
#include "base/contract.hpp"

#include "tests/actions/controller.hpp"
#include "tests/actions/memo_directory.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/fake_runner.hpp"
#include "tests/support/transcripts.hpp"
#ifdef __linux__
#include "tests/support/private_mounts.hpp"  // one test's mount namespace
#endif

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The device-node field name as a std::string, so the fake disk-utility outputs below can be built
// with `+`.
const std::string kField{macos::kDeviceNodeField};

// What the disk utility says about a mounted volume.
std::string infoOutput(const std::string& deviceLine) {
    // The caller's line goes in verbatim between the identifier and "Whole" lines, so a case can
    // feed a malformed, doubled or blank device line and see how the node is parsed from it.
    return "   Device Identifier:         disk4s1\n" + deviceLine +
           "\n   Whole:                     No\n   Mount Point:               " + mountPath("V") + "\n";
}
// A well-formed field line. Every disconnect case built on infoOutputFor("/dev/disk4s1") that gets
// past the unmount expects "/dev/disk4s1" as the memo's first piece.
std::string infoOutputFor(const std::string& device) {
    return infoOutput("   " + kField + "               " + device);
}

using Deconnexion = MemoDirectory;

// Put in place before most cases. Every outcome that is not a successful disconnect expects
// exactly these bytes afterwards, which shows the memo is only replaced or removed once a volume
// has been unmounted.
const std::string kOldMemo = "/dev/old|Ancien";

}  // namespace

// --- Disconnect ---

struct DisconnectCase {
    const char* name;
    std::vector<std::string> entries{};      // the picker before the press
    std::optional<std::string> selection{};  // selected by title; otherwise the first entry's rule
    // One reply per child process, consumed in order: the info, then the unmount, then the listing
    // that refills the picker.
    std::vector<CommandResult> replies{};
    // The child processes the action must ask for, in order, with their arguments. A refused or
    // silent press expects none.
    std::vector<ChildProcess> calls{};
    std::string label = kCaption;                // the caption: untouched
    std::optional<std::string> memo = kOldMemo;  // the memo's bytes afterwards: the older one untouched
    std::optional<std::string> deconnecte{};     // afterwards (absent before)
    std::optional<std::vector<std::string>> entriesAfter{};  // the picker untouched when absent
    std::optional<std::string> selectedAfter{};              // goes with entriesAfter
};

// Each case starts from kOldMemo, a fresh recording runner loaded with the case's replies, and a
// controller whose picker holds the case's entries. It presses disconnect once, then checks the
// runs, the label, the memo, the recorded volume and the picker.
TEST_F(Deconnexion, DisconnectOutcomes) {
    const std::string v = "Clé USB 🔌 ";  // accents, emoji, a blank at the end
    // The form the picker gives a disconnected volume: its name with kMarker appended, as every
    // successful case's entriesAfter shows. Pressing on such an entry is refused.
    const std::string marked = "V" + kMarker;
    // Longer than the 58-character cut applied to failure text, but a success text is shown whole.
    const std::string hundred = repeat("x", 100);
    // Three emoji joined by zero-width joiners: one character on screen, several code points.
    const std::string family = "👨\u200D👩\u200D👧";
    // A letter with two combining marks stacked on it, again one character on screen.
    const std::string stacked = "e\u0301\u0302";
    // Fifty-seven letters, so the 58th character is whatever follows. With family or stacked
    // there, the expected label keeps that whole cluster and drops the "zz" or "b" after it.
    const std::string fifty7 = repeat("a", 57);
    // "déconnecté" with each é written as e plus a combining accent. The expected kRefused shows
    // the refusal does not depend on the accented letters being precomposed.
    const std::string decomposedWord = "Mes (de\u0301connecte\u0301) photos";
    const CommandResult ok{0, ""};
    // The info reply most cases use; it names /dev/disk4s1 as the node.
    const CommandResult devices{0, infoOutputFor("/dev/disk4s1")};

    // On success the picker is refilled from the listing's lines, with the disconnected name plus
    // kMarker appended and selected. A listing of "V\n" gives {"V", marked}, and an empty listing
    // gives {kPlaceholder, marked}. A failed unmount shows kWarning plus the last non-empty line
    // of its output, cut to 58 characters, or "erreur" when there is none.
    const DisconnectCase cases[] = {
        {.name = "no selected entry: silent"},
        {.name = "empty title: silent", .entries = {""}},
        {.name = "marked entry refused", .entries = {"A", marked}, .selection = marked, .label = kRefused},
        {.name = "decomposed (déconnecté) in a name refused", .entries = {decomposedWord}, .label = kRefused},
        {.name = "placeholder: looked up, not found",
         .entries = {kPlaceholder},
         .replies = {{1, "Could not find disk\n"}},
         .calls = {info(kPlaceholder)},
         .label = kNotFound},
        {.name = "diskutil not startable for info",
         .entries = {"V"},
         .replies = {{1, launchFailure(kDiskUtility, "introuvable")}},
         .calls = {info("V")},
         .label = kNotFound},
        {.name = "field name with only blanks after it",
         .entries = {"V"},
         .replies = {{0, infoOutput("   " + kField + "     ")}},
         .calls = {info("V")},
         .label = kNotFound},
        {.name = "the first of two device lines",
         .entries = {"V"},
         .replies = {{0, infoOutput(kField + " /dev/first\n" + kField + " /dev/second")}, ok, {0, "V\n"}},
         .calls = {info("V"), unmount("V"), listing()},
         .label = disconnected("V"),
         .memo = "/dev/first|V",
         .deconnecte = "V",
         .entriesAfter = {{"V", marked}},
         .selectedAfter = marked},
        {.name = "blanks around the node",
         .entries = {"V"},
         .replies = {{0, infoOutput("   " + kField + "      /dev/disk4s1   ")}, ok, {0, ""}},
         .calls = {info("V"), unmount("V"), listing()},
         .label = disconnected("V"),
         .memo = "/dev/disk4s1|V",
         .deconnecte = "V",
         .entriesAfter = {{kPlaceholder, marked}},
         .selectedAfter = marked},
        {.name = "a tab keeps the field's last word with the node",
         .entries = {"V"},
         .replies = {{0, infoOutput(kField + "\t/dev/x")}, ok, {0, ""}},
         .calls = {info("V"), unmount("V"), listing()},
         .label = disconnected("V"),
         .memo = "Node:\t/dev/x|V",
         .deconnecte = "V",
         .entriesAfter = {{kPlaceholder, marked}},
         .selectedAfter = marked},
        {.name = "info fails but names the node",
         .entries = {"V"},
         .replies = {{1, infoOutputFor("/dev/disk4s1")}, ok, {0, ""}},
         .calls = {info("V"), unmount("V"), listing()},
         .label = disconnected("V"),
         .memo = "/dev/disk4s1|V",
         .deconnecte = "V",
         .entriesAfter = {{kPlaceholder, marked}},
         .selectedAfter = marked},
        {.name = "unmount fails: last line behind line feeds",
         .entries = {"V"},
         .replies = {devices, {1, "Unmount of disk4s1 failed\nat least one volume busy\n\n\n"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + "at least one volume busy"},
        {.name = "unmount fails: a line of blanks counts",
         .entries = {"V"},
         .replies = {devices, {1, "busy\n   \n"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + "   "},
        {.name = "unmount of a busy volume fails: the holder, not its parent",
         .entries = {"V"},
         .replies = {devices, {1, kBusyUnmount}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + "Volume Clé on disk4s1 failed to unmount: dissented by PID "},
        {.name = "unmount fails with no output",
         .entries = {"V"},
         .replies = {devices, {1, ""}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + "erreur"},
        {.name = "unmount fails with line feeds only, signal status",
         .entries = {"V"},
         .replies = {devices, {-15, "\n\n"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + "erreur"},
        {.name = "unmount fails: 100 letters cut to 58",
         .entries = {"V"},
         .replies = {devices, {1, hundred + "\n"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + repeat("x", 58)},
        {.name = "unmount fails: an emoji sequence at the cut stays whole",
         .entries = {"V"},
         .replies = {devices, {1, fifty7 + family + "zz"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + fifty7 + family},
        {.name = "unmount fails: combining marks at the cut stay with their letter",
         .entries = {"V"},
         .replies = {devices, {1, fifty7 + stacked + "b"}},
         .calls = {info("V"), unmount("V")},
         .label = kWarning + fifty7 + stacked},
        {.name = "success with an unusual name",
         .entries = {"A", v},
         .selection = v,
         .replies = {devices, ok, {0, "A\n"}},
         .calls = {info(v), unmount(v), listing()},
         .label = disconnected(v),
         .memo = "/dev/disk4s1|" + v,
         .deconnecte = v,
         .entriesAfter = {{"A", v + kMarker}},
         .selectedAfter = v + kMarker},
        {.name = "success text is not cut",
         .entries = {hundred},
         .replies = {devices, ok, {0, ""}},
         .calls = {info(hundred), unmount(hundred), listing()},
         .label = disconnected(hundred),
         .memo = "/dev/disk4s1|" + hundred,
         .deconnecte = hundred,
         .entriesAfter = {{kPlaceholder, hundred + kMarker}},
         .selectedAfter = hundred + kMarker},
        {.name = "a name holding | in its middle is remembered whole",
         .entries = {"Mes|Photos"},
         .replies = {devices, ok, {0, ""}},
         .calls = {info("Mes|Photos"), unmount("Mes|Photos"), listing()},
         .label = disconnected("Mes|Photos"),
         .memo = "/dev/disk4s1|Mes|Photos",
         .deconnecte = "Mes|Photos",
         .entriesAfter = {{kPlaceholder, "Mes|Photos" + kMarker}},
         .selectedAfter = "Mes|Photos" + kMarker},
    };

    for (const auto& c : cases) {
        // Names the failing case in gtest's report, since all cases share one test.
        SCOPED_TRACE(c.name);
        // Reset each time, because a successful case replaces the memo.
        putBytes(FICHIER, kOldMemo);
        // A new runner per case, so recorded calls and unused replies do not carry over.
        FakeRunner fake;
        fake.then(c.replies);
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles(c.entries);
        if (c.selection) controller.popup->selectItemWithTitle(*c.selection);
        // Snapshots of the picker, to check it is untouched when the case gives no entriesAfter.
        const std::vector<std::string> entriesBefore = controller.popup->itemTitles();
        const std::optional<std::string> selectedBefore = controller.popup->titleOfSelectedItem();

        controller.actions.deconnecter();

        EXPECT_EQ(fake.calls, c.calls);
        // Every queued reply was consumed. A case that queues more replies than the action asks
        // for fails here.
        EXPECT_TRUE(fake.allAnswered());
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(bytesOf(FICHIER), c.memo);
        EXPECT_EQ(controller.actions.deconnecte(), c.deconnecte);
        // Without entriesAfter the picker must match its state before the press, title for title.
        EXPECT_EQ(controller.popup->itemTitles(), c.entriesAfter.value_or(entriesBefore));
        // The selection is checked the same way: the case's selectedAfter when it refilled the
        // picker, otherwise the selection before the press.
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), c.entriesAfter ? c.selectedAfter : selectedBefore);
        // Whatever the outcome, the memo's directory holds exactly one name and nothing written
        // under another name.
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"deconnexion-disque.dernier"});
    }
}

// A name the memo's reading rule cannot give back could never be reconnected: the disconnect
// still counts, but nothing is remembered (and the older memo goes), as after a failed write.
TEST_F(Deconnexion, ANameTheMemoCannotGiveBackIsNotRemembered) {
    const std::string names[] = {
        "\u0301Accent",  // the mark joins the memo's "|" into one character: one piece
        "|",             // empty pieces are dropped: one piece
        "|Avant",        // the name would come back as "Avant"
        "Après|",        // the name would come back as "Après"
    };
    // Each name is unmounted and counted, yet cannot be stored in a form the memo's reading rule
    // returns unchanged.
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        putBytes(FICHIER, kOldMemo);
        FakeRunner fake;
        // Info naming the node, a successful unmount, then an empty listing.
        fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles({name});

        controller.actions.deconnecter();

        EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{info(name), unmount(name), listing()}));
        EXPECT_EQ(controller.label->stringValue(), notRemembered(name));
        // The older memo does not survive either, so a later reconnect cannot mount a volume other
        // than the one just disconnected.
        EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
        EXPECT_TRUE(directoryEntries().empty());
        // The name is still held in memory and marked in the picker, as after any successful
        // unmount.
        EXPECT_EQ(controller.actions.deconnecte(), name);
        EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, name + kMarker}));
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), name + kMarker);
    }
}

// The refill selects the marked entry, so a second press without choosing another volume hits the
// marked-entry refusal.
TEST_F(Deconnexion, AfterASuccessTheMarkedEntryIsSelectedSoASecondPressIsRefused) {
    FakeRunner fake;
    // The listing "Autre\n" refills the picker as {"Autre", "V" + kMarker}, with the marked entry
    // selected.
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "Autre\n");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V", "Autre"});
    controller.actions.deconnecter();
    EXPECT_EQ(bytesOf(FICHIER), "/dev/disk4s1|V");

    controller.actions.deconnecter();
    EXPECT_EQ(controller.label->stringValue(), kRefused);
    // Three children from the first press: info, unmount, listing. The refusal ran none.
    EXPECT_EQ(fake.calls.size(), 3u);  // the second press ran nothing
}

TEST_F(Deconnexion, ASecondVolumeReplacesTheFirst) {
    FakeRunner fake;
    // The first disconnect's listing returns "B", so the refill puts B first and the marked A
    // after it.
    fake.then(0, infoOutputFor("/dev/a")).then(0, "").then(0, "B\n");
    fake.then(0, infoOutputFor("/dev/b")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"A", "B"});
    controller.actions.deconnecter();
    // ASSERT rather than EXPECT, because the next step selects "B" by title and means nothing if
    // the refill differs.
    ASSERT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{"B", "A" + kMarker}));

    controller.popup->selectItemWithTitle("B");
    controller.actions.deconnecter();
    // The memo now names only the second volume: one memo, replaced and not appended to.
    EXPECT_EQ(bytesOf(FICHIER), "/dev/b|B");
    EXPECT_EQ(controller.actions.deconnecte(), "B");
    EXPECT_EQ(controller.label->stringValue(), disconnected("B"));
    // A's mark is gone. The refill marks only the latest disconnected volume, and the empty
    // listing gives the placeholder.
    EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, "B" + kMarker}));
    EXPECT_EQ(controller.popup->titleOfSelectedItem(), "B" + kMarker);
}

TEST_F(Deconnexion, AnUnwrittenMemoIsToldAndTheDisconnectStillCounts) {
    // The memo's path now sits in a directory that does not exist, so writing it fails while the
    // unmount succeeds.
    FICHIER = directory_ + "/absent/deconnexion-disque.dernier";
    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    controller.actions.deconnecter();
    EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
    EXPECT_EQ(controller.actions.deconnecte(), "V");
    EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, "V" + kMarker}));
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
    // The refill listing still runs after the failed write.
    EXPECT_EQ(fake.calls.size(), 3u);
}

TEST_F(Deconnexion, AnUnwrittenMemoTakesTheOlderOneAway) {
    // A file size limit of one byte makes the write fail halfway, while unlinking still works.
    putBytes(FICHIER, kOldMemo);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. Ignoring it
    // makes the write fail with an error instead.
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    // Saved so the limit can be restored and the rest of the run is not affected.
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit tiny = previousLimit;
    // Only the soft limit is lowered. The hard limit stays, so it can be raised back afterwards.
    tiny.rlim_cur = 1;

    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    // Set after putBytes and the controller's set-up, so only the action's own writes hit the
    // limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    controller.actions.deconnecter();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
    // The failed write leaves neither the old memo nor a partial one.
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
    EXPECT_TRUE(directoryEntries().empty());
    EXPECT_EQ(controller.actions.deconnecte(), "V");
}

// --- Reconnect ---

struct ReconnectCase {
    const char* name;
    // Its bytes as written before the press. A string that is not UTF-8 can also be given.
    std::optional<std::string> memo{};  // before; no file when absent
    std::vector<CommandResult> replies{};
    std::vector<ChildProcess> calls{};
    // The expected label. Success is recognised by its first character in the loop below.
    std::string label;
    // Whether the memo's bytes remain afterwards. Every successful mount removes it, and "no memo"
    // has nothing to keep.
    bool memoKept = true;
};

TEST_F(Deconnexion, ReconnectOutcomes) {
    const std::string hundred = repeat("y", 100);
    const CommandResult ok{0, ""};
    // The reading rule these cases show: empty pieces between separators are dropped, the first
    // piece is the device node passed unchanged to mount, and the rest, joined back with "|", is
    // the name. With "||/dev/disk4s1||V|" that gives "/dev/disk4s1" and "V". Fewer than two pieces
    // is kCorrupt, and a "|" carrying a combining mark does not split.
    const ReconnectCase cases[] = {
        {.name = "no memo", .label = kNothing, .memoKept = false},
        {.name = "memo not UTF-8", .memo = "/dev/x|\xff", .label = kNothing},
        {.name = "one piece", .memo = "/dev/disk4s1", .label = kCorrupt},
        {.name = "no piece at all", .memo = "", .label = kCorrupt},
        {.name = "separators only", .memo = "|||", .label = kCorrupt},
        {.name = "a | with a combining mark is no separator", .memo = "/dev/x|\u0301V", .label = kCorrupt},
        {.name = "mount fails: its last line",
         .memo = "/dev/disk4s1|V",
         .replies = {{1, "Mount failed\nalready mounted\n"}},
         .calls = {mount("/dev/disk4s1")},
         .label = kWarning + "already mounted"},
        {.name = "mount fails: what happened, not the advice",
         .memo = "/dev/disk4s1|V",
         .replies = {{1, kFailedMount}},
         .calls = {mount("/dev/disk4s1")},
         .label = kWarning + "Volume on disk4s1 failed to mount"},
        {.name = "mount fails with no output",
         .memo = "/dev/disk4s1|V",
         .replies = {{1, ""}},
         .calls = {mount("/dev/disk4s1")},
         .label = kWarning + "erreur"},
        {.name = "mount fails with line feeds only",
         .memo = "/dev/disk4s1|V",
         .replies = {{2, "\n\n"}},
         .calls = {mount("/dev/disk4s1")},
         .label = kWarning + "erreur"},
        {.name = "mount fails: 100 characters cut to 58",
         .memo = "/dev/disk4s1|V",
         .replies = {{1, hundred}},
         .calls = {mount("/dev/disk4s1")},
         .label = kWarning + repeat("y", 58)},
        {.name = "success",
         .memo = "/dev/disk4s1|V",
         .replies = {ok, {0, "V\n"}},
         .calls = {mount("/dev/disk4s1"), listing()},
         .label = reconnected("V"),
         .memoKept = false},
        {.name = "a name holding | is named whole",
         .memo = "/dev/disk4s1|Mes|Photos",
         .replies = {ok, {0, ""}},
         .calls = {mount("/dev/disk4s1"), listing()},
         .label = reconnected("Mes|Photos"),
         .memoKept = false},
        {.name = "separators before, doubled and after",
         .memo = "||/dev/disk4s1||V|",
         .replies = {ok, {0, ""}},
         .calls = {mount("/dev/disk4s1"), listing()},
         .label = reconnected("V"),
         .memoKept = false},
        {.name = "a line feed stays in the name",
         .memo = "/dev/disk4s1|V\n",
         .replies = {ok, {0, ""}},
         .calls = {mount("/dev/disk4s1"), listing()},
         .label = reconnected("V\n"),
         .memoKept = false},
        {.name = "the device node goes unchanged",
         .memo = "Node:\t/dev/x|Été 🔌",
         .replies = {ok, {0, ""}},
         .calls = {mount("Node:\t/dev/x"), listing()},
         .label = reconnected("Été 🔌"),
         .memoKept = false},
        {.name = "success text is not cut",
         .memo = "/dev/d|" + hundred,
         .replies = {ok, {0, ""}},
         .calls = {mount("/dev/d"), listing()},
         .label = reconnected(hundred),
         .memoKept = false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first so the "no memo" case really has no file, whatever the previous case left.
        std::filesystem::remove(FICHIER);
        if (c.memo) putBytes(FICHIER, *c.memo);
        FakeRunner fake;
        fake.then(c.replies);
        Controller controller(fake.runner());
        // This run disconnected another volume, and the picker shows it.
        controller.actions.setDeconnecte("X");
        controller.popup->addItemsWithTitles({"A", "X" + kMarker});
        controller.popup->selectItemWithTitle("X" + kMarker);

        controller.actions.reconnecter();

        // Success labels begin with the plug emoji; every other outcome is a warning, kNothing or
        // kCorrupt.
        const bool succeeded = c.label.starts_with("🔌");
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(fake.allAnswered());
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(bytesOf(FICHIER), c.memoKept ? c.memo : std::nullopt);
        if (succeeded) {
            EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
            // The last reply is the listing. An empty one refills the picker with the placeholder;
            // the only other listing used here is "V\n".
            const std::vector<std::string> refilled = c.replies.back().output.empty()
                                                          ? std::vector<std::string>{kPlaceholder}
                                                          : std::vector<std::string>{"V"};
            EXPECT_EQ(controller.popup->itemTitles(), refilled);
            // After the refill the first entry is selected, and the marked "X" is gone.
            EXPECT_EQ(controller.popup->titleOfSelectedItem(), refilled.front());
        } else {
            // A failed or refused reconnect leaves the record and the picker as they were.
            EXPECT_EQ(controller.actions.deconnecte(), "X");
            EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{"A", "X" + kMarker}));
            EXPECT_EQ(controller.popup->titleOfSelectedItem(), "X" + kMarker);
        }
    }
}

// Only the memo file links the two controllers. Once reconnected it is removed, so the second
// press finds nothing and runs no child.
TEST_F(Deconnexion, AfterARestartTheMemoAloneIsReconnectedAndOnlyOnce) {
    putBytes(FICHIER, "/dev/disk4s1|V");
    FakeRunner fake;
    fake.then(0, "").then(0, "V\n");
    // The recorded volume is empty here, so this reconnect is driven by the memo alone.
    Controller controller(fake.runner());  // a fresh controller: nothing recorded in memory
    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);

    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), kNothing);
    // Only the first press ran children: the mount of the node read from the memo, then the
    // listing.
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing()}));
}

// Reconnect reads the memo only. Whatever entry is selected, including the placeholder or a marked
// one, it mounts the memo's node.
TEST_F(Deconnexion, TheSelectionMakesNoDifference) {
    const std::string selections[] = {kPlaceholder, "Autre", "V" + kMarker};
    for (const auto& selected : selections) {
        SCOPED_TRACE(selected);
        putBytes(FICHIER, "/dev/disk4s1|V");
        FakeRunner fake;
        fake.then(0, "").then(0, "");
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles({kPlaceholder, "Autre", "V" + kMarker});
        controller.popup->selectItemWithTitle(selected);
        controller.actions.reconnecter();
        EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing()}));
        EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    }
}

// Two replies queued for reconnect after the three for disconnect.
TEST_F(Deconnexion, DisconnectThenReconnect) {
    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    fake.then(0, "").then(0, "V\n");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    controller.actions.deconnecter();
    controller.actions.reconnecter();
    // The fourth child, the first of the reconnect, mounts the node the disconnect's info
    // reported.
    EXPECT_EQ(fake.calls.at(3), mount("/dev/disk4s1"));
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
    // The refill comes from the listing alone. With the record cleared, nothing is marked.
    EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
}

// --- A memo written by another window while this one reconnects ---

TEST_F(Deconnexion, AnotherWindowsDisconnectDuringAReconnectKeepsItsMemo) {
    // The memo window A will read and reconnect from.
    putBytes(FICHIER, "/dev/disk4s1|V");
    FakeRunner fakeB;
    fakeB.then(0, infoOutputFor("/dev/disk5s1")).then(0, "").then(0, "");
    Controller windowB(fakeB.runner());
    windowB.popup->addItemsWithTitles({"V2"});

    // Window A's mount takes long enough for window B's whole disconnect.
    FakeRunner fakeA;
    fakeA.then(0, "").then(0, "V\n");
    const Runner runnerA = fakeA.runner();
    // Window A's runner runs window B's whole disconnect (info, unmount, listing, memo write) when
    // the mount is asked for, before A's mount reply is returned.
    Controller windowA([&](const std::string& path, const std::vector<std::string>& arguments) {
        if (arguments.front() == "mount") windowB.actions.deconnecter();
        return runnerA(path, arguments);
    });
    windowA.actions.reconnecter();

    EXPECT_EQ(windowA.label->stringValue(), reconnected("V"));
    EXPECT_EQ(windowB.label->stringValue(), disconnected("V2"));
    // A removes only the memo it read. B's newer memo, written during A's mount, survives.
    EXPECT_EQ(bytesOf(FICHIER), "/dev/disk5s1|V2");
    // Still a single file in the directory: neither window left another name behind.
    EXPECT_EQ(directoryEntries(), std::vector<std::string>{"deconnexion-disque.dernier"});

    // B's reconnect replies are queued only now, since B's first three replies were used up during
    // A's mount.
    fakeB.then(0, "").then(0, "V\n");
    windowB.actions.reconnecter();
    EXPECT_EQ(windowB.label->stringValue(), reconnected("V2"));
    // B mounts the node from its own memo, /dev/disk5s1, not A's.
    EXPECT_EQ(fakeB.calls, (std::vector<ChildProcess>{info("V2"), unmount("V2"), listing(),
                                                      mount("/dev/disk5s1"), listing()}));
    EXPECT_EQ(bytesOf(FICHIER), std::nullopt);
}

TEST_F(Deconnexion, AReconnectRemovesOnlyTheMemoItRead) {
    const std::string read = "/dev/disk4s1|V";
    const std::string newer = "/dev/disk5s1|V2";
    // Each case changes the memo during the mount in a different way. Only in the first case,
    // where nothing changes, does the reconnect remove it.
    const struct {
        const char* name;
        std::function<void()> meanwhile;  // while the mount runs
        std::optional<std::string> memo;  // the memo's bytes afterwards
    } cases[] = {
        {.name = "nothing else happens: it goes", .meanwhile = [] {}, .memo = std::nullopt},
        {.name = "a newer memo for another volume stays",
         .meanwhile = [&] { ASSERT_TRUE(memo::write(FICHIER, newer)); },
         .memo = newer},
        {.name = "the same text written again is another file, and stays",
         .meanwhile = [&] { ASSERT_TRUE(memo::write(FICHIER, read)); },
         .memo = read},
        {.name = "the file read, rewritten in place, stays",
         .meanwhile = [&] { putBytes(FICHIER, newer); },
         .memo = newer},
        {.name = "removed meanwhile: nothing to remove",
         .meanwhile = [] { std::filesystem::remove(FICHIER); },
         .memo = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed and then written so each case starts from a newly written file holding the text
        // the reconnect reads.
        std::filesystem::remove(FICHIER);
        putBytes(FICHIER, read);
        FakeRunner fake;
        fake.then(0, "").then(0, "");
        const Runner runner = fake.runner();
        // The wrapper runs the case's change on the mount call, after the memo was read and before
        // it is removed.
        Controller controller([&](const std::string& path, const std::vector<std::string>& arguments) {
            if (arguments.front() == "mount") c.meanwhile();
            return runner(path, arguments);
        });
        controller.actions.reconnecter();

        EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing()}));
        EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
        EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
        EXPECT_EQ(bytesOf(FICHIER), c.memo);
        // Nothing left under another name either.
        EXPECT_EQ(directoryEntries().size(), c.memo ? 1u : 0u);
    }
}

// --- No exception leaves an action ---

namespace {

// Which of the three controller actions a case presses.
enum class Action { disconnect, reconnect, refresh };

// The recording runner, except that the child process numbered `at` (from 0) throws instead:
// std::bad_alloc, or some other exception.
Runner throwingAt(FakeRunner& fake, std::size_t at, bool outOfMemory) {
    // The lambda is not mutable, so it cannot change a plain captured counter. The counter lives
    // behind a shared_ptr, whose pointee stays writable, and any copy of the runner shares the
    // same count.
    return [&fake, at, outOfMemory, runner = fake.runner(), count = std::make_shared<std::size_t>(0)](
               const std::string& path, const std::vector<std::string>& arguments) {
        // Post-increment: the call numbered `at` is the one that throws. Calls before it go to the
        // recording runner and use the queued replies.
        if ((*count)++ == at) {
            // The throwing call is recorded too, so the expected calls list it as the last child
            // asked for.
            fake.calls.push_back({path, arguments});
            if (outOfMemory) throw std::bad_alloc();
            throw std::runtime_error("panne");
        }
        return runner(path, arguments);
    };
}

}  // namespace

TEST_F(Deconnexion, AnExceptionEndsInAFailureTextNeverOutsideTheAction) {
    const struct {
        const char* name;
        Action action;
        std::size_t at = 0;                    // which child process throws
        bool outOfMemory = true;               // std::bad_alloc; otherwise another exception
        std::vector<CommandResult> replies{};  // for the children before it
        std::vector<ChildProcess> calls{};
        // Any std::bad_alloc ends in this text; any other exception ends in kWarning plus
        // "erreur".
        std::string label = kOutOfMemory;
        // Untouched unless the work finished before the throw: a disconnect done before its refill
        // leaves its new memo, and a reconnect done before its refill removes the memo.
        std::optional<std::string> memo = kOldMemo;
        std::optional<std::string> deconnecte{};
        // A refill that throws leaves the picker empty. Otherwise it keeps the single entry "V".
        std::vector<std::string> entries{"V"};
    } cases[] = {
        {.name = "disconnect: no memory for info", .action = Action::disconnect, .calls = {info("V")}},
        {.name = "disconnect: no memory for the unmount",
         .action = Action::disconnect,
         .at = 1,
         .replies = {{0, infoOutputFor("/dev/disk4s1")}},
         .calls = {info("V"), unmount("V")}},
        {.name = "disconnect: done, but no memory for the refill",
         .action = Action::disconnect,
         .at = 2,
         .replies = {{0, infoOutputFor("/dev/disk4s1")}, {0, ""}},
         .calls = {info("V"), unmount("V"), listing()},
         .memo = "/dev/disk4s1|V",
         .deconnecte = "V",
         .entries = {}},
        {.name = "disconnect: another exception",
         .action = Action::disconnect,
         .outOfMemory = false,
         .calls = {info("V")},
         .label = kWarning + "erreur"},
        {.name = "reconnect: no memory for the mount",
         .action = Action::reconnect,
         .calls = {mount("/dev/old")}},
        {.name = "reconnect: done, but no memory for the refill",
         .action = Action::reconnect,
         .at = 1,
         .replies = {{0, ""}},
         .calls = {mount("/dev/old"), listing()},
         .memo = std::nullopt,
         .entries = {}},
        {.name = "reconnect: another exception",
         .action = Action::reconnect,
         .outOfMemory = false,
         .calls = {mount("/dev/old")},
         .label = kWarning + "erreur"},
        {.name = "refresh: no memory for the listing",
         .action = Action::refresh,
         .calls = {listing()},
         .entries = {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putBytes(FICHIER, kOldMemo);
        FakeRunner fake;
        fake.then(c.replies);
        // The runner throws at the case's child process. The queued replies cover only the
        // children before it.
        Controller controller(throwingAt(fake, c.at, c.outOfMemory));
        controller.popup->addItemsWithTitles({"V"});
        // EXPECT_NO_THROW around each press: the test requires that no exception leaves any of the
        // three actions.
        switch (c.action) {
            case Action::disconnect:
                EXPECT_NO_THROW(controller.actions.deconnecter());
                break;
            case Action::reconnect:
                EXPECT_NO_THROW(controller.actions.reconnecter());
                break;
            case Action::refresh:
                EXPECT_NO_THROW(controller.actions.rafraichir());
                break;
        }
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(fake.allAnswered());
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(bytesOf(FICHIER), c.memo);
        EXPECT_EQ(controller.actions.deconnecte(), c.deconnecte);
        EXPECT_EQ(controller.popup->itemTitles(), c.entries);
    }
}

// A mount namespace of the test's own makes the memo's directory read-only: Linux only.
#ifdef __linux__
TEST_F(Deconnexion, AMemoThatCannotBeRemovedStillMeansSuccessAndTheNextPressMountsAgain) {
    // The directory becomes a read-only tmpfs in a mount namespace of this process alone; the
    // mount goes with the test, and with the process in any case.
    if (const std::string failure = enterPrivateMountNamespace(); !failure.empty())
        GTEST_SKIP() << "no private mount namespace: " << failure;
    // Manages the tmpfs and read-only mounts made inside the private namespace. Each call returns
    // an empty string on success.
    Mounts mounts;
    ASSERT_EQ(mounts.tmpfs(directory_, "size=64k"), "");
    // Written before the directory turns read-only. After that the memo can be read but not
    // removed.
    putBytes(FICHIER, "/dev/disk4s1|V");
    ASSERT_EQ(mounts.readOnly(directory_), "");

    FakeRunner fake;
    // Two reconnects, each a mount and a listing returning "V".
    fake.then(0, "").then(0, "V\n").then(0, "").then(0, "V\n");
    Controller controller(fake.runner());
    // A record in memory, to show a success clears it even when the memo stays.
    controller.actions.setDeconnecte("V");
    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
    EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
    // The memo could not be removed, yet the outcome is still a success.
    EXPECT_EQ(bytesOf(FICHIER), "/dev/disk4s1|V");

    // The memo is still there, so this press mounts again rather than reporting kNothing.
    controller.actions.reconnecter();
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing(), mount("/dev/disk4s1"),
                                                     listing()}));
}
#endif
