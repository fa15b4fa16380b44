#include "node/NodeMain.h"

#include "basics/FileVersion.h"
#include "distribution/ProtocolVersion.h"
#include "import/ImporterRegistration.h"
#include "node/ConsoleControlSignals.h"
#include "node/ConsoleOutput.h"
#include "node/Log4CPlusConsole.h"
#include "node/NodeCommandLine.h"
#include "node/NodeMetaTypes.h"
#include "node/ProcessingNodeApplication.h"
#include "utils/Paths.h"
#include "vk/base/Utf8.h"

#include <QEvent>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

namespace {

// Scripts that start the node must see that it did not run.
constexpr int invalidCommandLineExitCode = 1;
// What the event loop answers once a console control signal has ended it.
constexpr int stoppedExitCode = 0;

// The process-wide application reference: written by main_safe only, read by
// consoleControlHandler on the signal-watching thread.
std::mutex applicationMutex;
std::shared_ptr<ProcessingNodeApplication> application;

void setApplication(std::shared_ptr<ProcessingNodeApplication> newApplication)
{
    std::lock_guard guard(applicationMutex);
    application = std::move(newApplication);
}

std::shared_ptr<ProcessingNodeApplication> currentApplication()
{
    std::lock_guard guard(applicationMutex);
    return application;
}

// Clears the process-wide reference on every way out of main_safe, so the
// application never outlives it into static destruction.
class ApplicationReference
{
public:
    explicit ApplicationReference(std::shared_ptr<ProcessingNodeApplication> app) { setApplication(std::move(app)); }
    ~ApplicationReference() { setApplication(nullptr); }
    ApplicationReference(const ApplicationReference&) = delete;
    ApplicationReference& operator=(const ApplicationReference&) = delete;
};

void printBanner()
{
    std::cout << "KELMIRO Processing Node" << std::endl;
    std::cout << "Version " << vk::toUtf8(Libraries::Basics::buildVersionText) << std::endl;
    std::cout << "Copyright (c) Vemko. All rights reserved." << std::endl;
    std::cout << std::endl;
}

void connectConsole(ProcessingNodeApplication& app, Log4CPlusConsole& console)
{
    using App = ProcessingNodeApplication;
    using Console = Log4CPlusConsole;
    // Queued: the signals come from the slave's threads as well, and the
    // console lives on the main thread.
    constexpr auto queued = Qt::QueuedConnection;
    QObject::connect(&app, &App::nodeWillStart, &console, &Console::onNodeWillStart, queued);
    QObject::connect(&app, &App::nodeDidStart, &console, &Console::onNodeDidStart, queued);
    QObject::connect(&app, &App::nodeWillStop, &console, &Console::onNodeWillStop, queued);
    QObject::connect(&app, &App::nodeDidStop, &console, &Console::onNodeDidStop, queued);
    QObject::connect(&app, &App::nodeFailure, &console, &Console::onNodeFailure, queued);
    QObject::connect(&app, &App::nodeEncounteresDiscoveryIssues, &console,
                     &Console::onNodeEncounteresDiscoveryIssues, queued);
    QObject::connect(&app, &App::serverDiscovered, &console, &Console::onServerDiscovered, queued);
    QObject::connect(&app, &App::serverConnected, &console, &Console::onServerConnected, queued);
    QObject::connect(&app, &App::serverDisconnected, &console, &Console::onServerDisconnected, queued);
    QObject::connect(&app, &App::beginProcessing, &console, &Console::onBeganProcessing, queued);
    QObject::connect(&app, &App::processingMessage, &console, &Console::onProcessingMessage, queued);
    QObject::connect(&app, &App::endProcessing, &console, &Console::onEndedProcessing, queued);
    QObject::connect(&app, &App::debugOutput, &console, &Console::onDebugOutput, queued);
    QObject::connect(&app, &App::connectionEvent, &console, &Console::onConnectionEvent, queued);
    QObject::connect(&app, &App::nodeIdentifierNotSaved, &console, &Console::onNodeIdentifierNotSaved, queued);
    QObject::connect(&app, &App::nodeIdentifierFileNotLocked, &console, &Console::onNodeIdentifierFileNotLocked,
                     queued);
}

} // namespace

