// The disk utility's own rules, which need no root and no running system: the label made a name
// under /Volumes, the command line, the texts read from the kernel, outside text made printable
// (its sentences have a suite of their own: diskutil/sentences_test.cpp).
#include "diskutil/blocks.hpp"
#include "diskutil/command.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/identity.hpp"
#include "diskutil/label.hpp"
#include "diskutil/loops.hpp"
#include "diskutil/mounts.hpp"
#include "diskutil/printable.hpp"
#include "diskutil/processes.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/volumes_root.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "text/text.hpp"

#include <linux/dm-ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Label sanitising

struct LabelCase {
    const char* what;
    std::string label;
    std::string name;
};

// The table pins the exact name for each label, and the loop then checks the same invariants on
// every result. For example, "../x" has its leading dot turned into "_" and its slash into ":",
// giving "_.:x". The long cases are cut only at whole characters: 120 two-byte letters and 60
// four-byte emoji both come to 240 bytes. A letter keeps its combining mark. When 300 blanks plus
// "x" are cut, only blanks remain, and that counts as empty, so the result is the fallback "Sans
// titre".
TEST(VolumeDirName, MakesOneSafeNameUnderVolumes) {
    const LabelCase cases[] = {
        {"plain with accent", "Clé de test", "Clé de test"},
        {"emoji", "Photos 😀", "Photos 😀"},
        {"inner and outer blanks", "  Mes  docs ", "  Mes  docs "},
        {"no-break space is not a control", "a\u00A0b", "a\u00A0b"},
        {"empty", "", "Sans titre"},
        {"only blanks", "   ", "Sans titre"},
        {"slash shown as macOS does", "a/b", "a:b"},
        {"climbs out", "../x", "_.:x"},
        {"dot", ".", "_"},
        {"dot dot", "..", "_."},
        {"hidden from the listing", ".cache", "_cache"},
        {"option", "-o", "_o"},
        {"long option", "--help", "_-help"},
        {"line feed", "a\nb", "a_b"},
        {"tab alone", "\t", "_"},
        {"NUL", "a\0b"s, "a_b"},
        {"DEL", "a\x7F", "a_"},
        {"C1 next line", "a\u0085b", "a_b"},
        {"C1 at the end of the range", "\u009F", "_"},
        {"invalid bytes", "\xFF\xFE", "Sans titre"},
        {"overlong slash", "a\xC0\xAF", "Sans titre"},
        {"surrogate", "\xED\xA0\x80", "Sans titre"},
        {"truncated sequence", "Cl\xC3", "Sans titre"},
        {"long: whole two-byte letters", repeat("é", 300), repeat("é", 120)},
        {"long: whole emoji", repeat("😀", 61), repeat("😀", 60)},
        {"long: a mark stays with its letter", "a" + repeat("e\u0301", 100), "a" + repeat("e\u0301", 79)},
        {"long: only the leading blanks survive the cut", repeat(" ", 300) + "x", "Sans titre"},
    };
    // SCOPED_TRACE attaches each case's description to any failure inside the loop, so a failing
    // row can be identified among the shared checks.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = diskutil::volumeDirName(c.label);
        EXPECT_EQ(name, c.name);
        // Whatever the label, the name is one component that stays inside /Volumes.
        EXPECT_TRUE(text::isWellFormedUtf8(name));
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), diskutil::kMaxNameBytes);
        EXPECT_EQ(name.find('/'), std::string::npos);
        // A leading dot would hide the entry from listings or make "." or ".." climb out, which
        // the "dot" and "hidden" cases show turning into "_".
        EXPECT_NE(name.front(), '.');
        // A leading dash would let the name be read as an option, which the "option" cases show
        // becoming "_".
        EXPECT_NE(name.front(), '-');
        // The name must be a fixed point of printable, so showing it changes no byte, and no
        // control character or escaped sequence can be left in it.
        EXPECT_EQ(diskutil::printable(name), name) << "no control character left";
    }
}

// Zero keeps the name as it is. Any other number is appended after one space in decimal, so 12
// gives "Clé 12" rather than a padded or bracketed form.
TEST(VolumeDirName, NumbersClashesAsMacOsDoes) {
    EXPECT_EQ(diskutil::numberedName("Clé", 0), "Clé");
    EXPECT_EQ(diskutil::numberedName("Clé", 1), "Clé 1");
    EXPECT_EQ(diskutil::numberedName("Clé", 12), "Clé 12");
}

// ---------------------------------------------------------------------------------------------
// Command line and kernel texts

