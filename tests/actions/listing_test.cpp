// The controller's listing of the volumes and its refill of the picker, through the toolkit's
// interface: with a recording runner, and with the real script over a /Volumes of our making.
#include "actions/actions.hpp"
#include "base/contract.hpp"

#include "tests/actions/controller.hpp"
#include "tests/support/expected.hpp"
#include "tests/support/fake_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAreArray;
using toolkit::PopUpButton;
using toolkit::Rect;

// The fake answers one listing with status 0, and volumes() must split it on line ends without
// yielding an empty last piece. It must keep the accented and emoji bytes as written and start the
// listing child exactly once.
TEST(Volumes, RunsTheListingScriptAndReturnsEachLine) {
    FakeRunner fake;
    fake.then(0, "USB\nÉté 🔌\n");
    Actions actions(fake.runner());
    EXPECT_EQ(actions.volumes(), (std::vector<std::string>{"USB", "Été 🔌"}));
    EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
}

// --- Refill, through a recording runner ---

struct RefillCase {
    const char* name;
    // The exit status the fake reports for the listing; the cases below expect the refill to
    // ignore it.
    std::int64_t status = 0;
    std::string output{};                   // what the listing script wrote
    std::optional<std::string> recorded{};  // deconnecte before the refill
    // Every title the picker must hold after the refill, in this order.
    std::vector<std::string> entries{};
    // The title the picker must report as selected once the refill ends.
    std::optional<std::string> selected{};
};

// Each case queues one listing answer, sets the record, refills, and then checks five things: one
// listing child, the picker's titles and selection, an untouched label and an unchanged record.
// Read together, the expectations give the refill's rules. A recorded name is appended with
// kMarker and selected, even when the same name is listed plainly. With nothing listed,
// kPlaceholder takes the first slot. Otherwise the first listed entry is selected.
TEST(Rafraichir, FillsThePickerFromTheListing) {
    const std::string v = "Sauvegarde";
    // The global qualifier is needed because the local of the same name is already in scope inside
    // its own initializer. The case expects the launch failure's description to be listed as if it
    // were a volume name.
    const std::string launchFailure = ::launchFailure("/bin/bash", "introuvable");
    // An E and an e, each followed by a combining acute accent, the decomposed form. The matching
    // case checks that the marked entry keeps these exact bytes.
    const std::string decomposed = "E\u0301te\u0301";
    const RefillCase cases[] = {
        {.name = "nothing listed (only boot and system entries)",
         .entries = {kPlaceholder},
         .selected = kPlaceholder},
        {.name = "two volumes and a recorded one",
         .output = "USB\nPhotos 2024\n",
         .recorded = v,
         .entries = {"USB", "Photos 2024", v + kMarker},
         .selected = v + kMarker},
        {.name = "none listed and a recorded one",
         .recorded = v,
         .entries = {kPlaceholder, v + kMarker},
         .selected = v + kMarker},
        {.name = "the recorded one listed again",
         .output = "Sauvegarde\n",
         .recorded = v,
         .entries = {v, v + kMarker},
         .selected = v + kMarker},
        {.name = "names kept with their letter case",
         .output = "macintosh hd\nMACINTOSH\n",
         .entries = {"macintosh hd", "MACINTOSH"},
         .selected = "macintosh hd"},
        {.name = "blanks at either end kept",
         .output = "a b \n  c\n",
         .entries = {"a b ", "  c"},
         .selected = "a b "},
        {.name = "a name with a line end gives two entries",
         .output = "Mon\nDisque\n",
         .entries = {"Mon", "Disque"},
         .selected = "Mon"},
        {.name = "empty lines dropped, no final line end needed",
         .output = "\n\nA\n\n\nB",
         .entries = {"A", "B"},
         .selected = "A"},
        {.name = "CR LF is one character, no line end",
         .output = "A\r\nB\r\n",
         .entries = {"A\r\nB\r\n"},
         .selected = "A\r\nB\r\n"},
        {.name = "bash not startable: its description is listed",
         .status = 1,
         .output = launchFailure,
         .entries = {launchFailure},
         .selected = launchFailure},
        {.name = "status ignored, complaints listed",
         .status = 2,
         .output = "A\nbasename: missing operand\n",
         .entries = {"A", "basename: missing operand"},
         .selected = "A"},
        {.name = "output not UTF-8 (comes empty)", .entries = {kPlaceholder}, .selected = kPlaceholder},
        {.name = "output not UTF-8 and a recorded one",
         .recorded = v,
         .entries = {kPlaceholder, v + kMarker},
         .selected = v + kMarker},
        {.name = "a decomposed recorded name keeps its bytes",
         .output = "X\n",
         .recorded = decomposed,
         .entries = {"X", decomposed + kMarker},
         .selected = decomposed + kMarker},
        {.name = "a name beginning with U+FEFF keeps it",
         .output = "\uFEFFBom\n",
         .entries = {"\uFEFFBom"},
         .selected = "\uFEFFBom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        // One queued answer per case, with the case's status and output.
        fake.then(c.status, c.output);
        Controller controller(fake.runner());
        // Cases without a record pass nullopt, so every case starts from a known record.
        controller.actions.setDeconnecte(c.recorded);
        controller.actions.rafraichir();
        EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
        // ElementsAreArray also checks order, so the listed order must be kept and the marked
        // entry must come last.
        EXPECT_THAT(controller.popup->itemTitles(), ElementsAreArray(c.entries));
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), c.selected);
        // kCaption is the label's resting text; a refill that succeeds must leave it as it is.
        EXPECT_EQ(controller.label->stringValue(), kCaption);  // a refill reports nothing
        // The refill reads the record but must never change it.
        EXPECT_EQ(controller.actions.deconnecte(), c.recorded);
    }
}

