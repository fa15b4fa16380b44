#include "node/ProcessingNodeApplication.h"

#include "distribution/ProtocolRecords.h"
#include "distribution/Socket.h"
#include "node/Log4CPlusConsole.h"
#include "node/NodeIdentifierFile.h"
#include "node/testing/NodeTestSupport.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/ProcessingParametersWrapper.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/StepArchiving.h"
#include "test-master/TestMaster.h"
#include "vk/base/Utf8Path.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/testing/OwnAsideFolder.h"
#include "vk/filewriting/testing/WriterSeams.h"
#include "vk/base/testing/NameTable.h"
#include "vk/base/testing/TestFileSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <QTimer>

#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Distribution::Protocol::JobFinishType;
using Distribution::Protocol::LogMessage;
using NodeTesting::patience;
using NodeTesting::processEventsFor;
using NodeTesting::processEventsUntil;
using testing::ElementsAre;
using testing::IsEmpty;

// ---- port choice ----------------------------------------------------------

struct PortCase
{
    std::uint16_t fixedPort;
    std::uint16_t currentPort;
    std::pair<std::int32_t, std::int32_t> range;
    NodePorts expected;
    const char* why;
};

TEST(NodePorts, FollowTheSequenceOrTheFixedPort)
{
    const std::pair<std::int32_t, std::int32_t> range{55000, 56000};
    const std::vector<PortCase> cases = {
        {0, 0, range, {55000, 55001, 55000}, "the first start takes the range's first port"},
        {0, 55000, range, {55002, 55003, 55002}, "each later start advances by 2"},
        {0, 55006, range, {55008, 55009, 55008}, "the fifth start"},
        {0, 55996, range, {55998, 55999, 55998}, "the last port of the range"},
        {0, 55998, range, {55000, 55001, 55000}, "the range's end itself is beyond the sequence"},
        {0, 65534, {65530, 70000}, {65530, 65531, 65530}, "a step that wraps the 16 bits starts over"},
        {55010, 0, range, {55010, 55011, 0}, "a fixed port leaves the current port alone"},
        {55010, 55002, range, {55010, 55011, 55002}, "also once the sequence has begun"},
        {65535, 0, range, {65535, 0, 0}, "the notification port is computed in 16 bits"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(chooseNodePorts(c.fixedPort, c.currentPort, c.range), c.expected);
    }
}

// ---- the application ------------------------------------------------------

// Every signal of the application, in the order emitted, from any thread.
class SignalLog
{
public:
    explicit SignalLog(ProcessingNodeApplication& app)
    {
        using App = ProcessingNodeApplication;
        QObject::connect(&app, &App::nodeWillStart, [this] { add("willStart"); });
        QObject::connect(&app, &App::nodeDidStart, [this](bool ok) { add(ok ? "didStart" : "didStart(failed)"); });
        QObject::connect(&app, &App::nodeWillStop, [this] { add("willStop"); });
        QObject::connect(&app, &App::nodeDidStop, [this] { add("didStop"); });
        QObject::connect(&app, &App::nodeFailure, [this] { add("failure"); });
        QObject::connect(&app, &App::nodeEncounteresDiscoveryIssues, [this] { add("discoveryIssues"); });
        QObject::connect(&app, &App::serverDiscovered, [this](QString host) { add("discovered " + host); });
        QObject::connect(&app, &App::serverConnected,
                         [this](QString host, QString id) { add("connected " + host + " " + id); });
        QObject::connect(&app, &App::serverDisconnected,
                         [this](QString host, QString id) { add("disconnected " + host + " " + id); });
        QObject::connect(&app, &App::beginProcessing, [this](QString job) { add("begin " + job); });
        QObject::connect(&app, &App::processingMessage, [this](QString job, LogMessage message) {
            add("message " + job + " " + QString::fromStdWString(message.text));
        });
        QObject::connect(&app, &App::endProcessing, [this](QString job, JobFinishType type) {
            add("end " + job + " " + QString::number(static_cast<int>(type)));
        });
        QObject::connect(&app, &App::debugOutput, [this](Distribution::DebugCategory category, QString text) {
            add("debug " + QString::number(static_cast<int>(category)) + " " + text);
        });
        QObject::connect(&app, &App::nodeIdentifierNotSaved,
                         [this](QString file, QString reason) { add("notSaved " + file + ": " + reason); });
        QObject::connect(&app, &App::stopOverdue,
                         [this](QString job, const std::vector<vk::InPlaceCopyProgress>& incomplete) {
                             QString entry = "stopOverdue " + job;
                             for (const vk::InPlaceCopyProgress& copy : incomplete)
                                 entry += " incomplete " + QString::fromStdString(copy.target.string()) + " kept in "
                                          + QString::fromStdString(copy.kept.string());
                             add(entry);
                         });
        QObject::connect(&app, &App::stopFinishesCopy, [this](QString target) { add("finishesCopy " + target); });
        QObject::connect(&app, &App::nodeIdentifierFileNotLocked,
                         [this](QString file, QString reason) { add("notLocked " + file + ": " + reason); });
    }

    std::vector<std::string> take()
    {
        std::lock_guard guard(mutex);
        return std::exchange(entries, {});
    }

    std::size_t count(const std::string& entry)
    {
        std::lock_guard guard(mutex);
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }

private:
    void add(const QString& entry)
    {
        std::lock_guard guard(mutex);
        entries.push_back(entry.toStdString());
    }

    std::mutex mutex;
    std::vector<std::string> entries;
};

std::string fileContent(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool isCanonicalIdentifier(const std::string& text)
{
    static const std::string digits = "0123456789abcdef";
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : digits.find(text[i]) == std::string::npos)
            return false;
    }
    return true;
}

