/*
 * Tests the memo functions: write, read, parse, snapshot, remove and removeIfUnchanged. Each
 * MemoFile test runs in a fresh mkdtemp directory with the memo at "memo", and most of them check
 * the directory listing so that no file left under another name goes unseen. The tests expect a
 * write to replace the file whole with a private 0600 file, whatever the umask or a link at the
 * path. They expect a read to refuse links, hard-linked files, directories, FIFOs, files owned by
 * another user in a sticky directory, and ill-formed UTF-8. removeIfUnchanged is taken from a
 * snapshot and must unlink only the very file that snapshot captured, even while another writer
 * races it; parse is checked on its own against a table of texts.
 */
#include "actions/memo.hpp"

#include "tests/support/bytes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
using Memo = std::pair<std::string, std::string>;

// Restores the process umask however the test ends.
class UmaskGuard {
public:
    // umask returns the mask it replaces, so this one call both installs the test's mask and keeps
    // the old one for the destructor.
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }

private:
    // The mask that was in force before the guard was built.
    mode_t saved_;
};

// Each test gets a private directory; the memo is "memo" inside it, so that what a failed write
// leaves behind shows in the directory listing.
class MemoFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the trailing XXXXXX in place, so pattern names the new directory once
        // the call returns.
        std::string pattern = (fs::temp_directory_path() / "memo-test-XXXXXX").string();
        // A fatal failure in SetUp keeps the test body from running, so no test ever works in an
        // unset directory.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = (dir_ / "memo").string();
    }
    void TearDown() override {
        std::error_code ignored;
        // A directory made read-only by a test must be writable again to be emptied.
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ignored)) {
            // is_directory follows links, so a link to a directory is left out here; this keeps
            // the permission change from reaching anything outside dir_.
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                // add ORs the owner bits into the mode already there instead of replacing it.
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        // Errors go to the ignored code, so cleanup never throws or fails the test.
        fs::remove_all(dir_, ignored);
    }

    std::vector<std::string> entries(const fs::path& directory) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        // Sorted, so comparisons with expected vectors do not depend on the order the directory is
        // listed in.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Lists the test's own directory.
    std::vector<std::string> entries() const { return entries(dir_); }

    fs::path dir_;
    std::string path_;
};

// é must come out as the two UTF-8 bytes C3 A9, with nothing added after the last character.
TEST_F(MemoFile, WritesExactlyTheTextWithNoLineEnd) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé USB"));
    EXPECT_EQ(bytesOf(path_), "/dev/sdb1|Cl\xC3\xA9 USB");
    EXPECT_EQ(entries(), std::vector<std::string>{"memo"});  // no temporary file left over
}

// The first text is longer than the second, so any tail of it left behind would show after
// "Court".
TEST_F(MemoFile, SecondWriteReplacesTheFirstWhole) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Un nom bien plus long que le suivant"));
    ASSERT_TRUE(memo::write(path_, "/dev/sdc2|Court"));
    EXPECT_EQ(bytesOf(path_), "/dev/sdc2|Court");
    EXPECT_EQ(memo::read(path_), "/dev/sdc2|Court");
    EXPECT_EQ(entries(), std::vector<std::string>{"memo"});
}

TEST_F(MemoFile, NamesComeBackUnchanged) {
    struct Case {
        const char* what;
        std::string name;
        std::string expectedName;
    };
    const Case cases[] = {
        {"precomposed accent", "Clé USB", "Clé USB"},
        {"decomposed accent kept as is", "Cle\u0301 USB", "Cle\u0301 USB"},
        {"emoji", "Photos \U0001F431\U0001F50C", "Photos \U0001F431\U0001F50C"},
        {"ZWJ sequence", "\U0001F469\u200D\U0001F469\u200D\U0001F467 Famille",
         "\U0001F469\u200D\U0001F469\u200D\U0001F467 Famille"},
        {"spaces around and inside", "  Mon   disque  ", "  Mon   disque  "},
        {"separator inside the name", "a|b", "a|b"},
        {"separator with a combining mark", "a|\u0301b", "a|\u0301b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first separator ends the device node, so every separator or mark in the name belongs
        // to the name.
        const std::string content = "/dev/disk2s1|" + c.name;
        ASSERT_TRUE(memo::write(path_, content));
        EXPECT_EQ(bytesOf(path_), content);
        const auto read = memo::read(path_);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, content);
        EXPECT_EQ(memo::parse(*read), (Memo{"/dev/disk2s1", c.expectedName}));
    }
}

