/*
 * Tests the disconnect and reconnect actions against a FakeRunner that queues replies and records
 * each child process. In these cases a disconnect looks up the selected volume, takes its device
 * node, unmounts it, and writes "node|name" to FICHIER. It then records the name and refills the
 * picker with that name marked and selected. A reconnect reads the memo, mounts the node, removes
 * the memo, clears the recorded name and refills. Each test gets its own temporary directory for
 * the memo, and the checks cover calls, label, memo bytes, recorded name and picker.
 */
#include "actions/actions.hpp"

#include "tests/support/expected.hpp"
#include "tests/support/fake_runner.hpp"
#include "tests/support/toolkit_session.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the disk utility says about a mounted volume.
std::string infoOutput(const std::string& deviceLine) {
    // Output of a lookup in which the given device line sits among other fields, with padded field
    // names.
    return "   Device Identifier:         disk4s1\n" + deviceLine +
           "\n   Whole:                     No\n   Mount Point:               /Volumes/V\n";
}
std::string infoOutputFor(const std::string& device) {
    return infoOutput("   Device Node:               " + device);
}

// Builds long names and messages to test the 58-character cut.
std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// FICHIER points into a private temporary directory for each test.
class Deconnexion : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, giving a fresh directory that no other test or run
        // shares.
        char pattern[] = "/tmp/dd-deconnexion-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
        directory_ = pattern;
        FICHIER = directory_ + "/deconnexion-disque.dernier";
    }
    void TearDown() override {
        // FICHIER is emptied so it no longer points into the directory about to be removed.
        FICHIER.clear();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    static void putMemo(const std::string& bytes) {
        // Binary and truncating, so the exact bytes, including ones that are not UTF-8, replace
        // any earlier memo.
        std::ofstream(FICHIER, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::optional<std::string> memoBytes() {
        std::ifstream in(FICHIER, std::ios::binary);
        // An absent file gives nullopt, which is distinct from an empty memo.
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Nothing but the memo is left in the directory: no temporary file of a write.
    std::vector<std::string> directoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string directory_;
};

// Put in place before each disconnect case; finding it byte for byte afterwards shows that the
// case wrote nothing.
const std::string kOldMemo = "/dev/old|Ancien";

}  // namespace

// --- Disconnect ---

struct DisconnectCase {
    const char* name;
    std::vector<std::string> entries;      // the picker before the press
    std::optional<std::string> selection;  // selected by title; otherwise the first entry's rule
    // Queued in order, one for each child process the fake is expected to answer.
    std::vector<CommandResult> replies;
    std::vector<ChildProcess> calls;
    std::string label;                      // kCaption: untouched
    std::optional<std::string> memo;        // bytes afterwards; kOldMemo: untouched
    std::optional<std::string> deconnecte;  // afterwards (absent before)
    std::vector<std::string> entriesAfter;
    std::optional<std::string> selectedAfter;
};

TEST_F(Deconnexion, DisconnectOutcomes) {
    const std::string v = "Cl\u00E9 USB \U0001F50C ";  // accents, emoji, blanks at either end
    const std::string marked = "V" + kMarker;
    const std::string placeholder = kPlaceholder;
    const std::string hundred = repeat("x", 100);
    // Three emoji joined by zero-width joiners, which count as a single character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // The letter e followed by two combining marks: one character built from three code points.
    const std::string stacked = "e\u0301\u0302";
    // 57 letters put the next character exactly at the 58-character cut.
    const std::string fifty7 = repeat("a", 57);
    const CommandResult ok{0, ""};

    // No selection or an empty title runs nothing, and a marked entry or a name holding
    // "(déconnecté)", even decomposed, is refused. When the lookup names a node, its status is
    // ignored: "Device Node:\t/dev/x" yields "Node:\t/dev/x", while only blanks after the field
    // name means not found. A failed unmount shows its last line that is not empty (a line of
    // blanks counts), or "erreur" when there is none, cut to 58 characters without splitting a
    // character. For example, 57 a's followed by the family emoji and "zz" keep all 57 a's and the
    // whole family.
    const DisconnectCase cases[] = {
        {"no selected entry: silent",
         {},
         std::nullopt,
         {},
         {},
         kCaption,
         kOldMemo,
         std::nullopt,
         {},
         std::nullopt},
        {"empty title: silent", {""}, std::nullopt, {}, {}, kCaption, kOldMemo, std::nullopt, {""}, ""},
        {"marked entry refused",
         {"A", marked},
         marked,
         {},
         {},
         kRefused,
         kOldMemo,
         std::nullopt,
         {"A", marked},
         marked},
        {"decomposed (déconnecté) in a name refused",
         {"Mes (de\u0301connecte\u0301) photos"},
         std::nullopt,
         {},
         {},
         kRefused,
         kOldMemo,
         std::nullopt,
         {"Mes (de\u0301connecte\u0301) photos"},
         "Mes (de\u0301connecte\u0301) photos"},
        {"placeholder: looked up, not found",
         {placeholder},
         std::nullopt,
         {{1, "Could not find disk\n"}},
         {info(placeholder)},
         kNotFound,
         kOldMemo,
         std::nullopt,
         {placeholder},
         placeholder},
        {"diskutil not startable for info",
         {"V"},
         std::nullopt,
         {{1, "Impossible de lancer \u00AB /usr/sbin/diskutil \u00BB : introuvable."}},
         {info("V")},
         kNotFound,
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"field name with only blanks after it",
         {"V"},
         std::nullopt,
         {{0, infoOutput("   Device Node:     ")}},
         {info("V")},
         kNotFound,
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"the first of two device lines",
         {"V"},
         std::nullopt,
         {{0, infoOutput("Device Node: /dev/first\nDevice Node: /dev/second")}, ok, {0, "V\n"}},
         {info("V"), unmount("V"), listing()},
         disconnected("V"),
         "/dev/first|V",
         "V",
         {"V", marked},
         marked},
        {"blanks around the node",
         {"V"},
         std::nullopt,
         {{0, infoOutput("   Device Node:      /dev/disk4s1   ")}, ok, {0, ""}},
         {info("V"), unmount("V"), listing()},
         disconnected("V"),
         "/dev/disk4s1|V",
         "V",
         {placeholder, marked},
         marked},
        {"a tab keeps the field's last word with the node",
         {"V"},
         std::nullopt,
         {{0, infoOutput("Device Node:\t/dev/x")}, ok, {0, ""}},
         {info("V"), unmount("V"), listing()},
         disconnected("V"),
         "Node:\t/dev/x|V",
         "V",
         {placeholder, marked},
         marked},
        {"info fails but names the node",
         {"V"},
         std::nullopt,
         {{1, infoOutputFor("/dev/disk4s1")}, ok, {0, ""}},
         {info("V"), unmount("V"), listing()},
         disconnected("V"),
         "/dev/disk4s1|V",
         "V",
         {placeholder, marked},
         marked},
        {"unmount fails: last line behind line feeds",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/disk4s1")},
          {1, "Unmount of disk4s1 failed\nat least one volume busy\n\n\n"}},
         {info("V"), unmount("V")},
         kWarning + "at least one volume busy",
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails: a line of blanks counts",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/disk4s1")}, {1, "busy\n   \n"}},
         {info("V"), unmount("V")},
         kWarning + "   ",
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails with no output",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, {1, ""}},
         {info("V"), unmount("V")},
         kWarning + "erreur",
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails with line feeds only, signal status",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, {-15, "\n\n"}},
         {info("V"), unmount("V")},
         kWarning + "erreur",
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails: 100 letters cut to 58",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, {1, hundred + "\n"}},
         {info("V"), unmount("V")},
         kWarning + repeat("x", 58),
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails: an emoji sequence at the cut stays whole",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, {1, fifty7 + family + "zz"}},
         {info("V"), unmount("V")},
         kWarning + fifty7 + family,
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"unmount fails: combining marks at the cut stay with their letter",
         {"V"},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, {1, fifty7 + stacked + "b"}},
         {info("V"), unmount("V")},
         kWarning + fifty7 + stacked,
         kOldMemo,
         std::nullopt,
         {"V"},
         "V"},
        {"success with an unusual name",
         {"A", v},
         v,
         {{0, infoOutputFor("/dev/disk4s1")}, ok, {0, "A\n"}},
         {info(v), unmount(v), listing()},
         disconnected(v),
         "/dev/disk4s1|" + v,
         v,
         {"A", v + kMarker},
         v + kMarker},
        {"success text is not cut",
         {hundred},
         std::nullopt,
         {{0, infoOutputFor("/dev/d")}, ok, {0, ""}},
         {info(hundred), unmount(hundred), listing()},
         disconnected(hundred),
         "/dev/d|" + hundred,
         hundred,
         {placeholder, hundred + kMarker},
         hundred + kMarker},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The memo is reset for every case, so a case that writes nothing leaves kOldMemo.
        putMemo(kOldMemo);
        FakeRunner fake;
        for (const auto& reply : c.replies) fake.then(reply.status, reply.output);
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles(c.entries);
        // Without a selection, the picker's own choice of the first entry decides what is pressed.
        if (c.selection) controller.popup->selectItemWithTitle(*c.selection);

        controller.actions.deconnecter();

        EXPECT_EQ(fake.calls, c.calls);
        // Every queued reply was used, so the case ran no fewer commands than expected.
        EXPECT_TRUE(fake.allAnswered());
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(memoBytes(), c.memo);
        EXPECT_EQ(controller.actions.deconnecte(), c.deconnecte);
        EXPECT_EQ(controller.popup->itemTitles(), c.entriesAfter);
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), c.selectedAfter);
        // Only the memo remains, so a write leaves no temporary file behind.
        EXPECT_EQ(directoryEntries(), std::vector<std::string>{"deconnexion-disque.dernier"});
    }
}

