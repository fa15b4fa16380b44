#include "NodeProcess.h"

#include "NodeProgramSupport.h"

#include "vk/base/testing/FileSizeLimit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

// Owns the spawn attributes and file actions for the one call that uses them.
struct SpawnSetup
{
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
};

} // namespace

std::filesystem::path NodeProcess::dataFolder(const std::filesystem::path& folder)
{
    return folder / "data" / "Vemko" / "KELMIRO Processing Node";
}

NodeProcess::NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
    : outputFile(folder / "stdout.txt"), errorFile(folder / "stderr.txt")
{
    std::vector<std::string> environment{"XDG_DATA_HOME=" + (folder / "data").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
            environment.emplace_back(*entry);
    }
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    std::vector<std::string> argumentCopies{KELMIRO_NODE_PROGRAM};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (std::string& argument : argumentCopies)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    SpawnSetup setup;
    // The test may block signals; the node starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int error = posix_spawn(&pid, argumentPointers[0], &setup.actions, &setup.attributes,
                                  argumentPointers.data(), environmentPointers.data());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "starting " + argumentCopies.front());
}

NodeProcess::NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                         std::uint64_t fileSizeLimit)
    : outputFile(folder / "stdout.txt"), errorFile(folder / "stderr.txt")
{
    std::vector<std::string> environment{"XDG_DATA_HOME=" + (folder / "data").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0)
            environment.emplace_back(*entry);
    }
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    std::vector<std::string> argumentCopies{KELMIRO_NODE_PROGRAM};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (std::string& argument : argumentCopies)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    // posix_spawn sets no resource limit: a fork, and in the child only
    // async-signal-safe calls up to the exec.
    pid = ::fork();
    if (pid < 0)
        throw std::system_error(errno, std::generic_category(), "starting " + argumentCopies.front());
    if (pid > 0)
        return;
    const auto toDescriptor = [](const char* path, int flags, int target) {
        const int descriptor = ::open(path, flags, 0644);
        if (descriptor < 0 || ::dup2(descriptor, target) < 0)
            ::_exit(126);
        if (descriptor != target)
            ::close(descriptor);
    };
    toDescriptor("/dev/null", O_RDONLY, STDIN_FILENO);
    toDescriptor(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    toDescriptor(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    // The test may block signals; the node starts as from a shell.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        ::sigaction(number, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (!vk::testing::limitFileSize(fileSizeLimit))
        ::_exit(126);
    ::execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    ::_exit(127);
}

NodeProcess::~NodeProcess()
{
    if (exitCode || pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void NodeProcess::signal(int number) const
{
    if (!exitCode)
        ::kill(pid, number);
}

std::optional<int> NodeProcess::waitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waiting for the node");
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return exitCode;
}

std::string NodeProcess::output() const
{
    return NodeProgramTesting::readFile(outputFile);
}

std::string NodeProcess::errors() const
{
    return NodeProgramTesting::readFile(errorFile);
}
