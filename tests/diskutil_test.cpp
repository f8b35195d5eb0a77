// The disk utility: its label and command-line rules, then the built program on real ext4 volumes
// on loop devices, inside a private mount namespace with a tmpfs on /Volumes (root only).
#include "base/descriptor.hpp"
#include "diskutil/command.hpp"
#include "diskutil/label.hpp"
#include "diskutil/texts.hpp"
#include "process/shell.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/french.hpp"
#include "tests/support/loop_device.hpp"
#include "tests/support/private_mounts.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <linux/btrfs.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---------------------------------------------------------------------------------------------
// Label sanitising

struct LabelCase {
    const char* what;
    std::string label;
    std::string name;
};

TEST(VolumeDirName, MakesOneSafeNameUnderVolumes) {
    // Worked through: "../x" has its leading "." made "_" and its "/" shown as ":", which gives
    // "_.:x". In "--help" only the first character changes, giving "_-help". Any ill-formed UTF-8
    // gives the untitled name, never a repaired one. The NUL case is a std::string literal ("s"),
    // so the byte after "a" is kept; as a const char* it would end at "a".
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
    // Each long case cuts at whole characters. 120 two-byte "é" and 60 four-byte emoji make 240
    // bytes each. "a" with 79 pairs of "e" and a three-byte mark makes 238 bytes, and an 80th pair
    // would reach 241.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name is checked against the expected one, then against rules below that must hold
        // whatever the label.
        const std::string name = diskutil::volumeDirName(c.label);
        EXPECT_EQ(name, c.name);
        // Whatever the label, the name is one component that stays inside /Volumes.
        EXPECT_TRUE(text::isWellFormedUtf8(name));
        EXPECT_FALSE(name.empty());
        // kMaxNameBytes is compared with size(), so it counts bytes and not characters: a name of
        // multi-byte letters holds fewer of them.
        EXPECT_LE(name.size(), diskutil::kMaxNameBytes);
        EXPECT_EQ(name.find('/'), std::string::npos);
        // Neither a hidden name nor one that a command would read as an option.
        EXPECT_NE(name.front(), '.');
        EXPECT_NE(name.front(), '-');
        EXPECT_EQ(diskutil::printable(name), name) << "no control character left";
    }
}

TEST(VolumeDirName, NumbersClashesAsMacOsDoes) {
    // A count of 0 leaves the name as it is. Any other count follows one blank, so "Clé" with 12
    // gives "Clé 12".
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
        // Empty when parseCommand must refuse the arguments.
        std::optional<Verb> verb;
        std::string operand;
    };
    // Only the exact lower-case verbs followed by one non-empty operand, or "--help" or "-h"
    // alone, are accepted. "INFO", an empty operand, a second operand, an unknown verb and "help"
    // used as a word are refused.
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
        // Traced by the first argument, or "(none)" for the empty list.
        SCOPED_TRACE(c.arguments.empty() ? "(none)" : std::string(c.arguments[0]));
        const auto command = diskutil::parseCommand(c.arguments);
        // Asserted first, so a wrong acceptance or refusal ends the test before *c.verb or
        // command-> is read.
        ASSERT_EQ(command.has_value(), c.verb.has_value());
        if (!command) continue;
        EXPECT_EQ(command->verb, *c.verb);
        EXPECT_EQ(command->operand, c.operand);
    }
}

TEST(DirectVolumePath, OnlyAnEntryDirectlyUnderVolumes) {
    // An accepted path comes back with one trailing slash dropped and nothing else changed: "..."
    // and blanks at either end are plain names. Refused: the root, /Volumes itself, an empty, "."
    // or ".." component, more than one component, a relative path, another case of the name, and
    // another directory.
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
    // A sample of /proc/filesystems: the type follows a tab, with "nodev" or nothing before it.
    const std::string_view proc = "nodev\tsysfs\nnodev\ttmpfs\n\text4\n\tsquashfs\n";
    for (std::string_view yes : {"ext4", "tmpfs", "squashfs"})
        EXPECT_TRUE(diskutil::kernelListsFilesystem(proc, yes));
    // The match is on the whole last field. A prefix ("ext"), the first field ("nodev"), an empty
    // name and a name carrying a line feed never match.
    for (std::string_view no : {"ext", "nodev", "", "vfat", "ext4\n"})
        EXPECT_FALSE(diskutil::kernelListsFilesystem(proc, no)) << no;
}

TEST(MappedFile, ReadsDeviceAndInode) {
    // A /proc/<pid>/maps line: major and minor come from the hex "07:00" field and the inode from
    // the field after it. The path that follows may hold blanks.
    const auto lib = diskutil::mappedFile("7f01a000-7f01b000 r-xp 00000000 07:00 12   /Volumes/a b/lib.so");
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->major, 7u);
    EXPECT_EQ(lib->minor, 0u);
    EXPECT_EQ(lib->inode, 12u);
    const auto mapper = diskutil::mappedFile("55d0-55d1 r--p 00001000 fd:01 1234 /usr/bin/x");
    ASSERT_TRUE(mapper);
    // "fd" is read as hexadecimal, so it gives 253.
    EXPECT_EQ(mapper->major, 0xFDu);
    // An anonymous mapping, device 00:00 and inode 0, names no file. Text that is not a maps line
    // gives nothing.
    EXPECT_FALSE(diskutil::mappedFile("7ffc-7ffd rw-p 00000000 00:00 0 [stack]"));
    EXPECT_FALSE(diskutil::mappedFile("garbage"));
    EXPECT_FALSE(diskutil::mappedFile(""));
}

