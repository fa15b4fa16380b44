/*
 * Checks the external tool step through its expert variant, both as plain data and by running a
 * fake tool. The data tests build a step with expertStep() and look at its logging, getters and
 * clone. The execution tests use a fixture that links the fake tool into the application folder,
 * writes a scenario file telling the tool what to print or how to end, and records progress,
 * action texts and log lines in a listener. The last test shows that programs outside the
 * application folder are refused.
 */
#include "postprocessing/ExpertExternalProgramProcessingStep.h"

#include "basics/FilesystemException.h"
#include "basics/InstallationFolders.h"
#include "basics/Utf8ToWString.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessException.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem/operations.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace Libraries::Devices::Postprocessing {
namespace {

using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using KELMIRO::utils::Progress;
using KELMIRO::utils::testing::RecordingListener;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Leaves the weight at 0 and the path maps empty, so checkPreconditions() has only the program to
// look at unless a test adds paths.
ExpertExternalProgramProcessingStep expertStep(std::wstring name, std::wstring program,
                                               std::vector<std::wstring> arguments = {})
{
    ExpertExternalProgramProcessingStep step;
    step.displayName = std::move(name);
    step.programFile = std::move(program);
    step.argumentList = std::move(arguments);
    return step;
}

TEST(ExternalProgramProcessingStepTest, LogsNameQuotedProgramAndArguments)
{
    struct Case
    {
        std::vector<std::wstring> arguments;
        std::wstring line;
    };
    // Without arguments the line still ends with the blank that follows the quoted program, as the
    // second case expects.
    const Case cases[] = {
        {{L"--in", L"D:/Scan1", L"-v"}, L"Decode patterns: \"decode_patterns.exe\" --in D:/Scan1 -v"},
        {{}, L"Decode patterns: \"decode_patterns.exe\" "},
    };
    for (const Case& c : cases) {
        testing::RecordingLoggingHandler handler;
        expertStep(L"Decode patterns", L"decode_patterns.exe", c.arguments).logParameters(handler);
        EXPECT_THAT(handler.lines, ElementsAre(c.line));
    }
}

TEST(ExternalProgramProcessingStepTest, ExpertStepReturnsWhatTheJobGave)
{
    auto step = expertStep(L"Decode", L"decode_patterns.exe", {L"a", L"b"});
    // Zero is handed on as it is, not replaced by a minimum weight.
    step.weight = 0;
    EXPECT_EQ(step.progressWeight(), 0u);
    step.weight = 17;
    EXPECT_EQ(step.progressWeight(), 17u);
    EXPECT_EQ(step.name().untranslated(), L"Decode");
    // The name comes from the job and not from the source code, so it must carry no translation
    // context.
    EXPECT_FALSE(step.name().context());
    EXPECT_EQ(step.programFileName(), L"decode_patterns.exe");
    EXPECT_THAT(step.arguments(), ElementsAre(L"a", L"b"));
    EXPECT_THAT(step.describeSettings(), IsEmpty());
}

TEST(ExternalProgramProcessingStepTest, CloneCopiesEveryMemberAndSharesNothing)
{
    auto step = expertStep(L"Decode", L"tool", {L"x"});
    step.weight = 5;
    // The counts 1, 0 and 2 differ so that mixed-up maps would show, and the entry with count 0
    // must be copied as well.
    step.readableFiles["/in/a"] = 1;
    step.readableDirectories["/in"] = 0;
    step.writableDirectories["/out"] = 2;
    const auto clone = step.clone();
    // Compares the dynamic type, so a clone cut down to a base class fails here before the cast
    // below.
    ASSERT_EQ(typeid(*clone), typeid(ExpertExternalProgramProcessingStep));
    auto& copy = dynamic_cast<ExpertExternalProgramProcessingStep&>(*clone);
    EXPECT_NE(&copy, &step);
    EXPECT_EQ(copy.displayName, step.displayName);
    EXPECT_EQ(copy.programFile, step.programFile);
    EXPECT_EQ(copy.weight, step.weight);
    EXPECT_EQ(copy.argumentList, step.argumentList);
    EXPECT_EQ(copy.readableFiles, step.readableFiles);
    EXPECT_EQ(copy.readableDirectories, step.readableDirectories);
    EXPECT_EQ(copy.writableDirectories, step.writableDirectories);
    // Changing the copy must leave the original's list at its single "x".
    copy.argumentList.push_back(L"y");
    EXPECT_THAT(step.argumentList, ElementsAre(L"x"));
}

// Puts the fake tool into the application folder under a name of its own
// for the duration of a test, as an installed tool would lie there.
class InstalledTool
{
public:
    // The percent signs are replaced by random characters, so test runs at the same time do not
    // collide on one name.
    InstalledTool()
        : name(vk::widePath(boost::filesystem::unique_path("kelmiro-step-tool-%%%%-%%%%")))
        , path(Basics::applicationFolder() / vk::utf8BoostPath(name))
    {
        // Only a link is made, so the application folder must be writable for these tests; a
        // failure throws and ends the test.
        boost::filesystem::create_symlink(KELMIRO_FAKE_EXTERNAL_TOOL, path);
    }
    ~InstalledTool()
    {
        // The overload with an error code does not throw, which a destructor must not do. It
        // removes the link and leaves the fake tool itself in place.
        boost::system::error_code ignored;
        boost::filesystem::remove(path, ignored);
    }