TEST_F(Deconnexion, AfterASuccessTheMarkedEntryIsSelectedSoASecondPressIsRefused) {
    FakeRunner fake;
    // Replies for the lookup, the unmount and the refill listing; the second press is meant to
    // need none.
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "Autre\n");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V", "Autre"});
    controller.actions.deconnecter();
    EXPECT_EQ(memoBytes(), "/dev/disk4s1|V");

    // The refill left the marked V selected, so this press is refused.
    controller.actions.deconnecter();
    EXPECT_EQ(controller.label->stringValue(), kRefused);
    EXPECT_EQ(fake.calls.size(), 3u);  // the second press ran nothing
}

TEST_F(Deconnexion, ASecondVolumeReplacesTheFirst) {
    FakeRunner fake;
    // Replies for the second press follow those for the first; its listing comes back empty.
    fake.then(0, infoOutputFor("/dev/a")).then(0, "").then(0, "B\n");
    fake.then(0, infoOutputFor("/dev/b")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"A", "B"});
    controller.actions.deconnecter();
    // After the first press the listing's B comes first and the marked A last.
    ASSERT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{"B", "A" + kMarker}));

    controller.popup->selectItemWithTitle("B");
    controller.actions.deconnecter();
    EXPECT_EQ(memoBytes(), "/dev/b|B");
    EXPECT_EQ(controller.actions.deconnecte(), "B");
    EXPECT_EQ(controller.label->stringValue(), disconnected("B"));
    // B replaces A in the memo and in the record, so A's marked entry is gone from the refill.
    EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, "B" + kMarker}));
    EXPECT_EQ(controller.popup->titleOfSelectedItem(), "B" + kMarker);
}