// The picker is seeded with a stale "ancien" and a selected "A". The refill must replace these
// entries rather than add to them, and a second refill over the same listing must give the same
// titles. The marked entry ends up selected over the earlier choice of "A".
TEST(Rafraichir, ReplacesEveryEntryAndTwoRefillsGiveTheSameEntries) {
    FakeRunner fake;
    // then() returns the fake, so two answers can be chained, one for each refill.
    fake.then(0, "A\nB\n").then(0, "A\nB\n");
    Controller controller(fake.runner());
    controller.popup->addItemsWithTitles({"ancien", "A"});
    controller.popup->selectItemWithTitle("A");
    controller.actions.setDeconnecte("V");
    const std::vector<std::string> expected{"A", "B", "V" + kMarker};
    controller.actions.rafraichir();
    EXPECT_EQ(controller.popup->itemTitles(), expected);
    controller.actions.rafraichir();
    EXPECT_EQ(controller.popup->itemTitles(), expected);
    EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
    EXPECT_EQ(fake.calls, (std::vector<ChildProcess>{listing(), listing()}));
}

// With no picker, rafraichir returns before starting any child, so the queued answer waits until a
// picker exists. A fresh Actions also records nothing, so no marked entry appears.
TEST(Rafraichir, ANewControllerRecordsNothingAndWithoutAPickerRunsNothing) {
    FakeRunner fake;
    fake.then(0, "A\n");
    Actions actions(fake.runner());
    actions.rafraichir();
    EXPECT_TRUE(fake.calls.empty());

    auto popup = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    // Once the picker is given, the same queued answer feeds this refill's listing.
    actions.setPopup(popup);
    actions.rafraichir();
    EXPECT_EQ(popup->itemTitles(), std::vector<std::string>{"A"});  // no marked entry
    EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
}

namespace {

// A controller whose overridable operations answer for themselves: the refill must go through
// them, not around them.
class Overriding : public Actions {
public:
    explicit Overriding(Runner runner) : Actions(std::move(runner)) {}
    // Counts each read so a test can check how often the refill asks. It returns this class's own
    // picker, not the one given to setPopup.
    std::shared_ptr<PopUpButton> popup() const override {
        ++pickerReads;
        return picker;
    }
    // Reports this class's own record, whatever setDeconnecte stored.
    std::optional<std::string> deconnecte() const override { return recorded; }
    // Returns the preset names without using the runner, or throws bad_alloc to drive the refill's
    // failure path.
    std::vector<std::string> volumes() override {
        if (listingThrows) throw std::bad_alloc();
        return listed;
    }
    // Throws on request so that not even the failure text can be shown; otherwise it defers to the
    // base accessor.
    std::shared_ptr<toolkit::TextField> label() const override {
        if (labelThrows) throw std::bad_alloc();
        return Actions::label();
    }

