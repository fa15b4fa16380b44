#include "postprocessing/CopyFileStep.h"

#include "basics/FilesystemException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string contentOf(const boost::filesystem::path& file)
{
    std::ifstream stream(file.native(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

CopyFileStep copyStep(const boost::filesystem::path& source, const boost::filesystem::path& target)
{
    CopyFileStep step;
    step.sourcePath = source;
    step.targetPath = target;
    return step;
}

TEST(CopyFileStepTest, NamesTheSourceFileQuotedWithAmpersandEscapes)
{
    struct Case
    {
        const char* source;
        std::wstring name;
    };
    const Case cases[] = {
        {"/scans/a.ymf", L"Copy file \"a.ymf\""},
        {"/scans/a&b.ymf", L"Copy file \"a&&b.ymf\""},
        {"/scans/say \"hi\".ymf", L"Copy file \"say &\"hi&\".ymf\""},
        {"relative/name with blank", L"Copy file \"name with blank\""},
    };
    for (const Case& c : cases) {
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
    const auto target = folder.path() / "out" / "deep" / "b.ymf";

    RecordingListener listener;
    copyStep(source, target).execute(Progress(&listener));

    EXPECT_EQ(contentOf(target), "payload");
    EXPECT_EQ(contentOf(source), "payload");
    EXPECT_THAT(listener.progress, ElementsAre(1.0));
    ASSERT_EQ(listener.localizableTexts.size(), 1u);
    const vk::LocalizableString& action = listener.localizableTexts[0];
    EXPECT_EQ(action.context(), "Libraries::Devices::Postprocessing::CopyFileStep");
    EXPECT_EQ(action.untranslated(),
              L"Copying \"" + vk::widePath(source.generic_path()) + L"\" to \"" + vk::widePath(target.generic_path())
                  + L"\"...");
    EXPECT_THAT(listener.logs, IsEmpty());
}

TEST(CopyFileStepTest, OverwritesAnExistingTarget)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("a", "new");
    const auto target = folder.writeFile("b", "old and longer");
    copyStep(source, target).execute(Progress());
    EXPECT_EQ(contentOf(target), "new");
}

TEST(CopyFileStepTest, SkipsTheCopyWhenBothPathsNameTheSameFile)
{
    TemporaryFolder folder;
    const auto source = folder.writeFile("dir/a.ymf", "same");
    boost::filesystem::create_symlink(source, folder.path() / "link.ymf");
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
        EXPECT_THAT(listener.localizableTexts, IsEmpty()) << target;
        EXPECT_EQ(contentOf(source), "same");
    }
}

TEST(CopyFileStepTest, MissingSourceFailsNamingBothPaths)
{
    TemporaryFolder folder;
    const auto source = folder.path() / "missing.ymf";
    const auto target = folder.writeFile("target.ymf", "kept");
    RecordingListener listener;
    try {
        copyStep(source, target).execute(Progress(&listener));
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotCopied);
        EXPECT_EQ(error.path(), source);
        EXPECT_EQ(error.secondPath(), target);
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
        copyStep(source, blocker / "sub" / "b").execute(Progress());
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FolderNotCreated);
        EXPECT_EQ(error.path(), blocker / "sub");
    }
}

TEST(CopyFileStepTest, BothPathsMissingLeaveTheFileSystemError)
{
    TemporaryFolder folder;
    EXPECT_THROW(copyStep(folder.path() / "a", folder.path() / "b").execute(Progress()),
                 boost::filesystem::filesystem_error);
}

TEST(CopyFileStepTest, CloneIsAnIndependentCopyOfEveryMember)
{
    CopyFileStep step = copyStep("/a", "/b");
    step.readableFiles["/a"] = 1;
    step.writableDirectories["/out"] = 0;
    const auto clone = step.clone();
    const auto* copy = dynamic_cast<const CopyFileStep*>(clone.get());
    ASSERT_NE(copy, nullptr);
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
        EXPECT_EQ(contentOf(folder.path() / (name.bytes + " out") / ("copy " + name.bytes + ".ymf")), "payload");
        ASSERT_EQ(listener.localizableTexts.size(), 1u);
        EXPECT_EQ(listener.localizableTexts[0].untranslated(),
                  L"Copying \"" + source + L"\" to \"" + target + L"\"...");
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
