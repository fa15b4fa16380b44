/*
 * Runs the step on real files in a temporary folder and checks what is left on disk, what was
 * logged and which progress values arrived. The fixture supplies the folder, a sample directory
 * and a recording listener. Tests of names, parameter lines and clones do without it and use paths
 * that need not exist, because those methods never touch the disk.
 */
#include "postprocessing/scanner/ClearIntermediateDataStep.h"

#include "basics/FilesystemException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>
#include <boost/regex/pattern_except.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

namespace fs = boost::filesystem;
using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using Libraries::Devices::Postprocessing::testing::RecordingLoggingHandler;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Clearing = ClearIntermediateDataStep::DirectoryClearing;

// GoogleTest builds a new fixture for each test, so neither files nor recorded lines carry over
// from one test to the next.
class ClearIntermediateDataStepTest : public ::testing::Test
{
protected:
    // The directory with three files and a subdirectory that all look alike.
    fs::path imageDirectory()
    {
        const fs::path directory = folder.path() / "images";
        folder.writeFile("images/A.PNG");
        folder.writeFile("images/b.png");
        folder.writeFile("images/c.txt");
        // A directory named like an image: it matches .*\.png and must still be there after the
        // clearing.
        fs::create_directories(directory / "x.png");
        return directory;
    }

