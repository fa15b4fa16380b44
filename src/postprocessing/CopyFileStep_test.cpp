/*
 * Runs copy steps on real files in temporary folders and checks the target's content, the names
 * left beside it, and what the step logged, reported or threw. Cases that need a process limit, a
 * signal or an alarm run in a child process, so that the test process keeps its own state. Stops,
 * slow or short reads and sources that change midway come in through a listener that answers the
 * cancellation question or through process-wide hooks, which CopySeams resets. Some tests go
 * through a whole job instead, to see its outcome and its log file.
 */
#include "postprocessing/CopyFileStep.h"

#include "basics/FilesystemException.h"
#include "postprocessing/LocalPostprocessingHandler.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/ProtectedRegularFiles.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/TestUsers.h"

#include <boost/filesystem/operations.hpp>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error, so comparing with an empty text would not tell a missing file from an
// empty one.
std::string contentOf(const boost::filesystem::path& file)
{
    std::ifstream stream(file.native(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

// Compares without printing a large copy that replaced the target.
bool holdsTheOldTarget(const boost::filesystem::path& file)
{
    return contentOf(file) == "old target";
}

// A directory is listed in no fixed order, so the names are sorted for ElementsAre. Hidden names
// are included and subfolders are not entered: a temporary file left beside the target shows up
// here.
std::vector<std::string> entriesOf(const boost::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

CopyFileStep copyStep(const boost::filesystem::path& source, const boost::filesystem::path& target)
{
    CopyFileStep step;
    step.sourcePath = source;
    step.targetPath = target;
    return step;
}

// Runs the copy in a child process after `prepare` (a limit, a hook) and
// gives its failure as "<code> <message>".
vk::testing::ChildOutcome copyFailureInChild(const boost::filesystem::path& source,
                                             const boost::filesystem::path& target,
                                             const std::function<bool()>& prepare)
{
    // The string returned by the closure comes back as the outcome's report. The texts "not
    // prepared" and "no exception" do not start with a code, so neither can pass for an expected
    // failure. An exception of another type is not turned into a report here.
    return vk::testing::runInChildProcess([&] {
        if (!prepare())
            return std::string("not prepared");
        try {
            copyStep(source, target).execute(Progress());
        } catch (const FilesystemException& error) {
            return std::to_string(static_cast<int>(error.code())) + " " + error.what();
        }
        return std::string("no exception");
    });
}

TEST(CopyFileStepTest, NamesTheSourceFileQuotedWithAmpersandEscapes)
{
    struct Case
    {
        const char* source;
        std::wstring name;
    };
    // name() works on the path's text alone, so none of these files has to exist. In the third
    // case both quotes get an ampersand before them, and in the second the ampersand is doubled.
    const Case cases[] = {
        {"/scans/a.ymf", L"Copy file \"a.ymf\""},
        {"/scans/a&b.ymf", L"Copy file \"a&&b.ymf\""},
        {"/scans/say \"hi\".ymf", L"Copy file \"say &\"hi&\".ymf\""},
        {"relative/name with blank", L"Copy file \"name with blank\""},
    };
    for (const Case& c : cases) {
        // The file name is an argument of the text, not part of it: text() still holds the
        // placeholder %1%, under which a translation is found, while untranslated() has the name
        // filled in.
        const vk::LocalizableString name = copyStep(c.source, "/out/x").name();
        EXPECT_EQ(name.untranslated(), c.name) << c.source;
        EXPECT_EQ(name.text(), L"Copy file %1%");
        EXPECT_EQ(name.context(), "Libraries::Devices::Postprocessing::CopyFileStep");
    }
}

TEST(CopyFileStepTest, LogsNameSourceAndTargetOnOneLine)
{
    testing::RecordingLoggingHandler handler;
    copyStep("/scans/a.ymf", "/out/b.ymf").logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"Copy file \"a.ymf\": copy \"/scans/a.ymf\" to \"/out/b.ymf\""));
}

TEST(CopyFileStepTest, WeighsOneAndDescribesNoSettings)
{
    const CopyFileStep step = copyStep("/a", "/b");
    EXPECT_EQ(step.progressWeight(), 1u);
    EXPECT_THAT(step.describeSettings(), IsEmpty());
}

TEST(CopyFileStepTest, CopiesIntoFoldersItCreates)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("in/a.ymf", "payload");
    // Two levels of the target's folder are missing, so creating just the last one would not do.
    const auto target = folder.path() / "out" / "deep" / "b.ymf";

    RecordingListener listener;
    copyStep(source, target).execute(Progress(&listener));

    EXPECT_EQ(contentOf(target), "payload");
    EXPECT_EQ(contentOf(source), "payload");
    // The step reports its completion once and no values in between, so the list is exactly one
    // 1.0.
    EXPECT_THAT(listener.progress, ElementsAre(1.0));
    ASSERT_EQ(listener.localizableTexts.size(), 1u);
    const vk::LocalizableString& action = listener.localizableTexts[0];
    EXPECT_EQ(action.context(), "Libraries::Devices::Postprocessing::CopyFileStep");
    EXPECT_EQ(action.untranslated(),
              L"Copying \"" + vk::widePath(source.generic_path()) + L"\" to \"" + vk::widePath(target.generic_path())
                  + L"\"...");
    EXPECT_THAT(listener.logs, IsEmpty());
}

TEST(CopyFileStepTest, OverwritesAnExistingTargetWithTheSourcesPermissions)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("a", "new");
    // The old content is longer than the new, so a copy that overwrote without cutting the file
    // would leave a tail that shows in the comparison below.
    const auto target = folder.writeFile("b", "old and longer");
    // The two modes differ so that the result tells where it came from: 0600 is the source's, 0644
    // would be the old target's.
    boost::filesystem::permissions(source, boost::filesystem::perms(0600));
    boost::filesystem::permissions(target, boost::filesystem::perms(0644));
    copyStep(source, target).execute(Progress());
    EXPECT_EQ(contentOf(target), "new");
    EXPECT_EQ(boost::filesystem::status(target).permissions(), boost::filesystem::perms(0600));
    // The new content is first written to a file beside the target; it must be gone, or renamed,
    // when the step returns.
    EXPECT_THAT(entriesOf(folder.path()), ElementsAre("a", "b"));
}

