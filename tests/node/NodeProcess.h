#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

// The node program running as a child process of a test: its standard output
// and error go to files, XDG_DATA_HOME and XDG_STATE_HOME point into the
// test's folder, and it
// starts with no signal blocked. A child still running at destruction is
// killed and reaped.
class NodeProcess
{
public:
    struct Options
    {
        // Exactly this environment when set; otherwise this process's, with
        // XDG_DATA_HOME pointing at dataHome and XDG_STATE_HOME at the
        // folder's "state".
        std::optional<std::vector<std::string>> environment;
        // XDG_DATA_HOME of the node when the environment is not set; the
        // folder's "data" (see dataFolder) when empty.
        std::optional<std::filesystem::path> dataHome;
        // Standard output goes into a pipe that output() and waitForExit()
        // read while the node runs, in place of the file.
        bool outputThroughPipe = false;
        // RLIMIT_NOFILE (soft and hard); unchanged when empty.
        std::optional<rlim_t> openFiles;
        // RLIMIT_FSIZE, with SIGXFSZ at its default action as under a
        // service manager's limit. Unchanged when empty.
        std::optional<rlim_t> fileSize;
        // The node's working directory; this process's when empty.
        std::optional<std::filesystem::path> workingFolder;
        // Starts the node with standard input, output and error closed, as
        // some launchers do; output() and errors() are then empty.
        bool standardStreamsClosed = false;
    };

    NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder);
    NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                const Options& options);
    ~NodeProcess();

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // What waitForExit does with a pipe meanwhile.
    enum class PipeWhileWaiting { read, leaveUnread };

    void signal(int number) const;
    // The exit code once the child has exited, -1 when a signal ended it,
    // nothing when it was still running at the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit,
                                   PipeWhileWaiting pipe = PipeWhileWaiting::read);

    // With a pipe: what has arrived through it so far (until closeOutput).
    std::string output() const;
    // With a pipe: closes the test's end, as a reader that goes away does.
    void closeOutput();
    std::string errors() const;
    // The child's process id, -1 when it could not be started.
    pid_t processId() const { return pid; }

    // Where the program keeps its files under the test's folder, with the
    // default dataHome.
    static std::filesystem::path dataFolder(const std::filesystem::path& folder);

private:
    // Takes what the pipe holds now; never blocks.
    void readPipe() const;
    // Forks and execs with the options' resource limits (posix_spawn sets
    // none) or without standard streams; in the child, failures end it with
    // exit code 127.
    pid_t spawnWithLimits(const Options& options, int outputDescriptor, const std::vector<char*>& argumentPointers,
                          const std::vector<char*>& environmentPointers) const;

    std::filesystem::path outputFile;
    bool outputThroughPipe = false;
    int outputPipe = -1;
    mutable std::string pipedOutput;
    std::filesystem::path errorFile;
    pid_t pid = -1;
    std::optional<int> exitCode;
};
