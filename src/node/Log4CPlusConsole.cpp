/*
 * Writes the node's events as lines to standard output and, when a path is set, to a rolling debug
 * file, through the log4cplus logger "main". The usual path is an event method that takes the
 * mutex, builds its text and calls writeLine, which stamps and escapes it. Notices about a late
 * stop go through sayWithoutWaiting instead: it waits only briefly for the mutex, queues the line
 * to ConsoleOutput and appends it to the file from a separate thread. The logger outlives the
 * console, so the constructor adds the appenders and the destructor removes them.
 */
#include "node/Log4CPlusConsole.h"

#include "node/ConsoleOutput.h"
#include "node/ProcessingNodeApplication.h"
#include "utils/logging/DisplayText.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/helpers/timehelper.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loglevel.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <system_error>
#include <thread>

namespace {

// 50 * 1024 * 1024 bytes, 50 MiB. With five backups beside the current file, the debug output
// takes about 300 MiB at most.
constexpr long debugFileMaximumSize = 52428800;
constexpr int debugFileBackups = 5;

// How long the overdue stop's warning waits for a line being written, and for
// the debug file; the process ends right after it either way.
constexpr std::chrono::milliseconds overdueLockLimit{250};
constexpr std::chrono::milliseconds overdueDebugFileLimit{500};

// Both names are returned by reference from verboseLogLevelToString, so they must live as long as
// log4cplus may ask for them.
const std::string verboseLevelName = "VERB";
const std::string noLevelName;

// Once per process, before the first logger is made; the level names go with
// it, so that several consoles do not stack copies of them.
void initializeLog4cplus()
{
    static const bool initialized = [] {
        // Static, so log4cplus shuts down at process exit and not when the first console is
        // destroyed.
        static log4cplus::Initializer initializer;
        log4cplus::getLogLevelManager().pushToStringMethod(&verboseLogLevelToString);
        log4cplus::getLogLevelManager().pushFromStringMethod(&verboseLogLevelFromString);
        return true;
    }();
    (void)initialized;
}

// Converts at full length; shown() is the variant that cuts the text for display.
std::wstring text(const QString& value)
{
    return value.toStdWString();
}

const wchar_t* finishWord(Distribution::Protocol::JobFinishType finishType)
{
    switch (finishType) {
    case Distribution::Protocol::JobFinishType::succeeded:
        return L"succeeded";
    case Distribution::Protocol::JobFinishType::failed:
        return L"failed";
    case Distribution::Protocol::JobFinishType::aborted:
        return L"aborted";
    }
    // An enum variable can hold a number without an enumerator; such a value ends up here instead
    // of running off the function's end.
    return L"unknown";
}

std::wstring_view categoryName(Distribution::DebugCategory category)
{
    for (const auto& row : Distribution::debugCategoryNames) {
        if (row.category == category)
            return row.name;
    }
    // A category number that is in range but has no row in the table is still printed, under this
    // name.
    return L"Uncategorized";
}

// Creates the missing folders and opens the file for appending as the
// appender will; the system's reason when either fails, else empty.
std::string debugFileOpenFailure(const std::string& file)
{
    const std::filesystem::path path(file);
    std::error_code error;
    // A bare file name such as "debug.log" has no parent path, and so no folder to create.
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return error.message();
    // Not blocking: a FIFO without a reader in the file's place would hold the node.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    // A FIFO without a reader fails the non-blocking open with ENXIO and is reported like any
    // other failure. An absent file has been created by this point.
    if (descriptor < 0)
        return std::system_category().message(errno);
    ::close(descriptor);
    return {};
}

// Appends the line to the file without holding the caller beyond the limit.
// Opened and written without blocking, so a FIFO nobody reads drops the line
// at once; a file on a share that does not answer holds only the thread,
// which is left behind, as the process is about to end around it.
void appendWithoutWaiting(std::string file, std::string line, std::chrono::milliseconds limit)
{
    std::promise<void> done;
    // The future has to be taken before the promise moves into the thread. Unlike a future from
    // std::async, it does not wait for the work when it is destroyed, so a detached attempt cannot
    // hold the return.
    std::future<void> attempted = done.get_future();
    std::thread attempt;
    try {
        // Owns what it uses: it may outlive this call.
        attempt = std::thread([file = std::move(file), line = std::move(line), done = std::move(done)]() mutable {
            // Never created here: one removed since log4cplus made it is not
            // brought back for a last line.
            const int descriptor = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (descriptor >= 0) {
                // One write; what it does not take is dropped.
                [[maybe_unused]] const ssize_t written = ::write(descriptor, line.data(), line.size());
                ::close(descriptor);
            }
            // Set after a failed open too: the caller waits for the attempt to end, not for its
            // success.
            done.set_value();
        });
    } catch (const std::system_error&) {
        // No thread could be started, so the line is given up for the file rather than written on
        // the caller's thread, where it could block.
        return;
    }
    if (attempted.wait_for(limit) == std::future_status::ready)
        attempt.join();
    else
        attempt.detach();
}

// Accepts 0 to debugCategoryCount - 1. The category methods check this before they shift by the
// number, since a shift by a negative or too large amount is undefined.
bool isCategoryNumber(int category)
{
    return category >= 0 && category < Log4CPlusConsole::debugCategoryCount;
}

} // namespace