    std::shared_ptr<PopUpButton> picker;
    std::optional<std::string> recorded;
    std::vector<std::string> listed;
    bool listingThrows = false;
    bool labelThrows = false;
    // mutable because popup() is const but must still count its reads.
    mutable int pickerReads = 0;
};

}  // namespace

// The first refill finds a null picker through the overridden popup() and does nothing, even
// though setPopup gave the base class a picker. The second refill fills the override's picker with
// its listing and record. The base picker stays empty, and no child starts because volumes() is
// overridden too.
TEST(Rafraichir, GoesThroughTheOverridableOperations) {
    FakeRunner fake;  // the overridden volumes() starts nothing
    Overriding actions(fake.runner());
    actions.setPopup(std::make_shared<PopUpButton>(Rect{20, 70, 300, 26}));  // hidden by the override
    actions.rafraichir();
    EXPECT_TRUE(fake.calls.empty());

    actions.picker = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    actions.listed = {"A"};
    actions.recorded = "R";
    actions.rafraichir();
    EXPECT_EQ(actions.picker->itemTitles(), (std::vector<std::string>{"A", "R" + kMarker}));
    EXPECT_EQ(actions.picker->titleOfSelectedItem(), "R" + kMarker);
    // The qualified call skips virtual dispatch and reads the picker that setPopup stored.
    EXPECT_TRUE(actions.Actions::popup()->itemTitles().empty());
    EXPECT_TRUE(fake.calls.empty());
}