TEST_F(Deconnexion, AnUnwrittenMemoIsToldAndTheDisconnectStillCounts) {
    // The parent directory does not exist, so writing the memo must fail.
    FICHIER = directory_ + "/absent/deconnexion-disque.dernier";
    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    controller.actions.deconnecter();
    // The failed write is reported, yet the name is still recorded and the refill is the same as
    // after a full success.
    EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
    EXPECT_EQ(controller.actions.deconnecte(), "V");
    EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{kPlaceholder, "V" + kMarker}));
    EXPECT_EQ(memoBytes(), std::nullopt);
    EXPECT_EQ(fake.calls.size(), 3u);
}

TEST_F(Deconnexion, AnUnwrittenMemoTakesTheOlderOneAway) {
    // A file size limit of one byte makes the write fail halfway, while unlinking still works.
    putMemo(kOldMemo);
    // SIGXFSZ is ignored, so going past the limit makes the write fail with an error instead of
    // killing the test process.
    struct sigaction ignore {};
    struct sigaction previousAction {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previousAction), 0);
    rlimit previousLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
    rlimit tiny = previousLimit;
    // Only the soft limit drops to one byte, so restoring the previous limit afterwards is
    // allowed.
    tiny.rlim_cur = 1;

    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    // The limit applies only around the press, after the controller is built.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    controller.actions.deconnecter();
    ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(controller.label->stringValue(), notRemembered("V"));
    EXPECT_EQ(memoBytes(), std::nullopt);
    // The directory is empty: the old memo was removed and no partial file remains.
    EXPECT_TRUE(directoryEntries().empty());
    EXPECT_EQ(controller.actions.deconnecte(), "V");
}

// --- Reconnect ---

