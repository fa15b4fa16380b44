#pragma once

#include "distribution/DebugListener.h"
#include "distribution/ProtocolRecords.h"
#include "node/NodeMetaTypes.h"
#include "vk/filewriting/WholeFileWriting.h"

#include <QObject>
#include <QString>

#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConsoleOutput;
class ProcessingNodeApplication;

// Prints what happens on the node as time-stamped lines through log4cplus:
// to standard output and, once a debug file is set, also to that rolling
// file. Lives on the main thread; the application's signals reach its slots
// through queued connections.
//
// Texts from peers (a master's name, a job's log lines, debug output about
// what peers sent) are cut to the display length, and every line is printed
// with its control characters escaped, so that a peer can neither forge a
// line nor steer the terminal.
class Log4CPlusConsole : public QObject
{
    Q_OBJECT

public:
    // The log4cplus level that only names exist for.
    static constexpr int verboseLogLevel = 15000;
    static constexpr int debugCategoryCount = 31;

    explicit Log4CPlusConsole(QObject* parent = nullptr);
    ~Log4CPlusConsole() override;

    // Read for the port and the identifier; never kept alive by the console.
    void setApplication(std::weak_ptr<ProcessingNodeApplication> application);
    void enableAllDebugCategories();
    // Numbers of 31 and above are ignored.
    void enableDebugCategory(int category);
    std::uint32_t debugCategories() const { return debugCategoryFlags; }
    // Every line also goes to this rolling file (50 MiB, 5 backups, missing
    // folders created); an empty path detaches the file. A file that cannot
    // be opened is named on the console with the reason, and not attached.
    void setDebugFile(const std::wstring& path);
    // How many characters of one text from a peer a line shows; by default
    // KELMIRO::utils::defaultDisplayLength.
    void setDisplayLength(std::size_t characters) { displayLength = characters; }

    // A warning that the stop is given up, naming the job left unfinished
    // (none when empty). Any thread, and it waits for no writer: the main
    // thread may be held, with the console locked, in a write to a debug file
    // nobody reads (a FIFO, a share that hangs). The line goes straight into
    // the output's queue, and into the debug file only if a write that does
    // not block takes it within a bound. The settings above are read as they
    // were made before the node ran.
    // It names the job left unfinished (none when empty), and for each copy
    // in place it cuts, what its file holds and the file that keeps the
    // whole new content.
    void onStopOverdue(QString jobId, const std::vector<vk::InPlaceCopyProgress>& cut, ConsoleOutput& output);
    // Says that the stop waits for the copy in place over the target, and
    // what a cut would leave at its stage, as onStopOverdue says its warning:
    // the stop's thread that calls it must go on to give up a stop that
    // hangs, whatever holds the console.
    void onStopFinishesCopy(QString target, vk::InPlaceCopyProgress::Stage stage, ConsoleOutput& output);

public slots:
    void onNodeFailure();
    void onNodeEncounteresDiscoveryIssues();
    void onNodeWillStart();
    void onNodeDidStart(bool successfully);
    void onNodeWillStop();
    void onNodeDidStop();
    void onServerDiscovered(QString host);
    void onServerConnected(QString host, QString identifier);
    void onServerDisconnected(QString host, QString identifier);
    void onBeganProcessing(QString jobId);
    void onProcessingMessage(QString jobId, Distribution::Protocol::LogMessage logMessage);
    void onEndedProcessing(QString jobId, Distribution::Protocol::JobFinishType finishType);
    void onDebugOutput(Distribution::DebugCategory category, QString message);
    // Printed whatever the debug categories: why a peer's connection broke,
    // which bound it hit, or why a port could not be opened.
    void onConnectionEvent(QString text);
    // A warning naming the identifier file (none without a data folder) and
    // why it cannot be saved.
    void onNodeIdentifierNotSaved(QString file, QString reason);
    // A warning naming the identifier file the node uses without its lock,
    // and why it could not be locked.
    void onNodeIdentifierFileNotLocked(QString file, QString reason);

private:
    // Time stamp, then the text, at the given log4cplus level.
    void writeLine(int level, const std::wstring& text);
    // The line as the appenders print it: level, time stamp, escaped text.
    static std::string formattedLine(int level, const std::wstring& text);
    // The line into the output's queue, and into the debug file only if a
    // write that does not block takes it within a bound; it waits a quarter
    // of a second at most for a line being written.
    void sayWithoutWaiting(int level, const std::wstring& text, ConsoleOutput& output);
    std::wstring shown(const std::wstring& peerText) const;
    std::wstring shown(const QString& peerText) const;
    // What the overdue stop's warning adds for the copies in place it cuts.
    std::wstring cutCopiesText(const std::vector<vk::InPlaceCopyProgress>& cut) const;

    std::weak_ptr<ProcessingNodeApplication> application;
    std::uint32_t debugCategoryFlags = 0;
    std::wstring debugFilePath;
    std::size_t displayLength;
    // Held while a line is written; timed for onStopOverdue.
    std::timed_mutex mutex;
    log4cplus::Logger logger;
    log4cplus::SharedAppenderPtr fileAppender;
    log4cplus::SharedAppenderPtr consoleAppender;
};

// log4cplus names of the extra level: 15000 is "VERB" and back; other values
// are left to log4cplus (empty text, -1 "not set").
const std::string& verboseLogLevelToString(int level);
int verboseLogLevelFromString(const std::string& name);