    // Must stay declared before path, because members are initialized in this order and path is
    // built from name.
    const std::wstring name;
    const boost::filesystem::path path;
};

class ExternalProgramExecutionTest : public ::testing::Test
{
protected:
    // A step running the installed tool with the scenario; the tool takes
    // the scenario argument out before it looks at the others.
    ExpertExternalProgramProcessingStep stepFor(const std::string& scenario, std::vector<std::wstring> arguments = {})
    {
        // The file lies in the fixture's temporary folder, so it is there for as long as the test
        // runs the step.
        const auto file = folder.writeFile("scenario.txt", scenario);
        // Put in front of the other arguments, so it comes first in the logged command line.
        arguments.insert(arguments.begin(), L"--scenario=" + vk::widePath(file));
        return expertStep(L"Fake", tool.name, std::move(arguments));
    }

    TemporaryFolder folder;
    InstalledTool tool;
    RecordingListener listener;
};

TEST_F(ExternalProgramExecutionTest, TurnsProgressLinesIntoProgressAndLogsTheRest)
{
    // Mixes accepted and rejected lines. The tag is matched by its start in any case, so
    // "<progress" and "<ProgressBar" both count, and blanks around the number and the text are
    // dropped. A percent that is no number or is absent, a broken element, a leading blank or a
    // shorter tag sends the whole line to the log unchanged.
    const auto step = stepFor("print starting\n"
                              "print <progress percent=\"50\"/>\n"
                              "progress 12 Triangulating\n"
                              "print <ProgressBar percent=' +20 '>  bar  </ProgressBar>\n"
                              "print <Progress percent=\"abc\">x</Progress>\n"
                              "print <Progress\n"
                              "print  <Progress percent=\"30\">blank first</Progress>\n"
                              "print <Progress>no percent</Progress>\n"
                              "print <Prog\n"
                              "progress 150 over\n",
                              {L"--in", L"a"});
    step.execute(Progress(&listener));

    // The program is quoted and the arguments are not, just as execute() builds the line.
    const std::wstring commandLine = L"\"" + vk::widePath(tool.path.generic_path()) + L"\" --scenario="
                                     + vk::widePath(folder.path() / "scenario.txt") + L" --in a";
    EXPECT_THAT(listener.logs,
                ElementsAre(commandLine, L"starting", L"<Progress percent=\"abc\">x</Progress>", L"<Progress",
                            L" <Progress percent=\"30\">blank first</Progress>", L"<Progress>no percent</Progress>",
                            L"<Prog", L"process \"" + tool.name + L"\" finished"));
    // Percent values are divided by 100 and not capped, so 150 gives 1.5. The final 1.0 comes from
    // execute() itself after the tool has ended.
    EXPECT_THAT(listener.progress, ElementsAre(0.5, 0.12, 0.2, 1.5, 1.0));
    // One text fewer than there are progress values, since the closing 1.0 sets none; the element
    // without content gives an empty text.
    EXPECT_THAT(listener.actionTexts, ElementsAre(L"", L"Triangulating", L"bar", L"over"));
}

TEST_F(ExternalProgramExecutionTest, PassesTheArgumentsUnquoted)
{
    stepFor("args", {L"-v", L"D:/Scan 1"}).execute(Progress(&listener));
    // The first and last log lines are the command line and the finished message, so they are cut
    // off. What remains shows "D:/Scan 1" arriving as two arguments, split at its blank.
    EXPECT_THAT(std::vector<std::wstring>(listener.logs.begin() + 1, listener.logs.end() - 1),
                ElementsAre(L"arg -v", L"arg D:/Scan", L"arg 1"));
}

TEST_F(ExternalProgramExecutionTest, AFailingToolEndsTheStepWithoutTheFinishedLine)
{
    // Reports 40 percent before exiting with 3, so the test can tell the tool's own progress from
    // the closing 1.0.
    const auto step = stepFor("progress 40 half\nexit 3");
    try {
        step.execute(Progress(&listener));
        FAIL() << "no exception";
    } catch (const Control::Processes::ProcessException& error) {
        EXPECT_EQ(error.code(), Control::Processes::ProcessExceptionCode::ExitCode);
        EXPECT_EQ(error.exitCode(), 3);
    }
    // Only the tool's 0.4 is there: the exception leaves execute() before it sets 1.0.
    EXPECT_THAT(listener.progress, ElementsAre(0.4));
    EXPECT_EQ(std::count_if(listener.logs.begin(), listener.logs.end(),
                            [](const std::wstring& line) { return line.find(L"finished") != std::wstring::npos; }),
              0);
}

TEST_F(ExternalProgramExecutionTest, ACanceledJobStopsTheToolWithoutFinishing)
{
    // Canceled before the start, yet the tool is still started and its first progress line still
    // arrives.
    listener.canceled = true;
    stepFor("progress 10 started\nhang").execute(Progress(&listener));
    EXPECT_THAT(listener.progress, ElementsAre(0.1));
    ASSERT_FALSE(listener.logs.empty());
    // As the last line it also proves that no finished message followed, and the single 0.1 above
    // that no 1.0 was set.
    EXPECT_EQ(listener.logs.back(), L"Process has been killed");
}

TEST_F(ExternalProgramExecutionTest, PreconditionsNeedAnEntryAtTheProgramPath)
{
    // The linked tool exists and the step lists no paths, so this must pass without an exception.
    stepFor("print x").checkPreconditions();

    const auto missing = expertStep(L"Missing", L"kelmiro-no-such-tool.exe");
    try {
        missing.checkPreconditions();
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotFound);
        EXPECT_EQ(error.path(), Basics::applicationFolder() / "kelmiro-no-such-tool.exe");
    }

