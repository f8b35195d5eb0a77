/*
 * Tests how Actions lists volumes and refills the picker, in three ways. First it runs through a
 * FakeRunner, whose then() queues one reply per child process and whose calls records each child
 * process started. Next a subclass records the order in which the refill reaches the overridable
 * operations. Last, under root, the real listing script runs against a /Volumes built inside a
 * private mount namespace. Each refill case checks the picker's entries and selection. It also
 * checks that the caption stays untouched and that the recorded disconnected name survives.
 */
#include "actions/actions.hpp"

#include "tests/support/fake_runner.hpp"
#include "tests/support/toolkit_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using toolkit::PopUpButton;
using toolkit::Rect;
using toolkit::TextField;

TEST(Script, IsTheListingLinePrecededByNullglob) {
    // Pins the script's length, so any edit that changes its length fails here; only the nullglob
    // prefix is checked by content.
    EXPECT_EQ(kListingScript.size(), 127u);
    // nullglob makes a glob that matches nothing expand to nothing rather than to itself; the real
    // case "empty /Volumes lists nothing, not the pattern" depends on it.
    EXPECT_EQ(kListingScript.substr(0, 19), "shopt -s nullglob; ");
}

TEST(Volumes, RunsTheListingScriptAndReturnsEachLine) {
    FakeRunner fake;
    // Each line feed ends one name, and the final line feed adds no empty entry; the accented name
    // with an emoji comes back byte for byte.
    fake.then(0, "USB\n\u00C9t\u00E9 \U0001F50C\n");
    Actions actions(fake.runner());
    EXPECT_EQ(actions.volumes(), (std::vector<std::string>{"USB", "\u00C9t\u00E9 \U0001F50C"}));
    // volumes() starts exactly one child process, the one that listing() describes.
    EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
}

TEST(Volumes, StartsEmptyAndKeepsWhatItIsGiven) {
    // A runner that answers with a default result is enough, since this test only reads and sets
    // state and starts no command.
    Actions actions([](const std::string&, const std::vector<std::string>&) { return CommandResult{}; });
    // A bare Actions has no picker or label attached, so both accessors give null.
    EXPECT_EQ(actions.popup(), nullptr);
    EXPECT_EQ(actions.label(), nullptr);
    EXPECT_EQ(actions.deconnecte(), std::nullopt);
    actions.setDeconnecte("V");
    EXPECT_EQ(actions.deconnecte(), "V");
    // Setting nullopt clears the recorded name rather than keeping the previous one.
    actions.setDeconnecte(std::nullopt);
    EXPECT_EQ(actions.deconnecte(), std::nullopt);
}

// --- Refill, through a recording runner ---

struct RefillCase {
    const char* name;
    std::int64_t status;
    std::string output;
    // Name recorded as disconnected before the refill; when present it comes back as the last
    // entry with kMarker appended, even if the listing also holds it.
    std::optional<std::string> recorded;
    std::vector<std::string> entries;
    // The entry expected to be selected afterwards: the marked entry when a name is recorded,
    // otherwise the first entry.
    std::optional<std::string> selected;
};

TEST(Rafraichir, FillsThePickerFromTheListing) {
    const std::string v = "Sauvegarde";
    const std::string launchFailure = "Impossible de lancer \u00AB /bin/bash \u00BB : introuvable.";
    // Output is split at line feeds, empty lines are dropped, blanks and letter case are kept, and
    // the status is ignored, so a launch failure's description becomes an entry. kPlaceholder
    // stands in only when nothing is listed. For example, "USB\nPhotos 2024\n" with "Sauvegarde"
    // recorded gives USB, Photos 2024 and Sauvegarde+kMarker, the last selected. "A\r\nB\r\n"
    // stays one entry because, as its case says, CR LF counts as one character and so is no line
    // end.
    const RefillCase cases[] = {
        {"nothing listed (only boot and system entries)", 0, "", std::nullopt, {kPlaceholder}, kPlaceholder},
        {"two volumes and a recorded one",
         0,
         "USB\nPhotos 2024\n",
         v,
         {"USB", "Photos 2024", v + kMarker},
         v + kMarker},
        {"none listed and a recorded one", 0, "", v, {kPlaceholder, v + kMarker}, v + kMarker},
        {"the recorded one listed again", 0, "Sauvegarde\n", v, {v, v + kMarker}, v + kMarker},
        {"names kept with their letter case",
         0,
         "macintosh hd\nMACINTOSH\n",
         std::nullopt,
         {"macintosh hd", "MACINTOSH"},
         "macintosh hd"},
        {"blanks at either end kept", 0, "a b \n  c\n", std::nullopt, {"a b ", "  c"}, "a b "},
        {"a name with a line end gives two entries",
         0,
         "Mon\nDisque\n",
         std::nullopt,
         {"Mon", "Disque"},
         "Mon"},
        {"empty lines dropped, no final line end needed", 0, "\n\nA\n\n\nB", std::nullopt, {"A", "B"}, "A"},
        {"CR LF is one character, no line end", 0, "A\r\nB\r\n", std::nullopt, {"A\r\nB\r\n"}, "A\r\nB\r\n"},
        {"bash not startable: its description is listed",
         1,
         launchFailure,
         std::nullopt,
         {launchFailure},
         launchFailure},
        {"status ignored, complaints listed",
         2,
         "A\nbasename: missing operand\n",
         std::nullopt,
         {"A", "basename: missing operand"},
         "A"},
        {"output not UTF-8 (comes empty)", 0, "", std::nullopt, {kPlaceholder}, kPlaceholder},
        {"output not UTF-8 and a recorded one", 0, "", v, {kPlaceholder, v + kMarker}, v + kMarker},
        {"a decomposed recorded name keeps its bytes",
         0,
         "X\n",
         "E\u0301te\u0301",
         {"X", "E\u0301te\u0301" + kMarker},
         "E\u0301te\u0301" + kMarker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        // The fake answers the single listing call with this case's status and output.
        fake.then(c.status, c.output);
        // The Controller from the test support attaches a picker and a caption label to its
        // actions, so the refill has somewhere to write.
        Controller controller(fake.runner());
        controller.actions.setDeconnecte(c.recorded);
        controller.actions.rafraichir();
        EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
        EXPECT_THAT(controller.popup->itemTitles(), ElementsAreArray(c.entries));
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), c.selected);
        EXPECT_EQ(controller.label->stringValue(), kCaption);  // a refill reports nothing
        // A refill reads the recorded name but never changes it.
        EXPECT_EQ(controller.actions.deconnecte(), c.recorded);
    }
}

