/*
 * Runs the access checks on real files, folders, links and FIFOs in a temporary folder and
 * compares the code, path and message of what they throw with what is expected. failureOf turns a
 * throw into a value; expectFailure compares its code and path, while tests that also want the
 * message or the system's error look at the value themselves. Tests that rest on permission bits
 * skip themselves when run as root. The lack of free descriptors is produced in the child process
 * of a death test, so the lowered limit cannot reach the other tests.
 */
#include "basics/FolderChecks.h"

#include "basics/FilesystemException.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/testing/WithoutWorkingFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Libraries::Basics::checkFileReadable;
using Libraries::Basics::checkFolderReadable;
using Libraries::Basics::checkFolderWritable;
using Libraries::Basics::folderHasReadableFile;
using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
namespace fs = boost::filesystem;

// The exception a call throws, or none.
std::optional<FilesystemException> failureOf(const std::function<void()>& call)
{
    try {
        // Only FilesystemException becomes a value. Any other exception passes through and fails
        // the test that made the call.
        call();
    } catch (const FilesystemException& e) {
        return e;
    }
    return std::nullopt;
}

bool runningAsRoot()
{
    // The effective user counts here, because permission checks go by it and not by the real user.
    return geteuid() == 0;
}

struct Expected
{
    FilesystemExceptionCode code;
    fs::path path;
};

void expectFailure(const std::function<void()>& call, const Expected& expected, const char* why)
{
    const auto failure = failureOf(call);
    // ASSERT_TRUE returns from this helper only: the empty optional is not dereferenced below, and
    // the calling test goes on with its next check.
    ASSERT_TRUE(failure) << why;
    EXPECT_EQ(failure->code(), expected.code) << why << ": " << failure->what();
    EXPECT_EQ(failure->path(), expected.path) << why;
}

TEST(CheckFileReadable, AcceptsOnlyExistingRegularFiles)
{
    const TemporaryFolder temp;
    const fs::path file = temp.writeFile("in/data.bin", "");
    const fs::path folder = temp.makeFolder("sub");
    const fs::path fifo = temp.path() / "pipe";
    // No process has the FIFO open for writing, so a plain blocking open for reading would wait
    // forever. A check that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path dangling = temp.path() / "dangling";
    fs::create_symlink(temp.path() / "gone", dangling);
    const fs::path link = temp.path() / "link";
    fs::create_symlink(file, link);

    EXPECT_NO_THROW(checkFileReadable(file)) << "an empty file is readable";
    EXPECT_NO_THROW(checkFileReadable(link)) << "a link to a file";
    expectFailure([&] { checkFileReadable(temp.path() / "missing.bin"); },
                  {FilesystemExceptionCode::FileNotFound, temp.path() / "missing.bin"}, "missing file");
    // The status is that of the link's target, so the link counts as missing although it exists
    // itself. The exception still names the link, not the target.
    expectFailure([&] { checkFileReadable(dangling); }, {FilesystemExceptionCode::FileNotFound, dangling},
                  "link to nothing");
    expectFailure([&] { checkFileReadable(folder); }, {FilesystemExceptionCode::FileNotReadable, folder},
                  "a folder is not a readable file");
    expectFailure([&] { checkFileReadable(fifo); }, {FilesystemExceptionCode::FileNotReadable, fifo},
                  "a FIFO is refused without blocking");
    // The job's error says what is there.
    for (const auto& [path, what] : {std::pair{folder, "Is a directory."}, std::pair{fifo, "Is a FIFO."},
                                     std::pair{fs::path("/dev/null"), "Is a device."}}) {
        const auto failure = failureOf([&] { checkFileReadable(path); });
        ASSERT_TRUE(failure) << path;
        const std::string message = failure->what();
        // Compares the end of the message only, since the path comes before it. "Is a FIFO." has
        // 10 characters, so a message of 50 is cut at 40; std::min keeps the offset from wrapping
        // below zero when the message is shorter than the expected ending.
        EXPECT_EQ(message.substr(message.size() - std::min(message.size(), std::strlen(what))), what) << message;
    }
}