TEST_F(MemoFile, NewFileIsPrivateWhateverTheUmask) {
    // With umask 0, any mode the write asks for is kept as is, so 0600 can only come from the
    // write itself.
    const UmaskGuard guard(0);
    // Also when an earlier memo was readable by everyone: the replacement is a new file.
    putBytes(path_, "ancien");
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    // Round 0 replaces the 0644 file planted above; round 1 begins after remove, with nothing at
    // the path.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));
        struct stat st {};
        ASSERT_EQ(::stat(path_.c_str(), &st), 0);
        // 07777 drops the file type bits and keeps the special bits with the permission bits, so a
        // stray setuid bit would fail too.
        EXPECT_EQ(st.st_mode & 07777u, 0600u);
        ASSERT_TRUE(memo::remove(path_));
    }
}

TEST_F(MemoFile, PlantedSymlinkIsReplacedNeverFollowed) {
    const fs::path victim = dir_ / "victime";
    const fs::path absent = dir_ / "absent";
    struct Case {
        const char* what;
        fs::path target;
    };
    const Case cases[] = {{"to an existing file", victim}, {"to a file not yet there", absent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putBytes(victim, "précieux");
        fs::create_symlink(c.target, path_);

        // A link at the path is not read, even when it leads to a regular file.
        EXPECT_EQ(memo::read(path_), std::nullopt);
        ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));

        EXPECT_FALSE(fs::is_symlink(path_));
        EXPECT_TRUE(fs::is_regular_file(path_));
        EXPECT_EQ(bytesOf(path_), "/dev/sdb1|Clé");
        // The link's target keeps its bytes and the missing target is never created, so the write
        // never went through the link.
        EXPECT_EQ(bytesOf(victim), "précieux");
        EXPECT_FALSE(fs::exists(absent));
        EXPECT_EQ(memo::read(path_), "/dev/sdb1|Clé");
        ASSERT_TRUE(memo::remove(path_));
    }
}

TEST_F(MemoFile, RemovingALinkLeavesItsTarget) {
    const fs::path victim = dir_ / "victime";
    putBytes(victim, "intact");
    fs::create_symlink(victim, path_);
    EXPECT_TRUE(memo::remove(path_));
    // symlink_status does not follow the link; exists on the path itself would follow it to the
    // victim file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
    EXPECT_EQ(bytesOf(victim), "intact");
}

TEST_F(MemoFile, RemoveDeletesTheMemoAndFailsWhenNothingIsThere) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));
    EXPECT_TRUE(memo::remove(path_));
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_EQ(memo::read(path_), std::nullopt);
    EXPECT_FALSE(memo::remove(path_));
}

TEST_F(MemoFile, ASnapshotHoldsTheTextAndTheFileThatHeldIt) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));
    const auto found = memo::snapshot(path_);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->content, "/dev/sdb1|Clé");
    struct stat held {};
    struct stat there {};
    // The snapshot keeps a descriptor open; matching inode and device show it holds the file at
    // the path itself.
    ASSERT_EQ(::fstat(found->file->get(), &held), 0);
    ASSERT_EQ(::lstat(path_.c_str(), &there), 0);
    EXPECT_EQ(held.st_ino, there.st_ino);
    EXPECT_EQ(held.st_dev, there.st_dev);
    // Whatever read() refuses, a snapshot refuses too.
    fs::create_hard_link(path_, dir_ / "autre");
    EXPECT_EQ(memo::snapshot(path_), std::nullopt);
}

