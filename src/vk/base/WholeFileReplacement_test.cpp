// Trials of replacing a file whole, run alike on every way a write puts a
// file in place: the rename, the copy in place taken for a file with a second
// link, and that copy where the file system cannot reserve the disk it needs
// without growing the file.
#include "vk/base/WholeFileWriting.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/FolderContents.h"
#include "vk/base/testing/SmallFileSystem.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace replacement_trials {

namespace fs = std::filesystem;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

using vk::testing::namesIn;
using vk::testing::wholeContentOf;

// Content that shows which write and which part of it a byte came from.
std::string contentOfSize(std::size_t size, char mark)
{
    std::string content(size, mark);
    for (std::size_t at = 0; at < size; at += 4096)
        content[at] = static_cast<char>('0' + (at / 4096) % 10);
    return content;
}

enum class Way
{
    rename,
    inPlace,
    inPlaceWithoutReservation,
};

std::string wayName(const ::testing::TestParamInfo<Way>& info)
{
    switch (info.param) {
    case Way::rename:
        return "Rename";
    case Way::inPlace:
        return "CopyInPlace";
    case Way::inPlaceWithoutReservation:
        return "CopyInPlaceWithoutReservation";
    }
    return "Unknown";
}

// Called before each piece of a copy in place.
std::atomic<int> pieceDelayMilliseconds{0};
constexpr std::int64_t never = -1;
std::atomic<std::int64_t> killAtBytes{never};
std::atomic<std::uint64_t> fileSizeLimitAfterBytes{0};

void trialHook(std::uint64_t copied)
{
    if (const std::int64_t kill = killAtBytes.load(); kill != never && copied >= static_cast<std::uint64_t>(kill))
        ::raise(SIGKILL);
    if (fileSizeLimitAfterBytes != 0 && copied >= fileSizeLimitAfterBytes)
        vk::testing::limitFileSize(fileSizeLimitAfterBytes);
    if (const int delay = pieceDelayMilliseconds.load(); delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
}

class WholeFileReplacement : public ::testing::TestWithParam<Way>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Way::inPlaceWithoutReservation) {
            unreservingDisk.emplace(vk::testing::SmallFileSystem::WithoutReservation{});
            if (!unreservingDisk->mounted())
                GTEST_SKIP() << "mounting a file system without reservations needs CAP_SYS_ADMIN";
        }
        vk::setInPlaceCopyHookForTesting(&trialHook);
    }
    void TearDown() override
    {
        vk::setInPlaceCopyHookForTesting(nullptr);
        pieceDelayMilliseconds = 0;
        killAtBytes = never;
        fileSizeLimitAfterBytes = 0;
    }

    bool inPlace() const { return GetParam() != Way::rename; }
    bool reserves() const { return GetParam() != Way::inPlaceWithoutReservation; }

    // Where the trial's files go: a folder of the test's own, on a file
    // system without reservations for that way.
    fs::path workFolder() const { return reserves() ? owner.path() : unreservingDisk->path(); }

    // The target in `where` holding `content`; copied in place, it has a
    // second link beside it.
    void makeTarget(const fs::path& where, const std::string& content)
    {
        folder = where;
        target = folder / "sample.ymf";
        link = folder / "second-link.ymf";
        fs::remove(link);
        std::ofstream(target, std::ios::binary) << content;
        if (inPlace())
            fs::create_hard_link(target, link);
    }

    // The target holds `content`, through every link.
    void expectTargetHolds(const std::string& content, const char* what)
    {
        EXPECT_TRUE(wholeContentOf(target) == content) << what << ": the target is not that whole version";
        if (inPlace()) {
            EXPECT_TRUE(wholeContentOf(link) == content) << what << ": the second link";
        }
    }

    std::vector<std::string> targetNames() const
    {
        return inPlace() ? std::vector<std::string>{"sample.ymf", "second-link.ymf"}
                         : std::vector<std::string>{"sample.ymf"};
    }

    // Whether a file other than the target holds `content` whole.
    bool keptElsewhere(const std::string& content) const
    {
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != target && entry.path() != link && wholeContentOf(entry.path()) == content)
                return true;
        return false;
    }

    vk::testing::StdTemporaryFolder owner;
    std::optional<vk::testing::SmallFileSystem> unreservingDisk;
    fs::path folder;
    fs::path target;
    fs::path link;
};

INSTANTIATE_TEST_SUITE_P(EveryWay, WholeFileReplacement,
                         ::testing::Values(Way::rename, Way::inPlace, Way::inPlaceWithoutReservation), wayName);