TEST(UeventDevName, TakesTheKernelsNameThatStaysInDev) {
    // DEVNAME must be a whole key at the start of a line. Its value must be a relative path under
    // /dev with no empty, "." or ".." component. "mapper/clé" keeps its subdirectory.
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

TEST(IsAtOrUnder, ComparesWholeComponents) {
    // A mount point covers a target only at a component boundary. "/Volumes/ab" begins with the
    // bytes "/Volumes/a" yet is outside it, and a trailing slash on the mount point changes
    // nothing.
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
    // Reusable means owned by root, with neither the group nor others allowed to write. The sticky
    // bit (01777) does not excuse the others' write bit, and 65534 counts as another owner like
    // any other.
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

// Whether `line` holds the field name the window looks for, by its rule (canonical equivalence) or
// byte for byte, as a plainer reader would.
bool carriesDeviceNodeField(std::string_view line) {
    return line.find("Device Node:") != std::string_view::npos ||
           text::containsCanonically(line, "Device Node:");
}

TEST(Printable, NeverCarriesTheFieldNameTheWindowLooksFor) {
    // In "Device Node::" only the first colon ends the field name, so only it becomes "\x3a". In
    // "Device Node:Device Node:" each occurrence is escaped.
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
        // Checked both ways, since the window's reader compares canonically and a plainer one byte
        // for byte.
        EXPECT_FALSE(carriesDeviceNodeField(diskutil::printable(in))) << in;
    }
}

TEST(Printable, KeepsEveryOutputLineOneLineOfUtf8) {
    // Control bytes become "\x" and two lower-case hex digits, a line feed included, so the output
    // stays one line. U+0085 is escaped as its two bytes. Once the string is not well-formed
    // UTF-8, every byte of it is escaped, the é of "é\xFF" too.
    const std::pair<std::string, std::string> cases[] = {
        {"Clé 😀", "Clé 😀"},
        {"a\nDevice Node: /dev/sda", "a\\x0aDevice Node\\x3a /dev/sda"},
        {"a\tb\x7F", "a\\x09b\\x7f"},
        {"a\u0085", "a\\xc2\\x85"},
        {"\xFF", "\\xff"},
        {"é\xFF", "\\xc3\\xa9\\xff"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(diskutil::printable(in), out);
}

// ---------------------------------------------------------------------------------------------
// The sentences

TEST(DiskutilTexts, AreFrenchWithPrecomposedLettersAndPlainBlanks) {
    namespace texts = diskutil::texts;
    // A label with an accent and blanks, so each sentence that quotes outside text is checked with
    // such text in it.
    const std::string sample = "Clé de test";
    namespace fact = texts::fact;
    // Every constant, and every sentence built from arguments, made once with sample values.
    std::vector<std::string> sentences = {
        std::string(fact::kDeviceIdentifier),
        std::string(fact::kDeviceNode),
        std::string(fact::kVolumeName),
        std::string(fact::kMounted),
        std::string(fact::kMountPoint),
        std::string(fact::kFileSystem),
        std::string(fact::kVolumeUuid),
        std::string(fact::kDiskSize),
        std::string(fact::kTotalSpace),
        std::string(fact::kFreeSpace),
        std::string(fact::kReadOnly),
        std::string(fact::kYes),
        std::string(fact::kNo),
        std::string(fact::kBytes),
        std::string(texts::kUntitled),
        std::string(texts::kUsage),
        std::string(texts::kNeedsRoot),
        std::string(texts::kNoMountTable),
        std::string(texts::kVolumesNotADirectory),
        std::string(texts::kTooManyNames),
        std::string(texts::kBusyUnknown),
        std::string(texts::kBusyNested),
        texts::quoted(sample),
        texts::notAMountPoint(sample),
        texts::notADiskVolume(sample),
        texts::unusableDeviceName(sample),
        texts::notUnderVolumes(sample),
        texts::volumeNotFound(sample),
        texts::symbolicLink(sample),
        texts::cannotRead(sample, EACCES),
        texts::cannotCreate(sample, ENOSPC),
        texts::busy("sleep", 42, false),
        texts::busy("sleep", 42, true),
        texts::cannotKeepAttached("/dev/loop0", EPERM),
        texts::unmountFailed(EBUSY),
        texts::unmounted(sample, "/dev/loop0"),
        texts::deviceNotFound(sample),
        texts::notADisk(sample),
        texts::cannotLock("/dev/loop0", ENOLCK),
        texts::alreadyMounted("/Volumes/" + sample),
        texts::noMedium(sample),
        texts::noFileSystem(sample),
        texts::ambivalent(sample),
        texts::notMountable("crypto_LUKS"),
        texts::unsupported("minix"),
        texts::damaged("ext4"),
        texts::mountFailed(EIO),
        texts::mounted(sample),
    };
    // Every wording of its own, and the shared one it falls back on.
    for (const int error : {EACCES, EPERM, EBUSY, EROFS, EIO, ENODEV, ENOENT, ENOSPC, 0})
        sentences.push_back(texts::reason(error));
    // The test wants frenchTextFault to answer with an empty string for each; any other answer is
    // shown beside the sentence.
    for (const auto& sentence : sentences) EXPECT_EQ(frenchTextFault(sentence), "") << sentence;
}

// ---------------------------------------------------------------------------------------------
// The built program

namespace {

// The built program's path, which the build gives as DD_DISKUTIL.
const std::string kDiskutil = DD_DISKUTIL;

CommandResult run(const std::vector<std::string>& arguments) {
    // Runs the program as this process's user, giving its status and output.
    return shell(kDiskutil, arguments);
}

std::string lastLine(const CommandResult& result) {
    // Empty when the output has no last piece to give.
    return std::string(text::lastPiece(result.output, '\n').value_or(""));
}

// What the window takes from "info": the last blank-separated piece of the first line that holds
// "Device Node:".
std::string deviceNode(const CommandResult& result) {
    // Only the first matching line counts, so a later line that also holds the field name is never
    // read. Returns an empty string when no line holds it.
    for (const auto line : text::split(result.output, '\n'))
        if (text::containsCanonically(line, "Device Node:"))
            return std::string(text::split(line, ' ').back());
    return {};
}

// The lines of `output` that hold "Device Node:" in any spelling.
std::vector<std::string> deviceNodeLines(const std::string& output) {
    // Every matching line, not only the first, so a test can count them: one for a disk, none for
    // a failure.
    std::vector<std::string> lines;
    for (const auto line : text::split(output, '\n'))
        if (carriesDeviceNodeField(line)) lines.emplace_back(line);
    return lines;
}

}  // namespace

TEST(DiskutilProgram, AnswersUsageErrorsWithTheUsageLine) {
    // A missing operand, an unknown verb, one operand too many, and an empty operand.
    const std::vector<std::string> cases[] = {
        {}, {"info"}, {"frob", "x"}, {"mount", "/dev/loop0", "extra"}, {"mount", ""}};
    for (const auto& arguments : cases) {
        const auto result = run(arguments);
        // Each fails with status 1 and the usage line last, and none hands the window a device
        // node.
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(lastLine(result), diskutil::texts::kUsage);
        EXPECT_EQ(result.output.find("Device Node:"), std::string::npos);
    }
}

TEST(DiskutilProgram, InfoOnWhatIsNotAMountPointFails) {
    // An absent path, a /proc entry that is a symbolic link, and a relative path: none is the
    // mount point of a disk.
    for (const std::string path : {"/nonexistent/volume", "/proc/self", "relative"}) {
        const auto result = run({"info", path});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_FALSE(lastLine(result).empty()) << path;
        EXPECT_EQ(result.output.find("Device Node:"), std::string::npos) << path;
    }
}

TEST(DiskutilProgram, AsksForRootToMountAndUnmount) {
    // Empty unless the test runs as root.
    std::vector<std::string> prefix;
    std::string program = kDiskutil;
    // As any user other than root, the program is run directly and must refuse by itself.
    if (::geteuid() == 0) {
        // Drop to nobody for the one run.
        program = "/usr/bin/setpriv";
        if (::access(program.c_str(), X_OK) != 0)
            GTEST_SKIP() << "setpriv is missing, cannot run as another user";
        // setpriv sets the real and effective user and group to 65534 and drops supplementary
        // groups, then runs the disk utility with the arguments that follow.
        prefix = {"--reuid=65534", "--regid=65534", "--clear-groups", kDiskutil};
    }
    for (const std::vector<std::string>& form : {std::vector<std::string>{"mount", "/dev/loop0"},
                                                 std::vector<std::string>{"unmount", "/Volumes/Clé"}}) {
        std::vector<std::string> arguments = prefix;
        arguments.insert(arguments.end(), form.begin(), form.end());
        // Neither /dev/loop0 nor /Volumes/Clé need exist: only the refusal and its mention of root
        // are checked.
        const auto result = shell(program, arguments);
        EXPECT_EQ(result.status, 1) << result.output;
        EXPECT_NE(lastLine(result).find("root"), std::string::npos) << result.output;
    }
}

// ---------------------------------------------------------------------------------------------
// Real volumes (root)

namespace {

// A directory of image files, removed with everything in it.
class TempDir {
public:
    // mkdtemp replaces the six X's in place. On failure path_ stays empty, Volumes::SetUp asserts
    // against that, and the destructor removes nothing.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "diskutil-test.XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    // Not copyable, so only one object removes the directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // Errors are ignored, so a directory already removed by the test costs nothing here.
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process that sits with its working directory inside `directory`, and `file` open when
// one is given, until this goes.
class Squatter {
public:
    explicit Squatter(const std::string& directory, const std::string& file = "") {
        // Both ends close on exec in the child. The parent's read therefore returns only once the
        // child runs sleep or has exited.
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        // In the child, any failure before exec ends it with 127. That also closes the pipe, so
        // the parent never waits for nothing.
        if (pid_ == 0) {
            if (::chdir(directory.c_str()) != 0) ::_exit(127);
            // With no file, descriptor 0 stays as inherited. A given file is opened and moved onto
            // standard input, so sleep keeps it open through exec.
            const int held = file.empty() ? 0 : ::open(file.c_str(), O_RDONLY);
            if (held < 0 || (held != 0 && ::dup2(held, 0) != 0)) ::_exit(127);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // The pipe closes on exec: from then on the child sits in the directory.
        char byte = 0;
        // Nothing is ever written, so the read ends at end of file, after exec or the child's
        // exit. EINTR only restarts it.
        while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;
    ~Squatter() { stop(); }
    // SIGKILL cannot be caught, so waitpid returns. Setting pid_ to -1 makes a second stop, or the
    // destructor after stop, do nothing.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    // Not above 0 when fork failed, which tests check with ASSERT_GT.
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A run of the built program that goes on while the test does something else; killed and waited
// for when the test ends first. Its output goes to a file.
class Background {
public:
    // argv points into `all`, which lives until the constructor returns. It is built before fork,
    // so the child only opens, duplicates and executes.
    Background(const std::vector<std::string>& arguments, std::string output) : output_(std::move(output)) {
        std::vector<std::string> all = {kDiskutil};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& argument : all) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Standard output and error both go to the file. O_CLOEXEC is on the opened descriptor
            // only, not on its copies at 1 and 2, so only these reach the program.
            const int fd = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background() {
        // Killed only while still running, then reaped in every case.
        if (running()) ::kill(pid_, SIGKILL);
        finish();
    }

    pid_t pid() const { return pid_; }

    bool running() {
        // With WNOHANG the check never blocks. Once status_ is set, running is false without
        // another wait.
        if (pid_ > 0 && !status_) reap(WNOHANG);
        return pid_ > 0 && !status_;
    }

    // The exit status once it has ended (-1 when it did not exit by itself).
    int finish() {
        while (pid_ > 0 && !status_) reap(0);
        // Also -1 when waitpid failed or the child was killed, as by the destructor's SIGKILL.
        return status_.value_or(-1);
    }

    // Read from the file each time, so it holds all the program has written so far, even while it
    // runs.
    std::string output() const {
        std::ifstream in(output_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    void reap(int options) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, options);
        // The exit code when the child exited by itself, -1 when a signal ended it.
        if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Any failure other than EINTR ends the waiting: status_ is set, so running and finish
        // stop asking.
        if (done < 0 && errno != EINTR) status_ = -1;
    }

    std::string output_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Whether process `pid` waits for a whole-file lock (flock) that another holds, as /proc/locks
// shows a waiter: "N: -> FLOCK ADVISORY WRITE pid ...".
bool waitsForLock(pid_t pid) {
    // A waiter's line reads "3: -> FLOCK  ADVISORY  WRITE 1234 ...". A holder's line has its kind
    // where the arrow stands, so the arrow field is "->" only for waiters, and the sixth field is
    // then the pid.
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, access, holder;
        fields >> number >> arrow >> kind >> advisory >> access >> holder;
        if (arrow == "->" && kind == "FLOCK" && holder == std::to_string(pid)) return true;
    }
    return false;
}

bool isMountPoint(const std::string& path) {
    struct stat st {};
    struct stat parent {};
    // lstat, so a symbolic link is never taken for its target. A directory counts here when its
    // device differs from its parent's, as a tmpfs mounted on /Volumes/Vol does.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           ::stat(fs::path(path).parent_path().c_str(), &parent) == 0 && st.st_dev != parent.st_dev;
}

// The source that the kernel's table gives for the mount at `target`, a path without blanks.
std::string mountSource(const std::string& target) {
    // The last matching line wins, so of mounts stacked on one point the one listed last is given;
    // empty when none matches. The target is compared with the raw field, in which the kernel
    // writes a blank as an octal escape.
    std::ifstream table("/proc/self/mountinfo");
    std::string found;
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string id, parent, numbers, root, point;
        // For "36 25 7:0 / /Volumes/FIN rw,relatime shared:1 - ext4 /dev/loop0 rw" the point is
        // "/Volumes/FIN". The optional fields vary in number, so the source is read after " - ":
        // first "ext4", then found is "/dev/loop0".
        fields >> id >> parent >> numbers >> root >> point;
        const auto dash = line.find(" - ");
        if (point != target || dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type >> found;
    }
    return found;
}

std::set<std::string> volumesEntries() {
    std::set<std::string> names;
    // Names only, not paths. directory_iterator throws when /Volumes cannot be read, which fails
    // the test.
    for (const auto& entry : fs::directory_iterator("/Volumes"))
        names.insert(entry.path().filename().string());
    return names;
}

bool kernelHas(std::string_view type) {
    std::ifstream in("/proc/filesystems");
    const std::string listed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The whole of /proc/filesystems, judged by the program's own rule, the one
    // KernelListsFilesystem checks.
    return diskutil::kernelListsFilesystem(listed, type);
}

// Puts this test process in a mount namespace of its own, once, before the first volume: nothing it
// mounts is seen outside, and every mount goes when the process ends.
const std::string& privateNamespaceFailure() {
    // A function-local static: the namespace is entered on the first call only. Each later call
    // returns the same answer, empty for success as SetUp reads it.
    static const std::string failure = enterPrivateMountNamespace();
    return failure;
}

class Volumes : public ::testing::Test {
protected:
    void SetUp() override {
        // Each skip says what is missing, and the namespace is entered only once every check has
        // passed.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: loop devices and a private mount namespace";
        if (::access("/dev/loop-control", W_OK) != 0) GTEST_SKIP() << "no /dev/loop-control on this machine";
        if (::access("/sbin/mkfs.ext4", X_OK) != 0) GTEST_SKIP() << "mkfs.ext4 is missing (e2fsprogs)";
        if (const auto& failure = privateNamespaceFailure(); !failure.empty())
            GTEST_SKIP() << "no private mount namespace: " << failure;
        // An empty path means mkdtemp failed, so no image could be made.
        ASSERT_FALSE(images_.path().empty());
        // The mount point must exist in the shared tree; it is left in place, since another suite may
        // have its own tmpfs on it.
        ASSERT_TRUE(::mkdir("/Volumes", 0755) == 0 || errno == EEXIST);
        // A fresh tmpfs for each test, so /Volumes starts empty: nosuid and nodev, mode 0755, 4
        // MiB.
        ASSERT_EQ(::mount("tmpfs", "/Volumes", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=4m"), 0)
            << std::strerror(errno);
        // Set only once the tmpfs is on, so TearDown never unmounts a /Volumes this test did not
        // mount, as after a skip.
        volumesMounted_ = true;
    }

    void TearDown() override {
        // Takes every volume of the test with it; the loop devices go after, with the fixture.
        if (volumesMounted_) ::umount2("/Volumes", MNT_DETACH);
    }

    // ext4 and btrfs take the label; minix and zeros ignore it, and zeros holds no file system.
    enum class Content { ext4, btrfs, minix, zeros };

    // A fresh volume on its own loop device: ext4 or btrfs (16 MiB, the least it takes) with `label`
    // (none when empty), minix, or nothing but zeros.
    const LoopDevice& volume(const std::string& label, Content content = Content::ext4) {
        // Images are numbered by how many volumes came before, so the first volume's image is
        // "0.img". MountRefusesWhatIsNoMountableDisk relies on that.
        const std::string image = images_.path() + "/" + std::to_string(loops_.size()) + ".img";
        if (content == Content::btrfs) {
            std::ofstream(image).close();
            // 16 << 20 is 16 777 216 bytes.
            fs::resize_file(image, 16 << 20);
            // "--mixed" puts data and metadata in shared block groups, and "-f" writes over
            // whatever the file holds.
            std::vector<std::string> arguments = {"-q", "-f", "--mixed"};
            if (!label.empty()) arguments.insert(arguments.end(), {"-L", label});
            arguments.push_back(image);
            const auto made = shell("/sbin/mkfs.btrfs", arguments);
            // EXPECT, not ASSERT, since ASSERT needs a function that returns void. Callers check
            // loop.ok() instead.
            EXPECT_EQ(made.status, 0) << made.output;
        } else if (content == Content::ext4) {
            // "-F" forces, "^has_journal" leaves out the journal, and the size after the image,
            // "4M", makes a 4 MiB image.
            std::vector<std::string> arguments = {"-q", "-F", "-O", "^has_journal"};
            if (!label.empty()) arguments.insert(arguments.end(), {"-L", label});
            arguments.insert(arguments.end(), {image, "4M"});
            const auto made = shell("/sbin/mkfs.ext4", arguments);
            EXPECT_EQ(made.status, 0) << made.output;
        } else {
            std::ofstream(image).close();
            // 4 << 20 bytes, 4 MiB that read as zeros.
            fs::resize_file(image, 4 << 20);
            if (content == Content::minix) {
                const auto made = shell("/sbin/mkfs.minix", {image});
                EXPECT_EQ(made.status, 0) << made.output;
            }
        }
        // Held by unique_ptr, so the reference returned stays valid when later volumes grow the
        // vector.
        loops_.push_back(std::make_unique<LoopDevice>(image));
        EXPECT_TRUE(loops_.back()->ok()) << loops_.back()->error();
        return *loops_.back();
    }

    TempDir images_;
    std::vector<std::unique_ptr<LoopDevice>> loops_;  // after images_: detached before it is removed
    bool volumesMounted_ = false;
};

struct RoundTrip {
    const char* what;
    // The label given to mkfs.ext4; empty for none.
    std::string label;
    std::string name;  // under /Volumes
};

// GoogleTest prints a parameter through PrintTo when a case fails, here as its description alone.
void PrintTo(const RoundTrip& trip, std::ostream* out) {
    *out << trip.what;
}

class VolumeRoundTrip : public Volumes, public ::testing::WithParamInterface<RoundTrip> {};

}  // namespace

TEST_P(VolumeRoundTrip, MountInfoUnmountMountAgain) {
    const auto& [what, label, name] = GetParam();
    const LoopDevice& loop = volume(label);
    ASSERT_TRUE(loop.ok());
    const std::string path = "/Volumes/" + name;

    const auto mounted = run({"mount", loop.path()});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    // The success message must name the new mount point.
    EXPECT_NE(mounted.output.find(path), std::string::npos) << mounted.output;
    // Only the volume's own directory under /Volumes, whatever the label: "../x" made nothing
    // outside it or beside it.
    EXPECT_EQ(volumesEntries(), std::set<std::string>{name}) << "nothing made beside the volume";
    EXPECT_TRUE(isMountPoint(path));

    const auto info = run({"info", path});
    EXPECT_EQ(info.status, 0) << info.output;
    // The node the window would read must be the loop device itself.
    EXPECT_EQ(deviceNode(info), loop.path()) << info.output;

    const auto unmounted = run({"unmount", path});
    ASSERT_EQ(unmounted.status, 0) << unmounted.output;
    // symlink_status, so a link left at the path would also count as something still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the empty directory goes";
    EXPECT_TRUE(loop.attached()) << "the drive stays attached";
    const auto after = run({"info", path});
    // Once unmounted, info fails and gives the window no device node.
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(after.output.find("Device Node:"), std::string::npos);

    // Mounting by the node info gave proves that the node names the device, and the label leads
    // back to the same directory.
    const auto again = run({"mount", deviceNode(info)});
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_TRUE(isMountPoint(path)) << "the same place as before";
}

INSTANTIATE_TEST_SUITE_P(Labels, VolumeRoundTrip,
                         ::testing::Values(RoundTrip{"accents and blanks", "Clé de test", "Clé de test"},
                                           RoundTrip{"emoji", "Photos 😀", "Photos 😀"},
                                           RoundTrip{"no label", "", "Sans titre"},
                                           RoundTrip{"climbs out", "../x", "_.:x"},
                                           RoundTrip{"option", "-o", "_o"}, RoundTrip{"dot dot", "..", "_."},
                                           RoundTrip{"control character", "a\x01z", "a_z"},
                                           RoundTrip{"not UTF-8", "\xFF\xFE", "Sans titre"}),
                         [](const auto& info) {
                             // Letters and digits kept, all else "_": "dot dot" gives "dot_dot"
                             // and "not UTF-8" gives "not_UTF_8". Each name must differ within the
                             // suite.
                             std::string name;
                             for (const char c : std::string(info.param.what))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(Volumes, NameClashesTakeTheNextNumber) {
    // Four kinds of entry stand at a label's name before any volume is mounted.
    fs::create_directory("/Volumes/Même nom");
    std::ofstream("/Volumes/Même nom/fichier") << "déjà là";
    std::ofstream("/Volumes/Fichier") << "un fichier";
    fs::create_directory("/Volumes/Vide");
    fs::create_directory("/Volumes/Occupé");
    // An empty directory made a mount point: empty, yet not to be reused.
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Occupé", "tmpfs", 0, "size=64k"), 0);

    // Order matters: the second "Même nom" finds "Même nom 1" taken by the first volume, so it
    // takes 2.
    const std::pair<std::string, std::string> cases[] = {
        {"Même nom", "Même nom 1"},  // a directory with something in it
        {"Même nom", "Même nom 2"},  // and the first volume's
        {"Fichier", "Fichier 1"},    // not a directory
        {"Occupé", "Occupé 1"},      // a mount point, empty as it is
        {"Vide", "Vide"},            // an empty directory is used as it stands
    };
    for (const auto& [label, name] : cases) {
        // Each case on a volume of its own, left mounted, so later cases see the earlier mounts.
        const LoopDevice& loop = volume(label);
        ASSERT_TRUE(loop.ok());
        const auto result = run({"mount", loop.path()});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(isMountPoint("/Volumes/" + name)) << name << ": " << result.output;
    }
    // Eight entries: the four laid out, plus four new ones for the five volumes, since "Vide" is
    // reused.
    EXPECT_EQ(volumesEntries(), (std::set<std::string>{"Même nom", "Même nom 1", "Même nom 2", "Fichier",
                                                       "Fichier 1", "Occupé", "Occupé 1", "Vide"}));
}

// A device named by another path is mounted, and reported, as the kernel's own node for it, which
// stays valid when that other path goes.
TEST_F(Volumes, ADeviceNamedByAnotherPathIsKnownByItsOwnNode) {
    struct Case {
        const char* what;
        // Names the node another way, inside `dir`. Returns an empty string when that could not be
        // made, with errno then saying why.
        std::string (*alias)(const std::string& dir, const std::string& node);
    };
    const Case cases[] = {
        {"symbolic link",
         [](const std::string& dir, const std::string& node) {
             const std::string link = dir + "/lien";
             // The link, or an empty string when symlink failed.
             return ::symlink(node.c_str(), link.c_str()) == 0 ? link : "";
         }},
        {"link to a link",
         [](const std::string& dir, const std::string& node) {
             // Two hops before the node.
             const std::string first = dir + "/lien1", second = dir + "/lien2";
             return ::symlink(node.c_str(), first.c_str()) == 0 &&
                            ::symlink(first.c_str(), second.c_str()) == 0
                        ? second
                        : "";
         }},
        {"another node of the same device",
         [](const std::string& dir, const std::string& node) {
             struct stat st {};
             const std::string other = dir + "/noeud";
             // A second block node with the same device number, in a directory of the test's own.
             return ::stat(node.c_str(), &st) == 0 && ::mknod(other.c_str(), S_IFBLK | 0600, st.st_rdev) == 0
                        ? other
                        : "";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopDevice& loop = volume("Alias");
        ASSERT_TRUE(loop.ok());
        // Removed at the end of each case, and emptied earlier below to show that the kernel's
        // node still stands.
        TempDir aliases;
        const std::string alias = c.alias(aliases.path(), loop.path());
        ASSERT_FALSE(alias.empty()) << std::strerror(errno);

        const auto mounted = run({"mount", alias});
        ASSERT_EQ(mounted.status, 0) << mounted.output;
        // The kernel's table names the loop device, not the alias.
        EXPECT_EQ(mountSource("/Volumes/Alias"), loop.path());
        const auto info = run({"info", "/Volumes/Alias"});
        EXPECT_EQ(deviceNode(info), loop.path()) << info.output;
        // Nor does info repeat the alias.
        EXPECT_EQ(info.output.find(alias), std::string::npos) << info.output;

        // With the alias gone, the node that info gave must still mount the volume.
        fs::remove_all(aliases.path());
        ASSERT_EQ(run({"unmount", "/Volumes/Alias"}).status, 0);
        const auto again = run({"mount", deviceNode(info)});
        EXPECT_EQ(again.status, 0) << again.output;
        // Unmounted again, so the next case's volume, also labelled "Alias", gets the same
        // directory.
        ASSERT_EQ(run({"unmount", "/Volumes/Alias"}).status, 0);
    }
}

// Mounts of one device take turns on the device's lock, the one util-linux tools take: each finds
// the volume as the one before left it, so it is mounted once.
TEST_F(Volumes, MountsOfOneDeviceTakeTurns) {
    const LoopDevice& loop = volume("AC");
    ASSERT_TRUE(loop.ok());
    {
        // While another holds the device, both runs wait and nothing is mounted.
        Descriptor held(::open(loop.path().c_str(), O_RDONLY | O_CLOEXEC));
        // flock on an open descriptor of the loop device, held until `held` is reset.
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0) << std::strerror(errno);
        Background first({"mount", loop.path()}, images_.path() + "/first");
        Background second({"mount", loop.path()}, images_.path() + "/second");
        // Until both wait, or one has ended without waiting (bounded, not a timing check).
        for (int poll = 0; poll < 2000 && first.running() && second.running(); ++poll) {
            // At most 2000 polls of 5 ms, 10 s in all. The loop ends early once both wait, or once
            // either has ended.
            if (waitsForLock(first.pid()) && waitsForLock(second.pid())) break;
            ::usleep(5000);
        }
        EXPECT_TRUE(waitsForLock(first.pid()) && waitsForLock(second.pid()))
            << first.output() << second.output();
        EXPECT_TRUE(volumesEntries().empty());
        // Releasing the lock lets one run mount, then the other finds the volume mounted and
        // succeeds too.
        held.reset();
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_EQ(second.finish(), 0) << second.output();
        // The later run says where the volume already is. Which run comes later is not fixed, so
        // both outputs are searched.
        EXPECT_NE((first.output() + second.output()).find("Déjà monté sur /Volumes/AC"), std::string::npos);
    }
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"AC"});

    // Two runs at once, again and again: one volume each time.
    for (int round = 0; round < 20; ++round) {
        // Unmounted first, so each round starts from an unmounted volume.
        ASSERT_EQ(run({"unmount", "/Volumes/AC"}).status, 0);
        Background first({"mount", loop.path()}, images_.path() + "/first");
        Background second({"mount", loop.path()}, images_.path() + "/second");
        // finish waits for each; both succeed whichever took the lock first.
        EXPECT_EQ(first.finish(), 0) << first.output();
        EXPECT_EQ(second.finish(), 0) << second.output();
        ASSERT_EQ(volumesEntries(), std::set<std::string>{"AC"}) << "round " << round;
    }
}

// An empty directory that stands at the volume's name is used only when root owns it and nobody
// else may write to it: anyone else could have laid it out, so the next name is taken instead and
// that directory is left as it was.
TEST_F(Volumes, AnEmptyDirectoryIsUsedOnlyWhenNobodyElseCouldHaveLaidItOut) {
    struct Case {
        const char* what;
        // The owner, group and mode given to the laid directory.
        uid_t owner = 0;
        gid_t group = 0;
        mode_t mode = 0755;
        std::string name = "Dossier";  // where the volume goes
    };
    const Case cases[] = {
        {.what = "root's, others may read"},
        {.what = "root's, others kept out", .mode = 0700},
        {.what = "a user's", .owner = 1000, .group = 1000, .name = "Dossier 1"},
        {.what = "a user's, others kept out", .owner = 1000, .mode = 0700, .name = "Dossier 1"},
        {.what = "the group may write", .group = 1000, .mode = 0775, .name = "Dossier 1"},
        {.what = "anyone may write", .mode = 0777, .name = "Dossier 1"},
        {.what = "anyone may write, sticky", .mode = 01777, .name = "Dossier 1"},
        {.what = "others may write, not the group", .mode = 0757, .name = "Dossier 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string laid = "/Volumes/Dossier";
        // Made 0700, then given its owner and exact mode: chmod sets the bits whatever the umask,
        // the sticky bit included.
        ASSERT_EQ(::mkdir(laid.c_str(), 0700), 0) << std::strerror(errno);
        ASSERT_EQ(::chown(laid.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(laid.c_str(), c.mode), 0);
        const LoopDevice& loop = volume("Dossier");
        ASSERT_TRUE(loop.ok());

        const auto mounted = run({"mount", loop.path()});
        EXPECT_EQ(mounted.status, 0) << mounted.output;
        EXPECT_TRUE(isMountPoint("/Volumes/" + c.name)) << mounted.output;
        // When refused, the laid directory must be left as it was: not mounted on, same owner,
        // same mode bits, special bits included (07777).
        if (c.name != "Dossier") {
            struct stat st {};
            ASSERT_EQ(::lstat(laid.c_str(), &st), 0);
            EXPECT_FALSE(isMountPoint(laid));
            EXPECT_EQ(st.st_uid, c.owner);
            EXPECT_EQ(st.st_mode & 07777, c.mode);
        }
        // Unmounted before the next case, which lays the directory out again.
        EXPECT_EQ(run({"unmount", "/Volumes/" + c.name}).status, 0);
        ::rmdir(laid.c_str());
    }
}

TEST_F(Volumes, AlreadyMountedSaysWhereAndSucceeds) {
    const LoopDevice& loop = volume("Clé");
    ASSERT_TRUE(loop.ok());
    // The first mount; the second must succeed too without mounting again.
    ASSERT_EQ(run({"mount", loop.path()}).status, 0);
    const auto again = run({"mount", loop.path()});
    EXPECT_EQ(again.status, 0) << again.output;
    // Its last line names where the volume already is.
    EXPECT_NE(lastLine(again).find("/Volumes/Clé"), std::string::npos) << again.output;
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"Clé"}) << "no second mount";
}

TEST_F(Volumes, BusyVolumeStaysMountedAndNamesWhoHoldsIt) {
    const LoopDevice& loop = volume("Occupée");
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(run({"mount", loop.path()}).status, 0);
    // A sleep whose working directory is on the volume keeps the volume busy.
    Squatter squatter("/Volumes/Occupée");
    ASSERT_GT(squatter.pid(), 0);

    const auto busy = run({"unmount", "/Volumes/Occupée"});
    EXPECT_EQ(busy.status, 1);
    const std::string line = lastLine(busy);
    // The line names the state, the holder's command and its pid.
    EXPECT_NE(line.find("occupé"), std::string::npos) << busy.output;
    EXPECT_NE(line.find("sleep"), std::string::npos) << busy.output;
    EXPECT_NE(line.find(std::to_string(squatter.pid())), std::string::npos) << busy.output;
    // The last line holds no line feed.
    EXPECT_LE(text::split(line, '\n').size(), 1u);
    EXPECT_TRUE(isMountPoint("/Volumes/Occupée"));

    // Once the holder is gone, the same unmount succeeds and the loop device stays attached.
    squatter.stop();
    const auto freed = run({"unmount", "/Volumes/Occupée"});
    EXPECT_EQ(freed.status, 0) << freed.output;
    EXPECT_TRUE(loop.attached());
}

// A volume held from within: from a mount nested inside it, or from a btrfs subvolume, each with
// a device number of its own. The busy unmount still names who holds it.
struct Holding {
    const char* what;
    bool btrfs = false;            // "dedans" is a btrfs subvolume, else a tmpfs mounted inside
    bool workingDirectory = true;  // held by the holder's working directory, else by an open file
    bool holder = true;            // there is a holder at all
};

void PrintTo(const Holding& holding, std::ostream* out) {
    *out << holding.what;
}

class HeldVolume : public Volumes, public ::testing::WithParamInterface<Holding> {};

TEST_P(HeldVolume, BusyUnmountNamesWhoHoldsIt) {
    const Holding& c = GetParam();
    // btrfs needs both the kernel's support and mkfs.btrfs; without either, only these cases are
    // skipped.
    if (c.btrfs && (!kernelHas("btrfs") || ::access("/sbin/mkfs.btrfs", X_OK) != 0))
        GTEST_SKIP() << "no btrfs here (kernel module or btrfs-progs)";
    const LoopDevice& loop = volume("Tenu", c.btrfs ? Content::btrfs : Content::ext4);
    ASSERT_TRUE(loop.ok());
    ASSERT_EQ(run({"mount", loop.path()}).status, 0);
    const std::string inside = "/Volumes/Tenu/dedans";
    Mounts nested;
    if (c.btrfs) {
        // The subvolume is made by an ioctl on a descriptor of the volume's root. Its name,
        // "dedans", fits subvolume.name.
        const Descriptor parent(::open("/Volumes/Tenu", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        btrfs_ioctl_vol_args subvolume{};
        std::strcpy(subvolume.name, "dedans");
        ASSERT_EQ(::ioctl(parent.get(), BTRFS_IOC_SUBVOL_CREATE, &subvolume), 0) << std::strerror(errno);
    } else {
        ASSERT_TRUE(fs::create_directory(inside));
        // A tmpfs inside the volume, so the holder sits on this mount rather than on the volume
        // itself.
        ASSERT_EQ(nested.tmpfs(inside, "size=64k"), "");
    }
    // A file to hold open, inside whichever of the two it is.
    std::ofstream(inside + "/fichier") << "tenu";

    std::optional<Squatter> squatter;
    if (c.holder && c.workingDirectory) squatter.emplace(inside);
    // With working directory "/" and the file on standard input, only the open file holds the
    // volume.
    if (c.holder && !c.workingDirectory) squatter.emplace("/", inside + "/fichier");
    ASSERT_TRUE(!squatter || squatter->pid() > 0);

    const auto busy = run({"unmount", "/Volumes/Tenu"});
    EXPECT_EQ(busy.status, 1);
    // The exact sentence: the holder is named with its pid even from a nested mount or subvolume.
    // With no holder, the nested mount alone keeps the volume busy.
    EXPECT_EQ(lastLine(busy), squatter ? diskutil::texts::busy("sleep", squatter->pid(), false)
                                       : std::string(diskutil::texts::kBusyNested));
    EXPECT_TRUE(isMountPoint("/Volumes/Tenu"));

    // Holder first, then the nested mount, then the volume: the unmount succeeds only once nothing
    // is left on it.
    squatter.reset();
    nested.unmountAll();
    const auto freed = run({"unmount", "/Volumes/Tenu"});
    EXPECT_EQ(freed.status, 0) << freed.output;
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, HeldVolume,
    ::testing::Values(Holding{.what = "working directory in a nested mount"},
                      Holding{.what = "open file in a nested mount", .workingDirectory = false},
                      Holding{.what = "working directory in a btrfs subvolume", .btrfs = true},
                      Holding{
                          .what = "open file in a btrfs subvolume", .btrfs = true, .workingDirectory = false},
                      Holding{.what = "nobody, a nested mount", .holder = false}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST_F(Volumes, UnmountRefusesAllButAVolumeDirectlyUnderVolumes) {
    // Stand-ins that need no disk: what matters is which path gets unmounted.
    fs::create_directory("/Volumes/Vol");
    // A tmpfs at /Volumes/Vol, and another nested in it.
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Vol", "tmpfs", 0, "size=64k"), 0);
    fs::create_directory("/Volumes/Vol/sous");
    ASSERT_EQ(::mount("tmpfs", "/Volumes/Vol/sous", "tmpfs", 0, "size=64k"), 0);
    // Links inside /Volumes, to that mount point and to the nested one.
    fs::create_directory_symlink("/Volumes/Vol", "/Volumes/lien");
    fs::create_directory_symlink("/Volumes/Vol/sous", "/Volumes/lien-sous");
    fs::create_directory("/Volumes/vide");

    // Every path here is refused. Some reach the mount by a route other than one direct entry
    // under /Volumes: links, "." and "..", doubled slashes, a nested mount. Others name no mount
    // at all: an empty directory, an absent entry, relative forms.
    for (const std::string path :
         {"/", "/Volumes", "/Volumes/", "/Volumes/Vol/sous", "/Volumes/../Volumes/Vol", "/Volumes/./Vol",
          "/Volumes//Vol", "/Volumes/Vol/..", "/Volumes/lien", "/Volumes/lien/", "/Volumes/lien-sous",
          "/Volumes/vide", "/Volumes/absent", "Vol", "Volumes/Vol"}) {
        const auto result = run({"unmount", path});
        EXPECT_EQ(result.status, 1) << path << ": " << result.output;
        EXPECT_FALSE(lastLine(result).empty()) << path;
    }
    // After all of them, both mounts, the link and the empty directory stand as they were.
    EXPECT_TRUE(isMountPoint("/Volumes/Vol"));
    EXPECT_TRUE(isMountPoint("/Volumes/Vol/sous"));
    EXPECT_TRUE(fs::is_symlink("/Volumes/lien"));
    EXPECT_TRUE(fs::is_directory("/Volumes/vide"));

    // Info has nothing to say either, and a mount without a disk is no volume of a disk.
    for (const std::string path : {"/Volumes/lien", "/Volumes/vide", "/Volumes/absent", "/Volumes/Vol"}) {
        // Vol is a mount, but of tmpfs with no disk behind it, so info refuses it too.
        const auto result = run({"info", path});
        EXPECT_EQ(result.status, 1) << path;
        EXPECT_EQ(result.output.find("Device Node:"), std::string::npos) << path << ": " << result.output;
    }
}

// Mounts without a disk whose path holds the field name the window looks for: info must not hand
// it a device node, and unmount must leave them be, whatever the window makes of the answer.
TEST_F(Volumes, AMountWithoutADiskIsNoVolumeWhateverItsPathSays) {
    // The field name plainly, with a mark on its colon, and after a line feed: each a legal
    // directory name.
    for (const std::string name : {"Device Node: x", "Device Node:\u0301 x", "a\nDevice Node: x"}) {
        SCOPED_TRACE(name);
        const std::string path = "/Volumes/" + name;
        ASSERT_TRUE(fs::create_directory(path));
        ASSERT_EQ(::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
        // A file inside, which must still be there after the refused unmount.
        std::ofstream(path + "/fichier") << "à garder";

        const auto info = run({"info", path});
        EXPECT_EQ(info.status, 1);
        // No line of the answer holds the field name in either spelling, line feed or not.
        EXPECT_EQ(deviceNodeLines(info.output), std::vector<std::string>{}) << info.output;

        const auto unmounted = run({"unmount", path});
        EXPECT_EQ(unmounted.status, 1) << unmounted.output;
        EXPECT_FALSE(lastLine(unmounted).empty());
        EXPECT_TRUE(isMountPoint(path));
        EXPECT_TRUE(fs::exists(path + "/fichier"));
    }
}

// A disk labelled with the field name: the one fact line names the device, and no other line
// (the volume name, the mount point) carries the field name.
TEST_F(Volumes, InfoCarriesTheFieldNameOnItsOwnLineOnly) {
    // Labels holding the field name, with a mark on its colon, and the field name alone.
    for (const std::string label : {"Device Node: x", "Device Node:\u0301", "Device Node:"}) {
        SCOPED_TRACE(label);
        const LoopDevice& loop = volume(label);
        ASSERT_TRUE(loop.ok());
        const auto mounted = run({"mount", loop.path()});
        ASSERT_EQ(mounted.status, 0) << mounted.output;
        // The directory the utility makes for that label, by its own rule.
        const std::string path = "/Volumes/" + diskutil::volumeDirName(label);

        const auto info = run({"info", path});
        EXPECT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(deviceNode(info), loop.path()) << info.output;
        // Exactly one line holds the field name, the fact line, and its last piece is the loop
        // device.
        EXPECT_EQ(deviceNodeLines(info.output).size(), 1u) << info.output;
        ASSERT_EQ(run({"unmount", path}).status, 0);
    }
}

// A mount hidden under another (a disk's at /Volumes/Caché, then a second tmpfs over /Volumes)
// keeps its path in the mount table: info, unmount and mount go by what that path now shows.
TEST_F(Volumes, AHiddenMountIsNotWhatItsPathShows) {
    const LoopDevice& hidden = volume("Caché");
    // Both labelled "Caché": once the first is covered, the other may take the same name.
    const LoopDevice& other = volume("Caché");
    ASSERT_TRUE(hidden.ok() && other.ok());
    ASSERT_TRUE(fs::create_directory("/Volumes/Caché"));
    // Mounted directly, not by the utility, so the mount table lists /Volumes/Caché.
    ASSERT_EQ(::mount(hidden.path().c_str(), "/Volumes/Caché", "ext4", 0, nullptr), 0)
        << std::strerror(errno);
    Mounts cover;
    // A second tmpfs over /Volumes hides that mount, while the table still lists it at the same
    // path.
    ASSERT_EQ(cover.tmpfs("/Volumes", "mode=0755,size=1m"), "");

    // Nothing stands at the path now, so info finds no volume though the table names one there.
    const auto absent = run({"info", "/Volumes/Caché"});
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(deviceNode(absent), "") << absent.output;

    // An empty directory at that path, in the covering tmpfs.
    ASSERT_TRUE(fs::create_directory("/Volumes/Caché"));
    const auto empty = run({"info", "/Volumes/Caché"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(deviceNode(empty), "") << empty.output;
    const auto unmounted = run({"unmount", "/Volumes/Caché"});
    EXPECT_EQ(unmounted.status, 1);
    // Unmount refuses: the directory is no mount point, whatever the table's hidden entry says.
    EXPECT_NE(lastLine(unmounted).find("n’est pas un point de montage"), std::string::npos)
        << unmounted.output;

    // Mount finds no visible mount at the path and puts the other volume there, alone in /Volumes.
    const auto mounted = run({"mount", other.path()});
    EXPECT_EQ(mounted.status, 0) << mounted.output;
    EXPECT_TRUE(isMountPoint("/Volumes/Caché"));
    EXPECT_EQ(volumesEntries(), std::set<std::string>{"Caché"});
}

TEST_F(Volumes, MountRefusesWhatIsNoMountableDisk) {
    const LoopDevice& blank = volume("", Content::zeros);  // zeros: no file system at all
    ASSERT_TRUE(blank.ok());
    // The blank's own image, "0.img" since it is the first volume made here: a regular file, not a
    // device.
    const std::string image = images_.path() + "/0.img";
    for (const std::string& device :
         std::vector<std::string>{"/dev/null", image, "/Volumes", "/dev/absent", blank.path()}) {
        const auto result = run({"mount", device});
        EXPECT_EQ(result.status, 1) << device << ": " << result.output;
        EXPECT_FALSE(lastLine(result).empty()) << device;
        EXPECT_EQ(result.output.find("Device Node:"), std::string::npos) << device;
    }
    EXPECT_TRUE(volumesEntries().empty()) << "a failed mount leaves no directory behind";
}

TEST_F(Volumes, UnsupportedFileSystemIsSaidSo) {
    // Only run where the kernel has no minix yet.
    if (kernelHas("minix")) GTEST_SKIP() << "this kernel has minix: no unsupported file system to try";
    if (::access("/sbin/mkfs.minix", X_OK) != 0) GTEST_SKIP() << "mkfs.minix is missing (util-linux)";
    const LoopDevice& loop = volume("", Content::minix);
    ASSERT_TRUE(loop.ok());
    const auto result = run({"mount", loop.path()});
    // The kernel may load minix on demand, and then there is nothing unsupported to test.
    if (result.status == 0 && kernelHas("minix")) GTEST_SKIP() << "the kernel loaded minix on demand";
    EXPECT_EQ(result.status, 1) << result.output;
    // The last line says "non pris en charge" (not supported).
    EXPECT_NE(lastLine(result).find("non pris en charge"), std::string::npos) << result.output;
    EXPECT_TRUE(volumesEntries().empty());
}

// A loop device set to clear itself (as "mount -o loop" leaves it) would detach with the mount:
// unmount keeps it attached, finding it from the mount's own device number whatever the mount's
// source says, and sets it to clear itself again when the unmount fails.
TEST_F(Volumes, AutoClearingLoopDeviceStaysAttached) {
    struct Case {
        const char* what;
        // With throughLink the volume is mounted directly through a symbolic link that is then
        // removed, so the table's source names nothing. With busy, a first unmount fails.
        bool throughLink = false;
        bool busy = false;
    };
    const Case cases[] = {
        {.what = "mounted by the disk utility"},
        {.what = "mounted through a link since removed", .throughLink = true},
        {.what = "busy at first", .busy = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LoopDevice& device = volume("Auto");
        ASSERT_TRUE(device.ok());
        if (c.throughLink) {
            // The link lives in a directory that goes at the end of this block, right after the
            // mount.
            TempDir links;
            const std::string link = links.path() + "/lien";
            ASSERT_EQ(::symlink(device.path().c_str(), link.c_str()), 0);
            ASSERT_TRUE(fs::create_directory("/Volumes/Auto"));
            ASSERT_EQ(::mount(link.c_str(), "/Volumes/Auto", "ext4", 0, nullptr), 0) << std::strerror(errno);
            // The table gives the link as the source, not the loop device.
            ASSERT_EQ(mountSource("/Volumes/Auto"), link);
        } else {
            ASSERT_EQ(run({"mount", device.path()}).status, 0);
        }
        // From here the device must clear itself, as the next line asserts.
        loops_.back()->release();
        ASSERT_TRUE(device.clearsItself());

        if (c.busy) {
            // The holder lives only in this block, so the unmount below runs after it is killed.
            Squatter squatter("/Volumes/Auto");
            const auto refused = run({"unmount", "/Volumes/Auto"});
            EXPECT_EQ(refused.status, 1) << refused.output;
            EXPECT_TRUE(isMountPoint("/Volumes/Auto"));
            EXPECT_TRUE(device.clearsItself()) << "set back after the failed unmount";
        }
        // Now free: the unmount succeeds and the drive stays attached, whichever way it was
        // mounted.
        const auto result = run({"unmount", "/Volumes/Auto"});
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_TRUE(device.attached()) << "unmount must not detach the drive";
    }
}