// Only the memo read goes; whatever took its place since stays as it is, and nothing is left
// under another name.
TEST_F(MemoFile, RemoveIfUnchangedRemovesOnlyTheMemoRead) {
    const std::string read = "/dev/sdb1|Clé";
    const std::string newer = "/dev/sdc1|Autre";
    const fs::path victim = dir_ / "victime";
    enum class Kind { absent, file, link, directory, fifo };
    const struct {
        const char* name;
        // Runs between the snapshot and the removal; the default does nothing.
        std::function<void()> meanwhile = [] {};
        Kind planted = Kind::absent;  // put in the memo's place, after the memo read is moved away
        // What removeIfUnchanged must return in this case.
        bool removed = false;
        // What must be at the path afterwards, seen without following links.
        Kind left = Kind::file;
        std::optional<std::string> bytes{};  // of the file left at the path
    } cases[] = {
        {.name = "untouched", .removed = true, .left = Kind::absent},
        {.name = "replaced by another memo",
         .meanwhile = [&] { ASSERT_TRUE(memo::write(path_, newer)); },
         .bytes = newer},
        {.name = "replaced by the same text: another file",
         .meanwhile = [&] { ASSERT_TRUE(memo::write(path_, read)); },
         .bytes = read},
        {.name = "rewritten in place", .meanwhile = [&] { putBytes(path_, newer); }, .bytes = newer},
        {.name = "removed", .meanwhile = [&] { fs::remove(path_); }, .left = Kind::absent},
        {.name = "a link to the file read put in its place", .planted = Kind::link, .left = Kind::link},
        {.name = "a directory put in its place", .planted = Kind::directory, .left = Kind::directory},
        {.name = "a FIFO put in its place", .planted = Kind::fifo, .left = Kind::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(memo::write(path_, read));
        const auto found = memo::snapshot(path_);
        ASSERT_TRUE(found.has_value());
        c.meanwhile();
        // The file read moves to "victime" with its single link, so something else can take the
        // path while that file still exists.
        if (c.planted != Kind::absent) fs::rename(path_, victim);
        if (c.planted == Kind::link) fs::create_symlink(victim, path_);
        if (c.planted == Kind::directory) fs::create_directory(path_);
        if (c.planted == Kind::fifo) {
            ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
        }

        EXPECT_EQ(memo::removeIfUnchanged(path_, *found), c.removed);

        struct stat left {};
        const bool there = ::lstat(path_.c_str(), &left) == 0;
        switch (c.left) {
            case Kind::absent:
                EXPECT_FALSE(there);
                break;
            case Kind::file:
                // One link only: the check also fails if the file at the path still has a second
                // name.
                EXPECT_TRUE(there && S_ISREG(left.st_mode) && left.st_nlink == 1);
                EXPECT_EQ(bytesOf(path_), c.bytes);
                break;
            case Kind::link:
                EXPECT_TRUE(there && S_ISLNK(left.st_mode));
                // Through the planted link, the file read still holds its text, so nothing removed
                // or changed it.
                EXPECT_EQ(bytesOf(victim), read);
                break;
            case Kind::directory:
                EXPECT_TRUE(there && S_ISDIR(left.st_mode));
                break;
            case Kind::fifo:
                EXPECT_TRUE(there && S_ISFIFO(left.st_mode));
                break;
        }
        // The expected listing is built from what must remain, so any extra name, such as a
        // leftover temporary file, fails the check.
        std::vector<std::string> expected;
        if (there) expected.push_back("memo");
        if (fs::exists(fs::symlink_status(victim))) expected.push_back("victime");
        EXPECT_EQ(entries(), expected);
        // remove_all also empties a planted directory; on a link it removes only the link, and the
        // next line then clears "victime".
        fs::remove_all(path_);
        fs::remove(victim);
    }
}

// A memo that lands at any moment of the removal (before its look at the path, between that look
// and the unlink, or after) is never the one removed. The other writer renames a ready file over
// the path, as write() does last, after a random short wait, so that across the rounds its rename
// falls at every step of the removal.
TEST_F(MemoFile, RemoveIfUnchangedNeverRemovesAConcurrentWrite) {
    // The ready file sits in the same directory, so the rename replaces the path in one step.
    const std::string ready = (dir_ / "pret").string();
    // A fixed seed gives the same waits on every run.
    std::mt19937 random(2024);
    int removed = 0;
    for (int round = 0; round < 1000; ++round) {
        putBytes(path_, "/dev/sdb1|Lu");
        putBytes(ready, "/dev/sdc1|Nouveau");
        const auto found = memo::snapshot(path_);
        ASSERT_TRUE(found.has_value());
        std::atomic<bool> go{false};
        // Between 0 and 3999 spins before the rename.
        const unsigned wait = random() % 4000;
        std::thread other([&] {
            // Spinning on go starts the countdown at the moment the removal starts, not when the
            // thread was created.
            while (!go) {
            }
            // An atomic counter keeps the empty loop from being optimised away, so the wait really
            // takes time.
            for (std::atomic<unsigned> spin{0}; spin.fetch_add(1, std::memory_order_relaxed) < wait;) {
            }
            // The rename must succeed whether the memo read is still there or already unlinked.
            EXPECT_EQ(::rename(ready.c_str(), path_.c_str()), 0);
        });
        go = true;
        // The bool counts as 0 or 1.
        removed += memo::removeIfUnchanged(path_, *found);
        other.join();
        // Whichever step the rename fell at, the new text survives at the path.
        ASSERT_EQ(bytesOf(path_), "/dev/sdc1|Nouveau") << "round " << round;
        // Neither "pret" nor any other name is left; only the memo remains.
        ASSERT_EQ(entries(), std::vector<std::string>{"memo"});
    }
    // How often the memo read went before the write landed, for whoever reads the results.
    RecordProperty("removed", removed);
}

TEST_F(MemoFile, RemoveIfUnchangedNeedsTheMemoAtThePath) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));
    const auto found = memo::snapshot(path_);
    ASSERT_TRUE(found.has_value());
    // A different entry, not present, in the same directory.
    EXPECT_FALSE(memo::removeIfUnchanged(dir_ / "ailleurs", *found));
    // A path whose parent directory does not exist.
    EXPECT_FALSE(memo::removeIfUnchanged((dir_ / "absent" / "memo").string(), *found));
    // The directory itself, with a trailing slash.
    EXPECT_FALSE(memo::removeIfUnchanged(dir_.string() + "/", *found));
    EXPECT_EQ(bytesOf(path_), "/dev/sdb1|Clé");
    // Only once given the path it was taken from does the snapshot's file go, leaving the
    // directory empty.
    EXPECT_TRUE(memo::removeIfUnchanged(path_, *found));
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(MemoFile, FileWithTwoLinksIsRefused) {
    ASSERT_TRUE(memo::write(path_, "/dev/sdb1|Clé"));
    const fs::path other = dir_ / "autre";
    fs::create_hard_link(path_, other);
    EXPECT_EQ(memo::read(path_), std::nullopt);
    // Both names lead to the same file with two links, so both are refused.
    EXPECT_EQ(memo::read(other.string()), std::nullopt);
    fs::remove(other);
    // Removing the second name brings the link count back to 1.
    EXPECT_EQ(memo::read(path_), "/dev/sdb1|Clé");  // the same file, once it has one name again
}

