#include "ymf/core/detail/ReadLease.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/testing/OpenedFile.h"
#include "ymf/core/testing/ReadSeams.h"
#include "vk/base/testing/TestUsers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace ymf::detail {
namespace {
// Apart from the helpers of tests built in the same batch.
namespace lease_test {

namespace fs = std::filesystem;
using Folder = vk::testing::StdTemporaryFolder;

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string contentAt(int descriptor)
{
    std::string bytes(64, '\0');
    const ssize_t read = ::pread(descriptor, bytes.data(), bytes.size(), 0);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

using Opened = ymf::testing::OpenedFile;

class ReadLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ymf::testing::leasesGranted(folder.path()))
            GTEST_SKIP() << "no leases here";
    }

    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
};

// Whatever would change the file waits until the break is answered, and the
// answer sees the file as it was.
TEST_F(ReadLeaseTest, ABreakIsAnsweredWhileTheWriterWaitsAndSeesTheFileAsItWas)
{
    struct Case
    {
        const char* why;
        std::function<void()> change;
        std::string after;
    };
    const auto rewrite = [&](int flags, const std::string& bytes) {
        const Opened writer(path, flags);
        if (::pwrite(writer.fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            throw std::system_error(errno, std::generic_category(), "write");
    };
    const std::vector<Case> cases = {
        {"opened for writing", [&] { rewrite(O_WRONLY, "CHANGED"); }, "CHANGEDent"},
        {"opened for reading and writing, cut", [&] { rewrite(O_RDWR | O_TRUNC, "new"); }, "new"},
        {"cut by name", [&] { ASSERT_EQ(::truncate(path.c_str(), 3), 0); }, "old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        writeFile(path, "oldcontent");
        const Opened reader(path);
        std::atomic<bool> answered{false};
        std::string seen;
        const std::unique_ptr<ReadLease> lease = ReadLease::take(reader.fd, [&] {
            // The writer keeps waiting however long the answer takes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            seen = contentAt(reader.fd);
            answered = true;
        });
        ASSERT_NE(lease, nullptr);
        EXPECT_TRUE(ReadLease::inForce(reader.fd));
        c.change();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(lease->broken());
        EXPECT_EQ(seen, "oldcontent");
        EXPECT_EQ(contentOf(path), c.after);
        EXPECT_FALSE(ReadLease::inForce(reader.fd));
    }
}

// A writer that will not wait (coreutils' touch opens so) fails at once; the
// break is answered all the same, before its next try gets through.
TEST_F(ReadLeaseTest, AWriterThatWillNotWaitStillHasTheBreakAnswered)
{
    writeFile(path, "content");
    const Opened reader(path);
    std::atomic<bool> answered{false};
    const std::unique_ptr<ReadLease> lease = ReadLease::take(reader.fd, [&] { answered = true; });
    ASSERT_NE(lease, nullptr);
    EXPECT_EQ(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    const Opened writer(path, O_WRONLY);
    EXPECT_TRUE(answered);
}

// Nothing that leaves the content alone asks for the file.
TEST_F(ReadLeaseTest, ReadersNewNamesAndTimesLeaveItInForce)
{
    writeFile(path, "content");
    const Opened reader(path);
    std::atomic<bool> answered{false};
    const std::unique_ptr<ReadLease> lease = ReadLease::take(reader.fd, [&] { answered = true; });
    ASSERT_NE(lease, nullptr);
    {
        const Opened another(path);
        const std::unique_ptr<ReadLease> second = ReadLease::take(another.fd, [] {});
        EXPECT_NE(second, nullptr);
    }
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0), 0);
    writeFile(folder.path() / "new.ymf", "replacement");
    fs::rename(folder.path() / "new.ymf", path);
    EXPECT_EQ(::fcntl(reader.fd, F_GETLEASE), F_RDLCK);
    EXPECT_TRUE(ReadLease::inForce(reader.fd));
    EXPECT_FALSE(lease->broken());
    EXPECT_FALSE(answered);
}

// Whether a lease is in force is the kernel's word: a /proc that is not the
// kernel's (a minimal container's tmpfs holding fdinfo files that list a
// lease) says nothing, so no copy is trusted on it.
TEST_F(ReadLeaseTest, OnlyTheKernelsProcSaysALeaseIsInForce)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a /proc of its own needs root";
    writeFile(path, "content");
    const vk::testing::ChildOutcome outcome = vk::testing::runBounded(
        [&] {
            const Opened reader(path);
            fs::create_directories("/proc/self/fdinfo");
            std::ofstream("/proc/self/fdinfo/" + std::to_string(reader.fd))
                << "pos:\t0\nflags:\t02100000\nlock:\t1: LEASE  ACTIVE    READ 1 00:2a:12 0 EOF\n";
            std::string report = ReadLease::inForce(reader.fd) ? "in force" : "not in force";
            // Nor does a FIFO there hold the look.
            const Opened other(path);
            if (::mkfifo(("/proc/self/fdinfo/" + std::to_string(other.fd)).c_str(), 0600) != 0)
                return std::string("no FIFO");
            return report + (ReadLease::inForce(other.fd) ? ", in force" : ", not in force");
        },
        true);
    EXPECT_EQ(outcome.report, "not in force, not in force");
}

TEST_F(ReadLeaseTest, EndsWithItsHolderAndNoWriterWaitsAfterwards)
{
    writeFile(path, "content");
    const Opened reader(path);
    bool answered = false;
    ReadLease::take(reader.fd, [&] { answered = true; }).reset();
    EXPECT_EQ(::fcntl(reader.fd, F_GETLEASE), F_UNLCK);
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << std::strerror(errno);
    ::close(writer);
    EXPECT_FALSE(answered);
}

// The kernel grants none where it could not keep the promise: a writer is
// already in, or the file is another user's.
TEST_F(ReadLeaseTest, NoneIsGrantedWhereAWriterIsInOrTheFileIsAnotherUsers)
{
    writeFile(path, "content");
    {
        const Opened writer(path, O_WRONLY);
        const Opened reader(path);
        EXPECT_EQ(ReadLease::take(reader.fd, [] {}), nullptr);
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as other users";
    fs::permissions(folder.path(), fs::perms(0755));
    const fs::path own = folder.path() / "own.ymf";
    writeFile(own, "content");
    ASSERT_EQ(::chown(own.c_str(), vk::testing::otherUser, vk::testing::otherUser), 0);
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        if (!vk::testing::takeIdentity(vk::testing::otherUser, vk::testing::otherUser))
            return std::string("cannot act as another user");
        const Opened others(path);
        const Opened owned(own);
        return std::string(ReadLease::take(others.fd, [] {}) ? "others' leased" : "others' refused") + ", "
            + (ReadLease::take(owned.fd, [] {}) ? "own leased" : "own refused");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "others' refused, own leased");
}

// Each lease is answered on its own, and the watcher comes back after the
// last one ended.
TEST_F(ReadLeaseTest, BreaksOfOneFileLeaveTheOthersInForce)
{
    const fs::path first = folder.path() / "first.ymf";
    const fs::path second = folder.path() / "second.ymf";
    writeFile(first, "first");
    writeFile(second, "second");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const Opened a(first);
        const Opened b(second);
        std::atomic<int> answeredA{0}, answeredB{0};
        const auto leaseA = ReadLease::take(a.fd, [&] { ++answeredA; });
        const auto leaseB = ReadLease::take(b.fd, [&] { ++answeredB; });
        ASSERT_TRUE(leaseA && leaseB);
        { const Opened writer(first, O_WRONLY); }
        EXPECT_EQ(answeredA, 1);
        EXPECT_EQ(answeredB, 0);
        EXPECT_TRUE(ReadLease::inForce(b.fd));
        { const Opened writer(second, O_WRONLY); }
        EXPECT_EQ(answeredB, 1);
    }
}

