#include "vk/base/RegularFileOpening.h"

#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/ProtectedRegularFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each open hands back the file at the path (or the one its link leads to),
// blocking and closed on exec, with the content the flags ask for.
TEST(RegularFileOpening, OpensARegularFileBlockingWithTheCallersFlags)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    fs::create_symlink(root / "linked.log", root / "link to file");
    fs::create_symlink(root / "created through link.log", root / "dangling link");

    struct Case
    {
        fs::path path;
        int flags;
        fs::path file;
        std::string content;
    };
    const Case cases[] = {
        {root / "job.log", O_RDONLY, root / "job.log", "first\n"},
        {root / "job.log", O_WRONLY | O_APPEND | O_CREAT, root / "job.log", "first\n"},
        {root / "job.log", O_RDWR | O_CREAT | O_NOFOLLOW, root / "job.log", "first\n"},
        {root / "job.log", O_WRONLY | O_TRUNC, root / "job.log", ""},
        {root / "job.log", O_WRONLY | O_CREAT | O_TRUNC, root / "job.log", ""},
        {root / "link to file", O_RDWR | O_CREAT | O_TRUNC, root / "linked.log", ""},
        {root / "link to file", O_RDONLY, root / "linked.log", "first\n"},
        {root / "new.log", O_WRONLY | O_CREAT | O_EXCL, root / "new.log", ""},
        {root / "new.uuid", O_RDWR | O_CREAT, root / "new.uuid", ""},
        {root / "dangling link", O_WRONLY | O_APPEND | O_CREAT, root / "created through link.log", ""},
    };
    for (const Case& c : cases) {
        std::ofstream(root / "job.log", std::ios::binary) << "first\n";
        std::ofstream(root / "linked.log", std::ios::binary) << "first\n";
        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(c.path, c.flags, error, 0600);
        ASSERT_TRUE(opened) << c.path << " " << c.flags << ": " << error.message();
        EXPECT_FALSE(error);
        EXPECT_EQ(::fcntl(opened.get(), F_GETFL) & O_NONBLOCK, 0) << c.path << " " << c.flags;
        EXPECT_NE(::fcntl(opened.get(), F_GETFD) & FD_CLOEXEC, 0) << c.path << " " << c.flags;
        struct stat held {};
        struct stat named {};
        ASSERT_EQ(::fstat(opened.get(), &held), 0);
        ASSERT_EQ(::stat(c.file.c_str(), &named), 0) << c.file;
        EXPECT_EQ(held.st_ino, named.st_ino) << c.path << " " << c.flags;
        EXPECT_TRUE(S_ISREG(held.st_mode)) << c.path << " " << c.flags;
        std::ifstream in(c.file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content) << c.path << " " << c.flags;
    }
}

// None of these may block the open, with or without a peer on a pipe.
TEST(RegularFileOpening, RefusesWhatIsNotARegularFileWithoutWaiting)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory(root / "folder");
    fs::create_symlink(root / "pipe", root / "link to pipe");
    std::ofstream(root / "file", std::ios::binary) << "kept\n";
    fs::create_symlink(root / "file", root / "link to file");
    fs::create_symlink(root / "missing", root / "dangling link");

    struct Case
    {
        fs::path path;
        int flags;
        int error;
    };
    const Case cases[] = {
        {root / "pipe", O_RDONLY, ENOTSUP},
        {root / "pipe", O_WRONLY | O_APPEND | O_CREAT, ENOTSUP},
        {root / "link to pipe", O_RDONLY, ENOTSUP},
        {"/dev/null", O_RDONLY, ENOTSUP},
        {"/dev/null", O_WRONLY | O_APPEND, ENOTSUP},
        {root / "folder", O_RDONLY, EISDIR},
        {root / "pipe", O_RDWR | O_CREAT | O_TRUNC, ENOTSUP},
        {root / "link to pipe", O_RDONLY | O_NOFOLLOW, ELOOP},
        {root / "link to file", O_WRONLY | O_TRUNC | O_NOFOLLOW, ELOOP},
        {root / "link to file", O_WRONLY | O_CREAT | O_NOFOLLOW, ELOOP},
        {root / "dangling link", O_WRONLY | O_CREAT | O_NOFOLLOW, ELOOP},
        {root / "file", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
        {root / "file" / "below", O_RDONLY, ENOTDIR},
        {"/dev/null", O_WRONLY | O_CREAT | O_TRUNC, ENOTSUP},
        {root / "folder", O_WRONLY | O_CREAT, EISDIR},
        {root / "missing", O_RDONLY, ENOENT},
        {root / "missing folder" / "job.log", O_WRONLY | O_CREAT, ENOENT},
    };
    for (const Case& c : cases) {
        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(c.path, c.flags, error);
        EXPECT_FALSE(opened) << c.path << " " << c.flags;
        EXPECT_EQ(error, std::error_code(c.error, std::generic_category())) << c.path << " " << c.flags << ": "
                                                                            << error.message();
    }
    // A link refused is not followed to truncate or create its target.
    EXPECT_EQ(fs::file_size(root / "file"), 5u);
    EXPECT_FALSE(fs::exists(root / "missing"));
}