    // Any entry passes, a folder too: the start of the tool judges the rest.
    const auto folderStep = expertStep(L"Folder", L".");
    // The name "." stays inside the application folder and leads to the folder itself, which
    // exists.
    folderStep.checkPreconditions();
}

TEST_F(ExternalProgramExecutionTest, PreconditionsThenCheckThePathsOfTheStep)
{
    auto step = stepFor("print x");
    // The tool is present, so the failure can only come from the base class check that follows the
    // tool check.
    step.readableFiles[folder.path() / "missing"] = 1;
    try {
        step.checkPreconditions();
        FAIL() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.path(), folder.path() / "missing");
    }
}

TEST(ExternalProgramProcessingStepTest, RefusesProgramsOutsideTheApplicationFolder)
{
    TemporaryFolder folder;
    const auto outside = folder.writeFile("tool");
    // One absolute path and three that climb out. In "bin/../../tool" one step down and two up end
    // one level above the application folder, though the name does not start with "..".
    const std::wstring programs[] = {vk::widePath(outside), L"../tool", L"bin/../../tool", L"./../tool"};
    for (const std::wstring& program : programs) {
        RecordingListener listener;
        const auto step = expertStep(L"Escape", program);
        // Both entry points must refuse by themselves, since execute() may be called without
        // checkPreconditions().
        for (const auto& operation : {std::function<void()>([&] { step.checkPreconditions(); }),
                                      std::function<void()>([&] { step.execute(Progress(&listener)); })}) {
            try {
                operation();
                FAIL() << "no exception";
            } catch (const PostprocessingException& error) {
                EXPECT_EQ(error.code(), PostprocessingExceptionCode::StepNotStarted);
                EXPECT_EQ(error.subjectName(), L"Escape");
                EXPECT_NE(error.message().find(L"is not inside the application folder"), std::wstring::npos);
            }
        }
        // The path is checked while the command line is being built, so execute() must fail before
        // it logs anything.
        EXPECT_THAT(listener.logs, IsEmpty()) << program;
    }
}

} // namespace
} // namespace Libraries::Devices::Postprocessing