// The picker is asked for once a refill, whatever the refill adds: each read of an overridable
// accessor may cost, and the picker cannot change in the middle of a refill.
TEST(Rafraichir, AsksForThePickerOnce) {
    const struct {
        const char* name;
        std::vector<std::string> listed;
        std::optional<std::string> recorded;
    } cases[] = {
        {"nothing listed, nothing recorded", {}, std::nullopt},
        {"volumes listed", {"A", "B"}, std::nullopt},
        {"nothing listed, a volume recorded", {}, "R"},
        {"volumes listed and a volume recorded", {"A"}, "R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        Overriding actions(fake.runner());
        actions.picker = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
        actions.listed = c.listed;
        actions.recorded = c.recorded;
        actions.rafraichir();
        // Exactly one read, whether the refill adds listed entries, the placeholder or a marked
        // entry.
        EXPECT_EQ(actions.pickerReads, 1);
    }
}

// volumes() throws bad_alloc. rafraichir must catch it, show kOutOfMemory and leave the picker
// empty, so the stale "ancien" is gone. suivre, which refills, must report the same way.
TEST(Rafraichir, AnOverriddenOperationThatThrowsEndsInAFailureText) {
    FakeRunner fake;
    Overriding actions(fake.runner());
    auto label = std::make_shared<toolkit::TextField>(Rect{20, 104, 300, 24});
    actions.setLabel(label);
    actions.picker = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    actions.picker->addItemsWithTitles({"ancien"});
    actions.listingThrows = true;
    EXPECT_NO_THROW(actions.rafraichir());
    EXPECT_EQ(label->stringValue(), kOutOfMemory);
    EXPECT_TRUE(actions.picker->itemTitles().empty());
    // The label is reset, so the next check sees suivre's own report rather than the earlier one.
    label->setStringValue(kCaption);
    EXPECT_NO_THROW(actions.suivre());
    EXPECT_EQ(label->stringValue(), kOutOfMemory);

    // Not even the failure text can be told: the action still ends quietly.
    label->setStringValue(kCaption);
    // Now label() throws as well. Each of the four actions must swallow both failures, and the
    // label keeps kCaption because nothing could write to it. No child starts in any of them.
    actions.labelThrows = true;
    EXPECT_NO_THROW(actions.rafraichir());
    EXPECT_NO_THROW(actions.deconnecter());
    EXPECT_NO_THROW(actions.reconnecter());
    EXPECT_NO_THROW(actions.suivre());
    EXPECT_EQ(label->stringValue(), kCaption);
    EXPECT_TRUE(fake.calls.empty());
}

// --- Following the disks: a refill that keeps the user's choice ---

struct FollowCase {
    const char* name;
    std::vector<std::string> before{};      // what the last refill left in the picker
    std::optional<std::string> chosen{};    // the user's choice among them, if not the first
    std::string output{};                   // what the listing says now
    std::optional<std::string> recorded{};  // deconnecte
    // The titles the picker must hold after suivre, in order.
    std::vector<std::string> entries{};
    // The title that must be selected after suivre.
    std::optional<std::string> selected{};
};

// suivre refills as rafraichir does but keeps the selected title while it is still listed. If that
// title went, selection falls to the marked entry when one exists, and otherwise to the refill's
// own rule. For example, the case starting from {"A","B","C"} with "B" chosen and listing "A\nC\n"
// ends on "A". The one that adds "B" to a marked entry and loses it ends on the marked entry. A
// shown placeholder is not kept once a volume appears.
TEST(Suivre, RefillsThePickerAndKeepsTheChoiceWhileItIsListed) {
    const std::string v = "Sauvegarde";
    const std::string marked = v + kMarker;
    const FollowCase cases[] = {
        {.name = "a volume came after the chosen one",
         .before = {"A", "C"},
         .chosen = "C",
         .output = "A\nB\nC\n",
         .entries = {"A", "B", "C"},
         .selected = "C"},
        {.name = "a volume came before the chosen one, which is no longer first",
         .before = {"B"},
         .output = "A\nB\n",
         .entries = {"A", "B"},
         .selected = "B"},
        {.name = "another volume went",
         .before = {"A", "B"},
         .chosen = "B",
         .output = "B\n",
         .entries = {"B"},
         .selected = "B"},
        {.name = "the chosen volume went: the first entry",
         .before = {"A", "B", "C"},
         .chosen = "B",
         .output = "A\nC\n",
         .entries = {"A", "C"},
         .selected = "A"},
        {.name = "the last volume went: the placeholder",
         .before = {"A"},
         .output = "",
         .entries = {kPlaceholder},
         .selected = kPlaceholder},
        {.name = "the first volume came while the placeholder was shown",
         .before = {kPlaceholder},
         .output = "A\n",
         .entries = {"A"},
         .selected = "A"},
        {.name = "the marked entry chosen stays chosen",
         .before = {"A", marked},
         .chosen = marked,
         .output = "A\nB\n",
         .recorded = v,
         .entries = {"A", "B", marked},
         .selected = marked},
        {.name = "a volume chosen beside the marked entry stays chosen",
         .before = {"A", "B", marked},
         .chosen = "A",
         .output = "A\nB\nC\n",
         .recorded = v,
         .entries = {"A", "B", "C", marked},
         .selected = "A"},
        {.name = "the chosen volume went beside a marked entry: the marked entry",
         .before = {"A", "B", marked},
         .chosen = "B",
         .output = "A\n",
         .recorded = v,
         .entries = {"A", marked},
         .selected = marked},
        {.name = "the recorded volume mounted again elsewhere: both entries, the choice kept",
         .before = {kPlaceholder, marked},
         .chosen = marked,
         .output = v + "\n",
         .recorded = v,
         .entries = {v, marked},
         .selected = marked},
        {.name = "an empty picker: the refill's own rule",
         .output = "A\nB\n",
         .entries = {"A", "B"},
         .selected = "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRunner fake;
        fake.then(0, c.output);
        Controller controller(fake.runner());
        controller.popup->addItemsWithTitles(c.before);
        // Without a chosen title, the selection the picker made when the items were added stands.
        // The case with before {"B"} shows the choice is kept by title: "B" stays selected though
        // "A" now comes first.
        if (c.chosen) controller.popup->selectItemWithTitle(*c.chosen);
        controller.actions.setDeconnecte(c.recorded);
        controller.actions.suivre();
        EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});  // one listing, as a refill
        EXPECT_THAT(controller.popup->itemTitles(), ElementsAreArray(c.entries));
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), c.selected);
        EXPECT_EQ(controller.label->stringValue(), kCaption);  // it reports nothing
        EXPECT_EQ(controller.actions.deconnecte(), c.recorded);
    }
}

