#include "postprocessing/ProcessRunner.h"

#include "basics/Utf8ToWString.h"
#include "postprocessing/CommandLine.h"
#include "postprocessing/ProcessException.h"

#include <QProcess>
#include <QStringList>
#include <QtGlobal>

#include <cerrno>
#include <string_view>

#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <pthread.h>

namespace Libraries::Control::Processes {
namespace {

constexpr int startTimeoutMs = 1000;
constexpr int connectTimeoutMs = 2500;
constexpr int pollIntervalMs = 100;
constexpr int maximumStarts = 5;
// The nice value of a below-normal process.
constexpr int belowNormalNice = 10;

// The child lowers its own priority between fork and exec (see the
// constructor); a node that already runs nicer than that keeps its value in
// the child, which is just as well. Warn only when the child ended up with a
// higher priority than below normal.
void warnUnlessBelowNormal(qint64 pid)
{
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    if (errno == ESRCH)
        return; // already ended and reaped
    if (errno != 0 || nice < belowNormalNice)
        qWarning("failed to set below normal process priority");
}

} // namespace

ProcessRunner::ProcessRunner() : process(std::make_shared<QProcess>())
{
    process->setChildProcessModifier([] {
        ::setpriority(PRIO_PROCESS, 0, belowNormalNice);
        // The node blocks its console signals in every thread (one thread
        // waits for them); a tool must start with the default mask, so that
        // Ctrl-C and SIGTERM reach it.
        sigset_t none;
        ::sigemptyset(&none);
        ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across exec; the node ignores these
        // two for itself, a tool starts with their default action as from a
        // shell.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        // A tool gets its standard streams only: a descriptor that a library
        // opened without close-on-exec (the debug log's, a file a job holds
        // open) would otherwise keep that file, its locks and leases open for
        // as long as the tool runs.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    });
}

ProcessRunner::~ProcessRunner() = default;

void ProcessRunner::run(const std::wstring& commandLine, std::function<bool()> isCanceled, bool checkOutputConnection)
{
    const CommandLine command = splitCommandLine(commandLine);
    const QString program = QString::fromStdWString(command.program);
    QStringList arguments;
    for (const std::wstring& argument : command.arguments)
        arguments.append(QString::fromStdWString(argument));

    int tries = 0;
    bool connected = false;
    do {
        process->start(program, arguments, QIODevice::ReadWrite);
        if (!process->waitForStarted(startTimeoutMs))
            throw ProcessException(ProcessExceptionCode::NotStarted, 0);
        ++tries;
        warnUnlessBelowNormal(process->processId());

        if (!checkOutputConnection)
            break;
        if (process->waitForReadyRead(connectTimeoutMs) && readOutputLines() > 0) {
            connected = true;
        } else if (tries >= maximumStarts) {
            outputLine(L"Process failed to connect output correctly, too many tries");
        } else {
            process->close();
            outputLine(L"Process failed to connect output correctly, trying again");
            process->waitForFinished(startTimeoutMs);
        }
    } while (!connected && tries < maximumStarts);

    bool finished = process->waitForFinished(pollIntervalMs);
    while (!finished && process->state() == QProcess::Running) {
        if (isCanceled()) {
            process->close();
            outputLine(L"Process has been killed");
            return;
        }
        readOutputLines();
        finished = process->waitForFinished(pollIntervalMs);
    }
    readOutputLines();
    readUnterminatedLastLine();

    if (process->exitStatus() == QProcess::CrashExit)
        throw ProcessException(ProcessExceptionCode::Crashed, 0);
    if (process->exitCode() != 0)
        throw ProcessException(ProcessExceptionCode::ExitCode, process->exitCode());
}

namespace {

void emitLine(boost::signals2::signal<void(std::wstring)>& outputLine, const QByteArray& line)
{
    outputLine(outputLineText(std::string_view(line.constData(), static_cast<std::size_t>(line.size()))));
}

} // namespace

std::wstring outputLineText(std::string_view bytes)
{
    std::string line(bytes);
    std::erase_if(line, [](char character) { return character == '\r' || character == '\n'; });
    return Basics::utf8ToWString(line);
}

std::int32_t ProcessRunner::readOutputLines()
{
    std::int32_t count = 0;
    while (process->canReadLine()) {
        emitLine(outputLine, process->readLine());
        ++count;
    }
    return count;
}

void ProcessRunner::readUnterminatedLastLine()
{
    // A tool's final message often lacks the line feed; dropping it would hide
    // exactly the text that explains how the tool ended.
    if (process->bytesAvailable() > 0)
        emitLine(outputLine, process->readAll());
}

} // namespace Libraries::Control::Processes