TEST(CheckFileReadable, RefusesAFileWithoutReadPermission)
{
    if (runningAsRoot())
        GTEST_SKIP() << "permission bits do not stop root";
    const TemporaryFolder temp;
    const fs::path file = temp.writeFile("secret.bin");
    // With no permission bit set even the owner cannot open the file, though its status can still
    // be read. That is why the code is FileNotReadable and not FileNotFound.
    fs::permissions(file, fs::no_perms);
    expectFailure([&] { checkFileReadable(file); }, {FilesystemExceptionCode::FileNotReadable, file},
                  "unreadable file");
}

TEST(FolderHasReadableFile, SearchesSubFoldersForAFile)
{
    const TemporaryFolder temp;
    // Two branches of different depth, both without a file: the answer false is right only after
    // the whole tree has been walked.
    temp.makeFolder("empty/a/b");
    temp.makeFolder("empty/c");
    temp.writeFile("deep/x/y/z/file.txt");

    EXPECT_FALSE(folderHasReadableFile(temp.path() / "empty"));
    EXPECT_TRUE(folderHasReadableFile(temp.path() / "deep"));
    EXPECT_NO_THROW(checkFolderReadable(temp.path() / "deep"));
    // The order of a folder listing is not fixed, so the walk may enter "empty" first. It must
    // then go on to "deep" instead of giving up after a branch without files.
    EXPECT_NO_THROW(checkFolderReadable(temp.path()));
}

TEST(FolderHasReadableFile, SkipsEntriesThatAreNeitherFileNorFolder)
{
    const TemporaryFolder temp;
    const fs::path folder = temp.makeFolder("special");
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_symlink(folder / "gone", folder / "dangling");
    // The FIFO and the dangling link are passed over: the result is false, not an exception about
    // an entry that cannot be read.
    EXPECT_FALSE(folderHasReadableFile(folder));
}

TEST(CheckFolderReadable, ReportsEachFailureWithItsCode)
{
    const TemporaryFolder temp;
    const fs::path empty = temp.makeFolder("empty/only/folders");
    const fs::path missing = temp.path() / "missing";
    const fs::path notAFolder = temp.writeFile("plain.txt");

    // The exception names the folder that was asked about, not the innermost empty one the walk
    // reached.
    expectFailure([&] { checkFolderReadable(temp.path() / "empty"); },
                  {FilesystemExceptionCode::FileNotReadable, temp.path() / "empty"},
                  "only empty sub-folders: names the folder");
    expectFailure([&] { checkFolderReadable(missing); }, {FilesystemExceptionCode::FolderNotFound, missing},
                  "missing folder");
    // Something exists at this path, so it is not reported as FolderNotFound. The failure comes
    // from the attempt to list it, which has no code of its own and gives None.
    expectFailure([&] { folderHasReadableFile(notAFolder); }, {FilesystemExceptionCode::None, notAFolder},
                  "listing a file fails in the file-system library");
}

TEST(CheckFolderReadable, AListingErrorCarriesTheLibrarysError)
{
    const TemporaryFolder temp;
    const fs::path notAFolder = temp.writeFile("plain.txt");
    const auto failure = failureOf([&] { checkFolderReadable(notAFolder); });
    ASSERT_TRUE(failure);
    ASSERT_TRUE(failure->error());
    // Comparing with an errc value matches the general error condition, so the check does not
    // depend on the platform's own error number.
    EXPECT_EQ(failure->error()->code(), boost::system::errc::not_a_directory);
    EXPECT_NE(failure->message().find(L"\"" + vk::widePath(notAFolder.generic_path()) + L"\""), std::wstring::npos)
        << failure->what();
}

TEST(CheckFolderReadable, NamesTheFirstUnreadableFile)
{
    if (runningAsRoot())
        GTEST_SKIP() << "permission bits do not stop root";
    const TemporaryFolder temp;
    const fs::path file = temp.writeFile("folder/secret.bin");
    fs::permissions(file, fs::no_perms);
    // Here the file is named, unlike the case of a folder without files, which names the folder.
    // It is the only file inside, so the listing order cannot change which one is met first.
    expectFailure([&] { checkFolderReadable(temp.path() / "folder"); },
                  {FilesystemExceptionCode::FileNotReadable, file}, "unreadable file inside");
}