struct ReconnectCase {
    const char* name;
    std::optional<std::string> memo;  // before; absent when nullopt
    std::vector<CommandResult> replies;
    std::vector<ChildProcess> calls;
    std::string label;
    // Whether the memo's bytes remain as they were; otherwise the file must be gone.
    bool memoKept;
};

TEST_F(Deconnexion, ReconnectOutcomes) {
    const std::string hundred = repeat("y", 100);
    const CommandResult ok{0, ""};
    // A memo that is not UTF-8 counts as nothing to reconnect and is kept. Fewer than two pieces
    // counts as corrupt and is also kept. Empty pieces around separators are skipped:
    // "/dev/disk4s1|Mes|Photos" gives node /dev/disk4s1 and name Mes|Photos, while
    // "||/dev/disk4s1||V|" gives the same node and name V. A "|" followed by a combining mark
    // forms one character and is not a separator. A failed mount keeps the memo and shows its last
    // line, cut to 58 characters.
    const ReconnectCase cases[] = {
        {"no memo", std::nullopt, {}, {}, kNothing, false},
        {"memo not UTF-8", "/dev/x|\xff", {}, {}, kNothing, true},
        {"one piece", "/dev/disk4s1", {}, {}, kCorrupt, true},
        {"no piece at all", "", {}, {}, kCorrupt, true},
        {"separators only", "|||", {}, {}, kCorrupt, true},
        {"a | with a combining mark is no separator", "/dev/x|\u0301V", {}, {}, kCorrupt, true},
        {"mount fails: its last line",
         "/dev/disk4s1|V",
         {{1, "Mount failed\nalready mounted\n"}},
         {mount("/dev/disk4s1")},
         kWarning + "already mounted",
         true},
        {"mount fails with no output",
         "/dev/disk4s1|V",
         {{1, ""}},
         {mount("/dev/disk4s1")},
         kWarning + "erreur",
         true},
        {"mount fails with line feeds only",
         "/dev/disk4s1|V",
         {{2, "\n\n"}},
         {mount("/dev/disk4s1")},
         kWarning + "erreur",
         true},
        {"mount fails: 100 characters cut to 58",
         "/dev/disk4s1|V",
         {{1, hundred}},
         {mount("/dev/disk4s1")},
         kWarning + repeat("y", 58),
         true},
        {"success",
         "/dev/disk4s1|V",
         {ok, {0, "V\n"}},
         {mount("/dev/disk4s1"), listing()},
         reconnected("V"),
         false},
        {"a name holding | is named whole",
         "/dev/disk4s1|Mes|Photos",
         {ok, {0, ""}},
         {mount("/dev/disk4s1"), listing()},
         reconnected("Mes|Photos"),
         false},
        {"separators before, doubled and after",
         "||/dev/disk4s1||V|",
         {ok, {0, ""}},
         {mount("/dev/disk4s1"), listing()},
         reconnected("V"),
         false},
        {"a line feed stays in the name",
         "/dev/disk4s1|V\n",
         {ok, {0, ""}},
         {mount("/dev/disk4s1"), listing()},
         reconnected("V\n"),
         false},
        {"the device node goes unchanged",
         "Node:\t/dev/x|\u00C9t\u00E9 \U0001F50C",
         {ok, {0, ""}},
         {mount("Node:\t/dev/x"), listing()},
         reconnected("\u00C9t\u00E9 \U0001F50C"),
         false},
        {"success text is not cut",
         "/dev/d|" + hundred,
         {ok, {0, ""}},
         {mount("/dev/d"), listing()},
         reconnected(hundred),
         false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Any memo from the previous case is removed, so "no memo" really finds none.
        std::filesystem::remove(FICHIER);
        if (c.memo) putMemo(*c.memo);
        FakeRunner fake;
        for (const auto& reply : c.replies) fake.then(reply.status, reply.output);
        Controller controller(fake.runner());
        // This run disconnected another volume, and the picker shows it.
        controller.actions.setDeconnecte("X");
        controller.popup->addItemsWithTitles({"A", "X" + kMarker});
        controller.popup->selectItemWithTitle("X" + kMarker);

        controller.actions.reconnecter();

        // A label that starts with the plug emoji counts as a success here.
        const bool succeeded = c.label.rfind("\U0001F50C", 0) == 0;
        EXPECT_EQ(fake.calls, c.calls);
        EXPECT_TRUE(fake.allAnswered());
        EXPECT_EQ(controller.label->stringValue(), c.label);
        EXPECT_EQ(memoBytes(), c.memoKept ? c.memo : std::nullopt);
        if (succeeded) {
            EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
            // After a success nothing is recorded, so the refill holds no marked entry: the
            // placeholder for an empty listing, otherwise the listing's single V.
            const std::vector<std::string> refilled = c.replies.back().output.empty()
                                                          ? std::vector<std::string>{kPlaceholder}
                                                          : std::vector<std::string>{"V"};
            EXPECT_EQ(controller.popup->itemTitles(), refilled);
            EXPECT_EQ(controller.popup->titleOfSelectedItem(), refilled.front());
        } else {
            // A failed or refused reconnect leaves the recorded name and the picker as they were.
            EXPECT_EQ(controller.actions.deconnecte(), "X");
            EXPECT_EQ(controller.popup->itemTitles(), (std::vector<std::string>{"A", "X" + kMarker}));
            EXPECT_EQ(controller.popup->titleOfSelectedItem(), "X" + kMarker);
        }
    }
}

TEST_F(Deconnexion, AfterARestartTheMemoAloneIsReconnectedAndOnlyOnce) {
    putMemo("/dev/disk4s1|V");
    FakeRunner fake;
    fake.then(0, "").then(0, "V\n");
    // Nothing is recorded in memory, so the memo file alone decides what to mount.
    Controller controller(fake.runner());  // a fresh controller: nothing recorded in memory
    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(memoBytes(), std::nullopt);

    // The first success removed the memo, so the second press reports nothing to reconnect and
    // starts no command.
    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), kNothing);
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing()}));
}