bool servesPort(std::uint16_t port)
{
    Distribution::Socket socket = Distribution::Socket::createTcp();
    return socket.isValid() && socket.connect(INADDR_LOOPBACK, port);
}

class ProcessingNodeApplicationTest : public testing::Test
{
protected:
    static ProcessingNodeApplication::Settings testSettings()
    {
        ProcessingNodeApplication::Settings settings;
        settings.slave = NodeTesting::loopbackSlaveSettings();
        settings.restartDelay = 100ms;
        return settings;
    }

    // The previous application goes first: there is one Qt application at a time.
    // Its slave's threads may still emit until it is gone, so the log goes after it.
    // The identifier the node runs under in each of two starts.
    static std::vector<std::string> identifiersOfTwoRuns(ProcessingNodeApplication& app)
    {
        std::vector<std::string> used;
        for (int run = 0; run < 2; ++run) {
            app.start();
            used.push_back(app.nodeIdentifierText().toStdString());
            app.stop();
        }
        return used;
    }

    ProcessingNodeApplication& makeApplication(ProcessingNodeApplication::Settings settings = testSettings())
    {
        application.reset();
        log.reset();
        application = std::make_shared<ProcessingNodeApplication>(arguments.argc, arguments.argv, std::move(settings));
        application->setServerAddress("127.0.0.1");
        application->setPort(port);
        application->setDataFolder(dataFolder().wstring());
        log.emplace(*application);
        return *application;
    }

    // Started, with a stop's grace period of `gracePeriod`.
    ProcessingNodeApplication& startApplicationWithGracePeriod(std::chrono::milliseconds gracePeriod)
    {
        auto settings = testSettings();
        settings.stopGracePeriod = gracePeriod;
        auto& app = makeApplication(std::move(settings));
        app.start();
        return app;
    }

    // Quits the application started with `gracePeriod` and runs it until its
    // stop ends, then past the grace period, so that an overdue stop would
    // show. How long the stop took.
    static std::chrono::steady_clock::duration quitAndOutwait(ProcessingNodeApplication& app,
                                                              std::chrono::milliseconds gracePeriod)
    {
        const auto requestedAt = std::chrono::steady_clock::now();
        app.requestToQuit();
        EXPECT_EQ(QCoreApplication::exec(), 0);
        const auto stopped = std::chrono::steady_clock::now() - requestedAt;
        app.stopIsComplete();
        processEventsFor(gracePeriod + std::chrono::milliseconds(500));
        return stopped;
    }

    void TearDown() override
    {
        application.reset();
        log.reset();
    }

    // A test master connected to the application's ports, after its handshake.
    std::unique_ptr<Distribution::Testing::TestMaster> connectedMaster() const
    {
        using namespace Libraries::Devices::Postprocessing;
        Distribution::Testing::TestMaster::Settings masterSettings;
        masterSettings.rpcPort = port;
        masterSettings.notificationPort = static_cast<std::uint16_t>(port + 1);
        // What the node registers, in the same order.
        masterSettings.archivingStrategies = {Distributed::makeProcessingParametersArchiving(), makeStepArchiving()};
        auto master = std::make_unique<Distribution::Testing::TestMaster>(masterSettings);
        EXPECT_TRUE(master->connect());
        master->handshake();
        return master;
    }

    // A job of one step that waits for ten minutes unless it is stopped.
    boost::uuids::uuid startLongJob(Distribution::Testing::TestMaster& master) const
    {
        auto step = std::make_shared<Libraries::Devices::Postprocessing::SimulatedProcessingStep>();
        step->displayName = L"wait";
        step->duration = 600;
        return startJob(master, step);
    }

    boost::uuids::uuid startCopyJob(Distribution::Testing::TestMaster& master, const std::filesystem::path& source,
                                    const std::filesystem::path& target) const
    {
        auto step = std::make_shared<Libraries::Devices::Postprocessing::CopyFileStep>();
        step->sourcePath = source.native();
        step->targetPath = target.native();
        return startJob(master, step);
    }

    boost::uuids::uuid startJob(Distribution::Testing::TestMaster& master,
                                std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> step) const
    {
        using namespace Libraries::Devices::Postprocessing;
        auto parameters = std::make_shared<Distributed::ProcessingParametersWrapper>();
        parameters->jobName = L"job";
        parameters->steps.push_back(std::move(step));
        parameters->outputDirectory = folder.path();
        const auto job = boost::uuids::random_generator()();
        master.startProcessingJob(job, {parameters});
        return job;
    }

    std::filesystem::path dataFolder() const { return folder.path() / "Vemko" / "KELMIRO Processing Node"; }
    std::filesystem::path identifierFile() const { return dataFolder() / "node.uuid"; }