// Writes past a size fail in the child as on a full disk (EFBIG in place of
// ENOSPC).
TEST(CopyFileStepTest, AFailedCopyKeepsTheOldTargetAndNamesIt)
{
    TemporaryFolder folder;
    // 65536 bytes against a limit of 4096: the write fails while the new file is being filled,
    // before anything is put over the target.
    const auto source = folder.writeFile("in/scan.ymf", std::string(64 * 1024, 'n'));
    const auto target = folder.writeFile("out/scan.ymf", "old target");
    const vk::testing::ChildOutcome outcome
        = copyFailureInChild(source, target, [] { return vk::testing::limitFileSize(4096); });
    EXPECT_EQ(outcome.status, 0);
    // The report begins with the number of FileNotCopied, and the text ends with the system's
    // reason. Nothing is said about the target's state, since it did not change.
    EXPECT_EQ(outcome.report, "7 The file \"" + source.string() + "\" could not be copied to \"" + target.string()
                                  + "\". File too large.");
    EXPECT_EQ(contentOf(target), "old target");
    EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
}

TEST(CopyFileStepTest, ACopyOverAnotherUsersLinkInASharedStickyFolderIsRefusedAndSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting fs.protected_symlinks and owning another user's link needs root";
    // With the value 1 the kernel refuses to follow a link in a sticky folder open to all unless
    // the link belongs to the user who follows it or to the folder's owner.
    vk::testing::ProtectedSymlinks protection('1');
    if (!protection.set())
        GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    TemporaryFolder folder;
    const auto source = folder.writeFile("in/scan.ymf", "new content");
    // The node user's own file, and another user's link to it in a folder
    // open to all, as the system's temporary folder is.
    const auto precious = folder.writeFile("private/precious.ymf", "precious");
    const auto shared = folder.makeFolder("shared");
    // The sticky bit and write permission for all are both needed for the protection to apply. The
    // folder stays owned by root, so the link's owner set below matches neither root as the
    // follower nor the folder.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const auto target = shared / "scan.ymf";
    boost::filesystem::create_symlink(precious, target);
    // lchown changes the owner of the link itself; chown would follow it and give away the
    // precious file instead.
    ASSERT_EQ(::lchown(target.c_str(), vk::testing::otherUser, vk::testing::sharedGroup), 0);

    try {
        copyStep(source, target).execute(Progress());
        // A failure is added without leaving the test, so that the checks after the try block
        // still tell whether the precious file was overwritten.
        ADD_FAILURE() << "the copy went through another user's link";
    } catch (const FilesystemException& error) {
        EXPECT_THAT(std::string(error.what()),
                    HasSubstr("another user's symbolic link in a shared sticky folder"));
    }
    EXPECT_EQ(contentOf(precious), "precious");
    EXPECT_THAT(entriesOf(shared), ElementsAre("scan.ymf"));
}

TEST(CopyFileStepTest, ACopyKilledMidwayLeavesTheOldTarget)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("in/scan.ymf", std::string(64 * 1024, 'n'));
    const auto target = folder.writeFile("out/scan.ymf", "old target");
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        // The file-size signal ends the child in the middle of the copy,
        // without a core file.
        const rlimit noCore{0, 0};
        // Soft and hard limit are both 4096 bytes, far below the 65536 of the source, so the
        // signal comes while the new file is written.
        const rlimit limit{4096, 4096};
        // With the signal ignored, the write would return an error and the step would clean up
        // after itself. The default action ends the process at once, with no destructor or handler
        // run, which is what this test is about.
        std::signal(SIGXFSZ, SIG_DFL);
        if (::setrlimit(RLIMIT_CORE, &noCore) != 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return std::string("no limit");
        copyStep(source, target).execute(Progress());
        return std::string("copied");
    });
    // A child ended by a signal is reported as 128 plus the signal's number. The status 0 would
    // mean that the copy went through or that the limits could not be set; the report then tells
    // which.
    EXPECT_EQ(outcome.status, 128 + SIGXFSZ) << outcome.report;
    EXPECT_EQ(contentOf(target), "old target");
    // What the copy had written stays under a hidden name.
    for (const std::string& name : entriesOf(target.parent_path()))
        EXPECT_TRUE(name == "scan.ymf" || name.front() == '.') << name;
}

