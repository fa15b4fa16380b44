#include "vk/base/RegularFileReading.h"

#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Each open runs in a child that is killed where it waits: a FIFO without a
// peer would hold a blocking open for ever. The table runs once with /proc
// and once without it.
TEST(RegularFileReading, AnswersWhatIsNotAFileAtOnceNamingItWithOrWithoutProc)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    vk::testing::makeFifo(root / "map.png");
    vk::testing::makeSocket(root / "socket.csv");
    fs::create_directory(root / "folder.ymf");
    fs::create_symlink(root / "map.png", root / "link to FIFO.exr");
    std::ofstream(root / "file.xml", std::ios::binary) << "<a/>";

    struct Case
    {
        fs::path path;
        std::string text;
    };
    const Case cases[] = {
        {root / "map.png", "\"" + (root / "map.png").string() + "\" is a FIFO"},
        {root / "link to FIFO.exr", "\"" + (root / "link to FIFO.exr").string() + "\" is a FIFO"},
        {root / "folder.ymf", "\"" + (root / "folder.ymf").string() + "\" is a directory"},
        {"/dev/null", "\"/dev/null\" is a device"},
        {root / "socket.csv", "\"" + (root / "socket.csv").string() + "\" is a socket"},
        {root / "missing.cxf", "No such file or directory (\"" + (root / "missing.cxf").string() + "\")"},
        {root / "file.xml", ""},
    };
    for (const bool procHidden : {false, true}) {
        if (procHidden && ::geteuid() != 0)
            continue;
        for (const Case& c : cases) {
            const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
                [&] {
                    std::error_code error;
                    const vk::FileDescriptor file = vk::openFileForReading(c.path, error);
                    if (!file)
                        return vk::openFailureText(c.path, error);
                    // Reads of the file then wait as on any file, and no
                    // program started later inherits it.
                    if ((::fcntl(file.get(), F_GETFL) & O_NONBLOCK) != 0
                        || (::fcntl(file.get(), F_GETFD) & FD_CLOEXEC) == 0)
                        return std::string("opened with the wrong flags");
                    char bytes[8] = {};
                    return ::read(file.get(), bytes, sizeof bytes) == 4 ? std::string() : std::string("not read");
                },
                procHidden);
            EXPECT_EQ(outcome.status, 0) << c.path << (procHidden ? " without /proc" : "") << ": "
                                         << outcome.report;
            EXPECT_EQ(outcome.report, c.text) << c.path << (procHidden ? " without /proc" : "");
        }
    }
}

// A non-blocking open of a leased file fails with EWOULDBLOCK while the
// kernel breaks the lease (another reader's copy of a Ymf file, a file
// server's oplock); the open waits for the break as a blocking open would.
TEST(RegularFileReading, WaitsForALeaseHeldElsewhereToBeBroken)
{
    vk::testing::TemporaryFolder owner;
    const fs::path file = fs::path(owner.path().native()) / "material.ymf";

    // The break is signalled to the holder, this process: SIGIO would end it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &previous), 0);
    const struct
    {
        int lease;
        int flags;
    } cases[] = {{F_RDLCK, O_RDWR}, {F_WRLCK, O_RDONLY}};
    for (const auto& c : cases) {
        std::ofstream(file, std::ios::binary) << "leased\n";
        const vk::FileDescriptor holder(::open(file.c_str(), c.lease == F_RDLCK ? O_RDONLY : O_RDWR));
        ASSERT_TRUE(holder);
        if (::fcntl(holder.get(), F_SETLEASE, c.lease) != 0) {
            ::sigaction(SIGIO, &previous, nullptr);
            GTEST_SKIP() << "no leases here";
        }
        // The holder gives the lease up a while after the break began.
        std::thread releaser([&] {
            for (int i = 0; i < 1000 && ::fcntl(holder.get(), F_GETLEASE) == c.lease; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::fcntl(holder.get(), F_SETLEASE, F_UNLCK);
        });
        std::error_code error;
        const vk::FileDescriptor opened = vk::openWithoutWaiting(AT_FDCWD, file, c.flags, error);
        releaser.join();
        EXPECT_FALSE(error) << c.lease << ": " << error.message();
        EXPECT_TRUE(opened) << c.lease;
    }
    ::sigaction(SIGIO, &previous, nullptr);
}

// In place of std::ifstream: what it reads, and a failed stream that says why.
TEST(RegularFileReading, InputFileStreamReadsAFileAndFailsOnAFifoSayingSo)
{
    vk::testing::TemporaryFolder owner;
    const fs::path root(owner.path().native());
    std::ofstream(root / "values.csv", std::ios::binary) << "a;b\n1;2\n";
    vk::testing::makeFifo(root / "pipe.csv");

    vk::InputFileStream file(root / "values.csv");
    ASSERT_TRUE(file.is_open());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "a;b\n1;2\n");

    const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
        vk::InputFileStream pipe(root / "pipe.csv");
        return !pipe && !pipe.is_open() ? pipe.failureText() : std::string("opened");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "\"" + (root / "pipe.csv").string() + "\" is a FIFO");
}

} // namespace
