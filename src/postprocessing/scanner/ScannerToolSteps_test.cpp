/*
 * Checks the scanner tool steps from the outside: names, parameter lines, the order of the
 * precondition checks, the refusal of unsuitable data files, cloning, and real runs against a fake
 * tool. The fixture points the data root at a temporary folder, so a test decides which data files
 * a step finds. For a run, the fake tool is linked into the application folder under the step's
 * program name and gets its scenario through the environment; then the step checks its
 * preconditions and executes. The tool reports the arguments it received, and the recorded log
 * lines are compared with the expected ones.
 */
#include "postprocessing/scanner/ScannerToolSteps.h"

#include "basics/FilesystemException.h"
#include "basics/InstallationFolders.h"
#include "postprocessing/testing/StepTesting.h"
#include "utils/testing/ProgressTesting.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/NonFiles.h"
#include "vk/base/testing/TemporaryFolder.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>

#include <QCoreApplication>
#include <QString>
#include <QVariant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

namespace fs = boost::filesystem;
using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;
using vk::testing::TemporaryFolder;
using Libraries::Devices::Postprocessing::testing::RecordingLoggingHandler;
using ::testing::ElementsAre;

// A Qt application whose data root is a temporary folder, as the node sets
// it from its settings.
class ScannerToolStepsWithDataRoot : public ::testing::Test
{
protected:
    // Qt keeps references to argc and argv, so both are members that live as long as the
    // application rather than locals of the constructor.
    ScannerToolStepsWithDataRoot() : application(argc, argv)
    {
        // Has to be set before a test asks for a data path, which is why it happens in the
        // constructor.
        application.setProperty("DataRootPath", QString::fromStdWString(vk::widePath(dataRoot.path())));
    }

    // Takes a path relative to the data root, creates the missing folders above the file and
    // returns the full path. The steps do not look at the content. The stream is a temporary, so
    // the file is written and closed before the function returns.
    fs::path createDataFile(const fs::path& relative)
    {
        const fs::path path = dataRoot.path() / relative;
        fs::create_directories(path.parent_path());
        fs::ofstream(path) << "settings";
        return path;
    }

    // The order of these members matters: the folder, argc and argv are initialized before the
    // application that uses them, and destroyed after it.
    TemporaryFolder dataRoot;
    int argc = 1;
    // A writable array, because argv takes char* and not const char*. The second entry of argv is
    // the null pointer that ends the list.
    char name[16] = "scanner_tests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application;
};

// What fails first when neither the tool nor any data file is there.
struct ToolCase
{
    // Held through the base class, so the calls in the test go through the virtual functions as
    // they do for a job.
    std::shared_ptr<ScannerToolStep> step;
    std::string className;
    std::wstring program;
    // May contain the marker <root>/, which the test replaces with the actual data root before
    // comparing.
    std::wstring parameterLine;
    FilesystemExceptionCode firstFailure;
    fs::path firstFailurePath; // relative to the data root unless absolute or "./..."
};