const std::string& verboseLogLevelToString(int level)
{
    return level == Log4CPlusConsole::verboseLogLevel ? verboseLevelName : noLevelName;
}

int verboseLogLevelFromString(const std::string& name)
{
    // NOT_SET_LOG_LEVEL tells log4cplus that the name is not known here, so it goes on to its next
    // conversion method.
    return name == verboseLevelName ? Log4CPlusConsole::verboseLogLevel : log4cplus::NOT_SET_LOG_LEVEL;
}

Log4CPlusConsole::Log4CPlusConsole(QObject* parent)
    : QObject(parent)
    , displayLength(KELMIRO::utils::defaultDisplayLength)
{
    // Must come before getInstance, as the logger needs an initialized log4cplus.
    initializeLog4cplus();
    logger = log4cplus::Logger::getInstance("main");
    // The two arguments choose standard output over standard error and no flush after each line.
    consoleAppender = log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(false, false));
    consoleAppender->setName("Console");
    logger.addAppender(consoleAppender);
}

Log4CPlusConsole::~Log4CPlusConsole()
{
    // The logger "main" outlives this console: its appenders leave with it.
    try {
        if (fileAppender)
            logger.removeAppender(fileAppender);
        logger.removeAppender(consoleAppender);
        consoleAppender->close();
    } catch (const std::exception&) {
        // Nothing left to report through.
    }
}

void Log4CPlusConsole::setApplication(std::weak_ptr<ProcessingNodeApplication> newApplication)
{
    // Held weakly: the console does not keep the application alive, and each use locks it and
    // copes with its being gone.
    application = std::move(newApplication);
}

void Log4CPlusConsole::enableAllDebugCategories()
{
    // Sets one bit for each category: a count of 3 would give 8 - 1 = 7, binary 111. The shift
    // needs a count below 32.
    debugCategoryFlags = (std::uint32_t{1} << debugCategoryCount) - 1;
}

void Log4CPlusConsole::enableDebugCategory(int category)
{
    // A number out of range is ignored without a message.
    if (isCategoryNumber(category))
        debugCategoryFlags |= std::uint32_t{1} << category;
}

void Log4CPlusConsole::setDebugFile(const std::wstring& path)
{
    debugFilePath = path;
    // The former file is taken off the logger and closed first, so lines never go to two debug
    // files. An empty path stops after this and merely ends the logging to a file.
    if (fileAppender) {
        logger.removeAppender(fileAppender);
        fileAppender->close();
        fileAppender = log4cplus::SharedAppenderPtr();
    }
    if (path.empty())
        return;
    // log4cplus reports a file it cannot open only on standard error, without
    // the reason, and then writes nowhere: the operator learns it here.
    const std::string file = vk::toUtf8Replacing(path);
    if (const std::string failure = debugFileOpenFailure(file); !failure.empty()) {
        std::lock_guard guard(mutex);
        writeLine(log4cplus::WARN_LOG_LEVEL, L"Cannot open the debug file " + path + L": "
                                                 + vk::fromUtf8Replacing(failure) + L". Lines go to the console only.");
        // fileAppender stays empty, which also keeps sayWithoutWaiting from trying this path.
        return;
    }
    // The last two arguments flush after each line and let log4cplus create missing folders.
    fileAppender = log4cplus::SharedAppenderPtr(
        new log4cplus::RollingFileAppender(file, debugFileMaximumSize, debugFileBackups, true, true));
    fileAppender->setName("File");
    logger.addAppender(fileAppender);
}

// The caller holds the mutex. Control characters are escaped here for the whole line, so callers
// pass their text unescaped.
void Log4CPlusConsole::writeLine(int level, const std::wstring& line)
{
    const std::string stamp = log4cplus::helpers::getFormattedTime("%Y-%m-%d %X ", log4cplus::helpers::now());
    logger.log(level, stamp + vk::toUtf8Replacing(KELMIRO::utils::escapeControlCharacters(line)), nullptr, -1,
               nullptr);
}