TEST_F(MemoFile, DirectoryAtThePathIsNeitherReadNorReplaced) {
    fs::create_directory(path_);
    EXPECT_EQ(memo::read(path_), std::nullopt);
    EXPECT_FALSE(memo::write(path_, "/dev/sdb1|Clé"));
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(entries(), std::vector<std::string>{"memo"});
    // The write created nothing inside the directory either.
    EXPECT_TRUE(entries(path_).empty());
}

TEST_F(MemoFile, FifoAtThePathIsRefusedWithoutWaiting) {
    // A FIFO with no process at either end.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Without a writer on the other end, a blocking open would never return.
    EXPECT_EQ(memo::read(path_), std::nullopt);
}

TEST_F(MemoFile, ContentMustBeWellFormedUtf8) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // Each refused case breaks one UTF-8 rule; the last three show an empty file, a trailing line
    // feed and a NUL byte are all read back as they are.
    const Case cases[] = {
        {"stray byte", "/dev/sdb1|Cl\xFF", std::nullopt},
        {"Latin-1 accent", "/dev/sdb1|Cl\xE9", std::nullopt},
        {"overlong slash", "/dev/sdb1|\xC0\xAF", std::nullopt},
        {"surrogate", "/dev/sdb1|\xED\xA0\x80", std::nullopt},
        {"above U+10FFFF", "/dev/sdb1|\xF4\x90\x80\x80", std::nullopt},
        {"truncated sequence at the end", "/dev/sdb1|Cl\xC3", std::nullopt},
        {"empty file", "", std::string()},
        {"line feed at the end kept", "/dev/sdb1|Clé\n", std::string("/dev/sdb1|Clé\n")},
        {"NUL is well-formed", std::string("a|b\0c", 5), std::string("a|b\0c", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putBytes(path_, c.bytes);
        // Each case gets the same 0600 mode, so the bytes are the only thing that differs between
        // cases.
        ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
        EXPECT_EQ(memo::read(path_), c.expected);
    }
}

TEST_F(MemoFile, MissingFileIsUnreadable) {
    EXPECT_EQ(memo::read(path_), std::nullopt);
}

// In every case below the write fails before anything is created anywhere in dir_.
TEST_F(MemoFile, WriteFailsCleanlyWhereNoFileCanBeMade) {
    putBytes(dir_ / "fichier", "pas un dossier");
    struct Case {
        const char* what;
        fs::path path;
    };
    const Case cases[] = {
        {"parent missing", dir_ / "absent" / "memo"},
        {"parent is a regular file", dir_ / "fichier" / "memo"},
        {"path names a directory, not a file", dir_ / "absent" / ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(memo::write(c.path.string(), "/dev/sdb1|Clé"));
        // Only the file made above the cases is there, with its bytes unchanged.
        EXPECT_EQ(entries(), std::vector<std::string>{"fichier"});
        EXPECT_EQ(bytesOf(dir_ / "fichier"), "pas un dossier");
    }
}

TEST_F(MemoFile, WriteFailsCleanlyInAReadOnlyDirectory) {
    // A process with effective uid 0 ignores the directory's permission bits, so this test would
    // not show anything under root.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes through permission bits";
    const fs::path locked = dir_ / "verrou";
    fs::create_directory(locked);
    putBytes(locked / "memo", "ancien");
    // Without write permission, no entry can be created, renamed or removed in the directory.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(memo::write((locked / "memo").string(), "/dev/sdb1|Clé"));
    // Writable again before the checks, so the fixture's cleanup sees the usual permissions.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(entries(locked), std::vector<std::string>{"memo"});
    EXPECT_EQ(bytesOf(locked / "memo"), "ancien");
}

TEST_F(MemoFile, FileOfAnotherUserInAStickyDirectoryIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    const fs::path shared = dir_ / "partage";
    fs::create_directory(shared);
    // World-writable with the sticky bit set.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path planted = shared / "memo";
    putBytes(planted, "/dev/sda1|Système");
    ASSERT_EQ(::chmod(planted.c_str(), 0644), 0);
    // Hands the file to uid and gid 65534, which differ from those of this root process.
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    EXPECT_EQ(memo::read(planted.string()), std::nullopt);
    // The same file given back to us is read: the owner alone made the difference.
    ASSERT_EQ(::chown(planted.c_str(), ::geteuid(), ::getegid()), 0);
    EXPECT_EQ(memo::read(planted.string()), "/dev/sda1|Système");
}

// Empty pieces at the ends, and doubled separators right after the device, are dropped; then the
// first piece is the device and the rest is the name. For example, "D||a|b|" gives "D" and "a|b".
TEST(MemoParse, ReadingRule) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Memo> expected;
    };
    const Case cases[] = {
        {"device and name", "/dev/sdb1|Clé USB", Memo{"/dev/sdb1", "Clé USB"}},
        {"spaces not trimmed", "D|  Mon disque ", Memo{"D", "  Mon disque "}},
        {"line feed at the end stays in the name", "D|Clé\n", Memo{"D", "Clé\n"}},
        {"leading separator", "|D|N", Memo{"D", "N"}},
        {"trailing separator", "D|N|", Memo{"D", "N"}},
        {"doubled separator", "D||N", Memo{"D", "N"}},
        {"separators everywhere", "||D|||N||", Memo{"D", "N"}},
        {"separator inside the name", "D|a|b", Memo{"D", "a|b"}},
        {"inner separators kept as they stand", "D|a||b", Memo{"D", "a||b"}},
        {"outer empties dropped, inner kept", "D||a|b|", Memo{"D", "a|b"}},
        {"last piece a line feed", "D|a|\n", Memo{"D", "a|\n"}},
        {"combining mark makes no separator", "D|\u0301N", std::nullopt},
        {"combining mark inside the name", "D|N|\u0301x", Memo{"D", "N|\u0301x"}},
        {"combining mark inside the device node", "D|\u0301|N", Memo{"D|\u0301", "N"}},
        {"empty text", "", std::nullopt},
        {"no separator", "/dev/sdb1", std::nullopt},
        {"only separators", "|||", std::nullopt},
        {"device alone", "D|", std::nullopt},
        {"name alone", "|N", std::nullopt},
        {"line feed alone after the separator", "D|\n", Memo{"D", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A nullopt expectation means no device and name pair can be taken from the text.
        EXPECT_EQ(memo::parse(c.text), c.expected);
    }
}

}  // namespace