// Answers the copy's cancellation question through `answer`, which gets how
// often the copy asked before; the copy asks between its blocks.
class AskedListener : public RecordingListener
{
public:
    explicit AskedListener(std::function<bool(int)> answer) : answer(std::move(answer)) {}
    // The counter is raised after its value is passed on, so the first question gets 0, the second
    // 1. A test can thus let the copy begin and act on a later question.
    bool isCanceled() const override { return answer(asks++); }

    std::function<bool(int)> answer;
    // Mutable because the question is const, yet has to be counted.
    mutable int asks = 0;
};

// Holes read as zeros at once: a source of several blocks, quickly.
boost::filesystem::path sparseFile(const TemporaryFolder& folder, const std::string& name, std::uintmax_t size)
{
    // The file is created empty and then extended by resize_file, so no data has to be written for
    // its size.
    const auto file = folder.writeFile(name, "");
    boost::filesystem::resize_file(file, size);
    return file;
}

// 16 times 1048576, that is 16777216 bytes.
constexpr std::uintmax_t severalBlocks = 16u << 20;

// Where a rename cannot keep the target's other links, the copy is put over
// it in place.
enum class Replacement
{
    // No target exists yet, so the copy takes a free name.
    newName,
    // The old target has a single link, and the new file is renamed over it.
    rename,
    // The old target has a second link, which a rename would leave pointing at the old content.
    inPlace,
};

// The target "out/scan.ymf" for `way`: none, or "old target" with one link,
// or with a second link "links/scan.ymf" beside its folder.
boost::filesystem::path targetFor(const TemporaryFolder& folder, Replacement way)
{
    const auto target = folder.path() / "out" / "scan.ymf";
    if (way == Replacement::newName) {
        // The folder is made although the step could create it, so that a test can list it after a
        // stopped copy; listing a missing folder would throw.
        boost::filesystem::create_directories(target.parent_path());
        return target;
    }
    folder.writeFile("out/scan.ymf", "old target");
    if (way == Replacement::inPlace) {
        // The second link lies in a folder of its own, so the listing of "out" still shows
        // scan.ymf alone and a stray file is noticed.
        boost::filesystem::create_directories(folder.path() / "links");
        boost::filesystem::create_hard_link(target, folder.path() / "links" / "scan.ymf");
    }
    return target;
}

// Resets the test seams of the copy however a test leaves.
struct CopySeams
{
    // The hooks are global to the process and would act on the tests that follow. Null gives the
    // copy back ::read, and a wait of zero gives back the writer's own. Declare the object before
    // setting a hook, so that a failed ASSERT or an exception resets it as well.
    ~CopySeams()
    {
        vk::setInPlaceCopyHookForTesting(nullptr);
        setCopySourceReadForTesting(nullptr);
        setTargetLockWaitForTesting(std::chrono::milliseconds(0));
    }
};

TEST(CopyFileStepTest, AStoppedCopyLeavesTheTargetAsItWasAndNoNewFile)
{
    struct Case
    {
        const char* why;
        Replacement way;
    };
    // The three ways differ in how the finished copy reaches the target. A stop while the new
    // content is still being written must come out the same for all of them.
    const Case cases[] = {
        {"to a new name", Replacement::newName},
        {"over an old target with one link: renamed over it", Replacement::rename},
        {"over an old target with two links: copied over it in place", Replacement::inPlace},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryFolder folder;
        const vk::testing::OwnAsideFolder aside;
        const auto source = sparseFile(folder, "in/scan.ymf", severalBlocks);
        const auto target = targetFor(folder, c.way);

        // Stopped once the copy has begun.
        AskedListener listener([](int asked) { return asked > 0; });
        copyStep(source, target).execute(Progress(&listener));

        // Fewer than two questions would mean that the copy never heard the yes, and the checks
        // below would prove nothing about a stop.
        EXPECT_GE(listener.asks, 2);
        if (c.way == Replacement::newName) {
            EXPECT_THAT(entriesOf(target.parent_path()), IsEmpty());
        } else {
            EXPECT_TRUE(holdsTheOldTarget(target));
            EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
        }
        if (c.way == Replacement::inPlace) {
            // Two links show that the target is still the same file as links/scan.ymf and not a
            // new one under its name.
            EXPECT_EQ(boost::filesystem::hard_link_count(target), 2u);
        }
        EXPECT_THAT(listener.progress, IsEmpty()) << "a stopped copy does not report completion";
        EXPECT_THAT(listener.logs, IsEmpty());
        EXPECT_THAT(aside.filesLeft(), IsEmpty());
    }
}

// The job whose stop the in-place copy hook asks for.
LocalPostprocessingHandler* jobToStop = nullptr;