    std::vector<std::string> remaining(const fs::path& directory)
    {
        std::vector<std::string> names;
        for (fs::directory_iterator it(directory), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to compare with a list.
        // Upper case sorts before lower case, which puts A.PNG ahead of b.png.
        std::sort(names.begin(), names.end());
        return names;
    }

    TemporaryFolder folder;
    RecordingListener listener;
};

using ClearIntermediateDataStepInAnyLocale = ClearIntermediateDataStepTest;

TEST_F(ClearIntermediateDataStepTest, RemovesTheRegularFilesWhoseWholeNameMatchesWithoutRegardToCase)
{
    struct Case
    {
        std::wstring filter;
        std::vector<std::string> left;
        std::wstring countLine;
    };
    // The filter .*\.png takes A.PNG as well as b.png because case is ignored, and leaves the
    // directory x.png. The filter png is only part of each name and takes nothing, while B\.PNG
    // takes b.png alone.
    const std::vector<Case> cases = {
        {L".*\\.png", {"c.txt", "x.png"}, L"2 files removed."},
        {L"png", {"A.PNG", "b.png", "c.txt", "x.png"}, L"0 files removed."},
        {L"", {"A.PNG", "b.png", "c.txt", "x.png"}, L"0 files removed."},
        {L"B\\.PNG", {"A.PNG", "c.txt", "x.png"}, L"1 files removed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        // Built anew for each case, since the case before deleted some of the files; remove_all()
        // below clears what it left.
        const fs::path directory = imageDirectory();
        // A listener per case, not the fixture's, so that the exact comparison of log lines sees
        // this run only.
        RecordingListener log;
        ClearIntermediateDataStep step;
        // The leading 1 is keepDirectory: the directory has to stay for remaining() to list it.
        step.directories = {{1, c.filter, directory}};
        step.execute(Progress(&log));
        EXPECT_EQ(remaining(directory), c.left);
        // ElementsAre allows no further lines, so this also shows that x.png was passed over
        // without an error being logged.
        EXPECT_THAT(log.logs, ElementsAre(L"Clearing directory \"" + vk::widePath(directory.generic_path())
                                              + L"\" with file filter \"" + c.filter + L"\"",
                                          c.countLine));
        EXPECT_EQ(log.progress.back(), 1.0);
        fs::remove_all(directory);
    }
}

TEST_F(ClearIntermediateDataStepTest, SkipsMissingEntriesAndRemovesFilesAndEmptiedDirectories)
{
    const fs::path emptied = folder.path() / "emptied";
    folder.writeFile("emptied/a.tmp");
    const fs::path single = folder.writeFile("single.txt");
    const fs::path missingDirectory = folder.path() / "none";
    const fs::path missingFile = folder.path() / "none.txt";

    ClearIntermediateDataStep step;
    // Both entries ask for the directory to go as well. The first is absent and skipped; the
    // second loses a.tmp, is then empty and can be removed itself.
    step.directories = {{0, L".*", missingDirectory}, {0, L".*\\.tmp", emptied}};
    step.files = {missingFile, single};
    // Two directories and two files, whether present or not.
    EXPECT_EQ(step.progressWeight(), 4u);
    step.execute(Progress(&listener));

    EXPECT_FALSE(fs::exists(emptied));
    EXPECT_FALSE(fs::exists(single));
    EXPECT_THAT(listener.actionTexts, ElementsAre(L"Deleting intermediate data..."));
    // Contains, not ElementsAre, because clearing the other directory logs lines of its own.
    EXPECT_THAT(listener.logs, Contains(L"Skipping directory \"" + vk::widePath(missingDirectory.generic_path())
                                        + L"\": does not exist."));
    EXPECT_THAT(listener.logs,
                Contains(L"Skipping file \"" + vk::widePath(missingFile.generic_path()) + L"\": does not exist."));
    // Each entry ends on its quarter, whether it was there or not.
    for (const double quarter : {0.25, 0.5, 0.75, 1.0})
        EXPECT_THAT(listener.progress, Contains(quarter));
}

TEST_F(ClearIntermediateDataStepTest, AFailedRemovalIsLoggedOrEndsTheStepAsConfigured)
{
    // The directory keeps its subdirectory, so it cannot be removed.
    const fs::path directory = imageDirectory();
    const fs::path later = folder.writeFile("later.txt");

    ClearIntermediateDataStep step;
    step.directories = {{0, L".*", directory}};
    step.files = {later};
    // failOnError is still 0. The three files are deleted, the removal of the directory fails
    // because of x.png and is logged, and the step goes on to later.txt.
    step.execute(Progress(&listener));
    EXPECT_THAT(listener.logs, Contains(HasSubstr(L"could not be deleted")));
    EXPECT_FALSE(fs::exists(later));
    EXPECT_EQ(remaining(directory), std::vector<std::string>{"x.png"});

    const fs::path kept = folder.writeFile("kept.txt");
    // On the second run only x.png is in the directory, so clearDirectory() deletes nothing and
    // the exception comes from removing the directory itself.
    step.failOnError = 1;
    step.files = {kept};
    try {
        step.execute(Progress());
        ADD_FAILURE() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileOrFolderNotDeleted);
        // The path is the directory that could not be removed, not the subdirectory that held it
        // up.
        EXPECT_EQ(error.path(), directory);
    }
    // Directories are handled before files, so the exception came before kept.txt was reached.
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(ClearIntermediateDataStepTest, AFileGivenAsDirectoryIsAFailedListing)
{
    const fs::path file = folder.writeFile("plain.txt");
    ClearIntermediateDataStep step;
    step.directories = {{1, L".*", file}};
    // The file exists, so it is not skipped as missing. Opening it for listing throws
    // filesystem_error before any deletion, and execute() logs that with the same message as a
    // failed removal.
    step.execute(Progress(&listener));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_THAT(listener.logs, Contains(HasSubstr(L"could not be deleted")));
}

TEST_F(ClearIntermediateDataStepTest, AnInvalidFilterEndsTheStepEvenWhenFailuresAreOnlyLogged)
{
    // The directory has to exist, because a missing one is skipped before its filter is compiled.
    const fs::path directory = imageDirectory();
    ClearIntermediateDataStep step;
    // The group is never closed, which makes the expression invalid; failOnError keeps its default
    // of 0.
    step.directories = {{1, L"(", directory}};
    EXPECT_THROW(step.execute(Progress()), boost::regex_error);
}

TEST_F(ClearIntermediateDataStepTest, NothingConfiguredDoesNothingButTheActionText)
{
    ClearIntermediateDataStep step;
    step.execute(Progress(&listener));
    EXPECT_THAT(listener.actionTexts, ElementsAre(L"Deleting intermediate data..."));
    EXPECT_THAT(listener.logs, IsEmpty());
    // The action text is set before the early return, while progress is not: the list stays empty
    // and does not end on 1.0.
    EXPECT_THAT(listener.progress, IsEmpty());
    EXPECT_EQ(step.progressWeight(), 0u);
    RecordingLoggingHandler handler;
    step.logParameters(handler);
    EXPECT_THAT(handler.lines, IsEmpty());
    EXPECT_NO_THROW(step.checkPreconditions());
}

TEST(ClearIntermediateDataStepNames, ParameterLineListsFilesThenDirectories)
{
    ClearIntermediateDataStep step;
    step.dataKind = ClearedDataKind::PrescanImages;
    // The path need not exist, because logParameters() only turns it into text.
    step.directories = {{0, L".*\\.png", "/scan/a"}};
    RecordingLoggingHandler handler;
    // Without files the list starts at the directory. The second call, after files were added,
    // shows that they go in front of it.
    step.logParameters(handler);
    step.files = {"/scan/f1", "/scan/f2"};
    step.logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"Delete previous prescan images: clear /scan/a/[.*\\.png]",
                                           L"Delete previous prescan images: clear /scan/f1, /scan/f2, "
                                           L"/scan/a/[.*\\.png]"));
}