namespace {

// Counts the refills that the controller asks for, and does them.
class CountingRefills : public Actions {
public:
    using Actions::Actions;
    // Counts the call, then does the base refill, so suivre's results can still be checked.
    void rafraichir() override {
        ++refills;
        Actions::rafraichir();
    }
    int refills = 0;
};

}  // namespace

// With no picker, suivre neither calls rafraichir nor starts the listing. Once a picker is set, it
// goes through the virtual rafraichir exactly once.
TEST(Suivre, RefillsThroughTheOverridableRefillAndWithoutAPickerRunsNothing) {
    FakeRunner fake;
    fake.then(0, "A\n");
    CountingRefills actions(fake.runner());
    actions.suivre();
    EXPECT_EQ(actions.refills, 0);
    EXPECT_TRUE(fake.calls.empty());

    auto popup = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    actions.setPopup(popup);
    actions.suivre();
    EXPECT_EQ(actions.refills, 1);
    EXPECT_EQ(popup->itemTitles(), std::vector<std::string>{"A"});
    EXPECT_EQ(fake.calls, std::vector<ChildProcess>{listing()});
}

// suivre must read the current choice through the overridden popup(). "B", chosen in that picker,
// stays selected though "0" is now listed first, and the picker given to setPopup stays empty.
TEST(Suivre, ReadsThePickerThroughItsAccessor) {
    FakeRunner fake;  // the overridden volumes() starts nothing
    Overriding actions(fake.runner());
    actions.setPopup(std::make_shared<PopUpButton>(Rect{20, 70, 300, 26}));  // hidden by the override
    actions.picker = std::make_shared<PopUpButton>(Rect{20, 70, 300, 26});
    actions.picker->addItemsWithTitles({"A", "B"});
    actions.picker->selectItemWithTitle("B");
    actions.listed = {"0", "A", "B"};
    actions.suivre();
    EXPECT_EQ(actions.picker->itemTitles(), (std::vector<std::string>{"0", "A", "B"}));
    EXPECT_EQ(actions.picker->titleOfSelectedItem(), "B");
    EXPECT_TRUE(actions.Actions::popup()->itemTitles().empty());
    EXPECT_TRUE(fake.calls.empty());
}

// --- The real script, through the real runner, over a /Volumes of our making ---

namespace {

// Runs the command with a /Volumes that holds exactly `entries` (as directories), or with no
// /Volumes at all. Inside a private mount namespace, an overlay of / whose upper layer is a tmpfs
// gets a fresh tmpfs on /Volumes, and the command runs chrooted there; nothing is written outside,
// and the namespace with all its mounts vanishes with the child.
CommandResult withVolumes(const std::optional<std::vector<std::string>>& entries, const std::string& path,
                          const std::vector<std::string>& arguments) {
    // The script mounts a tmpfs on /tmp for scratch, then overlays / at /tmp/root so that every
    // write lands in that tmpfs. Next it either removes the volumes directory from the overlay or
    // mounts a fresh tmpfs there and makes one directory per name. Finally it replaces itself with
    // chroot running the remaining arguments. set -e stops at the first failing step, which is
    // what makes the probe fail. mkdir -- keeps names starting with a dash from being read as
    // options.
    static const std::string kSetUp = R"(set -e
mount -t tmpfs tmpfs /tmp
mkdir /tmp/upper /tmp/work /tmp/root
mount -t overlay overlay -o lowerdir=/,upperdir=/tmp/upper,workdir=/tmp/work /tmp/root
volumes=/tmp/root$1
n=$2
shift 2
if [ "$n" = missing ]; then
    rm -rf "$volumes"
else
    mkdir -p "$volumes"
    mount -t tmpfs tmpfs "$volumes"
    for ((i = 0; i < n; i++)); do mkdir -- "$volumes/$1"; shift; done
fi
exec chroot /tmp/root "$@")";
    // -m gives a new mount namespace, and private propagation keeps its mounts from reaching the
    // host. "set-up" becomes $0, so $1 is the volumes root and $2 is the count or "missing",
    // followed by the names and then the command.
    std::vector<std::string> command{"-m",
                                     "--propagation",
                                     "private",
                                     "/bin/bash",
                                     "-c",
                                     kSetUp,
                                     "set-up",
                                     std::string(macos::kVolumesRoot),
                                     entries ? std::to_string(entries->size()) : "missing"};
    // The names go right after the count, so the script's loop shifts exactly that many before the
    // command. This holds even for an empty list or names that look like options.
    if (entries) command.insert(command.end(), entries->begin(), entries->end());
    command.push_back(path);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return shell("/usr/bin/unshare", command);
}