// The kernel refuses a creating open of a file another user planted in a
// shared sticky folder (fs.protected_regular), as /tmp is: a job log opened
// there by root must not end up in that file. Without O_CREAT, or on a file
// of one's own, the open goes on as a plain open does.
TEST(RegularFileOpening, KeepsTheKernelsRefusalOfAnotherUsersFileInAStickyFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting fs.protected_regular and owners needs root";
    const vk::testing::ProtectedRegularFiles protection('2');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_regular cannot be set here";
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    constexpr uid_t otherUser = 1234;

    struct Case
    {
        const char* why;
        mode_t folderMode;
        uid_t fileOwner;
        int flags;
        int error;
    };
    const Case cases[] = {
        {"another user's file, world-writable", 01777, otherUser, O_WRONLY | O_CREAT | O_APPEND, EACCES},
        {"another user's file, read and write", 01777, otherUser, O_RDWR | O_CREAT, EACCES},
        {"another user's file, truncated", 01777, otherUser, O_WRONLY | O_CREAT | O_TRUNC, EACCES},
        {"another user's file, not followed", 01777, otherUser, O_RDWR | O_CREAT | O_NOFOLLOW, EACCES},
        {"another user's file, group-writable", 01770, otherUser, O_WRONLY | O_CREAT | O_APPEND, EACCES},
        {"another user's file, not created", 01777, otherUser, O_WRONLY | O_APPEND, 0},
        {"own file, world-writable", 01777, ::geteuid(), O_WRONLY | O_CREAT | O_APPEND, 0},
        {"own file, group-writable", 01770, ::geteuid(), O_RDWR | O_CREAT | O_TRUNC, 0},
    };
    for (const Case& c : cases) {
        const fs::path folder = root / "shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const fs::path file = folder / "job.log";
        std::ofstream(file, std::ios::binary) << "planted\n";
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, ::getegid()), 0);

        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(file, c.flags, error);
        const std::error_code expectedError = c.error != 0 ? std::error_code(c.error, std::generic_category())
                                                           : std::error_code();
        EXPECT_EQ(error, expectedError) << c.why << ": " << error.message();
        if (opened) {
            ASSERT_EQ(::write(opened.get(), "line\n", 5), 5) << c.why;
        }
        // A refused open leaves the file as it was, a granted one appends or truncates.
        const char* content = c.error != 0 ? "planted\n" : (c.flags & O_TRUNC) != 0 ? "line\n" : "planted\nline\n";
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << c.why;
    }
}

// A file server (Samba's kernel oplocks, the NFS server's delegations) holds
// a lease on a file its clients have open. A conflicting open waits until the
// holder gives the lease up, as a plain open does, instead of failing at once
// with EWOULDBLOCK.
TEST(RegularFileOpening, WaitsForALeaseHeldElsewhereToBeBroken)
{
    vk::testing::TemporaryFolder owner;
    const fs::path file = fs::path(owner.path().native()) / "node.uuid";

    // The break is signalled to the holder, this process: SIGIO would end it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &previous), 0);

    struct Case
    {
        int lease;
        int flags;
    };
    const Case cases[] = {
        {F_RDLCK, O_WRONLY | O_APPEND | O_CREAT},
        {F_RDLCK, O_RDWR | O_CREAT},
        {F_RDLCK, O_RDWR | O_CREAT | O_TRUNC},
        {F_RDLCK, O_WRONLY | O_TRUNC | O_NOFOLLOW},
        {F_WRLCK, O_RDONLY},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary) << "leased\n";
        const vk::FileDescriptor holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(holder);
        if (::fcntl(holder.get(), F_SETLEASE, c.lease) != 0) {
            const int error = errno;
            ::sigaction(SIGIO, &previous, nullptr);
            // Leases switched off (fs.leases-enable) or not kept by this file system.
            if (error == EINVAL)
                GTEST_SKIP() << "no leases here";
            FAIL() << std::strerror(error);
        }
        // The holder gives the lease up once it sees the break begin.
        std::thread releaser([&] {
            for (int i = 0; i < 1000 && ::fcntl(holder.get(), F_GETLEASE) == c.lease; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::fcntl(holder.get(), F_SETLEASE, F_UNLCK);
        });
        std::error_code error;
        const vk::FileDescriptor opened = vk::openRegularFile(file, c.flags, error);
        releaser.join();
        EXPECT_FALSE(error) << c.lease << " " << c.flags << ": " << error.message();
        EXPECT_TRUE(opened && (::fcntl(opened.get(), F_GETFL) & O_NONBLOCK) == 0) << c.lease << " " << c.flags;
        EXPECT_EQ(fs::file_size(file), (c.flags & O_TRUNC) != 0 ? 0u : 7u) << c.lease << " " << c.flags;
    }
    ::sigaction(SIGIO, &previous, nullptr);
}