TEST(Rafraichir, ReplacesEveryEntryAndTwoRefillsGiveTheSameEntries) {
    FakeRunner fake;
    fake.then(0, "A\nB\n").then(0, "A\nB\n");
    Controller controller(fake.runner());
    // A stale entry and a selection set beforehand must not survive: the refill clears the picker
    // and, with V recorded, selects the marked entry instead of A.
    controller.popup->addItemsWithTitles({"ancien", "A"});
    controller.popup->selectItemWithTitle("A");
    controller.actions.setDeconnecte("V");
    const std::vector<std::string> expected{"A", "B", "V" + kMarker};
    controller.actions.rafraichir();
    EXPECT_EQ(controller.popup->itemTitles(), expected);
    // A second refill over the same output gives identical entries, so the marked entry is never
    // added twice.
    controller.actions.rafraichir();
    EXPECT_EQ(controller.popup->itemTitles(), expected);
    EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{listing(), listing()}));
}

TEST(Rafraichir, WithoutAPickerRunsNothing) {
    FakeRunner fake;
    Actions actions(fake.runner());
    actions.setDeconnecte("V");
    // With no picker attached the refill returns before listing, even though a name is recorded.
    actions.rafraichir();
    EXPECT_TRUE(fake.calls.empty());
}

namespace {

// Records the order in which the refill reaches the controller's overridable operations.
class Tracing : public Actions {
public:
    explicit Tracing(Runner runner) : Actions(std::move(runner)) {}
    // Logs each call and, when givePopup is false, reports no picker so that the early return can
    // be traced.
    std::shared_ptr<PopUpButton> popup() const override {
        trace.push_back("popup");
        return givePopup ? Actions::popup() : nullptr;
    }
    // Answers from the recorded field instead of the base state, and logs the read.
    std::optional<std::string> deconnecte() const override {
        trace.push_back("deconnecte");
        return recorded;
    }
    // Returns the preset list and starts no child process, which is why fake.calls stays empty.
    std::vector<std::string> volumes() override {
        trace.push_back("volumes");
        return listed;
    }
    // Mutable because popup() and deconnecte() are const yet must append to the trace.
    mutable std::vector<std::string> trace;
    bool givePopup = true;
    std::optional<std::string> recorded;
    std::vector<std::string> listed;
};

}  // namespace

TEST(Rafraichir, GoesThroughTheOverridableOperationsInOrder) {
    FakeRunner fake;  // the overridden volumes() starts nothing
    auto popup = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    Tracing actions(fake.runner());
    // setPopup attaches a picker directly, without a Controller.
    actions.setPopup(popup);

    actions.listed = {"A"};
    actions.recorded = "R";
    actions.rafraichir();
    // With a name recorded, the refill asks for the picker, lists, asks for the picker again,
    // reads the recorded name, and then makes two more popup() calls.
    EXPECT_EQ(actions.trace,
              (std::vector<std::string>{"popup", "volumes", "popup", "deconnecte", "popup", "popup"}));
    EXPECT_EQ(popup->itemTitles(), (std::vector<std::string>{"A", "R" + kMarker}));
    EXPECT_EQ(popup->titleOfSelectedItem(), "R" + kMarker);

    actions.trace.clear();
    actions.recorded.reset();
    actions.rafraichir();
    // With no name recorded, the trace ends at deconnecte: the last two popup() calls happen only
    // when there is a marked entry to add.
    EXPECT_EQ(actions.trace, (std::vector<std::string>{"popup", "volumes", "popup", "deconnecte"}));

    actions.trace.clear();
    actions.givePopup = false;
    actions.rafraichir();
    // A null picker on the first call ends the refill at once, so volumes() is never reached.
    EXPECT_EQ(actions.trace, std::vector<std::string>{"popup"});
    EXPECT_TRUE(fake.calls.empty());
}