// The hook is a plain function and cannot capture the job, so it finds it through jobToStop. It
// gets the number of bytes already put over the target, and acts just at 0, when the copy in place
// is about to begin.
void stopTheJobAtTheFirstPiece(std::uint64_t copied)
{
    if (copied != 0 || jobToStop == nullptr)
        return;
    jobToStop->abort();
    // Holds the copy at its start for a moment after the request, so that the stop is there while
    // the content is still to be written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// A copy in place stopped midway would leave old and new bytes mixed: it is
// finished, and the job's log says that the stop did not keep the old file.
TEST(CopyFileStepTest, AStopDuringTheFinalCopyInPlaceFinishesItAndLogsThatTheTargetWasReplaced)
{
    TemporaryFolder folder;
    const vk::testing::OwnAsideFolder aside;
    // 3 times 1048576 bytes of one letter, so an old byte left in the target, or a missing tail,
    // makes the comparison fail.
    const std::string content(3 << 20, 'n');
    const auto source = folder.writeFile("in/scan.ymf", content);
    const auto target = targetFor(folder, Replacement::inPlace);
    const auto output = folder.makeFolder("job");

    CopySeams seams;
    LocalPostprocessingHandler job;
    // Set before the job runs, because the hook does nothing while it is null. It is cleared after
    // the run, since the job lives no longer than this test.
    jobToStop = &job;
    vk::setInPlaceCopyHookForTesting(&stopTheJobAtTheFirstPiece);
    const int outcome = job.run(L"job", {std::make_shared<CopyFileStep>(copyStep(source, target))},
                                vk::widePath(output));
    jobToStop = nullptr;

    EXPECT_EQ(outcome, 2) << "the job still ends as stopped";
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of text on a failure.
    EXPECT_TRUE(contentOf(target) == content) << "the target is not wholly new";
    EXPECT_EQ(boost::filesystem::hard_link_count(target), 2u);
    EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
    EXPECT_THAT(aside.filesLeft(), IsEmpty());
    std::ifstream log((output / "Postprocessing.log").native(), std::ios::binary);
    std::vector<std::string> entries;
    for (std::string line; std::getline(log, line);)
        entries.push_back(line);
    // The step writes this line from its last cancellation check, after the write has returned.
    // The job then adds its own line on the stop, so both entries are expected in one log.
    EXPECT_THAT(entries, Contains(HasSubstr("INFO The stop came after \"" + target.generic_string()
                                            + "\" was replaced: the copy is complete")));
    EXPECT_THAT(entries, Contains(HasSubstr("ERROR The postprocessing step was aborted by the user")));
}

// A log that does not exist gives no lines rather than an error. A check that some text is absent
// therefore needs a second one for a text that must be there.
std::vector<std::string> jobLogLines(const boost::filesystem::path& output)
{
    std::ifstream log((output / "Postprocessing.log").native(), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

// Another program holds the target locked, as HDF5 holds a file it writes,
// until the test lets it go.
class TargetHolder
{
public:
    explicit TargetHolder(const boost::filesystem::path& target)
        : child([target] {
            // Opened without O_CREAT, so the target has to exist before its holder is made. The
            // descriptor is left open on purpose: the lock belongs to it and lasts until the
            // process that has it ends.
            const int file = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
            if (file < 0 || ::flock(file, LOCK_EX) != 0)
                throw std::runtime_error("cannot hold the target");
            // There is nothing left to do on release, as the kernel drops the lock when the
            // process ends.
            return std::function<void()>([] {});
        })
    {
    }
    // To be asserted before the copy starts. Without the lock the copy would simply succeed, and
    // the tests of waiting would fail for the wrong reason.
    bool holds() const { return child.waits(); }
    void letGo() { child.finish(true); }

private:
    vk::testing::PausedChildProcess child;
};

// Shared by the test in which a stop ends the wait and the one in which the wait runs out. Both
// ways of replacing the target have to respect the lock.
const struct HeldTargetCase
{
    const char* why;
    Replacement way;
} heldTargetCases[] = {
    {"one link: renamed over once the holder lets go", Replacement::rename},
    {"two links: copied over in place once the holder lets go", Replacement::inPlace},
};

// The copy waits up to a minute for the holder; a stop must not wait with it,
// nor replace the target once the holder lets go a while later.
TEST(CopyFileStepTest, AStopWhileAnotherProgramHoldsTheTargetEndsTheWaitAndLeavesTheTarget)
{
    for (const HeldTargetCase& c : heldTargetCases) {
        SCOPED_TRACE(c.why);
        TemporaryFolder folder;
        const auto source = folder.writeFile("in/scan.ymf", "new content");
        const auto target = targetFor(folder, c.way);
        const auto output = folder.makeFolder("job");
        // Made after targetFor, since the child opens the existing file.
        TargetHolder holder(target);
        ASSERT_TRUE(holder.holds());

        // The holder lets go long after the stop, or once the job has ended:
        // a job that ends before then did not wait for it, however slow the
        // machine.
        constexpr auto letGoAfter = std::chrono::seconds(10);
        LocalPostprocessingHandler job;
        // Tells the thread below that the job has ended, so that a good run does not sit out the
        // ten seconds.
        std::promise<void> ended;
        // The thread asks for the stop after 300 ms, then waits for the job's end, ten seconds at
        // most, and lets the holder go. A job that heeds the stop ends soon after 300 ms. One that
        // waits for the lock gets it at about 10.3 seconds, which is over the limit checked below.
        std::jthread stopThenLetGo([&job, &holder, letGoAfter, jobEnded = ended.get_future()] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            job.abort();
            jobEnded.wait_for(letGoAfter);
            holder.letGo();
        });
        const auto start = std::chrono::steady_clock::now();
        // Stays -1 if the run throws, so the check for 2 fails as well.
        int outcome = -1;
        // An exception is caught here so that the code below still runs: the promise has to be
        // fulfilled and the thread joined before the holder and the job go away.
        try {
            outcome = job.run(L"job", {std::make_shared<CopyFileStep>(copyStep(source, target))},
                              vk::widePath(output));
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        // Taken before the join, so the time of letting the holder go is not counted.
        const auto took = std::chrono::steady_clock::now() - start;
        // Must come before the join, which would otherwise last until the thread's own wait of ten
        // seconds is over.
        ended.set_value();
        // After this the lock has been released, so the target is checked in the state it has once
        // nothing keeps a writer from it.
        stopThenLetGo.join();

        EXPECT_EQ(outcome, 2) << "the job ends as stopped";
        EXPECT_LT(took, letGoAfter) << "the stop waited for the holder";
        EXPECT_TRUE(holdsTheOldTarget(target));
        EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
        const auto lines = jobLogLines(output);
        // Nothing was replaced, so the line about a late stop must be missing. The next check
        // makes sure that there is a log to look at.
        EXPECT_THAT(lines, Not(Contains(HasSubstr("The stop came after"))));
        EXPECT_THAT(lines, Contains(HasSubstr("ERROR The postprocessing step was aborted by the user")));
    }
}

TEST(CopyFileStepTest, ACopyThatWaitsInVainForTheTargetSaysThatAnotherProgramHoldsIt)
{
    for (const HeldTargetCase& c : heldTargetCases) {
        SCOPED_TRACE(c.why);
        TemporaryFolder folder;
        const auto source = folder.writeFile("in/scan.ymf", "new content");
        const auto target = targetFor(folder, c.way);
        TargetHolder holder(target);
        ASSERT_TRUE(holder.holds());
        CopySeams seams;
        // 300 ms in place of the minute, so that the test sees the wait run out. Nobody cancels
        // here: the holder keeps the lock through the whole copy.
        setTargetLockWaitForTesting(std::chrono::milliseconds(300));
        try {
            copyStep(source, target).execute(Progress());
            ADD_FAILURE() << "no exception";
        } catch (const FilesystemException& error) {
            EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotCopied);
            const std::wstring shownTarget = vk::widePath(target.generic_path());
            // Two sentences follow one another: the step's own, without the system's reason, and
            // then the writer's, which names the target again and the holder. The comparison stops
            // at the word process because what follows differs from run to run.
            EXPECT_THAT(error.message(),
                        StartsWith(L"The file \"" + vk::widePath(source.generic_path()) + L"\" could not be copied to \""
                                   + shownTarget + L"\". The file \"" + shownTarget
                                   + L"\" could not be written. Another program holds it locked (process "))
                << error.what();
        }
        EXPECT_TRUE(holdsTheOldTarget(target));
        EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
    }
}

// Sets the limit of 1048576 bytes when the copy in place is about to start. It changes the whole
// process, so this hook belongs in a child; the later calls, with a count above 0, leave it alone.
void limitTheCopyInPlaceToItsFirstPiece(std::uint64_t copied)
{
    if (copied == 0)
        vk::testing::limitFileSize(1 << 20);
}

// The limit comes after the new content was written aside, while the copy
// over the target runs: it fails midway as on a disk that fails.
TEST(CopyFileStepTest, ACopyInPlaceThatFailsMidwaySaysWhereTheTargetStands)
{
    TemporaryFolder folder;
    const vk::testing::OwnAsideFolder aside;
    // 2097157 bytes, about twice the limit the hook sets, so the copy over the target cannot
    // complete.
    const auto source = folder.writeFile("in/scan.ymf", std::string((2 << 20) + 5, 'n'));
    const auto target = targetFor(folder, Replacement::inPlace);
    // The hook is set within the child and ends with it, which is why no CopySeams is needed here.
    const vk::testing::ChildOutcome outcome = copyFailureInChild(source, target, [] {
        vk::setInPlaceCopyHookForTesting(&limitTheCopyInPlaceToItsFirstPiece);
        return true;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_THAT(outcome.report, StartsWith("7 The file \"" + source.string() + "\" could not be copied to \""
                                           + target.string() + "\". File too large. "));
    // Unlike in a copy that fails early, the target has changed, so the writer's account of where
    // it stands is added to the usual message.
    EXPECT_THAT(outcome.report, HasSubstr("stopped midway"));
    // The whole copy is kept aside, and the message names it.
    std::vector<std::string> kept;
    // The name of the kept file is not known beforehand, so it is found as whatever lies beside
    // the target.
    for (const std::string& name : entriesOf(target.parent_path()))
        if (name != "scan.ymf")
            kept.push_back(name);
    // An ASSERT, because the lines below use the first entry and must not run on an empty list.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_THAT(outcome.report, HasSubstr((target.parent_path() / kept[0]).string()));
    // The full size shows that the kept file is the complete copy and not the part that reached
    // the target.
    EXPECT_EQ(contentOf(target.parent_path() / kept[0]).size(), (2u << 20) + 5);
    // Noted in the test's own aside folder, where the next write finds it.
    EXPECT_THAT(aside.notedFiles(), ElementsAre(std::filesystem::path((target.parent_path() / kept[0]).string())));
}

// As root, a copy of a user's set-user-ID program must not become a root one.
TEST(CopyFileStepTest, KeepsTheSetIdBitsOnlyWhereTheCopyIsOwnedAsTheSourceIs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives files to other users";
    // The numbers need no account on the machine: root can give a file to any user and group ID.
    // They just have to differ from root's 0.
    constexpr uid_t user = 1234;
    constexpr gid_t group = 2000;
    struct Case
    {
        const char* why;
        Replacement way;
        bool targetOwnedAsTheSource;
        mode_t mode;
    };
    // The source has mode 06755, which is 0755 with the set-user-ID bit 04000 and the set-group-ID
    // bit 02000. Where the owner differs both bits must go and 0755 remains; where it matches the
    // full mode is expected. No case asks for a new target with the source's owner, since there is
    // no file to give away before the copy.
    const Case cases[] = {
        {"a new target, owned by root", Replacement::newName, false, 0755},
        {"an existing target owned by root", Replacement::rename, false, 0755},
        {"an existing target owned by the source's owner and group", Replacement::rename, true, 06755},
        {"in place over a target owned by root", Replacement::inPlace, false, 0755},
        {"in place over a target owned by the source's owner and group", Replacement::inPlace, true, 06755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryFolder folder;
        const auto source = folder.writeFile("in/tool", "program");
        ASSERT_EQ(::chown(source.c_str(), user, group), 0);
        // The mode is set after the owner, because Linux clears the set-ID bits of an executable
        // when its owner changes, for root too.
        ASSERT_EQ(::chmod(source.c_str(), 06755), 0);
        const auto target = targetFor(folder, c.way);
        if (c.targetOwnedAsTheSource) {
            ASSERT_EQ(::chown(target.c_str(), user, group), 0);
        }

        copyStep(source, target).execute(Progress());

        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        EXPECT_EQ(contentOf(target), "program");
        // The mask keeps the permission and set-ID bits and drops the file type. On a failure the
        // mode is also printed in octal.
        EXPECT_EQ(status.st_mode & 07777, c.mode) << std::oct << (status.st_mode & 07777);
        // The copy does not hand the target over: an existing file keeps its owner, and a new one
        // belongs to root, who runs the test.
        EXPECT_EQ(status.st_uid, c.targetOwnedAsTheSource ? user : 0u);
    }
}

// Reads as a source that gives 20 kB/s (a failing disk, a stalled share).
ssize_t readAt20kBPerSecond(int descriptor, void* buffer, std::size_t size)
{
    // The pause follows from the size asked for, not from what is read: 5000 bytes take a quarter
    // of a second, 65536 more than three seconds. A copy that kept asking for large pieces would
    // be stuck in a single read, where it cannot ask about a stop.
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(size) / 20e3));
    return ::read(descriptor, buffer, size);
}

TEST(CopyFileStepTest, AStopTakesEffectWithinSecondsFromASlowSource)
{
    TemporaryFolder folder;
    // At 20 kB/s these 16777216 bytes would take about 839 seconds, so a return within the limit
    // below cannot be a finished copy.
    const auto source = sparseFile(folder, "in/scan.ymf", severalBlocks);
    const auto target = folder.writeFile("out/scan.ymf", "old target");
    CopySeams seams;
    setCopySourceReadForTesting(&readAt20kBPerSecond);

    RecordingListener listener;
    // The thread is declared after the listener and joins when it is destroyed, so the listener is
    // still there when the flag is set.
    std::jthread stop([&listener] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        listener.canceled = true;
    });
    const auto start = std::chrono::steady_clock::now();
    copyStep(source, target).execute(Progress(&listener));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    // The stop comes at 0.3 seconds and is noticed when the read then under way returns. The rest
    // of the five seconds is room for a slow machine.
    EXPECT_LT(took.count(), 5.0);
    EXPECT_TRUE(holdsTheOldTarget(target));
    EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
    EXPECT_THAT(listener.progress, IsEmpty());
}

// Gives at most 10007 bytes a read, as a pipe-like file system may.
ssize_t readInShortPieces(int descriptor, void* buffer, std::size_t size)
{
    // A read may return less than was asked for without being at the end of the file. Just a
    // result of 0 ends the copy.
    return ::read(descriptor, buffer, std::min<std::size_t>(size, 10007));
}

TEST(CopyFileStepTest, CopiesEveryByteWhateverTheReadsGive)
{
    // A fixed seed gives the same content in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // 3158073 bytes, no multiple of a round block size. With at most 10007 bytes a read, the copy
    // needs 316 reads or more and cannot end on a full one.
    std::string content((3 << 20) + 12345, '\0');
    for (char& c : content)
        c = static_cast<char>(random());
    // The null pointer stands for ::read. It is given its type explicitly, because a bare nullptr
    // and a function would not make a list of one type.
    for (const CopySourceRead read : {CopySourceRead(nullptr), &readInShortPieces}) {
        SCOPED_TRACE(read == nullptr ? "whole reads" : "short reads");
        TemporaryFolder folder;
        const auto source = folder.writeFile("in/scan.ymf", content);
        const auto target = folder.writeFile("out/scan.ymf", "old target");
        CopySeams seams;
        setCopySourceReadForTesting(read);
        copyStep(source, target).execute(Progress());
        // Random bytes make a piece that is lost, repeated or out of place show, which a run of
        // equal letters would hide when the length is right.
        EXPECT_TRUE(contentOf(target) == content);
    }
}

// A copy whose source shrinks or grows after its first block.
TEST(CopyFileStepTest, ASourceThatChangesSizeWhileCopiedFailsAndKeepsTheTarget)
{
    struct Case
    {
        const char* why;
        std::uintmax_t newSize;
    };
    // The copy compares the bytes it read with the size taken when the source was opened,
    // 16777216. After a cut the reads reach the end early and the sum is smaller; with one byte
    // more it is 16777217. Both differ, so both fail.
    const Case cases[] = {
        {"truncated", 4096},
        {"emptied", 0},
        {"grown by a byte", severalBlocks + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TemporaryFolder folder;
        const auto source = sparseFile(folder, "in/scan.ymf", severalBlocks);
        const auto target = folder.writeFile("out/scan.ymf", "old target");
        AskedListener listener([&](int asked) {
            // The step takes the source's size before it asks for the first time, so a change at
            // the second question comes after the size is noted.
            if (asked == 1)
                boost::filesystem::resize_file(source, c.newSize);
            // The copy is not cancelled, so it can end without success just by the exception.
            return false;
        });
        try {
            copyStep(source, target).execute(Progress(&listener));
            ADD_FAILURE() << "no exception";
        } catch (const FilesystemException& error) {
            EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotCopied);
            // The whole message is compared: the reason is the step's own and not a system error,
            // and nothing on the target's state follows it.
            EXPECT_EQ(error.message(), L"The file \"" + vk::widePath(source.generic_path())
                                           + L"\" could not be copied to \"" + vk::widePath(target.generic_path())
                                           + L"\". The source file changed while it was copied.");
        }
        EXPECT_TRUE(holdsTheOldTarget(target));
        EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
        EXPECT_THAT(listener.progress, IsEmpty());
    }
}

// A pipe nobody writes to would hold the open for good; the child's alarm
// ends a copy that waits.
TEST(CopyFileStepTest, RefusesAPipeOrDeviceSourceWithoutWaiting)
{
    TemporaryFolder folder;
    const auto pipe = folder.path() / "in" / "pipe.ymf";
    boost::filesystem::create_directories(pipe.parent_path());
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto target = folder.writeFile("out/scan.ymf", "old target");

    // The second text is the reason expected at the end of the message. The device could be opened
    // and read without waiting, but would give an empty copy.
    const std::pair<boost::filesystem::path, const char*> sources[] = {{pipe, "Is a FIFO"}, {"/dev/null", "Is a device"}};
    for (const auto& [source, what] : sources) {
        SCOPED_TRACE(source);
        // The alarm is set in the child and its default action ends it after 20 seconds. A copy
        // that hangs on the pipe then shows as a status other than 0 instead of stopping the test
        // run.
        const vk::testing::ChildOutcome outcome = copyFailureInChild(source, target, [] {
            ::alarm(20);
            return true;
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.report, "7 The file \"" + source.string() + "\" could not be copied to \"" + target.string()
                                      + "\". " + what + ".");
        EXPECT_EQ(contentOf(target), "old target");
        EXPECT_THAT(entriesOf(target.parent_path()), ElementsAre("scan.ymf"));
    }
}

TEST(CopyFileStepTest, SkipsTheCopyWhenBothPathsNameTheSameFile)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("dir/a.ymf", "same");
    boost::filesystem::create_symlink(source, folder.path() / "link.ymf");
    // The paths differ as text but lead to one file, by dots, by a detour through the parent, or
    // by a symbolic link. Comparing the texts would miss the last three.
    const boost::filesystem::path spellings[] = {
        source,
        folder.path() / "dir" / "." / "a.ymf",
        folder.path() / "dir" / ".." / "dir" / "a.ymf",
        folder.path() / "link.ymf",
    };
    for (const auto& target : spellings) {
        RecordingListener listener;
        copyStep(source, target).execute(Progress(&listener));
        EXPECT_THAT(listener.logs, ElementsAre(L"Skip file copy, as source and target file are identical"))
            << target;
        EXPECT_THAT(listener.progress, ElementsAre(1.0)) << target;
        // The check for the same file comes before the action text is set, so a skipped copy
        // announces nothing.
        EXPECT_THAT(listener.localizableTexts, IsEmpty()) << target;
        // Opening the target for writing would have emptied the source too, as they are one file.
        EXPECT_EQ(contentOf(source), "same");
    }
}

TEST(CopyFileStepTest, MissingSourceFailsNamingBothPaths)
{
    TemporaryFolder folder;
    const auto source = folder.path() / "missing.ymf";
    // The target exists on purpose. With one path missing, the comparison of the two files answers
    // no and the copy goes on to fail at opening the source; with both missing it throws, as
    // BothPathsMissingLeaveTheFileSystemError shows.
    const auto target = folder.writeFile("target.ymf", "kept");
    RecordingListener listener;
    try {
        copyStep(source, target).execute(Progress(&listener));
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotCopied);
        EXPECT_EQ(error.path(), source);
        EXPECT_EQ(error.secondPath(), target);
        // rfind with the position 0 looks at the beginning alone, so a result of 0 means that the
        // message starts with this text. The system's reason after it is left open.
        EXPECT_EQ(error.message().rfind(L"The file \"" + vk::widePath(source.generic_path())
                                            + L"\" could not be copied to \"" + vk::widePath(target.generic_path())
                                            + L"\".",
                                        0),
                  0u)
            << error.what();
    }
    EXPECT_THAT(listener.progress, IsEmpty());
}

TEST(CopyFileStepTest, FailsWhenTheTargetFolderCannotBeCreated)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("a", "x");
    const auto blocker = folder.writeFile("blocker");
    try {
        // No folder can be made below a regular file, and this holds for root as well, whom
        // missing permissions would not stop.
        copyStep(source, blocker / "sub" / "b").execute(Progress());
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FolderNotCreated);
        // The error names the folder that could not be made, not the target file in it.
        EXPECT_EQ(error.path(), blocker / "sub");
    }
}