    NodeTesting::ProgramArguments arguments;
    NodeTesting::TemporaryFolder folder;
    // The writer's files aside, which copies in place make.
    const vk::testing::OwnAsideFolder aside;
    const std::uint16_t port = NodeTesting::freeConsecutiveTcpPorts(2);
    std::shared_ptr<ProcessingNodeApplication> application;
    std::optional<SignalLog> log;
};

TEST_F(ProcessingNodeApplicationTest, ReadsIdentifierFilesInTheCanonicalForm)
{
    const std::string id = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    const std::vector<std::pair<std::string, bool>> cases = {
        {id, true},
        {"\r\n0C9E2F4A-5B3D-4E6F-8A7B-9C0D1E2F3A4B", true},
        {"  0c9e 2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b", true},
        {id + "\nwhatever follows", true},
        {"{" + id + "}", false},
        {id.substr(0, 35), false},
        {"0c9e2f4a5b3d4e6f8a7b9c0d1e2f3a4b", false},
        {"", false},
    };
    auto& app = makeApplication();
    for (const auto& [content, accepted] : cases) {
        SCOPED_TRACE(content);
        writeFile(identifierFile(), content);
        app.setDataFolder(dataFolder().wstring());
        const QString provisional = app.nodeIdentifierText();
        EXPECT_EQ(app.readNodeIdentifier(), accepted);
        if (accepted)
            EXPECT_EQ(app.nodeIdentifierText().toStdString(), id);
        else
            EXPECT_TRUE(isCanonicalIdentifier(provisional.toStdString())) << provisional.toStdString();
        // A refused file leaves the identifier alone.
        EXPECT_EQ(app.nodeIdentifierText(), provisional);
    }
}

TEST_F(ProcessingNodeApplicationTest, StartWritesANewIdentifierOnlyWhenTheFileHoldsNone)
{
    const std::string upper = "\n0C9E2F4A-5B3D-4E6F-8A7B-9C0D1E2F3A4B";
    struct Case
    {
        std::optional<std::string> content; // none: the data folder does not exist
        bool kept;
    };
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {upper, true},
        {"{0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b}", false},
        {"0c9e2f4a", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("no folder"));
        std::filesystem::remove_all(folder.path() / "Vemko");
        if (c.content)
            writeFile(identifierFile(), *c.content);

        auto& app = makeApplication();
        app.start();
        ASSERT_THAT(log->take(), ElementsAre("willStart", "didStart"));
        const std::string used = app.nodeIdentifierText().toStdString();
        app.stop();

        const std::string stored = fileContent(identifierFile());
        if (c.kept) {
            EXPECT_EQ(stored, upper);
            EXPECT_EQ(used, "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b");
        } else {
            EXPECT_EQ(stored, used) << "exactly the 36 characters, no line end";
            EXPECT_TRUE(isCanonicalIdentifier(stored));
        }

        // The next run of the program reads the same identifier.
        auto& next = makeApplication();
        EXPECT_EQ(next.nodeIdentifierText().toStdString(), used);
    }
}

using ProcessingNodeApplicationInAnyLocale = ProcessingNodeApplicationTest;

// The data folder comes as wide text; a user's home may hold any letter.
TEST_F(ProcessingNodeApplicationInAnyLocale, KeepsTheIdentifierInADataFolderNamedBeyondAscii)
{
    const std::string id = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    auto& app = makeApplication();
    for (const auto& name : vk::testing::namesBeyondAscii) {
        SCOPED_TRACE(name.bytes);
        const std::wstring root = vk::widePath(folder.path());
        writeFile(folder.path() / name.bytes / "node.uuid", id);
        app.setDataFolder(root + L"/" + name.wide);
        EXPECT_EQ(app.nodeIdentifierText().toStdString(), id);

        app.setDataFolder(root + L"/" + name.wide + L" new");
        app.start();
        const std::string used = app.nodeIdentifierText().toStdString();
        app.stop();
        EXPECT_EQ(fileContent(folder.path() / (name.bytes + " new") / "node.uuid"), used);
    }
}

TEST_F(ProcessingNodeApplicationTest, RandomIdentifierNeitherReadsNorWritesTheFile)
{
    for (const bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "with a file" : "without a file");
        std::filesystem::remove_all(folder.path() / "Vemko");
        const std::string stored = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
        if (withFile)
            writeFile(identifierFile(), stored);

        auto& app = makeApplication();
        app.setUseRandomIdentifier(true);
        const std::vector<std::string> used = identifiersOfTwoRuns(app);
        EXPECT_NE(used[0], stored);
        EXPECT_NE(used[1], stored);
        EXPECT_NE(used[0], used[1]);
        if (withFile)
            EXPECT_EQ(fileContent(identifierFile()), stored);
        else
            EXPECT_FALSE(std::filesystem::exists(identifierFile()));
    }
}