// A job thread that cannot be stopped holds the main thread in the stop, and it
// cannot be joined: the process ends around it, after the warning and what the
// console reader takes within the usual bound. The main thread may as well be
// held in a write the console made, which the warning does not wait for.
void exitWhenTheStopIsOverdue(ProcessingNodeApplication& app, Log4CPlusConsole& console, ConsoleOutput& output)
{
    QObject::connect(
        &app, &ProcessingNodeApplication::stopOverdue, &console,
        [&console, &output](QString jobId, const std::vector<vk::InPlaceCopyProgress>& cut) {
            // Nothing said on the way out may keep the process from ending.
            try {
                console.onStopOverdue(jobId, cut, output);
                output.flush(ConsoleOutput::Settings().flushLimit);
            } catch (const std::exception&) {
            }
            std::_Exit(stoppedExitCode);
        },
        Qt::DirectConnection);
}

// The main thread is held in the stop, so a queued line would come only after
// the copy it announces.
void sayWhatTheStopWaitsFor(ProcessingNodeApplication& app, Log4CPlusConsole& console, ConsoleOutput& output)
{
    QObject::connect(
        &app, &ProcessingNodeApplication::stopFinishesCopy, &console,
        [&console, &output](QString target, vk::InPlaceCopyProgress::Stage stage) {
            console.onStopFinishesCopy(target, stage, output);
        },
        Qt::DirectConnection);
}

bool consoleControlHandler(int /*controlType*/)
{
    if (const auto app = currentApplication())
        app->requestToQuit();
    return true;
}

int main_safe(int argc, char** argv)
{
    // The console is standard output, whatever that is: on a file, a pipe or
    // a service manager's journal the C library would otherwise hold the
    // lines of a library's printf in its buffer until exit, and lose them
    // when the node is killed.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    // Everything written to std::cout (the banner, the log4cplus console
    // appender) goes through a queue of its own, so that a reader who stops
    // reading cannot hold the main thread and, with it, the node's stop.
    ConsoleOutput consoleOutput(STDOUT_FILENO);
    const StreamBufferReplacement consoleStream(std::cout, consoleOutput);

    registerNodeMetaTypes();
    KELMIRO::import::registerImporters();

    auto app = std::make_shared<ProcessingNodeApplication>(argc, argv);
    const ApplicationReference reference(app);
    // Owned by the application from here on.
    auto* console = new Log4CPlusConsole(app.get());

    QCoreApplication::setOrganizationName("Vemko");
    QCoreApplication::setApplicationName("KELMIRO Processing Node");
    // Taken from the version resource on Windows; empty on Linux unless set.
    QCoreApplication::setApplicationVersion(
        QString::fromStdWString(std::wstring(Libraries::Basics::buildVersionText)));
    // As bytes: a folder whose name is not UTF-8 is used under its own name.
    app->setDataFolder(
        std::filesystem::path(KELMIRO::utils::commonAppDataPath(L"Vemko", L"KELMIRO Processing Node").native()));

    printBanner();

    try {
        NodeCommandLine commandLine(*app, *console);
        if (commandLine.parse(argc, argv)) {
            std::cout << commandLine.description() << std::endl;
            return 0;
        }
        commandLine.apply();
    } catch (const std::exception& error) {
        std::cout << error.what() << std::endl;
        return invalidCommandLineExitCode;
    }

    std::cout << "Protocol: " << Distribution::Protocol::version << "\n";
    std::cout << portLine(app->fixedPort(), app->portRange()) << "\n\n";

    connectConsole(*app, *console);
    exitWhenTheStopIsOverdue(*app, *console, consoleOutput);
    sayWhatTheStopWaitsFor(*app, *console, consoleOutput);
    console->setApplication(app);
    app->start(console->debugCategories() != 0);

    int result = 0;
    {
        const ConsoleControlSignals controlSignals(&consoleControlHandler);
        result = QCoreApplication::exec();
    }

    app->stop();
    // The stop's lines, and the last ones of a job it ended, were queued for
    // the console while the event loop ended; they still belong on it.
    QCoreApplication::sendPostedEvents(console, QEvent::MetaCall);
    app->stopIsComplete();
    return result;
}