TEST(ParseCommand, AcceptsTheThreeFormsAndHelpOnly) {
    using diskutil::Verb;
    // A case with no verb must be refused by parseCommand. The operand is compared only for
    // commands that are accepted.
    struct Case {
        std::vector<std::string_view> arguments;
        std::optional<Verb> verb;
        std::string operand;
    };
    // The cases pin the grammar. Info, unmount and mount take exactly one non-empty operand. Help
    // is accepted only as "--help" or "-h" standing alone. Verbs match case-sensitively, and any
    // other word, including "help" itself, is refused.
    const Case cases[] = {
        {{"info", "/Volumes/Clé de test"}, Verb::info, "/Volumes/Clé de test"},
        {{"unmount", "/Volumes/a b"}, Verb::unmount, "/Volumes/a b"},
        {{"mount", "/dev/loop0"}, Verb::mount, "/dev/loop0"},
        {{"--help"}, Verb::help, ""},
        {{"-h"}, Verb::help, ""},
        {{}, std::nullopt, ""},
        {{"info"}, std::nullopt, ""},
        {{"mount", ""}, std::nullopt, ""},
        {{"info", "/a", "/b"}, std::nullopt, ""},
        {{"eject", "/dev/sda"}, std::nullopt, ""},
        {{"INFO", "/"}, std::nullopt, ""},
        {{"help", "mount"}, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        // The first argument names the case in the trace, and "(none)" stands in for an empty
        // argument list, so the index into an empty vector is never taken.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments[0]));
        const auto command = diskutil::parseCommand(c.arguments);
        // ASSERT stops this test on a mismatch, so the dereference of c.verb below never runs on
        // an empty optional.
        ASSERT_EQ(command.has_value(), c.verb.has_value());
        if (!command) continue;
        EXPECT_EQ(command->verb, *c.verb);
        EXPECT_EQ(command->operand, c.operand);
    }
}

TEST(DirectVolumePath, OnlyAnEntryDirectlyUnderVolumes) {
    // Only a single entry directly under "/Volumes" is accepted. A trailing slash is dropped, and
    // names such as "..." or ones with outer blanks are kept. Empty, "." and ".." components,
    // deeper paths, relative paths and a lower-case "volumes" are all refused.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"/Volumes/Clé de test", "/Volumes/Clé de test"},
        {"/Volumes/Clé/", "/Volumes/Clé"},
        {"/Volumes/...", "/Volumes/..."},
        {"/Volumes/ a ", "/Volumes/ a "},
        {"/", std::nullopt},
        {"/Volumes", std::nullopt},
        {"/Volumes/", std::nullopt},
        {"/Volumes//a", std::nullopt},
        {"/Volumes/a/b", std::nullopt},
        {"/Volumes/../x", std::nullopt},
        {"/Volumes/.", std::nullopt},
        {"/Volumes/..", std::nullopt},
        {"/Volumes/./a", std::nullopt},
        {"Volumes/a", std::nullopt},
        {"/volumes/a", std::nullopt},
        {"/mnt/a", std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(diskutil::directVolumePath(path), expected) << path;
}

TEST(KernelListsFilesystem, ReadsTheLastFieldOfEachLine) {
    // The text follows the layout of /proc/filesystems: an optional "nodev" field, a tab, then the
    // name. Only the last field of a line counts as a filesystem name.
    const std::string_view proc = "nodev\tsysfs\nnodev\ttmpfs\n\text4\n\tsquashfs\n";
    for (std::string_view yes : {"ext4", "tmpfs", "squashfs"})
        EXPECT_TRUE(diskutil::kernelListsFilesystem(proc, yes));
    // A prefix such as "ext", the first field "nodev", an empty name and a name carrying a line
    // feed must all be refused, so the match is on the whole last field of one line.
    for (std::string_view no : {"ext", "nodev", "", "vfat", "ext4\n"})
        EXPECT_FALSE(diskutil::kernelListsFilesystem(proc, no)) << no;
}

// A kernel file that opens and then refuses the read (sysfs once its device went: ENODEV; /proc
// once its process ended: ESRCH) says nothing, as one that is missing does; the run goes on.
TEST(ReadAttribute, WhatCannotBeReadIsEmpty) {
    // TempDir gives the test its own directory, and putBytes writes each file with exactly the
    // bytes given.
    TempDir dir("attribute");
    putBytes(dir.path() + "/size", "8192\n");
    putBytes(dir.path() + "/comm", "dor\nmeur\n");
    // Each file's content must come back with at most one trailing line feed removed. An inner
    // line feed stays, and anything that cannot be read yields an empty string, with no error.
    const std::pair<std::string, std::string> cases[] = {
        {dir.path() + "/size", "8192"},
        {dir.path() + "/comm", "dor\nmeur"},  // only the kernel's own last line feed goes
        {dir.path() + "/absent", ""},
        {dir.path(), ""},  // a directory opens, and every read of it fails (EISDIR)
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(diskutil::readAttribute(path), expected) << path;
}

TEST(MappedFile, ReadsDeviceAndInode) {
    // The line has the layout of /proc/<pid>/maps. The device field "07:00" is read as hexadecimal
    // major and minor numbers, and the inode is a decimal field. The path may contain spaces.
    const auto lib = diskutil::mappedFile("7f01a000-7f01b000 r-xp 00000000 07:00 12   /Volumes/a b/lib.so");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->major, 7u);
    EXPECT_EQ(lib->minor, 0u);
    EXPECT_EQ(lib->inode, 12u);
    // "fd" reading as 0xFD confirms that the major number is parsed in hexadecimal, not decimal.
    const auto mapper = diskutil::mappedFile("55d0-55d1 r--p 00001000 fd:01 1234 /usr/bin/x");
    ASSERT_TRUE(mapper);
    EXPECT_EQ(mapper->major, 0xFDu);
    // An anonymous mapping, with device 00:00 and inode 0, must give no file, as must a line that
    // does not parse or an empty one.
    EXPECT_FALSE(diskutil::mappedFile("7ffc-7ffd rw-p 00000000 00:00 0 [stack]"));
    EXPECT_FALSE(diskutil::mappedFile("garbage"));
    EXPECT_FALSE(diskutil::mappedFile(""));
}

TEST(UeventDevName, TakesTheKernelsNameThatStaysInDev) {
    // The DEVNAME key must start a line and have a value. The value must be a relative path that
    // stays under /dev: subdirectories such as "mapper/" are allowed, but a leading slash, an
    // empty component, "." or ".." are refused. "XDEVNAME" shows that the key is not matched as a
    // substring.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"MAJOR=7\nMINOR=0\nDEVNAME=loop0\nDEVTYPE=disk\n", "loop0"},
        {"DEVNAME=sdb1", "sdb1"},
        {"DEVNAME=mapper/clé", "mapper/clé"},
        {"MAJOR=8\nMINOR=0\n", std::nullopt},
        {"DEVNAME=", std::nullopt},
        {"DEVNAME=../sda", std::nullopt},
        {"DEVNAME=a/../../etc", std::nullopt},
        {"DEVNAME=/sda", std::nullopt},
        {"DEVNAME=a//b", std::nullopt},
        {"DEVNAME=.", std::nullopt},
        {"XDEVNAME=sda", std::nullopt},
    };
    for (const auto& [uevent, name] : cases) EXPECT_EQ(diskutil::ueventDevName(uevent), name) << uevent;
}

TEST(PropagationGroup, ReadsTheTagsNumberAmongTheOptionalFields) {
    // Each case holds the optional fields of one mount, the tag to look for, and the number
    // expected. Zero means no group: the tag is absent, or it is not followed by a whole decimal
    // number.
    const struct {
        std::string_view fields;
        std::string_view tag;
        int group;
    } cases[] = {
        {"shared:12", "shared:", 12},
        {"shared:12 master:3", "master:", 3},
        {"master:3 shared:12", "shared:", 12},
        {"master:3 propagate_from:7", "shared:", 0},
        {"unbindable", "shared:", 0},
        {"", "master:", 0},
        {"shared:", "shared:", 0},
        {"shared:x", "shared:", 0},
        {"shared:12x", "shared:", 0},
        {"notshared:12", "shared:", 0},
    };
    // "notshared:12" and "shared:12x" give 0, so the tag must begin a field and its number must
    // run to the field's end.
    for (const auto& c : cases)
        EXPECT_EQ(diskutil::propagationGroup(c.fields, c.tag), c.group) << c.fields << " / " << c.tag;
}

TEST(IsAtOrUnder, ComparesWholeComponents) {
    // A target counts as inside only when the mount point is a prefix ending on a component
    // boundary. "/Volumes/a 1" and "/Volumes/ab" are outside "/Volumes/a", while a trailing slash
    // on the mount point and the root "/" still contain their subtrees.
    const struct {
        std::string_view target;
        std::string_view mountPoint;
        bool inside;
    } cases[] = {
        {"/Volumes/a", "/Volumes/a", true},      {"/Volumes/a/b", "/Volumes/a", true},
        {"/Volumes/a/b/c", "/Volumes/a/", true}, {"/anything", "/", true},
        {"/Volumes/a 1", "/Volumes/a", false},   {"/Volumes/ab", "/Volumes/a", false},
        {"/Volumes", "/Volumes/a", false},       {"/Volumes/b/a", "/Volumes/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskutil::isAtOrUnder(c.target, c.mountPoint), c.inside)
            << c.target << " in " << c.mountPoint;
}

TEST(IsReusableDirectory, OnlyRootsWithNoWriteForOthers) {
    // A directory is reusable only when its owner is uid 0 and neither group nor others may write
    // to it. The sticky mode 01777 is still refused, because others can write.
    const struct {
        uid_t owner;
        mode_t mode;
        bool reusable;
    } cases[] = {
        {0, S_IFDIR | 0755, true},     {0, S_IFDIR | 0700, true},      {0, S_IFDIR | 0555, true},
        {1000, S_IFDIR | 0755, false}, {0, S_IFDIR | 0775, false},     {0, S_IFDIR | 0757, false},
        {0, S_IFDIR | 01777, false},   {65534, S_IFDIR | 0700, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(diskutil::isReusableDirectory(c.owner, c.mode), c.reusable)
            << c.owner << " " << std::oct << c.mode;
}

TEST(Printable, NeverCarriesTheFieldNameTheWindowLooksFor) {
    // Only a colon that directly follows the exact text "Device Node" is escaped as "\x3a". In
    // "Device Node::" the second colon follows "Device Node\x3a", which is no longer the field
    // name, so it stays. A combining mark on the "e" or a lower-case "n" also breaks the match.
    const std::pair<std::string, std::string> cases[] = {
        {"Device Node: x", "Device Node\\x3a x"},
        {"/Volumes/Device Node:", "/Volumes/Device Node\\x3a"},
        {"Device Node:\u0301 x", "Device Node\\x3a\u0301 x"},  // a mark on the colon
        {"Device Node::", "Device Node\\x3a:"},
        {"Device Node:Device Node:", "Device Node\\x3aDevice Node\\x3a"},
        {"Device Node\u0301:", "Device Node\u0301:"},  // "é" is no "e": not the field name
        {"Device node: x", "Device node: x"},
        {"a:b", "a:b"},  // any other colon stays
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(diskutil::printable(in), out) << in;
        // Every output is also checked with carriesDeviceNodeField, so no case can leave the field
        // name with its colon in the result.
        EXPECT_FALSE(carriesDeviceNodeField(diskutil::printable(in))) << in;
    }
}

TEST(Printable, KeepsEveryOutputLineOneLineOfUtf8) {
    // Each escape is a backslash, "x" and two lower-case hex digits. A line feed becomes "\x0a",
    // so "Device Node:" after it starts no new line. The C1 control U+0085 is escaped as its two
    // UTF-8 bytes, while whole printable characters such as "é" and the emoji pass through.
    const std::pair<std::string, std::string> cases[] = {
        {"Clé 😀", "Clé 😀"},
        {"a\nDevice Node: /dev/sda", "a\\x0aDevice Node\\x3a /dev/sda"},
        {"a\tb\x7F", "a\\x09b\\x7f"},
        {"a\u0085", "a\\xc2\\x85"},
        {"\xFF", "\\xff"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(diskutil::printable(in), out);
}

// The kernel cuts a process name at 15 bytes, inside a character if it falls there: what is whole
// is shown as it is, and only the bytes that are no part of a well-formed character are escaped.
TEST(Printable, EscapesOnlyTheBytesThatAreNotWellFormed) {
    // Each case names what it exercises, then gives input bytes and the exact output. The output
    // must also be well-formed UTF-8.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"a name cut inside its last letter", "Cl\u00E9-tr\u00E8s-lon\xC3", "Cl\u00E9-tr\u00E8s-lon\\xc3"},
        {"a name cut inside an emoji", "\U0001F600\xF0\x9F\x98", "\U0001F600\\xf0\\x9f\\x98"},
        {"a letter, then a stray byte", "\u00E9\xFF", "\u00E9\\xff"},
        {"a stray continuation byte before a letter", "\x80\u00E9", "\\x80\u00E9"},
        {"a lead byte, then ASCII",
         "\xC3"
         "A\u00E9",
         "\\xc3"
         "A\u00E9"},
        {"a sequence cut short, then a whole one", "\xE2\x82\u20AC", "\\xe2\\x82\u20AC"},
        {"an overlong form", "a\xC0\xAF\u00E9", "a\\xc0\\xaf\u00E9"},
        {"an encoded surrogate", "\xED\xA0\x80\u00E9", "\\xed\\xa0\\x80\u00E9"},
        {"above U+10FFFF", "\xF4\x90\x80\x80\u00E9", "\\xf4\\x90\\x80\\x80\u00E9"},
        {"a C1 control among stray bytes is still escaped", "\u0085\xFF", "\\xc2\\x85\\xff"},
        {"the field name before a stray byte", "Device Node:\xFF", "Device Node\\x3a\\xff"},
        {"a stray byte does not hide the field name", "Device Node\xFF:", "Device Node\\xff:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = diskutil::printable(c.in);
        EXPECT_EQ(shown, c.out);
        EXPECT_TRUE(text::isWellFormedUtf8(shown));
    }
}

// Whatever the bytes: one line of well-formed UTF-8, without a control character or the field name,
// and every whole character that is neither a control nor the field name's colon kept as it is.
TEST(Printable, AnyBytesGiveOneCleanLine) {
    // Joining random pieces can build characters, the field name with its colon, or partial
    // sequences that no single piece holds. Some pieces are whole multi-byte characters, some are
    // cut-off lead bytes or stray continuation bytes, and some are controls, a backslash or a
    // blank.
    const std::string_view pieces[] = {"a",    ":",        "Device Node",  "\u00E9", "\u20AC", "\U0001F600",
                                       "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80",   "\xFF",   "\n",
                                       "\t",   "\u0085",   "\xED\xA0\x80", "\\",     " "};
    // The xorshift state must start non-zero, because xorshift from zero stays at zero forever. A
    // fixed seed makes all 20000 rounds the same on every run, so a failure can be reproduced.
    std::uint32_t state = 2463534242u;
    const auto next = [&state] {  // xorshift: the same texts on every run
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        // Each round joins 0 to 11 pieces, so the empty input is among those tried.
        for (auto count = next() % 12; count > 0; --count) in += pieces[next() % std::size(pieces)];
        const std::string shown = diskutil::printable(in);
        SCOPED_TRACE(shown);
        ASSERT_TRUE(text::isWellFormedUtf8(shown));
        ASSERT_FALSE(carriesDeviceNodeField(shown));
        // Every byte must be at least 0x20 and not DEL, which rules out line feeds, tabs and every
        // other C0 control in the output.
        for (const unsigned char byte : shown) ASSERT_TRUE(byte >= 0x20 && byte != 0x7F);
        ASSERT_EQ(shown.find("\u0085"), std::string::npos);
        // Counting each whole character in both input and output and requiring equal counts shows
        // that none was escaped or dropped. It also shows that none was made up from escaped
        // bytes.
        for (const std::string_view whole : {"\u00E9", "\u20AC", "\U0001F600"}) {
            std::size_t inInput = 0, inShown = 0;
            for (auto at = in.find(whole); at != std::string::npos; at = in.find(whole, at + 1)) ++inInput;
            for (auto at = shown.find(whole); at != std::string::npos; at = shown.find(whole, at + 1))
                ++inShown;
            ASSERT_EQ(inShown, inInput) << "every whole " << whole << " kept";
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The rule that keeps one file system from being mounted twice, from facts alone

namespace {

using diskutil::Backing;
using diskutil::DeviceFacts;
using diskutil::Extent;
using diskutil::Layers;
using diskutil::Piece;
using diskutil::SeenMounted;
using diskutil::Signature;
using diskutil::Twin;

// One mebibyte is 1048576 bytes, the default extent length used by the helpers below.
constexpr std::uint64_t kMiB = 1 << 20;

// The two file backings differ only in their third field. The "another file" cases show that this
// is enough for the rule to treat them as two different files.
const Backing kImageFile{Backing::Kind::file, 2049, 12, {}};
const Backing kOtherFile{Backing::Kind::file, 2049, 13, {}};
// The named and removed backings carry only a path, with zero numbers. The removed one's path ends
// in " (deleted)", the form that backingNamed reads as a removed file.
const Backing kOutOfReach{Backing::Kind::named, 0, 0, "/home/alice/privé/image"};
const Backing kRemoved{Backing::Kind::removed, 0, 0, "/tmp/image (deleted)"};

// Builds a single extent of length bytes starting at start on the given backing. The length
// defaults to one mebibyte.
std::vector<Extent> in(const Backing& on, std::uint64_t start, std::uint64_t length = kMiB) {
    return {Extent{on, start, length}};
}

const std::vector<Extent> kImage = in(kImageFile, 0);
const std::vector<Extent> kOtherImage = in(kOtherFile, 0);
// kImageFurther begins where kImage ends, at kMiB, so the two share no byte.
const std::vector<Extent> kImageFurther = in(kImageFile, kMiB);
// kImageOverlapping begins at kMiB - 1, so it shares exactly one byte with kImage: the last byte
// of kImage.
const std::vector<Extent> kImageOverlapping = in(kImageFile, kMiB - 1);

const Signature kExt4{"ext4", "Photos", "u-1"};
const Signature kExt4WithoutUuid{"ext4", "Photos", ""};

// Builds the facts for /dev/loopN with type ext4 and label Photos, and the given UUID. Extents set
// to nullopt stand for bytes that could not be worked out. claimed marks a device as alive even
// when no mount table lists it.
DeviceFacts device(dev_t number, std::optional<std::vector<Extent>> bytes, std::string uuid = {},
                   std::optional<SeenMounted> mounted = std::nullopt, bool claimed = false) {
    return DeviceFacts{{number, "/dev/loop" + std::to_string(number)},
                       std::move(bytes),
                       Signature{"ext4", "Photos", std::move(uuid)},
                       std::move(mounted),
                       claimed};
}

// kHere is mounted under /Volumes with no holding process. kElsewhere is at /mnt and is held by a
// process.
const SeenMounted kHere{"/Volumes/Photos", std::nullopt};
const SeenMounted kElsewhere{"/mnt", diskutil::Holder{42, "sleep"}};

}  // namespace

// The cases pin the rule. A device sharing bytes with the target counts only if it is mounted or
// claimed. Among those, one mounted here is named first, and any same-bytes twin comes before a
// UUID copy. An empty UUID matches nothing, a device with the target's own number is the target
// itself, and unknown extents never match.
TEST(LiveTwin, IsTheSameBytesOrTheSameIdentityAlive) {
    const DeviceFacts target = device(0, kImage, "u-1");
    const DeviceFacts withoutUuid = device(0, kImage);
    struct Case {
        const char* what;
        std::vector<DeviceFacts> others = {};
        std::optional<Twin> twin = std::nullopt;
        // When set, this points at the facts used as the target in place of `target`, as the "no
        // UUID" case does.
        const DeviceFacts* of = nullptr;  // the target, when not `target`
    };
    const Case cases[] = {
        {.what = "nothing else"},
        {.what = "the same bytes, not mounted", .others = {device(1, kImage)}},
        {.what = "the same bytes, mounted here",
         .others = {device(1, kImage, {}, kHere)},
         .twin = Twin{Twin::Kind::sameBytes, "/dev/loop1", kHere}},
        {.what = "the same bytes, alive in no table",
         .others = {device(1, kImage, {}, std::nullopt, true)},
         .twin = Twin{Twin::Kind::sameBytes, "/dev/loop1", std::nullopt}},
        {.what = "the same bytes, mounted elsewhere and here: here is named",
         .others = {device(1, kImage, {}, kElsewhere), device(2, kImage, {}, kHere)},
         .twin = Twin{Twin::Kind::sameBytes, "/dev/loop2", kHere}},
        {.what = "the same file further on: another file system",
         .others = {device(1, kImageFurther, {}, kHere)}},
        {.what = "the same file from another start, one byte in common: the same bytes",
         .others = {device(1, kImageOverlapping, {}, kHere)},
         .twin = Twin{Twin::Kind::sameBytes, "/dev/loop1", kHere}},
        {.what = "another file, mounted", .others = {device(1, kOtherImage, {}, kHere)}},
        {.what = "a copy with the same UUID, mounted elsewhere",
         .others = {device(1, kOtherImage, "u-1", kElsewhere)},
         .twin = Twin{Twin::Kind::sameUuid, "/dev/loop1", kElsewhere}},
        {.what = "a copy with the same UUID, alive in no table",
         .others = {device(1, kOtherImage, "u-1", std::nullopt, true)},
         .twin = Twin{Twin::Kind::sameUuid, "/dev/loop1", std::nullopt}},
        {.what = "the same bytes come before a copy",
         .others = {device(1, kOtherImage, "u-1", kHere), device(2, kImage, {}, kElsewhere)},
         .twin = Twin{Twin::Kind::sameBytes, "/dev/loop2", kElsewhere}},
        {.what = "no UUID is no identity", .others = {device(1, kOtherImage, {}, kHere)}, .of = &withoutUuid},
        {.what = "the target itself, alive elsewhere: the same instance",
         .others = {device(0, kImage, "u-1", kElsewhere, true)}},
        {.what = "extents unknown", .others = {device(1, std::nullopt, {}, kHere)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto twin = diskutil::liveTwin(c.of ? *c.of : target, c.others);
        ASSERT_EQ(twin.has_value(), c.twin.has_value());
        if (!twin) continue;
        EXPECT_EQ(twin->kind, c.twin->kind);
        EXPECT_EQ(twin->node, c.twin->node);
        // Presence of the mount is checked with ASSERT, so the mounted target and process below
        // are read only when both sides have a mount.
        ASSERT_EQ(twin->mounted.has_value(), c.twin->mounted.has_value());
        if (!twin->mounted) continue;
        EXPECT_EQ(twin->mounted->target, c.twin->mounted->target);
        // Only whether a holding process was found is compared, not its number or name.
        EXPECT_EQ(twin->mounted->process.has_value(), c.twin->mounted->process.has_value());
    }
}

// Bytes in a file out of the caller's sight (a name it cannot look up, or one removed) cannot be
// compared: they are the target's own when nothing seen tells them apart, and only then.
TEST(LiveTwin, BytesOutOfSightAreTheTargetsWhenNothingTellsThemApart) {
    // Every device built here is mounted under /Volumes and not claimed. Liveness is then the same
    // for all of them, so only bytes and signature decide.
    const auto with = [](dev_t number, std::vector<Extent> bytes, Signature signature) {
        return DeviceFacts{{number, "/dev/loop" + std::to_string(number)},
                           std::move(bytes),
                           std::move(signature),
                           kHere,
                           false};
    };
    // The default target has no UUID, so only type, label and start can tell it apart from bytes
    // out of sight.
    const DeviceFacts target = with(0, in(kImageFile, 0), kExt4WithoutUuid);
    struct Case {
        const char* what;
        DeviceFacts other;
        bool twin;
        std::optional<DeviceFacts> of = std::nullopt;  // the target, when not `target`
    };
    // Out of sight, bytes count as the target's only when their start, type and label are the same
    // and no UUID differs. A disk backing is never treated as out of sight, and two files that are
    // both seen are compared by their extents.
    const Case cases[] = {
        {.what = "a removed name, the same start, type and label",
         .other = with(1, in(kRemoved, 0), kExt4WithoutUuid),
         .twin = true},
        {.what = "a name out of reach, the same",
         .other = with(1, in(kOutOfReach, 0), kExt4WithoutUuid),
         .twin = true},
        {.what = "the target's own out of reach",
         .other = with(1, in(kImageFile, 0), kExt4WithoutUuid),
         .twin = true,
         .of = with(0, in(kRemoved, 0), kExt4WithoutUuid)},
        {.what = "both out of reach, two names",
         .other = with(1, in(kRemoved, 0), kExt4WithoutUuid),
         .twin = true,
         .of = with(0, in(kOutOfReach, 0), kExt4WithoutUuid)},
        {.what = "another label",
         .other = with(1, in(kRemoved, 0), Signature{"ext4", "Autre", ""}),
         .twin = false},
        {.what = "another type",
         .other = with(1, in(kRemoved, 0), Signature{"vfat", "Photos", ""}),
         .twin = false},
        {.what = "nothing read of it", .other = with(1, in(kRemoved, 0), Signature{}), .twin = false},
        {.what = "another start", .other = with(1, in(kRemoved, kMiB), kExt4WithoutUuid), .twin = false},
        {.what = "a disk's own bytes are in no file",
         .other = with(1, in(Backing{Backing::Kind::disk, 7, 0, {}}, 0), kExt4WithoutUuid),
         .twin = false},
        {.what = "a UUID tells them apart",
         .other = with(1, in(kRemoved, 0), Signature{"ext4", "Photos", "u-2"}),
         .twin = false,
         .of = with(0, in(kImageFile, 0), kExt4)},
        {.what = "both seen: compared as they are",
         .other = with(1, in(kOtherFile, 0), kExt4WithoutUuid),
         .twin = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gives liveTwin a one-element list holding the other device.
        const auto twin = diskutil::liveTwin(c.of ? *c.of : target, {c.other});
        ASSERT_EQ(twin.has_value(), c.twin);
        if (twin) {
            EXPECT_EQ(twin->kind, Twin::Kind::sameBytes);
        }
    }
    // A copy with the same UUID out of sight is a copy, said as one.
    const auto copy =
        diskutil::liveTwin(with(0, in(kImageFile, 0), kExt4), {with(1, in(kRemoved, 0), kExt4)});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->kind, Twin::Kind::sameUuid);
}

// Where a device's bytes lie, down its whole stack, from each device's layer.
TEST(BytesOf, FollowsEveryLayerDown) {
    const dev_t loop0 = 0x700, loop1 = 0x701, loop2 = 0x702, part = 0x10300, disk = 0x800, disk2 = 0x810,
                mapped = 0xfd00, cycle = 0x703;
    // Builds a piece of length bytes taken from device below, starting at offset. It has no
    // backing of its own, so its bytes are found by following below.
    const auto onto = [](dev_t below, std::uint64_t offset, std::uint64_t length) {
        return Piece{length, below, {}, offset};
    };
    // Each device maps to the pieces it is made of, in order, or to nullopt when its layer could
    // not be read. A below of 0 with a backing marks the bottom of a stack.
    const Layers layers = {
        // loop0: 10 MiB of the image; loop0p1 from 1 MiB, 4 MiB long.
        {loop0, std::vector{Piece{10 * kMiB, 0, kImageFile, 0}}},
        {part, std::vector{onto(loop0, kMiB, 4 * kMiB)}},
        // loop1 over the partition, from 512 KiB, 1 MiB long; loop2 over loop1, from 256 KiB.
        {loop1, std::vector{onto(part, kMiB / 2, kMiB)}},
        {loop2, std::vector{onto(loop1, kMiB / 4, 3 * kMiB / 4)}},
        // Two disks, and a linear mapping of 1 MiB from the end of the first and 2 MiB of the second.
        {disk, std::vector{Piece{8 * kMiB, 0, Backing{Backing::Kind::disk, disk, 0, {}}, 0}}},
        {disk2, std::vector{Piece{8 * kMiB, 0, Backing{Backing::Kind::disk, disk2, 0, {}}, 0}}},
        {mapped, std::vector{onto(disk, 7 * kMiB, kMiB), onto(disk2, 0, 2 * kMiB)}},
        {cycle, std::vector{onto(cycle, 0, kMiB)}},
        {0x704, std::nullopt},
        {0x705, std::vector{onto(0x704, 0, kMiB)}},
        // A loop device past its backing device's end shows what is there.
        {0x706, std::vector{onto(part, 3 * kMiB, 4 * kMiB)}},
    };
    struct Case {
        const char* what;
        dev_t device;
        std::optional<std::vector<Extent>> bytes;
    };
    const auto diskOf = [](dev_t number) { return Backing{Backing::Kind::disk, number, 0, {}}; };
    // Offsets add up through each layer. loop1 starts 512 KiB into the partition, which itself
    // starts 1 MiB into the image, so loop1 lies at 1.5 MiB. loop2 adds 256 KiB more, giving 1.75
    // MiB, for 0.75 MiB. Device 0x706 asks for 4 MiB from 3 MiB into the 4 MiB partition, so only
    // the last 1 MiB, at image offset 4 MiB, is there. A cycle, an unknown layer at any depth, or
    // an unlisted device gives nullopt.
    const Case cases[] = {
        {"a loop device over a file", loop0, in(kImageFile, 0, 10 * kMiB)},
        {"a partition of it", part, in(kImageFile, kMiB, 4 * kMiB)},
        {"a loop device over the partition", loop1, in(kImageFile, kMiB + kMiB / 2, kMiB)},
        {"a loop device over that", loop2, in(kImageFile, kMiB + 3 * kMiB / 4, 3 * kMiB / 4)},
        {"a linear mapping over two disks", mapped,
         std::vector{Extent{diskOf(disk), 7 * kMiB, kMiB}, Extent{diskOf(disk2), 0, 2 * kMiB}}},
        {"a device over itself", cycle, std::nullopt},
        {"a layer that cannot be told", 0x704, std::nullopt},
        {"over one that cannot be told", 0x705, std::nullopt},
        {"past the end below", 0x706, in(kImageFile, 4 * kMiB, kMiB)},
        {"no such device", 0x999, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diskutil::bytesOf(c.device, layers), c.bytes);
    }
}

// Two lists share bytes when some extent of one overlaps some extent of the other on the same
// backing. Ranges are half-open, so extents side by side share nothing, while one byte of overlap
// is enough.
TEST(BytesOf, SharedBytesAreOneObjectsBytesInCommon) {
    struct Case {
        const char* what;
        std::vector<Extent> a, b;
        bool shared;
    };
    // A file and a disk with the same number are different objects. An out-of-reach name matches
    // itself, but a removed name matches nothing, not even itself. An empty extent or an empty
    // list shares nothing, and a match on a later piece of a list still counts.
    const Case cases[] = {
        {"the same start", in(kImageFile, 0), in(kImageFile, 0), true},
        {"side by side", in(kImageFile, 0, kMiB), in(kImageFile, kMiB, kMiB), false},
        {"one byte in common", in(kImageFile, 0, kMiB + 1), in(kImageFile, kMiB, kMiB), true},
        {"one inside the other", in(kImageFile, 0, 8 * kMiB), in(kImageFile, 2 * kMiB, kMiB), true},
        {"another file", in(kImageFile, 0), in(kOtherFile, 0), false},
        {"a file and a disk of the same number", in(kImageFile, 0),
         in(Backing{Backing::Kind::disk, 2049, 0, {}}, 0), false},
        {"one name out of reach", in(kOutOfReach, 0), in(kOutOfReach, kMiB / 2), true},
        {"a removed name is no object told again", in(kRemoved, 0), in(kRemoved, 0), false},
        {"nothing", {}, in(kImageFile, 0), false},
        {"empty", in(kImageFile, kMiB, 0), in(kImageFile, 0, 2 * kMiB), false},
        {"the second piece", std::vector{Extent{kOtherFile, 0, kMiB}, Extent{kImageFile, 5 * kMiB, kMiB}},
         in(kImageFile, 5 * kMiB + kMiB / 2, kMiB), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diskutil::shareBytes(c.a, c.b), c.shared);
        // Checking both orders shows that the result does not depend on which list comes first.
        EXPECT_EQ(diskutil::shareBytes(c.b, c.a), c.shared);
    }
}

// A device-mapper table as the driver gives it: linear targets one after another are pieces of the
// devices they map; any other target, or what does not parse, leaves the device a disk of its own.
TEST(BlockMap, ReadsALinearTableAndNothingElse) {
    // Start and length are in 512-byte sectors, as the device-mapper table gives them.
    struct Target {
        std::uint64_t start, length;
        const char* type;
        const char* parameters;
    };
    // The data as DM_TABLE_STATUS lays it out: each dm_target_spec, its parameters, aligned to 8,
    // its `next` counted from the data's start.
    const auto table = [](const std::vector<Target>& targets) {
        std::string data;
        for (const auto& target : targets) {
            dm_target_spec spec{};
            spec.sector_start = target.start;
            spec.length = target.length;
            // Copying at most size - 1 bytes leaves the last byte zero from the value-initialised
            // spec, so the type is always NUL-terminated.
            std::strncpy(spec.target_type, target.type, sizeof spec.target_type - 1);
            const std::size_t at = data.size();
            // The parameters end with a NUL, then are padded with zeros so that spec plus
            // parameters is a multiple of 8. For example, 50 bytes become 56.
            std::string parameters = std::string(target.parameters) + '\0';
            parameters.resize((sizeof spec + parameters.size() + 7) / 8 * 8 - sizeof spec, '\0');
            // next holds the offset of the following spec from the start of the data, which is
            // where the next iteration appends it.
            spec.next = static_cast<std::uint32_t>(at + sizeof spec + parameters.size());
            data.append(reinterpret_cast<const char*>(&spec), sizeof spec);
            data += parameters;
        }
        return data;
    };
    const dev_t first = makedev(8, 16), second = makedev(259, 3);
    // The second target starts at sector 2048, right where the first one's 2048 sectors end, so
    // the table has no gap. Sector counts are turned into bytes by multiplying by 512, so sector
    // 4096 becomes offset 2097152.
    const auto pieces = diskutil::linearTable(
        table({{0, 2048, "linear", "8:16 4096"}, {2048, 1024, "linear", "259:3 0"}}), 2);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ((*pieces)[0].below, first);
    EXPECT_EQ((*pieces)[0].offset, 4096u * 512);
    EXPECT_EQ((*pieces)[0].length, 2048u * 512);
    EXPECT_EQ((*pieces)[1].below, second);
    EXPECT_EQ((*pieces)[1].offset, 0u);
    EXPECT_EQ((*pieces)[1].length, 1024u * 512);
    // No target and no data give an empty list of pieces, not a refusal.
    EXPECT_EQ(diskutil::linearTable({}, 0), std::vector<Piece>{}) << "no target: no bytes";

    struct Case {
        const char* what;
        std::string data;
        unsigned count;
    };
    const std::string one = table({{0, 2048, "linear", "8:16 0"}});
    // Each case must be refused. Any target that is not linear, a second target starting at 4096
    // where 2048 was due, parameters naming a path instead of major:minor, a count above the
    // targets present, or data cut in half all leave the device a disk of its own.
    const Case refused[] = {
        {"an encrypted mapping", table({{0, 2048, "crypt", "aes-xts-plain64 - 0 8:16 4096"}}), 1},
        {"linear, then striped",
         table({{0, 2048, "linear", "8:16 0"}, {2048, 2048, "striped", "2 128 8:16 0 8:32 0"}}), 2},
        {"a gap between targets", table({{0, 2048, "linear", "8:16 0"}, {4096, 2048, "linear", "8:16 4096"}}),
         2},
        {"parameters that do not parse", table({{0, 2048, "linear", "sdb 0"}}), 1},
        {"more targets than data", one, 2},
        {"cut short", one.substr(0, one.size() / 2), 1},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(diskutil::linearTable(c.data, c.count), std::nullopt);
    }
    // The parameters are "major:minor start": the device number, then the first sector on that
    // device.
    const auto target = diskutil::linearTarget("253:0 8192");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->device, makedev(253, 0));
    EXPECT_EQ(target->startSector, 8192u);
    // A missing start, a trailing blank, a negative start, an extra field and a path in place of
    // major:minor are each refused.
    for (const char* text : {"", "253:0", "253:0 ", "253:0 -1", "8:16 0 extra", "/dev/sdb 0"})
        EXPECT_EQ(diskutil::linearTarget(text), std::nullopt) << text;
}

// The name sysfs gives a backing file: a name removed is one that cannot be told again.
TEST(BlockMap, ABackingFilesNameTellsWhetherItWasRemoved) {
    EXPECT_EQ(diskutil::backingNamed("/srv/images/disque.img").kind, Backing::Kind::named);
    // A name ending in " (deleted)" is read as a removed file, and the next check shows the name
    // is kept whole, suffix included.
    EXPECT_EQ(diskutil::backingNamed("/srv/images/disque.img (deleted)").kind, Backing::Kind::removed);
    EXPECT_EQ(diskutil::backingNamed("/srv/images/disque.img (deleted)").name,
              "/srv/images/disque.img (deleted)");
    // The suffix alone decides the kind, even for a name that was never a path on disk, such as a
    // memfd.
    EXPECT_EQ(diskutil::backingNamed("/memfd:image (deleted)").kind, Backing::Kind::removed);
}