// --- The real script, through the real runner, over a /Volumes of our making ---

namespace {

// Runs the command with a /Volumes that holds exactly `entries` (as directories). Inside a
// private mount namespace, an overlay of / whose upper layer is a tmpfs gets a fresh tmpfs on
// /Volumes, and the command runs chrooted there; nothing is written outside, and the namespace
// with all its mounts vanishes with the child.
CommandResult withVolumes(const std::vector<std::string>& entries, const std::string& path,
                          const std::vector<std::string>& arguments) {
    // set -e stops at the first failing mount. $1 is the entry count, the next n arguments are
    // directory names (the -- keeps a name starting with a dash from being read as an option), and
    // whatever remains is the command that exec runs inside the chroot, so its status and output
    // are the child's.
    static const std::string kSetUp = R"(set -e
mount -t tmpfs tmpfs /tmp
mkdir /tmp/upper /tmp/work /tmp/root
mount -t overlay overlay -o lowerdir=/,upperdir=/tmp/upper,workdir=/tmp/work /tmp/root
mkdir -p /tmp/root/Volumes
mount -t tmpfs tmpfs /tmp/root/Volumes
n=$1
shift
for ((i = 0; i < n; i++)); do mkdir -- "/tmp/root/Volumes/$1"; shift; done
exec chroot /tmp/root "$@")";
    // "set-up" becomes the script's $0, so the entry count lands in $1.
    std::vector<std::string> command{"-m", "--propagation", "private", "/bin/bash",
                                     "-c", kSetUp,          "set-up",  std::to_string(entries.size())};
    command.insert(command.end(), entries.begin(), entries.end());
    // Entries, then path, then arguments: the same order in which the script shifts them off.
    command.push_back(path);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return shell("/usr/bin/unshare", command);
}

struct ListingCase {
    const char* name;
    // Created as raw bytes, so names that are not UTF-8 or that hold line feeds reach the
    // filesystem as they are.
    std::vector<std::string> entries;
    std::vector<std::string> listed;  // in any order: bash sorts by the inherited locale
};

}  // namespace

TEST(RealListing, ListsTheRemovableVolumesUnderVolumes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    // Running /bin/true through the whole set-up shows whether unshare, overlay and tmpfs work
    // here; any failure skips the test with the set-up's output.
    const CommandResult probe = withVolumes({}, "/bin/true", {});
    if (probe.status != 0) GTEST_SKIP() << "no private /Volumes on this machine: " << probe.output;

    // The dropped boot and system prefixes are matched with exact letter case, and a name with a
    // line feed lists as two names. A single name that is not UTF-8 empties the whole listing, so
    // "ok" disappears too.
    const ListingCase cases[] = {
        {"boot, system and hidden entries dropped",
         {".hidden", "Macintosh HD", "com.apple.x", "a b ", "\u00C9t\u00E9 \U0001F50C"},
         {"a b ", "\u00C9t\u00E9 \U0001F50C"}},
        {"only boot and system entries", {"Macintosh HD", "com.apple.TimeMachine.localsnapshots"}, {}},
        {"letter case counts",
         {"macintosh", "Macintosh", "MacintoshX", "com.apple", "com.applex", "Com.apple.y"},
         {"macintosh", "Com.apple.y"}},
        {"empty /Volumes lists nothing, not the pattern", {}, {}},
        {"a name with a line end", {"Mon\nDisque"}, {"Mon", "Disque"}},
        {"one name not UTF-8 empties the whole listing", {"ok", "bad\xff"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChildProcess> calls;
        // Every call gets a fresh namespace and /Volumes, so the two listings of one case see the
        // same entries.
        Controller controller([&](const std::string& path, const std::vector<std::string>& arguments) {
            calls.push_back({path, arguments});
            return withVolumes(c.entries, path, arguments);
        });
        EXPECT_THAT(controller.actions.volumes(), UnorderedElementsAreArray(c.listed));

        // With V recorded, the refill must end with the marked V selected, whatever the listing
        // held.
        controller.actions.setDeconnecte("V");
        controller.actions.rafraichir();
        std::vector<std::string> entries = controller.popup->itemTitles();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), "V" + kMarker);
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
        entries.pop_back();
        // When nothing real is listed, the placeholder fills the slot before the marked entry.
        if (c.listed.empty()) {
            EXPECT_EQ(entries, std::vector<std::string>{kPlaceholder});
        } else {
            EXPECT_THAT(entries, UnorderedElementsAreArray(c.listed));
        }
        // One listing from volumes() and one from the refill; nothing else runs.
        EXPECT_EQ(calls, (std::vector<ChildProcess>{listing(), listing()}));
    }
}