// Builds by hand what writeLine gets from the appenders, "WARN - ", the stamp, then the text, so a
// change to the stamp or layout belongs in both. The line end is added after the escaping, which
// would otherwise treat it as a control character.
std::string Log4CPlusConsole::formattedLine(int level, const std::wstring& line)
{
    // The console and file appenders' default layout.
    return log4cplus::getLogLevelManager().toString(level) + " - "
           + log4cplus::helpers::getFormattedTime("%Y-%m-%d %X ", log4cplus::helpers::now())
           + vk::toUtf8Replacing(KELMIRO::utils::escapeControlCharacters(line)) + "\n";
}

std::wstring Log4CPlusConsole::shown(const std::wstring& peerText) const
{
    return KELMIRO::utils::cutForDisplay(peerText, displayLength);
}

std::wstring Log4CPlusConsole::shown(const QString& peerText) const
{
    return shown(text(peerText));
}

void Log4CPlusConsole::onNodeFailure()
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::ERROR_LOG_LEVEL, L"Error: application error.");
}

void Log4CPlusConsole::onConnectionEvent(QString text)
{
    std::lock_guard guard(mutex);
    // The parameter hides the helper text() here, so the QString goes straight to the overload of
    // shown() that converts it.
    writeLine(log4cplus::WARN_LOG_LEVEL, shown(text));
}

void Log4CPlusConsole::onNodeIdentifierNotSaved(QString file, QString reason)
{
    std::lock_guard guard(mutex);
    // Without a file name the line reads "Cannot save the node identifier: reason"; with one, " in
    // " and the file come before the colon.
    const std::wstring where = file.isEmpty() ? std::wstring() : L" in " + text(file);
    writeLine(log4cplus::WARN_LOG_LEVEL, L"Cannot save the node identifier" + where + L": " + text(reason));
}

void Log4CPlusConsole::onNodeIdentifierFileNotLocked(QString file, QString reason)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::WARN_LOG_LEVEL, L"Cannot lock the node identifier file " + text(file) + L": " + text(reason)
                                             + L". The node uses its identifier, but a second node on this data "
                                               L"folder would not be kept from it.");
}

void Log4CPlusConsole::onNodeEncounteresDiscoveryIssues()
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL,
              L"Distribution Server cannot connect. Please check firewall and network settings.");
}

void Log4CPlusConsole::onNodeWillStart()
{
    std::lock_guard guard(mutex);
    // Locked once and kept, so the application cannot go away between the test and the reading of
    // its port. When it is gone or its port is 0, the line names no port.
    const auto current = application.lock();
    if (current && current->currentPort() != 0)
        writeLine(log4cplus::INFO_LOG_LEVEL, L"Starting on port " + std::to_wstring(current->currentPort()) + L" ...");
    else
        writeLine(log4cplus::INFO_LOG_LEVEL, L"Starting ... ");
}

void Log4CPlusConsole::onNodeDidStart(bool successfully)
{
    std::lock_guard guard(mutex);
    if (!successfully) {
        writeLine(log4cplus::ERROR_LOG_LEVEL, L"Starting failed");
        return;
    }
    writeLine(log4cplus::INFO_LOG_LEVEL, L"Starting done");
    // Reached only after a successful start; if the application is already gone, the identifier
    // line is left out.
    if (const auto current = application.lock())
        writeLine(log4cplus::INFO_LOG_LEVEL, L"Using node identifier " + text(current->nodeIdentifierText()));
}

void Log4CPlusConsole::onNodeWillStop()
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL, L"Stopping ... ");
}

void Log4CPlusConsole::onNodeDidStop()
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL, L"Stopping ... done");
}

// Waits up to 250 ms for the mutex and up to 500 ms for the debug file, so about 750 ms together,
// and goes on when either wait runs out. If the mutex was obtained, it is held until the end,
// which keeps other lines from coming between.
void Log4CPlusConsole::sayWithoutWaiting(int level, const std::wstring& text, ConsoleOutput& output)
{
    // Taken when it comes soon, to keep the line after one being written; a
    // writer held by its file keeps it.
    std::unique_lock lock(mutex, std::defer_lock);
    (void)lock.try_lock_for(overdueLockLimit);
    // Formatted once, so the console and the debug file carry the same line with the same stamp.
    const std::string line = formattedLine(level, text);
    // Not through log4cplus, whose appenders each wait for their own lock.
    output.queueLine(line);
    // The appender only shows that a debug file is in use; the line is written by path, past the
    // appender and its lock.
    if (fileAppender)
        appendWithoutWaiting(vk::toUtf8Replacing(debugFilePath), line, overdueDebugFileLimit);
}

void Log4CPlusConsole::onStopOverdue(QString jobId, const std::vector<vk::InPlaceCopyProgress>& cut,
                                     ConsoleOutput& output)
{
    // An empty job identifier means that no job is named. The texts of the cut copies follow in
    // the same line, and with no copies nothing is added.
    sayWithoutWaiting(
        log4cplus::WARN_LOG_LEVEL,
        (jobId.isEmpty()
             ? std::wstring(L"Stopping ... not done in time; the node exits")
             : L"Stopping ... Job " + shown(jobId) + L" did not stop in time and is left unfinished; the node exits")
            + cutCopiesText(cut),
        output);
}