TEST_P(WholeFileReplacement, AFullDiskLeavesOneWholeVersionAndNothingElse)
{
    struct Case
    {
        const char* why;
        std::size_t oldSize;
        std::size_t newSize;
    };
    // On 1 MiB: the first new content fits aside but not also over the old
    // file, the second does not fit aside.
    const Case cases[] = {
        {"room for the content aside only", 300 * KiB, 600 * KiB},
        {"no room for the content aside", 300 * KiB, 800 * KiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string oldContent = contentOfSize(c.oldSize, 'o');
        const std::string newContent = contentOfSize(c.newSize, 'n');
        if (!reserves()) {
            // A file system without reservations has no size either: a limit
            // on the file's size, set once the new content is complete,
            // stands for the disk that fills as the target grows.
            makeTarget(workFolder(), oldContent);
            const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
                try {
                    vk::writeWholeFile(target, [&](std::ostream& out) {
                        out << newContent;
                        out.flush();
                        if (!vk::testing::limitFileSize(c.oldSize))
                            throw std::runtime_error("no limit");
                    });
                } catch (const vk::FileWriteError& error) {
                    return error.reason().message() + (error.targetState() == vk::TargetState::unchanged ? "" : "!");
                }
                return std::string("written");
            });
            EXPECT_EQ(outcome.report, "File too large");
            expectTargetHolds(oldContent, "after the failed write");
            EXPECT_EQ(namesIn(folder), targetNames());
            continue;
        }
        vk::testing::SmallFileSystem disk(MiB);
        if (!disk.mounted())
            GTEST_SKIP() << "mounting a small file system needs CAP_SYS_ADMIN";
        makeTarget(disk.path(), oldContent);
        std::optional<vk::FileWriteError> failure;
        try {
            vk::writeWholeFile(target, newContent);
        } catch (const vk::FileWriteError& error) {
            failure = error;
        }
        if (failure) {
            EXPECT_EQ(failure->reason(), std::errc::no_space_on_device);
            EXPECT_EQ(failure->targetState(), vk::TargetState::unchanged);
            expectTargetHolds(oldContent, "after the failed write");
        } else {
            expectTargetHolds(newContent, "after the write");
        }
        EXPECT_EQ(namesIn(folder), targetNames());
    }
}

TEST_P(WholeFileReplacement, AWriterStoppedMidwayLeavesTheOldFileAndNothingElse)
{
    makeTarget(workFolder(), "old content");
    EXPECT_THROW(vk::writeWholeFile(target,
                                    [](std::ostream& out) {
                                        out << contentOfSize(3 * MiB, 'n');
                                        throw std::runtime_error("stopped");
                                    }),
                 std::runtime_error);
    expectTargetHolds("old content", "after the stop");
    EXPECT_EQ(namesIn(folder), targetNames());
}

TEST_P(WholeFileReplacement, TwoWritersAtOnceEachLeaveOneWholeVersion)
{
    makeTarget(workFolder(), "old content");
    const std::string first = contentOfSize(3 * MiB, 'a');
    const std::string second = contentOfSize(3 * MiB - 100 * KiB, 'b');
    // Slow copies overlap for sure where nothing keeps them apart.
    pieceDelayMilliseconds = 30;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::atomic<int> ready{0};
        const auto writer = [&](const std::string& content, std::optional<std::string>& failure) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            try {
                vk::writeWholeFile(target, content);
            } catch (const vk::FileWriteError& error) {
                failure = error.what();
            }
        };
        std::optional<std::string> firstFailure;
        std::optional<std::string> secondFailure;
        std::thread one([&] { writer(first, firstFailure); });
        std::thread two([&] { writer(second, secondFailure); });
        one.join();
        two.join();
        EXPECT_FALSE(firstFailure) << *firstFailure;
        EXPECT_FALSE(secondFailure) << *secondFailure;
        const std::string held = wholeContentOf(target);
        EXPECT_TRUE(held == first || held == second) << "the target mixes both writes";
        expectTargetHolds(held, "through both links");
        EXPECT_EQ(namesIn(folder), targetNames());
    }
}

