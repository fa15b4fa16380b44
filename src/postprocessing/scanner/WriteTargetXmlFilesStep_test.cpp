#include "postprocessing/scanner/WriteTargetXmlFilesStep.h"

#include "basics/FilesystemException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/FileSizeLimit.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

namespace fs = boost::filesystem;
using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using Libraries::Devices::Postprocessing::testing::RecordingLoggingHandler;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void expectWriteFailure(const WriteTargetXmlFilesStep& step, const fs::path& path)
{
    try {
        step.execute(Progress());
        ADD_FAILURE() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotWritable);
        EXPECT_EQ(error.path(), path);
    }
}

class WriteTargetXmlFilesStepTest : public ::testing::Test
{
protected:
    TemporaryFolder folder;
    RecordingListener listener;
};

TEST_F(WriteTargetXmlFilesStepTest, WritesEachFileByteForByteReplacingOldOnes)
{
    const std::string binary("<chip>\xff\xfe\r\n\0</chip>", 17);
    folder.writeFile("old.xml", "a much longer content that must disappear");
    WriteTargetXmlFilesStep step;
    step.targetFolder = folder.path();
    step.xmlFiles = {{binary, L"chip.xml"}, {"", L"old.xml"}};
    EXPECT_EQ(step.progressWeight(), 2u);
    step.execute(Progress(&listener));

    EXPECT_EQ(contentOf(folder.path() / "chip.xml"), binary);
    EXPECT_EQ(fs::file_size(folder.path() / "old.xml"), 0u);
    const std::wstring target = vk::widePath(folder.path().generic_path());
    EXPECT_THAT(listener.actionTexts, ElementsAre(L"Writing target XML files to \"" + target + L"\""));
    EXPECT_THAT(listener.logs, ElementsAre(L"Creating file \"" + target + L"/chip.xml\"",
                                           L"Creating file \"" + target + L"/old.xml\""));
    EXPECT_THAT(listener.progress, ElementsAre(0.5, 1.0, 1.0));
}

TEST_F(WriteTargetXmlFilesStepTest, OneFileIsNamedInTheSingular)
{
    WriteTargetXmlFilesStep step;
    step.targetFolder = folder.path();
    step.xmlFiles = {{"<a/>", L"a.xml"}};
    step.execute(Progress(&listener));
    const std::wstring target = vk::widePath(folder.path().generic_path());
    EXPECT_THAT(listener.actionTexts, ElementsAre(L"Writing target XML file to \"" + target + L"\""));

    RecordingLoggingHandler handler;
    step.logParameters(handler);
    step.xmlFiles.clear();
    step.logParameters(handler);
    EXPECT_THAT(handler.lines, ElementsAre(L"Store chip data: Write target XML file to \"" + target + L"\"",
                                           L"Store chip data: Write target XML files to \"" + target + L"\""));
}

TEST_F(WriteTargetXmlFilesStepTest, NoFilesSkipsTheStep)
{
    WriteTargetXmlFilesStep step;
    step.targetFolder = folder.path() / "never";
    step.execute(Progress(&listener));
    EXPECT_THAT(listener.logs, ElementsAre(L"skipping step: no files to write"));
    EXPECT_THAT(listener.actionTexts, IsEmpty());
    EXPECT_THAT(listener.progress, ElementsAre(1.0));
    EXPECT_FALSE(fs::exists(step.targetFolder));
    EXPECT_EQ(step.progressWeight(), 0u);
}

TEST_F(WriteTargetXmlFilesStepTest, AFileThatCannotBeWrittenEndsTheStep)
{
    WriteTargetXmlFilesStep step;
    step.targetFolder = folder.path() / "missing";
    step.xmlFiles = {{"<a/>", L"a.xml"}};
    expectWriteFailure(step, step.targetFolder / "a.xml");

    // A folder of that name; the file before it stays written.
    fs::create_directories(folder.path() / "taken.xml");
    step.targetFolder = folder.path();
    step.xmlFiles = {{"<a/>", L"first.xml"}, {"<b/>", L"taken.xml"}, {"<c/>", L"never.xml"}};
    expectWriteFailure(step, folder.path() / "taken.xml");
    EXPECT_EQ(contentOf(folder.path() / "first.xml"), "<a/>");
    EXPECT_FALSE(fs::exists(folder.path() / "never.xml"));
}

