#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The node program running as a child process of a test: its standard output
// and error go to files, XDG_DATA_HOME points at the test's folder, and it
// starts with no signal blocked. A child still running at destruction is
// killed and reaped.
class NodeProcess
{
public:
    NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder);
    // As above, and every file the node writes (its standard output and
    // error included) ends at `fileSizeLimit` bytes, with SIGXFSZ ignored: a
    // write past it fails as a write to a full disk does. Set in the child
    // before the program starts.
    NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                std::uint64_t fileSizeLimit);
    ~NodeProcess();

    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    void signal(int number) const;
    // The exit code once the child has exited, -1 when a signal ended it,
    // nothing when it was still running at the limit.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);

    std::string output() const;
    std::string errors() const;
    // The child's process id, -1 when it could not be started.
    pid_t processId() const { return pid; }

    // Where the program keeps its files under the test's folder.
    static std::filesystem::path dataFolder(const std::filesystem::path& folder);

private:
    std::filesystem::path outputFile;
    std::filesystem::path errorFile;
    pid_t pid = -1;
    std::optional<int> exitCode;
};