// Breaks of several files are answered apart: a slow answer for one file
// keeps no other's waiting, whose lease could lapse meanwhile.
TEST_F(ReadLeaseTest, ASlowAnswerKeepsNoOtherBreakWaiting)
{
    const fs::path first = folder.path() / "first.ymf";
    const fs::path second = folder.path() / "second.ymf";
    writeFile(first, "first");
    writeFile(second, "second");
    const Opened a(first);
    const Opened b(second);
    std::atomic<bool> answeredB{false};
    std::atomic<bool> bAnsweredDuringA{false};
    std::atomic<bool> aBegun{false};
    const auto leaseA = ReadLease::take(a.fd, [&] {
        aBegun = true;
        // A slow copy: it ends once the other file's answer came, or gives up.
        for (int i = 0; i < 1000 && !answeredB; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bAnsweredDuringA = answeredB.load();
    });
    const auto leaseB = ReadLease::take(b.fd, [&] { answeredB = true; });
    ASSERT_TRUE(leaseA && leaseB);
    std::thread writerA([&] { const Opened writer(first, O_WRONLY); });
    for (int i = 0; i < 500 && !aBegun; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(aBegun);
    { const Opened writer(second, O_WRONLY); }
    writerA.join();
    EXPECT_TRUE(answeredB);
    EXPECT_TRUE(bAnsweredDuringA);
}

// A host that sets SIGIO back to its default after the first lease (the
// kernel falls back to it where it cannot queue the lease's own signal) is
// not ended by a later break: each lease looks at the handlers again.
TEST_F(ReadLeaseTest, AHostThatResetsSigioIsNotEndedByALaterBreak)
{
    const fs::path first = folder.path() / "first.ymf";
    const fs::path second = folder.path() / "second.ymf";
    writeFile(first, "first");
    writeFile(second, "second");
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        const Opened a(first);
        if (!ReadLease::take(a.fd, [] {}))
            return std::string("no first lease");
        ::signal(SIGIO, SIG_DFL);
        // No signal can be queued: the break comes as a plain SIGIO.
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_SIGPENDING, &none) != 0)
            return std::string("cannot limit pending signals");
        const Opened b(second);
        std::atomic<bool> answered{false};
        const auto lease = ReadLease::take(b.fd, [&] { answered = true; });
        if (!lease)
            return std::string("no second lease");
        { const Opened writer(second, O_WRONLY); }
        return std::string(answered ? "answered" : "not answered");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "answered");
}

// The watcher looks at every lease each second in case a signal was lost; a
// lease it has answered is no longer a read lease to the kernel, and must not
// be answered again for as long as its holder keeps it.
TEST_F(ReadLeaseTest, ABreakIsAnsweredByOneThreadHoweverLongTheLeaseIsKept)
{
    writeFile(path, "content");
    const Opened reader(path);
    std::atomic<int> answerThreads{0};
    ReadLease::setAnswerThreadHookForTesting([&](int descriptor) {
        if (descriptor == reader.fd)
            ++answerThreads;
    });
    struct HookReset
    {
        ~HookReset() { ReadLease::setAnswerThreadHookForTesting({}); }
    } hookReset;
    std::atomic<int> answers{0};
    {
        const std::unique_ptr<ReadLease> lease = ReadLease::take(reader.fd, [&] { ++answers; });
        ASSERT_NE(lease, nullptr);
        { const Opened writer(path, O_WRONLY); }
        // Three of the watcher's regular looks.
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    }
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(answerThreads, 1);
}

} // namespace lease_test
} // namespace
} // namespace ymf::detail