TEST(ClearIntermediateDataStepNames, TheKindNamesTheStep)
{
    // Here 4 is Unspecified and 7 has no enumerator; both end in the default branch of name().
    const std::vector<std::pair<std::int32_t, std::wstring>> cases = {
        {0, L"Delete previous prescan images"},
        {1, L"Delete previous chip holder data"},
        {2, L"Delete previous intermediate processing data"},
        {3, L"Remove intermediate processing data"},
        {4, L"Clear intermediate data"},
        {7, L"Clear intermediate data"},
    };
    for (const auto& [kind, name] : cases) {
        ClearIntermediateDataStep step;
        step.dataKind = static_cast<ClearedDataKind>(kind);
        EXPECT_EQ(step.name().untranslated(), name) << kind;
        // The translation context stays the same whatever the kind.
        EXPECT_EQ(step.name().context(), "Fenwold::Devices::ZYP4::Postprocessing::ClearIntermediateDataStep");
    }
    ClearIntermediateDataStep step;
    step.failOnError = 1;
    step.directories = {{1, L"f", "/d"}};
    step.files = {"/x"};
    // clone() returns a pointer to the base class. The cast back succeeds only if the copy is a
    // whole ClearIntermediateDataStep.
    const auto clone = std::dynamic_pointer_cast<ClearIntermediateDataStep>(step.clone());
    // ASSERT ends the test on a null pointer, which the lines below would dereference.
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->failOnError, 1);
    EXPECT_EQ(clone->directories, step.directories);
    EXPECT_EQ(clone->files, step.files);
}

// A folder beyond ASCII is cleared as any other; a name in it that is not
// UTF-8 cannot be matched against the filter, so it is named in the log and
// kept, and the rest of the folder is cleared.
TEST_F(ClearIntermediateDataStepInAnyLocale, ClearsFoldersNamedBeyondAsciiAndNamesFilesThatAreNotUtf8)
{
    using vk::testing::nameNotUtf8;
    using vk::testing::nameNotUtf8ShownWide;
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        // The wide form serves the expected texts, while the files are created from the bytes of
        // the same name.
        const std::wstring directory = vk::widePath(folder.path()) + L"/" + name.wide;
        folder.writeFile(name.bytes + "/" + name.bytes + ".png");
        // Its ending would match the filter, so only the undecodable name can be what keeps it.
        folder.writeFile(name.bytes + "/" + nameNotUtf8.bytes + ".png");
        folder.writeFile(name.bytes + "/keep.txt");
        // This file lies beside the directory, not in it: its name is the directory's name
        // followed by " single.png".
        const fs::path single = folder.writeFile(name.bytes + " single.png");
        const std::wstring missing = directory + L" missing";

        ClearIntermediateDataStep step;
        step.directories = {{1, L".*\\.png", vk::utf8BoostPath(directory)}, {1, L".*", vk::utf8BoostPath(missing)}};
        // Only the existing single file is listed, so the one skip line expected below belongs to
        // the missing directory.
        step.files = {single};
        RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Clear intermediate data: clear " + directory
                                               + L" single.png, " + directory + L"/[.*\\.png], " + missing + L"/[.*]"));

        RecordingListener log;
        step.execute(Progress(&log));
        // The matching image is gone; the undecodable name and the file outside the filter remain.
        EXPECT_EQ(remaining(folder.path() / name.bytes),
                  (std::vector<std::string>{nameNotUtf8.bytes + ".png", "keep.txt"}));
        EXPECT_FALSE(fs::exists(single));
        // The exact order can be checked because only one file gets a line of its own, so the
        // order in which the directory lists its entries does not matter. That file is named but
        // not counted, which leaves 1 removed.
        EXPECT_THAT(
            log.logs,
            ElementsAre(L"Clearing directory \"" + directory + L"\" with file filter \".*\\.png\"",
                        L"File name is not valid UTF-8: \"" + directory + L"/" + nameNotUtf8ShownWide + L".png\"",
                        L"1 files removed.", L"Skipping directory \"" + missing + L"\": does not exist."));
    }
}

} // namespace
} // namespace Fenwold::Devices::ZYP4::Postprocessing