// Another node holds the file: as with a random identifier, every start makes
// one that is not saved, and the node says so once.
TEST_F(ProcessingNodeApplicationTest, IdentifierFileHeldByAnotherNodeIsNeitherUsedNorReplaced)
{
    const std::string stored = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    writeFile(identifierFile(), stored);
    std::optional<NodeIdentifierFile::Claim> other = NodeIdentifierFile::claim(dataFolder(), identifierFile());
    ASSERT_TRUE(other->file) << other->failure;

    auto& app = makeApplication();
    const std::vector<std::string> used = identifiersOfTwoRuns(app);
    EXPECT_NE(used[0], stored);
    EXPECT_NE(used[1], stored);
    EXPECT_NE(used[0], used[1]);
    EXPECT_EQ(fileContent(identifierFile()), stored);
    EXPECT_EQ(log->count("notSaved " + identifierFile().string() + ": another node on this data folder holds it"), 1u);

    // Once the other node is gone, the next start runs under the saved one.
    other.reset();
    app.start();
    EXPECT_EQ(app.nodeIdentifierText().toStdString(), stored);
    app.stop();
    // A node that holds the file keeps others out.
    const NodeIdentifierFile::Claim later = NodeIdentifierFile::claim(dataFolder(), identifierFile());
    EXPECT_TRUE(later.inUse);
}