TEST_F(Deconnexion, TheSelectionMakesNoDifference) {
    const std::string selections[] = {kPlaceholder, "Autre", "V" + kMarker};
    for (const auto& selected : selections) {
        SCOPED_TRACE(selected);
        putMemo("/dev/disk4s1|V");
        FakeRunner fake;
        fake.then(0, "").then(0, "");
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles({kPlaceholder, "Autre", "V" + kMarker});
        // Whatever entry is selected, the mount goes by the memo only.
        controller.popup->selectItemWithTitle(selected);
        controller.actions.reconnecter();
        EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing()}));
        EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    }
}

TEST_F(Deconnexion, DisconnectThenReconnect) {
    FakeRunner fake;
    fake.then(0, infoOutputFor("/dev/disk4s1")).then(0, "").then(0, "");
    fake.then(0, "").then(0, "V\n");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"V"});
    controller.actions.deconnecter();
    controller.actions.reconnecter();
    // Calls 0 to 2 are the lookup, the unmount and the refill; the fourth call mounts the node
    // that the disconnect remembered.
    EXPECT_EQ(fake.calls.at(3), mount("/dev/disk4s1"));
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
    // The cleared record leaves the refill without a marked entry.
    EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
    EXPECT_EQ(memoBytes(), std::nullopt);
}

TEST_F(Deconnexion, AMemoThatCannotBeRemovedStillMeansSuccessAndTheNextPressMountsAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the memo's directory read-only";
    // The directory becomes a read-only tmpfs in a mount namespace of this process alone; the
    // mount goes in TearDown and with the process in any case.
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    // Where "/" is no mount point of its own (a chroot), the namespace cannot be made private.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    // A small tmpfs is mounted over the memo's directory, so it can later be made read-only
    // without touching the real /tmp.
    ASSERT_EQ(::mount("tmpfs", directory_.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // The destructor detaches the mount when the test body ends, even when an ASSERT returns
    // early.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmountLater{directory_};
    // The memo is written before the remount, since afterwards neither writing nor removing is
    // possible.
    putMemo("/dev/disk4s1|V");
    ASSERT_EQ(::mount(nullptr, directory_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    FakeRunner fake;
    fake.then(0, "").then(0, "V\n").then(0, "").then(0, "V\n");
    Controller controller(fake.runner());
    controller.actions.setDeconnecte("V");
    controller.actions.reconnecter();
    EXPECT_EQ(controller.label->stringValue(), reconnected("V"));
    EXPECT_EQ(controller.actions.deconnecte(), std::nullopt);
    EXPECT_EQ(controller.popup->itemTitles(), std::vector<std::string>{"V"});
    // The memo could not be removed, yet the reconnect still counted as a success and cleared the
    // record.
    EXPECT_EQ(memoBytes(), "/dev/disk4s1|V");

    // The memo is still present, so the next press mounts the same node again and refills.
    controller.actions.reconnecter();
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{mount("/dev/disk4s1"), listing(), mount("/dev/disk4s1"),
                                                     listing()}));
}