// Fills the child's /proc (hideProc) with what a minimal container may hold
// in its place: a file of each descriptor's name under self/fd.
void fakeDescriptorLinks(bool asFifos)
{
    fs::create_directories("/proc/self/fd");
    for (int number = 0; number < 256; ++number) {
        const fs::path entry = "/proc/self/fd/" + std::to_string(number);
        if (asFifos)
            vk::testing::makeFifo(entry);
        else
            std::ofstream(entry, std::ios::binary);
    }
}

// What was written to the fake /proc's files: their sizes added up.
std::uintmax_t writtenUnderFakeProc()
{
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

// Where /proc is not the kernel's, a name under /proc/self/fd is another
// file or none: the open hands back the file at the path, the caller's
// writes and truncation reach it and nothing else, a lease held elsewhere
// is still waited out, and a FIFO in /proc's place holds nothing up.
TEST(RegularFileOpening, OpensTheFileAtThePathWhereProcIsNotTheKernels)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a /proc of its own needs root";
    vk::testing::TemporaryFolder owner;
    const fs::path file = fs::path(owner.path().native()) / "job.log";
    struct Case
    {
        const char* why;
        int flags;
        // Taken on the file in the child before the open, and given up once
        // its break begins; F_UNLCK for none.
        int lease;
        bool fifosInProc;
        const char* content;
    };
    const Case cases[] = {
        {"appended", O_WRONLY | O_APPEND, F_UNLCK, false, "first\nline\n"},
        {"truncated", O_WRONLY | O_TRUNC, F_UNLCK, false, "line\n"},
        {"read and written, not followed", O_RDWR | O_NOFOLLOW, F_UNLCK, false, "line\n\n"},
        {"read", O_RDONLY, F_UNLCK, true, "first\n"},
        {"created where it is, leased", O_WRONLY | O_CREAT | O_APPEND, F_RDLCK, false, "first\nline\n"},
        {"created and truncated, leased", O_RDWR | O_CREAT | O_TRUNC, F_RDLCK, true, "line\n"},
        {"written, leased", O_WRONLY | O_APPEND, F_RDLCK, false, "first\nline\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::ofstream(file, std::ios::binary) << "first\n";
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
            [&] {
                fakeDescriptorLinks(c.fifosInProc);
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction(SIGIO, &ignore, nullptr);
                const vk::FileDescriptor holder(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
                if (c.lease != F_UNLCK && ::fcntl(holder.get(), F_SETLEASE, c.lease) != 0)
                    return std::string("no lease: ") + std::strerror(errno);
                std::thread releaser([&] {
                    for (int i = 0; c.lease != F_UNLCK && i < 1000 && ::fcntl(holder.get(), F_GETLEASE) == c.lease;
                         ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    ::fcntl(holder.get(), F_SETLEASE, F_UNLCK);
                });
                std::error_code error;
                const vk::FileDescriptor opened = vk::openRegularFile(file, c.flags, error);
                releaser.join();
                if (!opened)
                    return "not opened: " + error.message();
                struct stat held {};
                struct stat named {};
                if (::fstat(opened.get(), &held) != 0 || ::stat(file.c_str(), &named) != 0)
                    return std::string("cannot look at the file");
                if ((c.flags & O_ACCMODE) != O_RDONLY && ::write(opened.get(), "line\n", 5) != 5)
                    return std::string("not written: ") + std::strerror(errno);
                return std::string(held.st_ino == named.st_ino ? "the file" : "another file")
                    + "; written under /proc: " + std::to_string(writtenUnderFakeProc());
            },
            true);
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_EQ(outcome.report, "the file; written under /proc: 0");
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.content);
    }
}

TEST(RegularFileOpening, DescriptorClosesOnceWhenMoved)
{
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        vk::FileDescriptor first(raw);
        vk::FileDescriptor second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), raw);
        vk::FileDescriptor third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_EQ(::fcntl(raw, F_GETFD), FD_CLOEXEC);
    }
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

} // namespace