TEST_F(WriteTargetXmlFilesStepTest, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    const fs::path chip = folder.writeFile("chip.xml", "<old/>");
    WriteTargetXmlFilesStep step;
    step.targetFolder = folder.path();
    step.xmlFiles = {{std::string(8192, ' ') + "<new/>", L"chip.xml"}};
    // Writes past a size fail in the child as on a full disk.
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        if (!vk::testing::limitFileSize(4096))
            return std::string("no limit");
        try {
            step.execute(Progress());
        } catch (const FilesystemException& error) {
            return std::to_string(static_cast<int>(error.code())) + " " + error.what();
        }
        return std::string("written");
    });
    EXPECT_EQ(outcome.report, "6 The file \"" + chip.string() + "\" could not be written. File too large.");
    EXPECT_EQ(contentOf(chip), "<old/>");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), {}), 1);
}

TEST_F(WriteTargetXmlFilesStepTest, NamesThatLeaveTheTargetFolderAreRefused)
{
    const fs::path target = folder.path() / "target";
    fs::create_directories(target / "sub");
    for (const std::wstring& name : std::vector<std::wstring>{L"../escape.xml", L"sub/../../escape.xml",
                                                              vk::widePath(folder.path() / "abs.xml")}) {
        SCOPED_TRACE(name);
        WriteTargetXmlFilesStep step;
        step.targetFolder = target;
        step.xmlFiles = {{"<a/>", name}};
        expectWriteFailure(step, target / vk::utf8BoostPath(name));
    }
    EXPECT_FALSE(fs::exists(folder.path() / "escape.xml"));
    EXPECT_FALSE(fs::exists(folder.path() / "abs.xml"));

    // A subfolder of the target is fine.
    WriteTargetXmlFilesStep step;
    step.targetFolder = target;
    step.xmlFiles = {{"<a/>", L"sub/./in.xml"}};
    step.execute(Progress());
    EXPECT_EQ(contentOf(target / "sub/in.xml"), "<a/>");
}

TEST(WriteTargetXmlFilesStepClone, CopiesMapsFilesAndFolder)
{
    WriteTargetXmlFilesStep step;
    step.writableDirectories["/chips"] = 1;
    step.targetFolder = "/chips";
    step.xmlFiles = {{"<a/>", L"a.xml"}};
    const auto clone = std::dynamic_pointer_cast<WriteTargetXmlFilesStep>(step.clone());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->writableDirectories, step.writableDirectories);
    EXPECT_EQ(clone->targetFolder, step.targetFolder);
    EXPECT_EQ(clone->xmlFiles, step.xmlFiles);
    EXPECT_EQ(step.name().context(), "Fenwold::Devices::ZYP4::Postprocessing::WriteTargetXmlFilesStep");
}

using WriteTargetXmlFilesStepInAnyLocale = WriteTargetXmlFilesStepTest;

TEST_F(WriteTargetXmlFilesStepInAnyLocale, WritesFilesNamedBeyondAsciiIntoSuchFolders)
{
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        const std::wstring target = vk::widePath(folder.path()) + L"/" + name.wide;
        fs::create_directories(vk::utf8BoostPath(target));
        WriteTargetXmlFilesStep step;
        step.targetFolder = vk::utf8BoostPath(target);
        step.xmlFiles = {{"<chip/>", L"chip " + name.wide + L".xml"}};
        RecordingLoggingHandler handler;
        step.logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(L"Store chip data: Write target XML file to \"" + target + L"\""));

        RecordingListener log;
        step.execute(Progress(&log));
        EXPECT_EQ(contentOf(folder.path() / name.bytes / ("chip " + name.bytes + ".xml")), "<chip/>");
        EXPECT_THAT(log.actionTexts, ElementsAre(L"Writing target XML file to \"" + target + L"\""));
        EXPECT_THAT(log.logs, ElementsAre(L"Creating file \"" + target + L"/chip " + name.wide + L".xml\""));
    }
}

} // namespace
} // namespace Fenwold::Devices::ZYP4::Postprocessing
