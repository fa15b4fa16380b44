/*
 * Checks on real ext4 and btrfs file systems what a whole-file write keeps of the file it
 * replaces: inode flags, owner and extended attributes. Each test prepares files as root, lets a
 * child process with the rights under test do the write, and compares the file before and after
 * from the parent. The inode number tells the two ways of writing apart: a changed one means that
 * a new file was renamed over the old, the same one that the content was copied in place. A child
 * answers with a string, so a failed preparation or write shows up as an unexpected report.
 */
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/WriterSeams.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"
#include "vk/base/testing/TestFileSystem.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace carried_attributes_trials {

namespace fs = std::filesystem;
using vk::testing::FileSystemKind;
using vk::testing::TestFileSystem;

constexpr uid_t owner = 1234;
constexpr gid_t ownersGroup = 1234;

// The inode flags, as lsattr shows them; -1 where they cannot be read.
long flagsOf(int descriptor)
{
    int flags = 0;
    // Going through unsigned keeps a set top bit from making the result negative where long has 64
    // bits, so -1 stands for failure alone.
    return ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0 ? static_cast<long>(static_cast<unsigned>(flags)) : -1;
}

long flagsOf(const fs::path& file)
{
    // O_NOFOLLOW makes a symbolic link fail instead of giving its target's flags, and O_NONBLOCK
    // keeps the open from waiting on a FIFO.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    const long flags = flagsOf(descriptor);
    ::close(descriptor);
    return flags;
}

// Gives the file `flags` besides its own, as chattr does; whether it took them.
bool addFlags(const fs::path& file, long flags)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const long before = flagsOf(descriptor);
    // The ioctl replaces the whole set, so the flags the file already has must be given again.
    // After a failed read `before` is -1 and this value has every bit set; the test of `before`
    // below keeps it from the kernel.
    int wanted = static_cast<int>(before | flags);
    const bool set = before >= 0 && ::ioctl(descriptor, FS_IOC_SETFLAGS, &wanted) == 0;
    // A file system may report success and still leave a flag as it was, so the flags are read
    // again.
    const bool took = set && (flagsOf(descriptor) & flags) == flags;
    ::close(descriptor);
    return took;
}