TEST_P(WholeFileReplacement, AProgramHoldingTheFileLockedIsWaitedForOrNamedInTheFailure)
{
    makeTarget(workFolder(), "old content");
    // As HDF5 holds a file it has open.
    const int holder = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    // Long enough for a slow machine to let go; then short, as nobody will.
    vk::WholeFileOptions options;
    options.lockWait = std::chrono::seconds(30);

    std::thread letGo([holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::flock(holder, LOCK_UN);
    });
    vk::writeWholeFile(target, "new after the wait", options);
    letGo.join();
    expectTargetHolds("new after the wait", "once the lock was let go");

    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    options.lockWait = std::chrono::milliseconds(300);
    try {
        vk::writeWholeFile(target, "new while held", options);
        // A rename leaves the holder its old file and needs no lock.
        EXPECT_FALSE(inPlace()) << "the copy in place went on under the holder's lock";
        expectTargetHolds("new while held", "renamed");
    } catch (const vk::FileWriteError& error) {
        EXPECT_TRUE(inPlace());
        EXPECT_EQ(error.target(), target);
        EXPECT_EQ(error.reason(), std::errc::resource_unavailable_try_again);
        EXPECT_EQ(error.targetState(), vk::TargetState::unchanged);
        expectTargetHolds("new after the wait", "while held");
    }
    ::close(holder);
    EXPECT_EQ(namesIn(folder), targetNames());
}

TEST_P(WholeFileReplacement, AWriteKilledAtItsLastStepLeavesAWholeVersionThatFailedWritesKeep)
{
    struct Case
    {
        const char* why;
        std::int64_t killAt;
    };
    // In place the kill comes in the copy over the target; a rename has no
    // such step, so it comes when the content is complete.
    const Case cases[] = {
        {"before the first byte of the copy", 0},
        {"midway through the copy", MiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        makeTarget(workFolder(), contentOfSize(2 * MiB, 'o'));
        const std::string oldContent = wholeContentOf(target);
        const std::string newContent = contentOfSize(3 * MiB, 'n');
        const vk::testing::ChildOutcome killed = vk::testing::runInChildProcess([&] {
            killAtBytes = c.killAt;
            vk::writeWholeFile(target, [&](std::ostream& out) {
                out << newContent;
                out.flush();
                if (!inPlace())
                    ::raise(SIGKILL);
            });
            return std::string("not killed");
        });
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.report;
        const bool oldWhole = wholeContentOf(target) == oldContent;
        EXPECT_TRUE(oldWhole || keptElsewhere(newContent)) << "neither version is whole anywhere";
        // What is reserved without growing the file leaves it as it was
        // until the copy begins.
        if (c.killAt == 0 && reserves()) {
            EXPECT_TRUE(oldWhole) << "the target changed before the copy began";
        }

        // A write that fails after it began must not take the only whole copy.
        EXPECT_THROW(vk::writeWholeFile(target,
                                        [](std::ostream& out) {
                                            out << "partial";
                                            throw std::runtime_error("stopped");
                                        }),
                     std::runtime_error);
        EXPECT_TRUE((oldWhole && wholeContentOf(target) == oldContent) || keptElsewhere(newContent))
            << "a failed write removed the only whole version";

        // One that completes leaves the target whole, and then nothing else.
        vk::writeWholeFile(target, "whole again");
        expectTargetHolds("whole again", "after a complete write");
        EXPECT_EQ(namesIn(folder), targetNames());
    }
}

TEST_P(WholeFileReplacement, ACopyThatFailsMidwayKeepsTheNewContentAndSaysWhere)
{
    makeTarget(workFolder(), contentOfSize(2 * MiB, 'o'));
    const std::string newContent = contentOfSize(3 * MiB, 'n');
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // A write past 1 MiB fails from the second piece of the copy on,
        // as an I/O error would.
        fileSizeLimitAfterBytes = MiB;
        try {
            vk::writeWholeFile(target, newContent);
        } catch (const vk::FileWriteError& error) {
            return std::string(error.what()) + "|" + error.keptContent().string();
        }
        return std::string("written");
    });
    if (!inPlace()) {
        EXPECT_EQ(outcome.report, "written");
        expectTargetHolds(newContent, "renamed");
        return;
    }
    const std::size_t bar = outcome.report.find('|');
    ASSERT_NE(bar, std::string::npos) << outcome.report;
    const fs::path kept = outcome.report.substr(bar + 1);
    EXPECT_EQ(outcome.report.substr(0, bar),
              "The file \"" + target.string()
                  + "\" could not be written. File too large. The copy over it stopped midway: it holds part of its "
                    "new content, and the whole new content is kept in \""
                  + kept.string() + "\".");
    EXPECT_EQ(kept.parent_path(), folder);
    EXPECT_TRUE(wholeContentOf(kept) == newContent);

    vk::writeWholeFile(target, "whole again");
    expectTargetHolds("whole again", "after a complete write");
    EXPECT_EQ(namesIn(folder), targetNames());
}

} // namespace replacement_trials
