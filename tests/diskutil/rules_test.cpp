// The disk utility's own rules, which need no root and no running system: the label made a name
// under /Volumes, the command line, the texts read from the kernel, outside text made printable
// (its sentences have a suite of their own: diskutil/sentences_test.cpp).
#include "diskutil/command.hpp"
#include "diskutil/devices.hpp"
#include "diskutil/identity.hpp"
#include "diskutil/label.hpp"
#include "diskutil/mounts.hpp"
#include "diskutil/printable.hpp"
#include "diskutil/processes.hpp"
#include "diskutil/texts.hpp"
#include "diskutil/volumes_root.hpp"
#include "tests/diskutil/device_node.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/directory.hpp"
#include "text/text.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = diskutil::volumeDirName(c.label);
        EXPECT_EQ(name, c.name);
        // Whatever the label, the name is one component that stays inside /Volumes.
        EXPECT_TRUE(text::isWellFormedUtf8(name));
        EXPECT_FALSE(name.empty());
        EXPECT_LE(name.size(), diskutil::kMaxNameBytes);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        EXPECT_NE(name.front(), '-');
        EXPECT_EQ(diskutil::printable(name), name) << "no control character left";
    }
}

TEST(VolumeDirName, NumbersClashesAsMacOsDoes) {
    EXPECT_EQ(diskutil::numberedName("Clé", 0), "Clé");
    EXPECT_EQ(diskutil::numberedName("Clé", 1), "Clé 1");
    EXPECT_EQ(diskutil::numberedName("Clé", 12), "Clé 12");
}

// ---------------------------------------------------------------------------------------------
// Command line and kernel texts

TEST(ParseCommand, AcceptsTheThreeFormsAndHelpOnly) {
    using diskutil::Verb;
    struct Case {
        std::vector<std::string_view> arguments;
        std::optional<Verb> verb;
        std::string operand;
    };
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
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments[0]));
        const auto command = diskutil::parseCommand(c.arguments);
        ASSERT_EQ(command.has_value(), c.verb.has_value());
        if (!command) continue;
        EXPECT_EQ(command->verb, *c.verb);
        EXPECT_EQ(command->operand, c.operand);
    }
}

TEST(DirectVolumePath, OnlyAnEntryDirectlyUnderVolumes) {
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
    const std::string_view proc = "nodev\tsysfs\nnodev\ttmpfs\n\text4\n\tsquashfs\n";
    for (std::string_view yes : {"ext4", "tmpfs", "squashfs"})
        EXPECT_TRUE(diskutil::kernelListsFilesystem(proc, yes));
    for (std::string_view no : {"ext", "nodev", "", "vfat", "ext4\n"})
        EXPECT_FALSE(diskutil::kernelListsFilesystem(proc, no)) << no;
}

// A kernel file that opens and then refuses the read (sysfs once its device went: ENODEV; /proc
// once its process ended: ESRCH) says nothing, as one that is missing does; the run goes on.
TEST(ReadAttribute, WhatCannotBeReadIsEmpty) {
    TempDir dir("attribute");
    putBytes(dir.path() + "/size", "8192\n");
    putBytes(dir.path() + "/comm", "dor\nmeur\n");
    const std::pair<std::string, std::string> cases[] = {
        {dir.path() + "/size", "8192"},
        {dir.path() + "/comm", "dor\nmeur"},  // only the kernel's own last line feed goes
        {dir.path() + "/absent", ""},
        {dir.path(), ""},  // a directory opens, and every read of it fails (EISDIR)
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(diskutil::readAttribute(path), expected) << path;
}

TEST(MappedFile, ReadsDeviceAndInode) {
    const auto lib = diskutil::mappedFile("7f01a000-7f01b000 r-xp 00000000 07:00 12   /Volumes/a b/lib.so");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->major, 7u);
    EXPECT_EQ(lib->minor, 0u);
    EXPECT_EQ(lib->inode, 12u);
    const auto mapper = diskutil::mappedFile("55d0-55d1 r--p 00001000 fd:01 1234 /usr/bin/x");
    ASSERT_TRUE(mapper);
    EXPECT_EQ(mapper->major, 0xFDu);
    EXPECT_FALSE(diskutil::mappedFile("7ffc-7ffd rw-p 00000000 00:00 0 [stack]"));
    EXPECT_FALSE(diskutil::mappedFile("garbage"));
    EXPECT_FALSE(diskutil::mappedFile(""));
}