TEST(CopyFileStepTest, BothPathsMissingLeaveTheFileSystemError)
{
    TemporaryFolder folder;
    // The comparison of the two paths runs before the step's own error handling, so the library's
    // exception reaches the caller unconverted.
    EXPECT_THROW(copyStep(folder.path() / "a", folder.path() / "b").execute(Progress()),
                 boost::filesystem::filesystem_error);
}

TEST(CopyFileStepTest, CloneIsAnIndependentCopyOfEveryMember)
{
    CopyFileStep step = copyStep("/a", "/b");
    // These two maps come from the base class. They are filled so that a clone that copied just
    // the two paths would be noticed.
    step.readableFiles["/a"] = 1;
    step.writableDirectories["/out"] = 0;
    const auto clone = step.clone();
    const auto* copy = dynamic_cast<const CopyFileStep*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The cast above would also accept a class derived from CopyFileStep; this asks for the exact
    // type.
    EXPECT_EQ(typeid(*clone), typeid(CopyFileStep));
    EXPECT_EQ(copy->sourcePath, step.sourcePath);
    EXPECT_EQ(copy->targetPath, step.targetPath);
    EXPECT_EQ(copy->readableFiles, step.readableFiles);
    EXPECT_EQ(copy->writableDirectories, step.writableDirectories);
}