// A service started with no home folder, and an identifier file that is not a
// regular file (a FIFO would block the opening read): the node runs with an
// identifier it does not save.
TEST_F(ProcessingNodeApplicationTest, IdentifierWithoutAUsableFileIsNotSaved)
{
    const struct
    {
        const char* why;
        bool fifo; // else no data folder
        std::string warning;
        std::size_t warnings; // a missing folder stays missing; a file may be mended
    } cases[] = {
        {"no data folder", false, "notSaved : no home folder: HOME is not set and the user database names none", 1},
        {"a FIFO in the file's place", true, "notSaved " + identifierFile().string() + ": Not a regular file", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(folder.path() / "Vemko");
        if (c.fifo) {
            std::filesystem::create_directories(dataFolder());
            ASSERT_EQ(::mkfifo(identifierFile().c_str(), 0600), 0);
        }
        auto& app = makeApplication();
        if (!c.fifo)
            app.setDataFolder(std::wstring());
        const std::vector<std::string> used = identifiersOfTwoRuns(app);
        EXPECT_NE(used[0], used[1]);
        EXPECT_EQ(log->count(c.warning), c.warnings);
        EXPECT_FALSE(std::filesystem::exists("node.uuid")) << "nothing is written in the working folder";
    }
}

// Sets or clears the immutable flag of a file (chattr +i); false where the
// file system or the process's privileges do not allow it.
bool setImmutable(const std::filesystem::path& file, bool immutable)
{
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(descriptor);
    return done;
}

// Clears the immutable flag again, so that the folder can be removed.
class ImmutableFile
{
public:
    explicit ImmutableFile(std::filesystem::path file) : file(std::move(file)), made(setImmutable(this->file, true)) {}
    ~ImmutableFile()
    {
        if (made)
            setImmutable(file, false);
    }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool isMade() const { return made; }

private:
    std::filesystem::path file;
    bool made;
};

// Only another node's lock keeps a node from the identifier its file holds.
// A file that cannot be locked or written still names the node, and the
// warning says what could not be done; a symbolic link is never followed, nor
// a second name of another file written through, so that file keeps its content.
TEST_F(ProcessingNodeApplicationTest, IdentifierFileNamesTheNodeUnlessHeldElsewhereOrALink)
{
    const std::string stored = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    const std::string precious = "precious data, not an identifier";
    const std::string linkRefused = "notSaved Is a symbolic link, which the node does not follow";
    const std::string hardLinkRefused = "notSaved Has other hard links, which the node does not write through";
    enum class Used { stored, oneSaved, unsaved };
    const struct
    {
        const char* why;
        // The file's place: "link" to the data folder's "precious" file,
        // "dangling" to a missing one, "hard link" a second name of
        // "precious", else a file with this content.
        std::string content;
        bool immutable;
        int lockError;
        Used used;
        std::vector<std::string> warnings;
    } cases[] = {
        {"a link to another file", "link", false, 0, Used::unsaved,
         {linkRefused, linkRefused}},
        {"a link to nothing", "dangling", false, 0, Used::unsaved, {linkRefused, linkRefused}},
        {"a hard link of another file", "hard link", false, 0, Used::unsaved, {hardLinkRefused, hardLinkRefused}},
        {"no locks on the file system", stored, false, ENOLCK, Used::stored, {"notLocked No locks available"}},
        {"no locks and no identifier yet", "", false, ENOLCK, Used::oneSaved, {"notLocked No locks available"}},
        {"an immutable file", stored, true, 0, Used::stored, {}},
        {"an immutable file without an identifier", "", true, 0, Used::unsaved,
         {"notSaved Operation not permitted", "notSaved Operation not permitted"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(folder.path() / "Vemko");
        std::filesystem::create_directories(dataFolder());
        const std::filesystem::path preciousFile = dataFolder() / "precious";
        writeFile(preciousFile, precious);
        if (c.content == "link")
            std::filesystem::create_symlink(preciousFile, identifierFile());
        else if (c.content == "dangling")
            std::filesystem::create_symlink(dataFolder() / "missing", identifierFile());
        else if (c.content == "hard link")
            std::filesystem::create_hard_link(preciousFile, identifierFile());
        else
            writeFile(identifierFile(), c.content);
        std::optional<ImmutableFile> immutable;
        if (c.immutable && !immutable.emplace(identifierFile()).isMade()) {
            std::cout << "[ SKIPPED  ] " << c.why << ": the file system here cannot make a file immutable\n";
            continue;
        }

        auto settings = testSettings();
        settings.identifierFileLocking = [&c](int descriptor) {
            return c.lockError != 0 ? c.lockError : NodeIdentifierFile::lockWithoutWaiting(descriptor);
        };
        auto& app = makeApplication(settings);
        const std::vector<std::string> used = identifiersOfTwoRuns(app);

        // Each warning without the file it names.
        std::vector<std::string> warnings;
        const std::string named = " " + identifierFile().string() + ": ";
        for (std::string entry : log->take()) {
            const std::size_t at = entry.find(named);
            if (entry.rfind("not", 0) == 0 && at != std::string::npos)
                warnings.push_back(entry.replace(at, named.size(), " "));
        }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(fileContent(preciousFile), precious);
        EXPECT_FALSE(std::filesystem::exists(dataFolder() / "missing"));
        switch (c.used) {
        case Used::stored:
            EXPECT_THAT(used, ElementsAre(stored, stored));
            EXPECT_EQ(fileContent(identifierFile()), stored);
            break;
        case Used::oneSaved:
            EXPECT_EQ(used[0], used[1]);
            EXPECT_EQ(fileContent(identifierFile()), used[0]);
            break;
        case Used::unsaved:
            EXPECT_NE(used[0], used[1]);
            EXPECT_NE(used[0], stored);
            if (!std::filesystem::is_symlink(identifierFile())) {
                EXPECT_EQ(fileContent(identifierFile()), c.content == "hard link" ? precious : c.content);
            }
            break;
        }
        if (c.content == "link" || c.content == "dangling") {
            EXPECT_TRUE(std::filesystem::is_symlink(identifierFile())) << "the link is left as it is";
        }
    }
}

TEST_F(ProcessingNodeApplicationTest, StartAndStopSignalOnlyWhenTheStateChanges)
{
    auto& app = makeApplication();
    app.start();
    EXPECT_THAT(log->take(), ElementsAre("willStart", "didStart"));
    EXPECT_TRUE(servesPort(port));
    app.start(true);
    EXPECT_THAT(log->take(), IsEmpty());

    app.stop();
    EXPECT_THAT(log->take(), ElementsAre("willStop", "didStop"));
    EXPECT_FALSE(servesPort(port));
    app.stop();
    EXPECT_THAT(log->take(), IsEmpty());

    app.restart();
    EXPECT_THAT(log->take(), ElementsAre("willStart", "didStart"));
    app.restart();
    EXPECT_THAT(log->take(), ElementsAre("willStop", "didStop", "willStart", "didStart"));
    EXPECT_EQ(app.currentPort(), 0) << "a fixed port leaves the sequence alone";
}

TEST_F(ProcessingNodeApplicationTest, FailedStartIsRetriedAfterTheDelay)
{
    NodeTesting::BusyPort busy(port);
    auto& app = makeApplication();
    app.start();
    EXPECT_THAT(log->take(), ElementsAre("willStart", "didStart(failed)"));

    // Retried on the same fixed port while it stays taken ...
    ASSERT_TRUE(processEventsUntil([&] { return log->count("didStart(failed)") > 0; }));
    EXPECT_THAT(log->take(), ElementsAre("willStart", "didStart(failed)"));

    // ... until it is free.
    busy.release();
    ASSERT_TRUE(processEventsUntil([&] { return log->count("didStart") > 0; }));
    EXPECT_TRUE(servesPort(port));
}

TEST_F(ProcessingNodeApplicationTest, PortSequenceAdvancesAtEveryStartAndTheConsoleNamesIt)
{
    const std::uint16_t first = NodeTesting::freeConsecutiveTcpPorts(4);
    auto settings = testSettings();
    settings.portRange = {first, first + 4};
    auto& app = makeApplication(settings);
    app.setPort(0);

    NodeTesting::CoutCapture capture;
    auto* console = new Log4CPlusConsole(&app);
    QObject::connect(&app, &ProcessingNodeApplication::nodeWillStart, console, &Log4CPlusConsole::onNodeWillStart,
                     Qt::QueuedConnection);
    QObject::connect(&app, &ProcessingNodeApplication::nodeDidStart, console, &Log4CPlusConsole::onNodeDidStart,
                     Qt::QueuedConnection);
    console->setApplication(application);

    std::vector<std::uint16_t> ports;
    app.start();
    ports.push_back(app.currentPort());
    EXPECT_TRUE(servesPort(first));
    processEventsFor(50ms); // the console's lines of this start
    for (int restart = 0; restart < 2; ++restart) {
        app.restart();
        ports.push_back(app.currentPort());
    }
    EXPECT_THAT(ports, ElementsAre(first, first + 2, first));
    EXPECT_TRUE(servesPort(first));
    EXPECT_TRUE(servesPort(first + 1)) << "notifications one above";

    const std::string output = capture.text();
    EXPECT_THAT(output, testing::HasSubstr("Starting on port " + std::to_string(first) + " ...\n"));
    EXPECT_THAT(output, testing::HasSubstr("Using node identifier " + app.nodeIdentifierText().toStdString() + "\n"));
    app.stop();
}

TEST_F(ProcessingNodeApplicationTest, EveryFourthFailedDiscoveryRestartsTheNode)
{
    auto& app = makeApplication();
    Distribution::SlaveDelegate& delegate = app;
    app.start();
    log->take();

    for (int attempt = 0; attempt < 3; ++attempt)
        delegate.didFinishDiscoveryAttempt(false);
    delegate.didFinishDiscoveryAttempt(true); // neither counts nor resets
    processEventsFor(300ms);
    EXPECT_THAT(log->take(), ElementsAre("discoveryIssues", "discoveryIssues", "discoveryIssues"));

    delegate.didFinishDiscoveryAttempt(false);
    ASSERT_TRUE(processEventsUntil([&] { return log->count("didStart") > 0; }));
    EXPECT_THAT(log->take(), ElementsAre("discoveryIssues", "willStop", "didStop", "willStart", "didStart"));

    // The count began anew with the restart request.
    for (int attempt = 0; attempt < 3; ++attempt)
        delegate.didFinishDiscoveryAttempt(false);
    processEventsFor(300ms);
    EXPECT_EQ(log->count("willStop"), 0u);
}

TEST_F(ProcessingNodeApplicationTest, CallbacksBecomeSignalsWithTexts)
{
    auto& app = makeApplication();
    Distribution::SlaveDelegate& delegate = app;
    Distribution::DebugListener& listener = app;
    const auto job = boost::uuids::string_generator()("0C9E2F4A-5B3D-4E6F-8A7B-9C0D1E2F3A4B");
    LogMessage message;
    message.text = L"Copying";

    delegate.didBeginProcessing(job);
    delegate.didLogMessage(job, message);
    delegate.didEndProcessing(job, JobFinishType::aborted);
    delegate.didDiscoverServer("127.0.0.1");
    delegate.didConnectToServer("Ma\xC3\x9F", job);
    delegate.didDisconnectFromServer("Ma\xC3\x9F", job);
    listener.debugMessage(Distribution::DebugCategory::Heartbeat, "beat \xC2\xB5");
    const std::string id = "0c9e2f4a-5b3d-4e6f-8a7b-9c0d1e2f3a4b";
    EXPECT_THAT(log->take(),
                ElementsAre("begin " + id, "message " + id + " Copying", "end " + id + " 2", "discovered 127.0.0.1",
                            "connected Ma\xC3\x9F " + id, "disconnected Ma\xC3\x9F " + id, "debug 2 beat \xC2\xB5"));
}

TEST_F(ProcessingNodeApplicationTest, QuitRequestFromAnotherThreadStopsTheNodeAndEndsTheLoop)
{
    auto& app = makeApplication();
    app.start();
    log->take();

    std::thread requester;
    QTimer::singleShot(0, &app, [&] { requester = std::thread([&] { app.requestToQuit(); }); });
    // Only a bound on a hang: the quit request ends the loop long before.
    QTimer::singleShot(patience, &app, [] { QCoreApplication::exit(99); });
    const int result = QCoreApplication::exec();
    requester.join();
    EXPECT_EQ(result, 0);
    EXPECT_THAT(log->take(), ElementsAre("willStop", "didStop"));
    EXPECT_FALSE(servesPort(port));
}

TEST_F(ProcessingNodeApplicationTest, FailureRestartKeepsTheSlavesJob)
{
    auto& app = makeApplication();
    app.start();
    log->take();

    auto master = connectedMaster();
    const auto job = startLongJob(*master);
    const std::string jobText = boost::uuids::to_string(job);
    ASSERT_TRUE(processEventsUntil([&] { return log->count("begin " + jobText) > 0; }));

    Distribution::SlaveDelegate& delegate = app;
    delegate.didFail();
    ASSERT_TRUE(processEventsUntil([&] { return log->count("didStart") > 0; }));
    const auto entries = log->take();
    EXPECT_THAT(entries, ::testing::Contains("failure"));
    EXPECT_THAT(entries, ::testing::IsSupersetOf({"willStop", "didStop", "willStart"}));

    // The new slave answers with the job it restored.
    ASSERT_TRUE(master->connect());
    const auto info = master->handshake();
    EXPECT_EQ(std::get<2>(info), job);
    EXPECT_NE(std::get<3>(info).state, Distribution::Protocol::JobState::noJob);
    master->disconnect();
}

std::vector<std::string> overdueReports(const std::vector<std::string>& entries)
{
    std::vector<std::string> reports;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(reports),
                 [](const std::string& entry) { return entry.rfind("stopOverdue", 0) == 0; });
    return reports;
}

// A gate that stays shut until opened, for a thread the test holds.
class Gate
{
public:
    void open()
    {
        std::lock_guard guard(mutex);
        opened = true;
        changed.notify_all();
    }
    // True once opened, false when the time ran out first.
    bool waitFor(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
};

// The step's first line is held on the job's thread, as a read from a share
// that never answers would hold it: the stop cannot end the job, and the quit
// request gives up on it once the grace period is over.
struct OverdueQuit
{
    int result = -1;
    std::chrono::steady_clock::time_point requestedAt;
    std::chrono::steady_clock::time_point overdueAt;
};

// Quits a node whose job is held until `release` opens, which the overdue
// stop does: without it nothing else lets the job go, and the stop would
// never end.
OverdueQuit quitUntilOverdue(ProcessingNodeApplication& app, Gate& release)
{
    OverdueQuit quit;
    QObject::connect(
        &app, &ProcessingNodeApplication::stopOverdue, &app,
        [&](QString) {
            quit.overdueAt = std::chrono::steady_clock::now();
            release.open();
        },
        Qt::DirectConnection);
    quit.requestedAt = std::chrono::steady_clock::now();
    app.requestToQuit();
    std::thread backstop([&] {
        if (!release.waitFor(patience))
            release.open();
    });
    quit.result = QCoreApplication::exec();
    backstop.join();
    return quit;
}

TEST_F(ProcessingNodeApplicationTest, QuitGivesUpOnAJobThatIgnoresTheStopAfterTheGracePeriod)
{
    constexpr auto gracePeriod = 300ms;
    auto& app = startApplicationWithGracePeriod(gracePeriod);

    Gate release;
    std::atomic<bool> held{false};
    QObject::connect(
        &app, &ProcessingNodeApplication::processingMessage, &app,
        [&](QString, LogMessage message) {
            if (message.text.find(L"Simulate execution") != std::wstring::npos && !held.exchange(true))
                release.waitFor(patience);
        },
        Qt::DirectConnection);
    auto master = connectedMaster();
    const std::string jobText = boost::uuids::to_string(startLongJob(*master));
    ASSERT_TRUE(processEventsUntil([&] { return held.load(); }));
    log->take();

    const OverdueQuit quit = quitUntilOverdue(app, release);
    EXPECT_EQ(quit.result, 0);
    ASSERT_THAT(overdueReports(log->take()), ElementsAre("stopOverdue " + jobText));
    EXPECT_GE(quit.overdueAt - quit.requestedAt, gracePeriod);
}

TEST_F(ProcessingNodeApplicationTest, QuitThatStopsInTimeReportsNoOverdueStop)
{
    // Room for a stop on a slow, busy machine: the job looks at its stop
    // every 100 ms.
    constexpr auto gracePeriod = 2s;
    auto& app = startApplicationWithGracePeriod(gracePeriod);
    auto master = connectedMaster();
    const std::string jobText = boost::uuids::to_string(startLongJob(*master));
    ASSERT_TRUE(processEventsUntil([&] { return log->count("begin " + jobText) > 0; }));

    // Past the grace period, the node long stopped.
    quitAndOutwait(app, gracePeriod);
    EXPECT_THAT(overdueReports(log->take()), IsEmpty());
}

// The copy in place of a test's job, slowed or held before each piece.
std::atomic<bool> copyInPlaceBegun{false};
std::atomic<bool> copyInPlaceHeld{false};
Gate* copyInPlaceGate = nullptr;

void slowTheCopyInPlace(std::uint64_t)
{
    copyInPlaceBegun = true;
    std::this_thread::sleep_for(300ms);
}

// Held after its first piece, as by a disk or share that stops answering.
void holdTheCopyInPlaceAfterItsFirstPiece(std::uint64_t copied)
{
    copyInPlaceBegun = true;
    if (copied == 0 || copyInPlaceGate == nullptr)
        return;
    copyInPlaceHeld = true;
    copyInPlaceGate->waitFor(patience);
}

// Sets the hook and resets it however the test leaves.
struct CopyInPlaceSeam
{
    explicit CopyInPlaceSeam(vk::InPlaceCopyHook hook)
    {
        copyInPlaceBegun = false;
        copyInPlaceHeld = false;
        vk::setInPlaceCopyHookForTesting(hook);
    }
    ~CopyInPlaceSeam()
    {
        vk::setInPlaceCopyHookForTesting(nullptr);
        copyInPlaceGate = nullptr;
    }
};

// Content whose every 4 KiB differ from their neighbours', so that a target
// left part old, part new shows.
std::string piecewiseContent(std::size_t size)
{
    std::string content(size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 / 4096);
    return content;
}

// "out/scan.ymf", old content with a second link: a new copy goes over it in
// place.
std::filesystem::path twoLinkTarget(const std::filesystem::path& root)
{
    const auto target = root / "out" / "scan.ymf";
    writeFile(target, "old target");
    std::filesystem::create_directories(root / "links");
    std::filesystem::create_hard_link(target, root / "links" / "scan.ymf");
    return target;
}

// Cut midway, the copy would leave the target part old, part new: the stop
// waits for it beyond the grace period, says so once, and ends as usual.
TEST_F(ProcessingNodeApplicationTest, QuitWaitsBeyondTheGracePeriodForACopyInPlaceThatMakesProgress)
{
    // Long beside a piece (0.3 s), short beside the copy (2.4 s), and long
    // enough for the job to end after it on a busy machine.
    constexpr auto gracePeriod = 1500ms;
    auto& app = startApplicationWithGracePeriod(gracePeriod);
    const std::string content = piecewiseContent(8 << 20);
    const auto source = folder.path() / "in" / "scan.ymf";
    writeFile(source, content);
    const auto target = twoLinkTarget(folder.path());
    const CopyInPlaceSeam seam(&slowTheCopyInPlace);

    auto master = connectedMaster();
    const std::string jobText = boost::uuids::to_string(startCopyJob(*master, source, target));
    ASSERT_TRUE(processEventsUntil([] { return copyInPlaceBegun.load(); }));
    const auto stopped = quitAndOutwait(app, gracePeriod);

    const auto entries = log->take();
    EXPECT_THAT(overdueReports(entries), IsEmpty());
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "finishesCopy " + target.string()), 1);
    EXPECT_THAT(entries, testing::Contains("message " + jobText + " The stop came after \"" + target.string()
                                           + "\" was replaced: the copy is complete"));
    EXPECT_THAT(entries, testing::Contains("message " + jobText + " The postprocessing step was aborted by the user"));
    EXPECT_TRUE(fileContent(target) == content) << std::filesystem::file_size(target) << " bytes";
    EXPECT_EQ(std::filesystem::hard_link_count(target), 2u);
    EXPECT_GT(stopped, gracePeriod) << "the copy did not hold the stop: the test shows nothing";
    EXPECT_THAT(aside.filesLeft(), IsEmpty());
}

// A disk that takes 0.8 MB/s: a quarter MiB in a third of a second.
std::atomic<bool> diskWaitBegun{false};

int slowTheDisk(std::uint64_t bytes)
{
    diskWaitBegun = true;
    std::this_thread::sleep_for(std::chrono::microseconds(bytes * 10 / 8));
    return 0;
}

struct SlowDiskSeam
{
    SlowDiskSeam()
    {
        diskWaitBegun = false;
        vk::setInPlaceCopyDiskHookForTesting(&slowTheDisk);
    }
    ~SlowDiskSeam() { vk::setInPlaceCopyDiskHookForTesting(nullptr); }
};

// A slow disk (a USB disk, a throttled volume) takes a copy in place long
// after it is written. What the disk takes is progress, so the stop waits for
// it, and the copy is not cut in a final sync that outlasts the period. The
// target is in memory, so that the seam alone makes the disk's pace.
TEST_F(ProcessingNodeApplicationTest, QuitWaitsForACopyInPlaceWhileItsSlowDiskTakesIt)
{
    const vk::testing::TestFileSystem disk(vk::testing::FileSystemKind::tmpfs, 64 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    // Long beside each range the disk takes, short beside the whole copy
    // (4 s), and long enough for the job to end after it on a busy machine.
    constexpr auto gracePeriod = 1500ms;
    auto& app = startApplicationWithGracePeriod(gracePeriod);
    const std::string content = piecewiseContent(3 << 20);
    const auto source = folder.path() / "in" / "scan.ymf";
    writeFile(source, content);
    const auto target = twoLinkTarget(disk.path());
    const SlowDiskSeam seam;

    auto master = connectedMaster();
    startCopyJob(*master, source, target);
    ASSERT_TRUE(processEventsUntil([] { return diskWaitBegun.load(); }));
    const auto stopped = quitAndOutwait(app, gracePeriod);

    EXPECT_THAT(overdueReports(log->take()), IsEmpty());
    EXPECT_TRUE(fileContent(target) == content) << std::filesystem::file_size(target) << " bytes";
    EXPECT_GT(stopped, gracePeriod) << "the disk did not hold the stop: the test shows nothing";
    EXPECT_THAT(aside.filesLeft(), IsEmpty());
}

// A copy that makes no progress for a whole period (a disk or share that
// hangs) no longer holds the stop; the overdue stop names its target and the
// file that keeps the whole new content.
TEST_F(ProcessingNodeApplicationTest, QuitGivesUpOnACopyInPlaceWithoutProgressAndNamesItsFiles)
{
    constexpr auto gracePeriod = 300ms;
    auto& app = startApplicationWithGracePeriod(gracePeriod);
    const auto source = folder.path() / "in" / "scan.ymf";
    writeFile(source, std::string(3 << 20, 'n'));
    const auto target = twoLinkTarget(folder.path());
    const CopyInPlaceSeam seam(&holdTheCopyInPlaceAfterItsFirstPiece);
    Gate release;
    copyInPlaceGate = &release;
    auto master = connectedMaster();
    const std::string jobText = boost::uuids::to_string(startCopyJob(*master, source, target));
    ASSERT_TRUE(processEventsUntil([] { return copyInPlaceHeld.load(); }));
    const OverdueQuit quit = quitUntilOverdue(app, release);
    EXPECT_EQ(quit.result, 0);
    const auto entries = log->take();
    const auto reports = overdueReports(entries);
    ASSERT_EQ(reports.size(), 1u);
    const std::string named = "stopOverdue " + jobText + " incomplete " + target.string() + " kept in "
                              + (target.parent_path() / ".scan.ymf.").string();
    EXPECT_EQ(reports[0].rfind(named, 0), 0u) << reports[0];
    EXPECT_EQ(reports[0].substr(reports[0].size() - 5), ".kept") << reports[0];
    // Only kept copies beside the target are noted.
    for (const std::filesystem::path& noted : aside.notedFiles())
        EXPECT_EQ(noted.parent_path(), target.parent_path()) << noted;
    EXPECT_GE(quit.overdueAt - quit.requestedAt, gracePeriod);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const std::string& entry) { return entry.rfind("finishesCopy", 0) == 0; }),
              0)
        << "a copy without progress is not said to be finished";
}

} // namespace
