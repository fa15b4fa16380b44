/*
 * Checks the path preconditions of a step against real files in a temporary folder. PathStep
 * supplies the pure virtual methods with minimal bodies, and checkFailure() turns the outcome into
 * an optional exception so that one table can hold passing and failing cases. Further tests cover
 * skipped entries, the creation of output folders and what stays on disk after a failure.
 */
#include "postprocessing/FilesystemAccessStep.h"

#include "basics/FilesystemException.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;

// The smallest concrete step: only the path checks matter here.
class PathStep : public FilesystemAccessStep
{
public:
    vk::LocalizableString name() const override { return vk::LocalizableString(std::wstring(L"paths")); }
    std::uint64_t progressWeight() const override { return 1; }
    void execute(const KELMIRO::utils::Progress&) const override {}
    void logParameters(vk::logging::LoggingHandler&) const override {}
    std::shared_ptr<ProcessingStep> clone() const override { return std::make_shared<PathStep>(*this); }
};

// Empty means that the check passed. Only FilesystemException is caught, so another kind of
// exception fails the calling test.
std::optional<FilesystemException> checkFailure(const PathStep& step)
{
    try {
        step.checkPreconditions();
    } catch (const FilesystemException& error) {
        return error;
    }
    return std::nullopt;
}

TEST(FilesystemAccessStepTest, PassesOverEntriesWithCountZeroWithoutTouchingThem)
{
    TemporaryFolder folder;
    PathStep step;
    // With all three maps empty there is nothing to check, and that must pass.
    step.checkPreconditions();

    step.readableFiles[folder.path() / "missing.txt"] = 0;
    step.readableDirectories[folder.path() / "missing"] = 0;
    step.writableDirectories[folder.path() / "out" / "deep"] = 0;
    step.checkPreconditions();
    // A writable folder with a nonzero count would have been created, so its absence shows that
    // the entry was skipped.
    EXPECT_FALSE(boost::filesystem::exists(folder.path() / "out"));
}

TEST(FilesystemAccessStepTest, ReportsTheFirstFailingPathWithItsCode)
{
    TemporaryFolder folder;
    const auto file = folder.writeFile("a.txt");
    // Holds a subfolder but no file at any level, which is what the case of the tree without files
    // needs.
    const auto emptyFolder = folder.makeFolder("empty/inner");
    const auto filledFolder = folder.makeFolder("filled");
    // The file lies one level below the folder under test, so the search has to go into subfolders
    // to find it.
    folder.writeFile("filled/sub/data.bin");
    const auto missing = folder.path() / "missing";

    struct Case
    {
        // Printed with each expectation, since the cases share the same lines of checking code.
        const char* why;
        std::function<void(PathStep&)> fill;
        std::optional<FilesystemExceptionCode> code; // none: the check passes
        boost::filesystem::path path;
    };
    const Case cases[] = {
        {"readable file present", [&](PathStep& s) { s.readableFiles[file] = 1; }, std::nullopt, {}},
        {"readable file missing", [&](PathStep& s) { s.readableFiles[missing] = 1; },
         FilesystemExceptionCode::FileNotFound, missing},
        {"a folder is no readable file", [&](PathStep& s) { s.readableFiles[filledFolder] = 1; },
         FilesystemExceptionCode::FileNotReadable, filledFolder},
        {"folder with a file somewhere below", [&](PathStep& s) { s.readableDirectories[filledFolder] = 2; },
         std::nullopt, {}},
        {"readable folder missing is not created", [&](PathStep& s) { s.readableDirectories[missing] = 1; },
         FilesystemExceptionCode::FolderNotFound, missing},
        {"folder tree without any file", [&](PathStep& s) { s.readableDirectories[folder.path() / "empty"] = 1; },
         FilesystemExceptionCode::FileNotReadable, folder.path() / "empty"},
        {"writable folder below a file cannot be created",
         [&](PathStep& s) { s.writableDirectories[file / "out"] = 1; }, FilesystemExceptionCode::FolderNotCreated,
         file / "out"},
        {"a file where a writable folder should be", [&](PathStep& s) { s.writableDirectories[file] = 1; },
         FilesystemExceptionCode::FolderNotWritable, file},
        {"files are checked before folders",
         [&](PathStep& s) {
             // The folder is entered before the file, so a report in order of entry would name the
             // wrong path.
             s.readableDirectories[missing / "x"] = 1;
             s.readableFiles[missing] = 1;
         },
         FilesystemExceptionCode::FileNotFound, missing},
        {"readable folders are checked before writable ones",
         [&](PathStep& s) {
             // Both entries would fail, and the writable one is entered first; the expected code
             // shows which map was checked first.
             s.writableDirectories[file / "out"] = 1;
             s.readableDirectories[emptyFolder] = 1;
         },
         FilesystemExceptionCode::FileNotReadable, emptyFolder},
        {"entries of one map in path order",
         [&](PathStep& s) {
             // Entered in reverse: std::map sorts by path, so "b-missing" is reached before
             // "z-missing".
             s.readableFiles[folder.path() / "z-missing"] = 1;
             s.readableFiles[folder.path() / "b-missing"] = 1;
         },
         FilesystemExceptionCode::FileNotFound, folder.path() / "b-missing"},
    };
    for (const Case& c : cases) {
        PathStep step;
        c.fill(step);
        const auto failure = checkFailure(step);
        if (!c.code) {
            // The streamed part is evaluated only when the expectation fails, so the empty
            // optional is not dereferenced on a pass.
            EXPECT_FALSE(failure) << c.why << ": " << failure->what();
            continue;
        }
        // Must be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(failure) << c.why;
        EXPECT_EQ(failure->code(), *c.code) << c.why;
        EXPECT_EQ(failure->path(), c.path) << c.why;
        // The message is searched for the path with forward slashes, the generic form.
        EXPECT_NE(failure->message().find(vk::widePath(c.path.generic_path())), std::wstring::npos) << c.why;
    }
}

TEST(FilesystemAccessStepTest, CreatesMissingWritableFoldersWithTheirParents)
{
    TemporaryFolder folder;
    PathStep step;
    // None of the three levels exists yet, so this needs the parents created as well.
    step.writableDirectories[folder.path() / "out" / "a" / "b"] = 1;
    step.checkPreconditions();
    EXPECT_TRUE(boost::filesystem::is_directory(folder.path() / "out" / "a" / "b"));
    // Nothing of the write test is left behind.
    EXPECT_TRUE(boost::filesystem::is_empty(folder.path() / "out" / "a" / "b"));
}

TEST(FilesystemAccessStepTest, KeepsFoldersCreatedBeforeALaterFailure)
{
    TemporaryFolder folder;
    const auto file = folder.writeFile("f");
    PathStep step;
    step.writableDirectories[folder.path() / "a-out"] = 1;
    // Sorts after "a-out" because the file is named "f". So "a-out" is created first, and then
    // creating a folder below a file fails.
    step.writableDirectories[file / "b-out"] = 1;
    const auto failure = checkFailure(step);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), FilesystemExceptionCode::FolderNotCreated);
    // There is no rollback: the folder made before the failure must still be there.
    EXPECT_TRUE(boost::filesystem::is_directory(folder.path() / "a-out"));
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