std::wstring Log4CPlusConsole::cutCopiesText(const std::vector<vk::InPlaceCopyProgress>& cut) const
{
    std::wstring text;
    for (const vk::InPlaceCopyProgress& copy : cut) {
        // Each copy opens with a full stop that ends the sentence before it, so the caller's text
        // must not end with one, and neither does the result.
        text += L". \"" + shown(vk::displayPath(copy.target)) + L"\" ";
        // Each case ends with an opened quote, which the kept path after the switch fills and
        // closes; a new stage has to end the same way.
        switch (copy.stage) {
        case vk::InPlaceCopyProgress::Stage::growing:
            text += L"holds its old content, with zeros added after it towards the new size; the new content is kept "
                    L"in \"";
            break;
        case vk::InPlaceCopyProgress::Stage::copying:
            text += L"is left incomplete, part old, part new content; its whole new content is kept in \"";
            break;
        case vk::InPlaceCopyProgress::Stage::syncing:
            text += L"holds its whole new content, but was cut in its final sync to the disk: any permissions or "
                    L"set-ID bits it was to get are not given; the new content is also kept in \"";
            break;
        }
        text += shown(vk::displayPath(copy.kept)) + L"\"";
    }
    return text;
}

void Log4CPlusConsole::onStopFinishesCopy(QString target, vk::InPlaceCopyProgress::Stage stage,
                                          ConsoleOutput& output)
{
    // Says what a cut at this stage would cost, in the conditional, since the copy is still
    // running; cutCopiesText describes copies that were really cut.
    std::wstring cut;
    switch (stage) {
    case vk::InPlaceCopyProgress::Stage::growing:
        cut = L"cut now, it would leave the old content with zeros added after it";
        break;
    case vk::InPlaceCopyProgress::Stage::copying:
        cut = L"cut midway, it would leave the file part old, part new";
        break;
    case vk::InPlaceCopyProgress::Stage::syncing:
        cut = L"cut in its final sync, it would leave the new content without its permissions";
        break;
    }
    sayWithoutWaiting(log4cplus::INFO_LOG_LEVEL,
                      L"Stopping ... the copy over \"" + shown(target) + L"\" is being finished: " + cut, output);
}

void Log4CPlusConsole::onServerDiscovered(QString host)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL, L"Distribution server discovered: " + shown(host));
}

void Log4CPlusConsole::onServerConnected(QString host, QString identifier)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL,
              L"Distribution server connected: " + shown(host) + L" (" + shown(identifier) + L")");
}

void Log4CPlusConsole::onServerDisconnected(QString host, QString identifier)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL,
              L"Distribution server disconnected: " + shown(host) + L" (" + shown(identifier) + L")");
}

void Log4CPlusConsole::onBeganProcessing(QString jobId)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL, L"Began processing Job " + shown(jobId));
}

void Log4CPlusConsole::onProcessingMessage(QString jobId, Distribution::Protocol::LogMessage logMessage)
{
    std::lock_guard guard(mutex);
    // Boost.Date_Time's duration format: two-digit fields, a six-digit
    // fraction only when there is one.
    std::wostringstream line;
    // This is the message's own time, next to the stamp of writing that writeLine puts before it.
    // A message from a quarter second past 01:02:03 reads "01:02:03.250000 text", one on the full
    // second "01:02:03 text".
    line << logMessage.time.time_of_day() << L" " << shown(logMessage.text);
    writeLine(log4cplus::INFO_LOG_LEVEL, line.str());
}

void Log4CPlusConsole::onEndedProcessing(QString jobId, Distribution::Protocol::JobFinishType finishType)
{
    std::lock_guard guard(mutex);
    writeLine(log4cplus::INFO_LOG_LEVEL,
              L"Ended processing Job " + shown(jobId) + L" (" + finishWord(finishType) + L")");
}

void Log4CPlusConsole::onDebugOutput(Distribution::DebugCategory category, QString message)
{
    std::lock_guard guard(mutex);
    const int number = static_cast<int>(category);
    // The range is checked first, as the shift relies on it. Category 3, for instance, tests the
    // bit of value 8, and without that bit the message is dropped.
    if (!isCategoryNumber(number) || (debugCategoryFlags & (std::uint32_t{1} << number)) == 0)
        return;
    // Only the message is cut to the display length; the category name before it comes on top of
    // that.
    writeLine(log4cplus::DEBUG_LOG_LEVEL, std::wstring(categoryName(category)) + L": " + shown(message));
}