std::optional<std::string> attributeOf(const fs::path& file, const char* name)
{
    // A value longer than this fails with ERANGE and reads as absent. The longest one set here has
    // 34 bytes, the signature.
    char value[256];
    const ssize_t size = ::lgetxattr(file.c_str(), name, value, sizeof value);
    if (size < 0)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

bool setAttribute(const fs::path& file, const char* name, const std::string& value)
{
    return ::lsetxattr(file.c_str(), name, value.data(), value.size(), 0) == 0;
}

struct stat statusOf(const fs::path& file)
{
    struct stat status {};
    // A failure is only recorded, since gtest's ASSERT macros need a function that returns void;
    // the caller goes on with a zeroed status.
    if (::lstat(file.c_str(), &status) != 0)
        ADD_FAILURE() << file << ": " << std::strerror(errno);
    return status;
}

std::string contentOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder of the owner's, and in it a file of `user`'s.
void makeFile(const fs::path& file, const std::string& content, uid_t user)
{
    fs::create_directories(file.parent_path());
    // The writer with the owner's ids has to create and rename files in this folder, which root
    // has just made. A failed ASSERT leaves only this function, not the test that called it.
    ASSERT_EQ(::chown(file.parent_path().c_str(), owner, ownersGroup), 0);
    // The unnamed stream is closed at the end of the statement, so the content is in the file
    // before its owner changes.
    std::ofstream(file) << content;
    // `user` serves as the group too: for `owner` that is 1234, the same number as `ownersGroup`.
    ASSERT_EQ(::chown(file.c_str(), user, user), 0);
}

enum class Writer
{
    owner,
    root,
    // As a service run as root whose capabilities are cut down.
    rootWithoutResourceRights,
};

// Runs `body` as `writer` in a child: the owner's ids take every right a
// root process has away from it.
// The shared folder the writers' aside folders are made in, a test's own.
fs::path asideOfTheTest;

// Rights are given up inside the child, so the parent stays root and can prepare the next case.
// The aside folder is set there first, before any write of `body`.
std::string runAs(Writer writer, const std::function<std::string()>& body)
{
    return vk::testing::runInChildProcess([&] {
               vk::setAsideFolderForTesting(asideOfTheTest);
               if (writer == Writer::owner && !vk::testing::takeIdentity(owner, ownersGroup))
                   return std::string("ids not taken");
               if (writer == Writer::rootWithoutResourceRights) {
                   // Version 3 of the capability interface splits the sets over two structures of
                   // 32 bits each; a pid of 0 means the calling thread.
                   __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                   __user_cap_data_struct data[2] = {};
                   if (::syscall(SYS_capget, &header, data) != 0)
                       return std::string("capabilities not read");
                   // CAP_SYS_RESOURCE is number 24, so this clears bit 24 of the first structure.
                   // Clearing the effective set is enough, as the kernel checks that one when the
                   // journal flag is given.
                   data[CAP_SYS_RESOURCE / 32].effective &= ~(1u << (CAP_SYS_RESOURCE % 32));
                   if (::syscall(SYS_capset, &header, data) != 0)
                       return std::string("capability kept");
               }
               return body();
           })
        .report;
}

// The message of a FileWriteError becomes the report, so that a test can compare success and
// failure as text across the process boundary.
std::string writeAs(Writer writer, const fs::path& file, const std::string& content)
{
    return runAs(writer, [&] {
        try {
            vk::writeWholeFile(file, content);
        } catch (const vk::FileWriteError& error) {
            return std::string(error.what());
        }
        return std::string("written");
    });
}

class CarriedAttributes : public ::testing::Test
{
protected:
    vk::testing::StdTemporaryFolder asideRoot;

    void SetUp() override
    {
        // A skip here keeps the test's body from running, but gtest still calls TearDown, then
        // with `asideOfTheTest` empty.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting test file systems and taking another user's ids needs root";
        asideOfTheTest = asideRoot.path() / "aside";
        vk::testing::shareWithOtherUsers(asideRoot.path(), asideOfTheTest);
    }

    void TearDown() override
    {
        // The writes completed: nothing of theirs stays aside.
        std::error_code missing;
        // With an error code a folder that does not exist gives an empty range instead of an
        // exception, as after a skipped SetUp. Folders may remain; only other entries count as
        // left behind.
        for (const auto& entry : fs::recursive_directory_iterator(asideOfTheTest, missing))
            EXPECT_TRUE(entry.is_directory()) << entry.path();
        asideOfTheTest.clear();
    }
};

TEST_F(CarriedAttributes, ARenamedFileKeepsTheFlagsItWasGiven)
{
    const TestFileSystem disk(FileSystemKind::ext4, 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    struct Case
    {
        const char* why;
        Writer writer;
        uid_t fileUser;
        long fileFlags;
        long folderFlags;
    };
    constexpr long noDumpNoAtime = FS_NODUMP_FL | FS_NOATIME_FL;
    const Case cases[] = {
        {"the owner's file, by its owner", Writer::owner, owner, noDumpNoAtime, 0},
        {"root's own file, by root", Writer::root, 0, noDumpNoAtime, 0},
        {"every flag an owner may give, by root", Writer::root, owner,
         noDumpNoAtime | FS_SYNC_FL | FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_NOTAIL_FL | FS_DAX_FL, 0},
        // New files take these from the folder; the file had none.
        {"none where the folder gives new files some", Writer::owner, owner, 0, noDumpNoAtime | FS_SYNC_FL},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case has a folder of its own ("0", "1", ...), so flags given to one folder do not
        // reach the files of the next case.
        const fs::path file = disk.path() / std::to_string(round++) / "data.bin";
        makeFile(file, "old content", c.fileUser);
        ASSERT_TRUE(c.fileFlags == 0 || addFlags(file, c.fileFlags));
        // Only after the file exists: made later, it would take the folder's flags itself, and the
        // last case needs a file without them.
        ASSERT_TRUE(c.folderFlags == 0 || addFlags(file.parent_path(), c.folderFlags));
        // The expected flags are read from the file rather than taken from the table, since ext4
        // adds some of its own, such as the one for extents.
        const long flags = flagsOf(file);
        const struct stat before = statusOf(file);

        EXPECT_EQ(writeAs(c.writer, file, "new content"), "written");
        EXPECT_EQ(contentOf(file), "new content");
        const struct stat after = statusOf(file);
        // Until the rename both files exist, so their inode numbers must differ.
        EXPECT_NE(after.st_ino, before.st_ino) << "copied in place, not renamed";
        // Where root writes the owner's file, the new file starts out as root's and has to be
        // handed over, after its flags were given.
        EXPECT_EQ(after.st_uid, c.fileUser);
        EXPECT_EQ(flagsOf(file), flags);
    }
}

TEST_F(CarriedAttributes, OnBtrfsTheNewFileTakesNoCopyOnWriteWhileEmpty)
{
    const TestFileSystem disk(FileSystemKind::btrfs, 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    struct Case
    {
        const char* why;
        Writer writer;
        bool fileWithoutCopyOnWrite;
        bool folderWithoutCopyOnWrite;
        // Given to the file while it is empty, after the write began: the new
        // file is no longer empty then, and only the file itself can keep it.
        bool givenDuringTheWrite;
    };
    const Case cases[] = {
        {"the owner's file, by its owner", Writer::owner, true, false, false},
        {"another user's file, by root", Writer::root, true, false, false},
        {"a file with copy on write in a folder without", Writer::owner, false, true, false},
        {"an empty file that is given it during the write", Writer::owner, false, false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = disk.path() / std::to_string(round++) / "data.bin";
        // Only an empty file takes it.
        makeFile(file, "", owner);
        ASSERT_TRUE(!c.fileWithoutCopyOnWrite || addFlags(file, FS_NOCOW_FL));
        // The content comes after the flag, which needs an empty file. In the last case the file
        // stays empty, so that it can still take the flag while the write is under way.
        if (!c.givenDuringTheWrite)
            std::ofstream(file) << "old content";
        ASSERT_TRUE(!c.folderWithoutCopyOnWrite || addFlags(file.parent_path(), FS_NOCOW_FL));
        // In the last case the file does not have the flag yet, so it is added to what is expected
        // after the write.
        const long flags = flagsOf(file) | (c.givenDuringTheWrite ? FS_NOCOW_FL : 0);
        const struct stat before = statusOf(file);

        // Creating, writing and committing are separate steps here, so that the new file's flags
        // can be read while it is empty and the old file changed before the commit.
        const std::string report = runAs(c.writer, [&] {
            try {
                vk::NewWholeFile created = vk::createNewWholeFile(file);
                const long empty = flagsOf(created.descriptor());
                const std::string content = "new content";
                if (::write(created.descriptor(), content.data(), content.size())
                    != static_cast<ssize_t>(content.size()))
                    return std::string("not written");
                // The new file already holds 11 bytes. At the commit the flag is read back as
                // missing from it, so carryFlags returns -1 and the content is copied in place.
                if (c.givenDuringTheWrite && !addFlags(file, FS_NOCOW_FL))
                    return std::string("not given during the write");
                vk::commitWholeFile(created);
                return std::string((empty & FS_NOCOW_FL) != 0 ? "without" : "with") + " copy on write while empty";
            } catch (const vk::FileWriteError& error) {
                return std::string(error.what());
            }
        });
        // In the third case the new file gets the flag from its folder, and giveFlagsOfAnEmptyFile
        // has to take it away again, hence "with".
        EXPECT_EQ(report, std::string(c.fileWithoutCopyOnWrite ? "without" : "with") + " copy on write while empty");
        EXPECT_EQ(contentOf(file), "new content");
        // The inode stays the same in just the one case where the flag came during the write.
        EXPECT_EQ(statusOf(file).st_ino == before.st_ino, c.givenDuringTheWrite);
        EXPECT_EQ(flagsOf(file), flags);
    }
}

TEST_F(CarriedAttributes, ContentHashesAndSignaturesStayWithTheOldContent)
{
    const TestFileSystem disk(FileSystemKind::ext4, 16 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    // A file hash as the integrity subsystem writes it (SHA-1), and a
    // signature of the file's attributes.
    const std::string hash = std::string("\x04\x02", 2) + std::string(20, '\x5a');
    const std::string signature = std::string("\x03\x02", 2) + std::string(32, '\xa5');
    // The owner matters as well as root: a process without privileges may not set these
    // attributes, so trying to carry them would turn its rename into a copy in place.
    for (const Writer writer : {Writer::root, Writer::owner}) {
        SCOPED_TRACE(writer == Writer::root ? "by root" : "by its owner");
        const fs::path file = disk.path() / (writer == Writer::root ? "root" : "owner") / "data.bin";
        makeFile(file, "old content", owner);
        if (!setAttribute(file, "security.ima", hash) || !setAttribute(file, "security.evm", signature))
            GTEST_SKIP() << "the kernel refuses to set security.ima or security.evm here: " << std::strerror(errno);
        // The note and the no-dump flag are the counterpart: they must arrive, which shows that
        // the two security attributes were left out by choice and not lost with everything else.
        ASSERT_TRUE(setAttribute(file, "user.note", "kept"));
        ASSERT_TRUE(addFlags(file, FS_NODUMP_FL));
        const struct stat before = statusOf(file);

        EXPECT_EQ(writeAs(writer, file, "new content"), "written");
        EXPECT_EQ(contentOf(file), "new content");
        // A copy in place would leave the old inode's attributes out of giveCarriedAttributes'
        // hands, and the checks below would say nothing about carrying.
        EXPECT_NE(statusOf(file).st_ino, before.st_ino) << "copied in place, not renamed";
        EXPECT_EQ(attributeOf(file, "security.ima"), std::nullopt);
        EXPECT_EQ(attributeOf(file, "security.evm"), std::nullopt);
        EXPECT_EQ(attributeOf(file, "user.note"), "kept");
        EXPECT_EQ(flagsOf(file) & FS_NODUMP_FL, FS_NODUMP_FL);
    }
}

// Files of the owner's, in a folder of the owner's, with flags a process
// needs rights for: made on the unmounted disk, since the test itself may
// lack those rights.
std::string makeFlaggedFiles(const std::string& image)
{
    vk::testing::StdTemporaryFolder folder;
    const fs::path content = folder.path() / "content";
    std::ofstream(content) << "old content";
    const fs::path commands = folder.path() / "commands";
    std::ofstream script(commands);
    // The field is set as a whole, so FS_EXTENT_FL has to be among the flags: without it ext4
    // would read the file's extent tree as a block map.
    const std::pair<const char*, long> files[] = {
        {"journalled-1.bin", FS_EXTENT_FL | FS_JOURNAL_DATA_FL | FS_NODUMP_FL | FS_NOATIME_FL},
        {"journalled-2.bin", FS_EXTENT_FL | FS_JOURNAL_DATA_FL | FS_NODUMP_FL | FS_NOATIME_FL},
        {"append-only.bin", FS_EXTENT_FL | FS_APPEND_FL},
        {"immutable.bin", FS_EXTENT_FL | FS_IMMUTABLE_FL},
    };
    script << "mkdir owners\n"
           << "set_inode_field owners uid " << owner << "\n"
           << "set_inode_field owners gid " << ownersGroup << "\n"
           << "cd owners\n";
    for (const auto& [name, flags] : files) {
        script << "write " << content.string() << " " << name << "\n"
               << "set_inode_field " << name << " flags " << flags << "\n"
               << "set_inode_field " << name << " uid " << owner << "\n"
               << "set_inode_field " << name << " gid " << ownersGroup << "\n";
    }
    // Flushes the script before debugfs reads it; the temporary folder lasts until the program has
    // ended.
    script.close();
    return vk::testing::detail::runProgram({"debugfs", "-w", "-f", commands.string(), image}, {});
}

TEST_F(CarriedAttributes, WhatTheWriterMayNotGiveANewFileOnlyTheFileItselfKeeps)
{
    const TestFileSystem disk(FileSystemKind::ext4, 16 << 20, makeFlaggedFiles);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const fs::path folder = disk.path() / "owners";
    for (const char* name : {"journalled-1.bin", "journalled-2.bin"}) {
        const fs::path journalled = folder / name;
        ASSERT_EQ(flagsOf(journalled) & FS_JOURNAL_DATA_FL, FS_JOURNAL_DATA_FL);
        // Seen by root only.
        ASSERT_TRUE(setAttribute(journalled, "trusted.note", "kept"));
        ASSERT_TRUE(setAttribute(journalled, "user.note", "kept"));
    }

    struct Case
    {
        const char* why;
        Writer writer;
        const char* name;
        const char* failure;
    };
    // Each writer has a journalled file of its own, since a write changes the content. For both,
    // giving the new file the journal flag is refused, carryFlags returns -1, and the old file is
    // rewritten.
    const Case cases[] = {
        {"data kept in the journal, by its owner", Writer::owner, "journalled-1.bin", nullptr},
        {"data kept in the journal, by root without the right to", Writer::rootWithoutResourceRights,
         "journalled-2.bin", nullptr},
        // The kernel lets nobody rewrite these.
        {"append-only", Writer::owner, "append-only.bin", "Operation not permitted"},
        {"immutable", Writer::root, "immutable.bin", "Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const fs::path file = folder / c.name;
        const long flags = flagsOf(file);
        const std::string content = contentOf(file);
        const struct stat before = statusOf(file);

        const std::string outcome = writeAs(c.writer, file, std::string("new content ") + c.why);
        if (c.failure) {
            EXPECT_NE(outcome.find(c.failure), std::string::npos) << outcome;
            EXPECT_EQ(contentOf(file), content);
        } else {
            EXPECT_EQ(outcome, "written");
            EXPECT_EQ(contentOf(file), std::string("new content ") + c.why);
            // The owner's process cannot even list this attribute, so a rename would have dropped
            // it without an error.
            EXPECT_EQ(attributeOf(file, "trusted.note"), "kept");
            EXPECT_EQ(attributeOf(file, "user.note"), "kept");
        }
        const struct stat after = statusOf(file);
        EXPECT_EQ(after.st_ino, before.st_ino) << "renamed";
        EXPECT_EQ(after.st_uid, owner);
        EXPECT_EQ(flagsOf(file), flags);
        // The four files made by debugfs and nothing else: a new file left behind in the folder
        // would make it five.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    }
}

} // namespace carried_attributes_trials