// The order of checks shows in the expected failure. A step with a data file or tables of its own
// fails on those, the others on the missing tool. CarpaintEncoderStep is listed twice for that
// reason: with settings it fails on the settings file, without them on sg-cpaencode.exe.
std::vector<ToolCase> toolCases()
{
    const std::wstring settings = L"Data/ZYP4/Postprocessing/Config/";
    // Gives a step the common arguments, lets the optional function set its own field, and returns
    // it as the base class. For a shared pointer to T, decltype(*step) is already T&, and the
    // further & collapses into it, so fill takes a T&.
    const auto with = [](auto step, std::function<void(decltype(*step)&)> fill = {}) {
        // The second argument carries its own quotes, so the expected line shows that stored
        // arguments appear unchanged.
        step->argumentList = {L"-i", L"\"in dir\""};
        // The default is an empty std::function, and calling that would throw.
        if (fill)
            fill(*step);
        return std::shared_ptr<ScannerToolStep>(step);
    };
    // Gives a path in the application folder, which the test takes as it stands instead of placing
    // it under the data root.
    const auto tool
        = [](const wchar_t* name) { return Libraries::Basics::applicationFolder() / vk::utf8BoostPath(name); };
    const std::wstring root = L"<root>/";
    return {
        {with(std::make_shared<BRDFFromLLSEncoderStep>()), "BRDFFromLLSEncoderStep", L"KeBrdfEncode.exe",
         L"BRDF from LLS fitting: \"KeBrdfEncode.exe\" -i \"in dir\"", FilesystemExceptionCode::FolderNotFound,
         "./Data/ZYP4/Postprocessing/RoughnessTables"},
        {with(std::make_shared<CarpaintEncoderStep>(), [](CarpaintEncoderStep& s) { s.settingsFileName = L"sub/p.set"; }),
         "CarpaintEncoderStep", L"sg-cpaencode.exe",
         L"Carpaint model fitting: \"sg-cpaencode.exe\" -i \"in dir\" --settings=\"" + root + settings + L"sub/p.set\"",
         FilesystemExceptionCode::FileNotFound, "Data/ZYP4/Postprocessing/Config/sub/p.set"},
        {with(std::make_shared<CarpaintEncoderStep>()), "CarpaintEncoderStep", L"sg-cpaencode.exe",
         L"Carpaint model fitting: \"sg-cpaencode.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"sg-cpaencode.exe")},
        {with(std::make_shared<CoatingEncoderStep>(), [](CoatingEncoderStep& s) { s.substrateFileName = L"white.sub"; }),
         "CoatingEncoderStep", L"KeCoatingEncode.exe",
         L"Colored Coating fitting: \"KeCoatingEncode.exe\" -i \"in dir\" --substrate=\"" + root
             + L"Data/ZYP4/Postprocessing/Substrates/white.sub\"",
         FilesystemExceptionCode::FileNotFound, "Data/ZYP4/Postprocessing/Substrates/white.sub"},
        {with(std::make_shared<ComputeAlphamapStep>()), "ComputeAlphamapStep", L"compute_alphamap.exe",
         L"Alpha map computation: \"compute_alphamap.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"compute_alphamap.exe")},
        {with(std::make_shared<ComputeHeightmapStep>()), "ComputeHeightmapStep", L"reconstruct_heightfield.exe",
         L"Height map computation: \"reconstruct_heightfield.exe\" -i \"in dir\"",
         FilesystemExceptionCode::FileNotFound, tool(L"reconstruct_heightfield.exe")},
        {with(std::make_shared<GeometricRegistrationStep>()), "GeometricRegistrationStep", L"detect_sampleholder.exe",
         L"Sample holder detection: \"detect_sampleholder.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"detect_sampleholder.exe")},
        {with(std::make_shared<ProcessImagesStep>()), "ProcessImagesStep", L"process_images.exe",
         L"Image processing: \"process_images.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"process_images.exe")},
        {with(std::make_shared<ProcessPrescanStep>()), "ProcessPrescanStep", L"process_prescan.exe",
         L"Prescan processing: \"process_prescan.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"process_prescan.exe")},
        {with(std::make_shared<StructuredLightDecoderStep>()), "StructuredLightDecoderStep", L"decode_patterns.exe",
         L"Decode structured light patterns: \"decode_patterns.exe\" -i \"in dir\"",
         FilesystemExceptionCode::FileNotFound, tool(L"decode_patterns.exe")},
        {with(std::make_shared<SurfaceTriangulationStep>()), "SurfaceTriangulationStep", L"triangulate_correspondences.exe",
         L"Triangulate material surface: \"triangulate_correspondences.exe\" -i \"in dir\"",
         FilesystemExceptionCode::FileNotFound, tool(L"triangulate_correspondences.exe")},
        {with(std::make_shared<SvbrdfEncoderStep>()), "SvbrdfEncoderStep", L"sg-svbrdfencode.exe",
         L"SVBRDF model fitting: \"sg-svbrdfencode.exe\" -i \"in dir\"", FilesystemExceptionCode::FileNotFound,
         tool(L"sg-svbrdfencode.exe")},
        {with(std::make_shared<TranslucencyEncoderStep>()), "TranslucencyEncoderStep", L"KeTranslucencyEncode.exe",
         L"Volumetric model fitting: \"KeTranslucencyEncode.exe\" -i \"in dir\" --settings=\"" + root + settings
             + L"translucency.zyp4.settings\"",
         FilesystemExceptionCode::FileNotFound, "Data/ZYP4/Postprocessing/Config/translucency.zyp4.settings"},
    };
}

// Replaces each occurrence and goes on behind the inserted text, so a replacement that contains
// the searched text is not searched again: "a" to "aa" turns "a" into "aa" and stops. The searched
// text must not be empty, since an empty one matches at each position and the loop would not end.
std::wstring replaced(std::wstring text, const std::wstring& from, const std::wstring& to)
{
    for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Needs an application folder without the tools and a working directory without the roughness
// tables; otherwise the first failure would be another one.
TEST_F(ScannerToolStepsWithDataRoot, EachToolStepHasItsToolItsParameterLineAndItsFirstCheck)
{
    // The generic form has forward slashes, and the added slash completes what the marker <root>/
    // stands for.
    const std::wstring root = vk::widePath(Libraries::Basics::dataRootPath().generic_path()) + L"/";
    for (const ToolCase& c : toolCases()) {
        // Names the step in a failure message, since one loop runs through the whole table.
        SCOPED_TRACE(c.step->name().untranslated());
        EXPECT_EQ(c.step->programFileName(), c.program);
        EXPECT_EQ(c.step->name().context(), "Fenwold::Devices::ZYP4::Postprocessing::" + c.className);
        RecordingLoggingHandler handler;
        c.step->logParameters(handler);
        // ElementsAre with one matcher also demands that exactly one line is logged.
        EXPECT_THAT(handler.lines, ElementsAre(replaced(c.parameterLine, L"<root>/", root)));
        try {
            c.step->checkPreconditions();
            // Reached only if the check passed. ADD_FAILURE records this and lets the loop go on
            // with the next step.
            ADD_FAILURE() << "no exception";
        } catch (const FilesystemException& error) {
            EXPECT_EQ(error.code(), c.firstFailure);
            const std::string relative = c.firstFailurePath.generic_string();
            // An absolute path or one that starts with "./" is expected exactly as listed;
            // anything else is placed under the data root. The roughness tables are the "./" case,
            // because their check does not use the data root.
            const fs::path expected = c.firstFailurePath.is_absolute() || relative.starts_with("./")
                                          ? c.firstFailurePath
                                          : Libraries::Basics::dataRootPath() / c.firstFailurePath;
            EXPECT_EQ(error.path(), expected);
        }
    }
}

// The settings file exists but the tool does not, so an error that names the tool shows that the
// settings check passed and that the base's check follows it.
TEST_F(ScannerToolStepsWithDataRoot, AnExistingSettingsFilePassesAndTheToolIsCheckedNext)
{
    createDataFile("Data/ZYP4/Postprocessing/Config/p.set");
    CarpaintEncoderStep step;
    step.settingsFileName = L"p.set";
    try {
        step.checkPreconditions();
        ADD_FAILURE() << "no exception";
    } catch (const FilesystemException& error) {
        EXPECT_EQ(error.code(), FilesystemExceptionCode::FileNotFound);
        // The code alone would not tell the two checks apart, since a missing settings file gives
        // FileNotFound too; the path does.
        EXPECT_EQ(error.path(), Libraries::Basics::applicationFolder() / "sg-cpaencode.exe");
    }
}

// The tool opens a job's settings or substrate file itself; a FIFO would
// hold it, and the job, until a writer came. The check opens without waiting,
// in a child that is killed where it waits.
TEST_F(ScannerToolStepsWithDataRoot, ADataFileThatIsNotAFileFailsTheStepAtOnceSayingWhatItIs)
{
    const fs::path config = dataRoot.path() / "Data/ZYP4/Postprocessing/Config";
    // Also creates the config folder itself, which the FIFO and the socket below need as their
    // parent.
    fs::create_directories(config / "folder.set");
    vk::testing::makeFifo((config / "pipe.set").string());
    vk::testing::makeSocket((config / "socket.set").string());
    const struct
    {
        // The file name under the config folder, and below it the sentence expected at the end of
        // the error message.
        const wchar_t* name;
        std::wstring what;
    } cases[] = {
        {L"pipe.set", L"Is a FIFO."},
        {L"folder.set", L"Is a directory."},
        {L"socket.set", L"Is a socket."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vk::toUtf8(c.name));
        const fs::path path = config / vk::utf8BoostPath(c.name);
        // The step is checked in the child, and the string returned by the lambda comes back as
        // the report. A check that waited on the FIFO would thus fail this case rather than hang
        // the test program.
        const vk::testing::ChildOutcome outcome = vk::testing::runBounded([&] {
            CarpaintEncoderStep step;
            step.settingsFileName = c.name;
            try {
                step.checkPreconditions();
                // Differs from any expected report, so a check that accepts the entry makes the
                // comparison fail.
                return std::string("passed");
            } catch (const FilesystemException& error) {
                // Code and message are joined into one string because the exception object itself
                // stays in the child.
                return std::to_string(static_cast<int>(error.code())) + " " + vk::toUtf8(error.message());
            }
        });
        // Tested apart from the report, which is printed on failure to show how far the child
        // came.
        EXPECT_EQ(outcome.status, 0) << outcome.report;
        EXPECT_EQ(outcome.report,
                  std::to_string(static_cast<int>(FilesystemExceptionCode::FileNotReadable)) + " The file \""
                      + path.string() + "\" could not be read. " + vk::toUtf8(c.what));
    }
}

TEST_F(ScannerToolStepsWithDataRoot, DataFileNamesThatLeaveTheirFolderAreRefused)
{
    // Even an existing file outside the folder is refused.
    createDataFile("Data/ZYP4/Postprocessing/secret.txt");
    // The first two names both lead to the file created above: "../" steps out of Config at once,
    // while in "a/../../" the first ".." cancels "a" and the second one leaves. The third name is
    // absolute. Substrates lies beside Config, so the same holds for the coating step.
    for (const std::wstring name : {L"../secret.txt", L"a/../../secret.txt", L"/etc/passwd"}) {
        SCOPED_TRACE(name);
        CarpaintEncoderStep carpaint;
        carpaint.settingsFileName = name;
        // The message quotes the name as the job gave it and the folder without the data root.
        Libraries::Devices::Postprocessing::testing::expectRefusedToStart(
            carpaint, L"The file \"" + vk::widePath(vk::utf8BoostPath(name).generic_path())
                          + L"\" is not inside the folder \"Data/ZYP4/Postprocessing/Config\"");
        CoatingEncoderStep coating;
        coating.substrateFileName = name;
        Libraries::Devices::Postprocessing::testing::expectRefusedToStart(
            coating, L"The file \"" + vk::widePath(vk::utf8BoostPath(name).generic_path())
                         + L"\" is not inside the folder \"Data/ZYP4/Postprocessing/Substrates\"");
    }
}

// The tool, installed under the step's own file name for one test. The
// application folder is shared with the other runs of this program (a suite
// runs once per locale, possibly at the same time), so an installation holds
// a lock on it while it lasts.
class InstalledAs
{
public:
    // Takes the lock first and creates the link in the constructor body, so the link appears only
    // while the lock is held. O_CLOEXEC keeps the descriptor out of the started tool; a process
    // that inherited it would hold the lock beyond this object's life.
    explicit InstalledAs(const std::wstring& name)
        : path(Libraries::Basics::applicationFolder() / vk::utf8BoostPath(name))
        , lock(::open((Libraries::Basics::applicationFolder() / "fake-tool.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                      0644))
    {
        // LOCK_EX waits until another holder lets go, so runs at the same time take turns instead
        // of failing.
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock the application folder");
        // The link's name is the step's program name, its target the fake tool. It throws if the
        // name is already taken.
        fs::create_symlink(KELMIRO_FAKE_EXTERNAL_TOOL, path);
    }
    // Removes the link before closing the descriptor. Closing gives up the lock, and the next run
    // must not find a link that is still there. The lock file stays for later use.
    ~InstalledAs()
    {
        // The overload with an error code does not throw, as a destructor must not.
        boost::system::error_code ignored;
        fs::remove(path, ignored);
        ::close(lock);
    }
    // A copy would remove the link and close the descriptor a second time.
    InstalledAs(const InstalledAs&) = delete;
    InstalledAs& operator=(const InstalledAs&) = delete;

    // Public because the tests expect this path at the start of the logged command line.
    const fs::path path;

private:
    // The open descriptor that holds the lock, not a flag.
    const int lock;
};

// Hands the tool its scenario without touching the step's arguments.
class ScenarioEnvironment
{
public:
    // The variable belongs to the whole process and is inherited by the tool started from it, so
    // the object has to live until execute() has returned. An existing value is overwritten.
    explicit ScenarioEnvironment(const fs::path& scenario)
    {
        ::setenv("FAKE_TOOL_SCENARIO", scenario.string().c_str(), 1);
    }
    // Removes the variable rather than restoring an earlier value.
    ~ScenarioEnvironment() { ::unsetenv("FAKE_TOOL_SCENARIO"); }
    // A copy would unset the variable while the other object still relies on it.
    ScenarioEnvironment(const ScenarioEnvironment&) = delete;
    ScenarioEnvironment& operator=(const ScenarioEnvironment&) = delete;
};

TEST_F(ScannerToolStepsWithDataRoot, TheToolGetsTheStoredArgumentsAndTheSettingsFile)
{
    const fs::path settings = createDataFile("Data/ZYP4/Postprocessing/Config/translucency.zyp4.settings");
    // Stays to the end of the test, so both the precondition check and the run find the tool.
    const InstalledAs tool(L"KeTranslucencyEncode.exe");
    const fs::path scenarioFile = dataRoot.path() / "scenario.txt";
    // With this scenario the tool reports each argument it received as a line "arg ...".
    fs::ofstream(scenarioFile) << "args\n";
    const ScenarioEnvironment scenario(scenarioFile);

    TranslucencyEncoderStep step;
    step.argumentList = {L"-i", L"\"in dir\""};
    // Passes because the settings file and the tool both exist; a throw here would end the test
    // before the run.
    step.checkPreconditions();
    KELMIRO::utils::testing::RecordingListener listener;
    step.execute(KELMIRO::utils::Progress(&listener));

    const std::wstring option = L"--settings=\"" + vk::widePath(settings.generic_path()) + L"\"";
    // The first line is the command line with its quotes; the "arg" lines show what arrived after
    // they were taken off. The quoted "in dir" comes as one argument, and so does the settings
    // option. The stored arguments stand before the option.
    EXPECT_THAT(listener.logs,
                ElementsAre(L"\"" + vk::widePath(tool.path.generic_path()) + L"\" -i \"in dir\" " + option, L"arg -i",
                            L"arg in dir", L"arg --settings=" + vk::widePath(settings.generic_path()),
                            L"process \"KeTranslucencyEncode.exe\" finished"));
}

// Uses plain numbers for the kinds, so the values used in archives are pinned as well: renumbering
// the enum would break this test.
TEST(ScannerToolSteps, ImageProcessingIsNamedByItsKindOnly)
{
    const std::vector<std::pair<std::int32_t, std::wstring>> cases = {
        {0, L"Texture image processing"},       {1, L"SVBRDF image processing"},
        {2, L"Translucency image processing"},  {3, L"Carpaint image processing"},
        {4, L"Orange peel paint image processing"}, {5, L"Image processing"},
        {7, L"Image processing"},               {-1, L"Image processing"},
    };
    for (const auto& [kind, name] : cases) {
        ProcessImagesStep step;
        step.argumentList = {L"-x"};
        // Casting 7 or -1 is well defined, because the enum has the fixed underlying type
        // std::int32_t.
        step.processingKind = static_cast<ImageProcessingKind>(kind);
        EXPECT_EQ(step.name().untranslated(), name) << kind;
        // The kind must not reach the command line; the stored argument stays the only one.
        EXPECT_THAT(step.arguments(), ElementsAre(L"-x")) << kind;
    }
}

// Covers the clone() of PlainToolStep through a class with a field of its own and through one
// without, and the separate clone() of CarpaintEncoderStep.
TEST(ScannerToolSteps, ClonesKeepTheirOwnMembers)
{
    ComputeHeightmapStep heightmap;
    heightmap.auxiliaryPath = "/scan/aux";
    heightmap.weight = 4;
    // The cast gives null if the clone is not of the concrete class. ASSERT_NE then stops the test
    // before the pointer is used.
    const auto heightmapClone = std::dynamic_pointer_cast<ComputeHeightmapStep>(heightmap.clone());
    ASSERT_NE(heightmapClone, nullptr);
    EXPECT_EQ(heightmapClone->auxiliaryPath, heightmap.auxiliaryPath);
    // The weight is a member of the base, so this shows that the base part is copied too.
    EXPECT_EQ(heightmapClone->progressWeight(), 4u);

    CarpaintEncoderStep carpaint;
    carpaint.settingsFileName = L"p.set";
    carpaint.readableFiles["/scan/in"] = 1;
    const auto carpaintClone = std::dynamic_pointer_cast<CarpaintEncoderStep>(carpaint.clone());
    ASSERT_NE(carpaintClone, nullptr);
    EXPECT_EQ(carpaintClone->settingsFileName, L"p.set");
    EXPECT_EQ(carpaintClone->readableFiles, carpaint.readableFiles);

    // The original is a temporary that is gone after this statement; the clone owns its own copy.
    EXPECT_NE(std::dynamic_pointer_cast<SvbrdfEncoderStep>(SvbrdfEncoderStep().clone()), nullptr);
}

using ScannerToolStepsInAnyLocale = ScannerToolStepsWithDataRoot;

// The tool gets the job's folders and the substrate file by their UTF-8 bytes
// whatever the node's locale. The coating step is the one whose tool no other
// test expects to be missing: its substrate is checked first.
TEST_F(ScannerToolStepsInAnyLocale, TheToolGetsFoldersAndDataFilesNamedBeyondAscii)
{
    // Installed once for the whole loop, so the lock is held until the last name is done.
    const InstalledAs tool(L"KeCoatingEncode.exe");
    const fs::path scenarioFile = dataRoot.path() / "scenario.txt";
    fs::ofstream(scenarioFile) << "args\n";
    const ScenarioEnvironment scenario(scenarioFile);
    const std::wstring root = vk::widePath(dataRoot.path());
    // Each entry gives the same name twice, as UTF-8 bytes and as wide text. Files are created
    // from the bytes and the step is set up with the wide form, so they meet only if the
    // conversion in between is right.
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        createDataFile("Data/ZYP4/Postprocessing/Substrates/" + name.bytes + ".sub");
        const std::wstring substrate = root + L"/Data/ZYP4/Postprocessing/Substrates/" + name.wide + L".sub";
        const std::wstring input = root + L"/" + name.wide + L" in";
        // The file is created for the sake of its folder, which is the readable input folder of
        // the step. The space in the name tests the quoting along with the encoding.
        createDataFile(name.bytes + " in/scan.png");

        CoatingEncoderStep step;
        step.substrateFileName = name.wide + L".sub";
        step.argumentList = {L"-i", L"\"" + input + L"\""};
        step.readableDirectories[vk::utf8BoostPath(input)] = 1;
        // This folder is not created by the test.
        step.writableDirectories[vk::utf8BoostPath(root + L"/" + name.wide + L" out")] = 1;
        step.checkPreconditions();
        // Shows that checkPreconditions() created the writable folder, under the name with the
        // right bytes.
        EXPECT_TRUE(fs::is_directory(dataRoot.path() / (name.bytes + " out")));
        KELMIRO::utils::testing::RecordingListener listener;
        step.execute(KELMIRO::utils::Progress(&listener));

        const std::wstring option = L"--substrate=\"" + substrate + L"\"";
        // The folder and the substrate file come back from the tool as the same wide text that was
        // given to the step, so the names survived the way to the tool and back.
        EXPECT_THAT(listener.logs, ElementsAre(L"\"" + vk::widePath(tool.path) + L"\" -i \"" + input + L"\" " + option,
                                               L"arg -i", L"arg " + input, L"arg --substrate=" + substrate,
                                               L"process \"KeCoatingEncode.exe\" finished"));
    }
}

} // namespace
} // namespace Fenwold::Devices::ZYP4::Postprocessing