struct ListingCase {
    const char* name;
    std::optional<std::vector<std::string>> entries;  // no /Volumes at all when absent
    std::vector<std::string> listed;                  // in any order: bash sorts by the inherited locale
};

}  // namespace

// Making a private mount namespace needs root. The probe, an empty /Volumes running /bin/true,
// also skips the test where the overlay or tmpfs set-up fails, and its output goes into the skip
// message.
TEST(RealListing, ListsTheRemovableVolumesUnderVolumes) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    const CommandResult probe = withVolumes(std::vector<std::string>{}, "/bin/true", {});
    if (probe.status != 0) GTEST_SKIP() << "no private /Volumes on this machine: " << probe.output;

    // The cases show what the listing drops: names starting with a dot, and names starting with
    // "Macintosh" or "com.apple", both matched with their letter case. An empty or missing
    // /Volumes must not list the unexpanded pattern. A single name that is not UTF-8 empties the
    // whole listing, as the earlier refill case expects.
    const ListingCase cases[] = {
        {"boot, system and hidden entries dropped",
         std::vector<std::string>{".hidden", "Macintosh HD", "com.apple.x", "a b ", "Été 🔌"},
         {"a b ", "Été 🔌"}},
        {"only boot and system entries",
         std::vector<std::string>{"Macintosh HD", "com.apple.TimeMachine.localsnapshots"},
         {}},
        {"letter case counts",
         std::vector<std::string>{"macintosh", "Macintosh", "MacintoshX", "com.apple", "com.applex",
                                  "Com.apple.y"},
         {"macintosh", "Com.apple.y"}},
        {"an empty /Volumes lists nothing, not the pattern", std::vector<std::string>{}, {}},
        {"a missing /Volumes lists nothing, not the pattern", std::nullopt, {}},
        {"names that echo would take for options",
         std::vector<std::string>{"-n", "-e", "-E", "-neE", "-", "-x", "\\t", "%s"},
         {"-n", "-e", "-E", "-neE", "-", "-x", "\\t", "%s"}},
        {"a name with a line end", std::vector<std::string>{"Mon\nDisque"}, {"Mon", "Disque"}},
        {"a name beginning with U+FEFF", std::vector<std::string>{"\uFEFFBom"}, {"\uFEFFBom"}},
        {"one name not UTF-8 empties the whole listing", std::vector<std::string>{"ok", "bad\xff"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChildProcess> calls;
        // The runner records each call, then runs it inside the made-up /Volumes, so volumes() and
        // the refill both run the real script.
        Controller controller([&](const std::string& path, const std::vector<std::string>& arguments) {
            calls.push_back({path, arguments});
            return withVolumes(c.entries, path, arguments);
        });
        // The order is left free because bash sorts the expanded names by the inherited locale.
        EXPECT_THAT(controller.actions.volumes(), UnorderedElementsAreArray(c.listed));

        controller.actions.setDeconnecte("V");
        controller.actions.rafraichir();
        std::vector<std::string> entries = controller.popup->itemTitles();
        // ASSERT stops the case here, so back() and pop_back() never run on an empty vector.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back(), "V" + kMarker);
        EXPECT_EQ(controller.popup->titleOfSelectedItem(), "V" + kMarker);
        entries.pop_back();
        // With nothing listed, the placeholder comes before the marked entry.
        if (c.listed.empty()) {
            EXPECT_EQ(entries, std::vector<std::string>{kPlaceholder});
        } else {
            EXPECT_THAT(entries, UnorderedElementsAreArray(c.listed));
        }
        // One listing for volumes() and one for the refill.
        EXPECT_EQ(calls, (std::vector<ChildProcess>{listing(), listing()}));
    }
}