bool isEmptyFolder(const fs::path& folder)
{
    // is_directory has to come first, because the iterator's constructor throws for a path that
    // cannot be listed. A default-constructed iterator is the end, so a first entry equal to it
    // means there are no entries.
    return fs::is_directory(folder) && fs::directory_iterator(folder) == fs::directory_iterator();
}

TEST(CheckFolderWritable, LeavesNothingBehind)
{
    const TemporaryFolder temp;
    EXPECT_NO_THROW(checkFolderWritable(temp.path()));
    EXPECT_TRUE(isEmptyFolder(temp.path()));
}

TEST(CheckFolderWritable, JudgesAMissingFolderByItsNearestExistingAncestor)
{
    const TemporaryFolder temp;
    // The search drops one element at a time, from not/yet/there to not/yet to not, until it
    // reaches temp.path(), where the test entries are created and removed.
    EXPECT_NO_THROW(checkFolderWritable(temp.path() / "not/yet/there"));
    EXPECT_TRUE(isEmptyFolder(temp.path())) << "the missing folders are not created";
}

TEST(CheckFolderWritable, ReportsAFolderThatRefusesWrites)
{
    const TemporaryFolder temp;
    // The nearest existing ancestor is a regular file here, so creating an entry below it must
    // fail.
    const fs::path underFile = temp.writeFile("plain.txt") / "sub";
    // procfs takes no new entries, not even from root.
    const fs::path procFolder = "/proc/kelmiro-missing/sub";

    for (const fs::path& folder : {underFile, procFolder}) {
        const auto failure = failureOf([&] { checkFolderWritable(folder); });
        ASSERT_TRUE(failure) << folder;
        EXPECT_EQ(failure->code(), FilesystemExceptionCode::FolderNotWritable) << failure->what();
        // The path is the one the caller passed, although the failed creation took place in an
        // ancestor of it.
        EXPECT_EQ(failure->path(), folder);
        EXPECT_TRUE(failure->error()) << "the creation error is attached";
        // rfind with position 0 looks at the start of the message only, so this is a prefix test.
        // The system's reason that follows is left open.
        EXPECT_EQ(failure->message().rfind(
                      L"Cannot write to the folder \"" + vk::widePath(folder.generic_path()) + L"\". ", 0),
                  0u)
            << failure->what();
    }
}

TEST(CheckFolderWritable, NeedsAWorkingFolderOnlyForARelativePath)
{
    const TemporaryFolder temp;
    const auto outcome = vk::testing::runWithoutWorkingFolder([&] {
        // Absolute paths must get by without a current folder, for an existing folder as well as
        // for a missing one. A throw from either call would keep the lambda from reaching its
        // report.
        checkFolderWritable(temp.path());
        checkFolderWritable(temp.path() / "not/yet/there");
        const auto failure = failureOf([] { checkFolderWritable("output/jobs"); });
        if (!failure)
            return std::string("a relative path was accepted");
        // Code, path and message are joined into one string, so that a single comparison with the
        // report covers all three.
        return std::to_string(static_cast<int>(failure->code())) + "|" + failure->path().string() + "|"
            + failure->what();
    });
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    // The path stays "output/jobs" as passed, since there was no folder to complete it with.
    EXPECT_EQ(outcome.report, "2|output/jobs|The folder \"output/jobs\" was not found. No such file or directory.");
    EXPECT_TRUE(isEmptyFolder(temp.path()));
}