// Job paths are wide text; the folders are UTF-8 on the disk whatever the
// locale the node was started with.
TEST(CopyFileStepInAnyLocale, CopiesBetweenFoldersNamedBeyondAscii)
{
    for (const vk::testing::Name& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        TemporaryFolder folder;
        const std::wstring root = vk::widePath(folder.path());
        // The step gets its paths from wide text, while the source file is created below from the
        // name's bytes. The copy finds it just if the conversion gives the same bytes.
        const std::wstring source = root + L"/" + name.wide + L"/" + name.wide + L".ymf";
        const std::wstring target = root + L"/" + name.wide + L" out/copy " + name.wide + L".ymf";
        folder.writeFile(name.bytes + "/" + name.bytes + ".ymf", "payload");

        CopyFileStep step;
        step.sourcePath = vk::utf8BoostPath(source);
        step.targetPath = vk::utf8BoostPath(target);
        EXPECT_EQ(step.name().untranslated(), L"Copy file \"" + name.wide + L".ymf\"");
        testing::RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Copy file \"" + name.wide + L".ymf\": copy \"" + source + L"\" to \""
                                               + target + L"\""));

        RecordingListener listener;
        step.execute(Progress(&listener));
        // The target is looked up by its bytes as well, so a target written under a differently
        // encoded name would not be found.
        EXPECT_EQ(contentOf(folder.path() / (name.bytes + " out") / ("copy " + name.bytes + ".ymf")), "payload");
        ASSERT_EQ(listener.localizableTexts.size(), 1u);
        EXPECT_EQ(listener.localizableTexts[0].untranslated(),
                  L"Copying \"" + source + L"\" to \"" + target + L"\"...");
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