TEST(UeventDevName, TakesTheKernelsNameThatStaysInDev) {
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
    for (const auto& c : cases)
        EXPECT_EQ(diskutil::propagationGroup(c.fields, c.tag), c.group) << c.fields << " / " << c.tag;
}

TEST(IsAtOrUnder, ComparesWholeComponents) {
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
        EXPECT_FALSE(carriesDeviceNodeField(diskutil::printable(in))) << in;
    }
}

TEST(Printable, KeepsEveryOutputLineOneLineOfUtf8) {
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
    const std::string_view pieces[] = {"a",    ":",        "Device Node",  "\u00E9", "\u20AC", "\U0001F600",
                                       "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\x80",   "\xFF",   "\n",
                                       "\t",   "\u0085",   "\xED\xA0\x80", "\\",     " "};
    std::uint32_t state = 2463534242u;
    const auto next = [&state] {  // xorshift: the same texts on every run
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        for (auto count = next() % 12; count > 0; --count) in += pieces[next() % std::size(pieces)];
        const std::string shown = diskutil::printable(in);
        SCOPED_TRACE(shown);
        ASSERT_TRUE(text::isWellFormedUtf8(shown));
        ASSERT_FALSE(carriesDeviceNodeField(shown));
        for (const unsigned char byte : shown) ASSERT_TRUE(byte >= 0x20 && byte != 0x7F);
        ASSERT_EQ(shown.find("\u0085"), std::string::npos);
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

using diskutil::DeviceFacts;
using diskutil::Extent;
using diskutil::SeenMounted;
using diskutil::Twin;

const Extent kImage{Extent::Kind::file, 2049, 12, {}, 0};
const Extent kOtherImage{Extent::Kind::file, 2049, 13, {}, 0};
const Extent kImageFurther{Extent::Kind::file, 2049, 12, {}, 1 << 20};

DeviceFacts device(dev_t number, std::optional<Extent> extent, std::string uuid = {},
                   std::optional<SeenMounted> mounted = std::nullopt, bool claimed = false) {
    return DeviceFacts{{number, "/dev/loop" + std::to_string(number)},
                       std::move(extent),
                       std::move(uuid),
                       std::move(mounted),
                       claimed};
}

const SeenMounted kHere{"/Volumes/Photos", std::nullopt};
const SeenMounted kElsewhere{"/mnt", diskutil::Holder{42, "sleep"}};

}  // namespace

TEST(LiveTwin, IsTheSameBytesOrTheSameIdentityAlive) {
    const DeviceFacts target = device(0, kImage, "u-1");
    const DeviceFacts withoutUuid = device(0, kImage);
    struct Case {
        const char* what;
        std::vector<DeviceFacts> others = {};
        std::optional<Twin> twin = std::nullopt;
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
        {.what = "another file, mounted", .others = {device(1, kOtherImage, {}, kHere)}},
        {.what = "a copy with the same UUID, mounted elsewhere",
         .others = {device(1, kOtherImage, "u-1", kElsewhere)},
         .twin = Twin{Twin::Kind::sameUuid, "/dev/loop1", kElsewhere}},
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
        ASSERT_EQ(twin->mounted.has_value(), c.twin->mounted.has_value());
        if (!twin->mounted) continue;
        EXPECT_EQ(twin->mounted->target, c.twin->mounted->target);
        EXPECT_EQ(twin->mounted->process.has_value(), c.twin->mounted->process.has_value());
    }
}