TEST(CheckFolderWritable, RefusesAFolderWithoutWritePermission)
{
    if (runningAsRoot())
        GTEST_SKIP() << "permission bits do not stop root";
    const TemporaryFolder temp;
    const fs::path folder = temp.makeFolder("locked");
    // The owner can still list and enter the folder but cannot add entries to it, so only the
    // write test can fail.
    fs::permissions(folder, fs::owner_read | fs::owner_exe);
    const auto failure = failureOf([&] { checkFolderWritable(folder); });
    // The permissions are restored before the first assertion, because ASSERT_TRUE may leave the
    // test early and the folder would stay locked.
    fs::permissions(folder, fs::owner_all);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FilesystemExceptionCode::FolderNotWritable);
}

// Runs in the death test's child with every descriptor below the limit in
// use, so that the next open fails with EMFILE. Prints the check's message on
// standard error and exits 0 when the check threw one, 1 when it passed.
[[noreturn]] void runWithoutFreeDescriptors(const std::function<void()>& check)
{
    // open returns the lowest free descriptor, so every number below the result is in use. It is
    // closed again because only the number is needed. Exit status 2 marks a failed preparation,
    // apart from 0 and 1 for the outcome of the check.
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0)
        std::_Exit(2);
    ::close(lowestFree);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(2);
    // The limit is one more than the highest number a new descriptor may get. With 0, 1 and 2 in
    // use lowestFree is 3; under a limit of 3 the next open would need number 3 and fails.
    limit.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(2);
    const auto failure = failureOf(check);
    if (!failure)
        std::_Exit(1);
    // Standard error is already open, so printing needs no new descriptor. The flush is explicit
    // because _Exit need not write out buffered output.
    std::fprintf(stderr, "%s\n", failure->what());
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(FolderChecksDeathTest, ChecksThatRunOutOfDescriptorsSaySo)
{
    const TemporaryFolder temp;
    const fs::path file = temp.writeFile("data.bin");
    // The parent creates the folder and file beforehand, while descriptors are still free. Each
    // check then runs in a child of its own, whose exit status and standard error are matched
    // here.
    EXPECT_EXIT(runWithoutFreeDescriptors([&] { checkFolderWritable(temp.path()); }), testing::ExitedWithCode(0),
                "Cannot write to the folder \".*\"\\. Too many open files\\.");
    EXPECT_EXIT(runWithoutFreeDescriptors([&] { checkFileReadable(file); }), testing::ExitedWithCode(0),
                "The file \".*\" could not be read\\. Too many open files\\.");
    // The pattern is looser than the two above: it asks for the system's reason but not for the
    // wording or the path before it.
    EXPECT_EXIT(runWithoutFreeDescriptors([&] { checkFolderReadable(temp.path()); }), testing::ExitedWithCode(0),
                "Too many open files");
}

TEST(FolderChecks, AStatusThatCannotBeReadCarriesTheSystemsReason)
{
    const TemporaryFolder temp;
    // Each link leads to the other: reading the status fails with ELOOP.
    const fs::path loop = temp.path() / "loop";
    // Creating a link does not look at its target, so the first one may point to a name that does
    // not exist yet.
    fs::create_symlink(temp.path() / "back", loop);
    fs::create_symlink(loop, temp.path() / "back");

    struct Case
    {
        const char* why;
        std::function<void()> check;
        FilesystemExceptionCode code;
    };
    const std::vector<Case> cases = {
        {"a file", [&] { checkFileReadable(loop); }, FilesystemExceptionCode::FileNotFound},
        {"a folder to read", [&] { checkFolderReadable(loop); }, FilesystemExceptionCode::FolderNotFound},
    };
    for (const Case& c : cases) {
        const auto failure = failureOf(c.check);
        ASSERT_TRUE(failure) << c.why;
        EXPECT_EQ(failure->code(), c.code) << c.why;
        EXPECT_EQ(failure->path(), loop) << c.why;
        ASSERT_TRUE(failure->error()) << c.why << ": " << failure->what();
        // The codes are those of a missing file or folder. Only the attached error tells a loop
        // from a path where nothing exists.
        EXPECT_EQ(failure->error()->code().value(), ELOOP) << c.why;
        EXPECT_NE(failure->message().find(L". Too many levels of symbolic links."), std::wstring::npos)
            << c.why << ": " << failure->what();
    }
}

} // namespace
