/*
 * Starts the node with a prepared environment, argument list and output targets, then polls,
 * signals and finally reaps it. The constructor launches through posix_spawn, or through
 * spawnWithLimits when an option needs work that posix_spawn does not do. From then on exitCode is
 * the shared state: while it is empty the child has not been reaped and its pid is valid, and once
 * waitForExit fills it no method signals or waits for that pid again. Piped output is gathered in
 * pipedOutput by readPipe, which both waitForExit and output call.
 */
#include "NodeProcess.h"

#include "NodeProgramSupport.h"

#include "vk/base/testing/FileSizeLimit.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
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

// Returns the child's pid in the parent; the child itself never returns from here. Since the fork
// has succeeded by then, a failed setup or exec reaches the test as exit code 127 and not as an
// exception.
pid_t NodeProcess::spawnWithLimits(const Options& options, int outputDescriptor,
                                   const std::vector<char*>& argumentPointers,
                                   const std::vector<char*>& environmentPointers) const
{
    // posix_spawn sets no resource limits: the child applies them between
    // fork and exec, with nothing but system calls (the test may run threads).
    const pid_t child = ::fork();
    if (child < 0)
        throw std::system_error(errno, std::generic_category(), "starting " + std::string(argumentPointers[0]));
    if (child > 0)
        return child;

    // A blocked mask and ignored signals survive execve, so both are reset here; handlers need no
    // care, as exec drops them.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        ::signal(number, SIG_DFL);
    if (options.standardStreamsClosed) {
        if (::close_range(STDIN_FILENO, ~0U, 0) != 0)
            ::_exit(127);
    } else {
        const int input = ::open("/dev/null", O_RDONLY);
        const int output = outputDescriptor >= 0 ? outputDescriptor
                                                 : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errors = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The copies made by dup2 do not carry close-on-exec, so the pipe's writing end stays open
        // as standard output even though pipe2 made it with O_CLOEXEC.
        if (input < 0 || output < 0 || errors < 0 || ::dup2(input, STDIN_FILENO) < 0
            || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(errors, STDERR_FILENO) < 0)
            ::_exit(127);
        // Nothing of the test's may take the child's few descriptors.
        if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0)
            ::_exit(127);
    }
    // Lowered only after the files above are open and the surplus descriptors closed, so a small
    // limit cannot make this setup fail. With the hard limit equal to the soft one, an
    // unprivileged node cannot raise it again.
    if (options.openFiles) {
        const rlimit openFiles{*options.openFiles, *options.openFiles};
        if (::setrlimit(RLIMIT_NOFILE, &openFiles) != 0)
            ::_exit(127);
    }
    // The limit alone: how the node meets SIGXFSZ is its own business.
    if (options.fileSize && !vk::testing::setFileSizeLimit(*options.fileSize))
        ::_exit(127);
    // Comes after the output files are opened, so relative paths to them still resolve against the
    // test's own working directory.
    if (options.workingFolder && ::chdir(options.workingFolder->c_str()) != 0)
        ::_exit(127);
    ::execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
    ::_exit(127);
}

NodeProcess::NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder)
    : NodeProcess(arguments, folder, Options())
{
}

NodeProcess::NodeProcess(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                         const Options& options)
    : outputFile(folder / "stdout.txt"), errorFile(folder / "stderr.txt")
{
    std::vector<std::string> environment;
    if (options.environment) {
        environment = *options.environment;
    } else {
        environment.push_back("XDG_DATA_HOME=" + options.dataHome.value_or(folder / "data").string());
        // The writer's files aside too, which a state home must hold.
        std::filesystem::create_directories(folder / "state");
        environment.push_back("XDG_STATE_HOME=" + (folder / "state").string());
        // Inherited entries for the two variables are left out, or the child would get each name
        // twice. The lengths 14 and 15 include the equals sign, so a variable whose name merely
        // begins the same way is kept.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::strncmp(*entry, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*entry, "XDG_STATE_HOME=", 15) != 0)
                environment.emplace_back(*entry);
        }
    }
    // The pointers lead into the strings' own storage, so the vector must be complete before they
    // are taken: growing it later could move the strings. The same holds for the arguments below.
    std::vector<char*> environmentPointers;
    for (std::string& entry : environment)
        environmentPointers.push_back(entry.data());
    environmentPointers.push_back(nullptr);

    // The program's path serves both as argv[0] and as the path to execute.
    std::vector<std::string> argumentCopies{KELMIRO_NODE_PROGRAM};
    argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argumentPointers;
    for (std::string& argument : argumentCopies)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);

    int pipeEnds[2] = {-1, -1};
    outputThroughPipe = options.outputThroughPipe;
    // Close-on-exec keeps both ends out of programs started meanwhile; were the writing end
    // inherited elsewhere, the pipe would not end with the node.
    if (options.outputThroughPipe) {
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "making the output pipe");
        outputPipe = pipeEnds[0];
        // Only the test's end: the node writes as it would to any pipe.
        ::fcntl(outputPipe, F_SETFL, O_NONBLOCK);
    }

    if (options.openFiles || options.fileSize || options.standardStreamsClosed) {
        try {
            pid = spawnWithLimits(options, pipeEnds[1], argumentPointers, environmentPointers);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the pipe's ends must be closed
            // here.
            if (pipeEnds[1] >= 0)
                ::close(pipeEnds[1]);
            if (outputPipe >= 0)
                ::close(outputPipe);
            throw;
        }
        // The parent gives up its writing end, or readPipe would never see the end of the pipe.
        if (pipeEnds[1] >= 0)
            ::close(pipeEnds[1]);
        return;
    }

    SpawnSetup setup;
    // The test may block signals; the node starts as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // These go back to their default action even when the test ignores them, because an ignored
    // signal stays ignored across exec.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.outputThroughPipe) {
        // The duplicate loses close-on-exec.
        posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so the output files are opened before the folder
    // changes, as in spawnWithLimits.
    if (options.workingFolder)
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingFolder->c_str());
    // The error number is the return value; posix_spawn does not report through errno.
    const int error = posix_spawn(&pid, argumentPointers[0], &setup.actions, &setup.attributes,
                                  argumentPointers.data(), environmentPointers.data());
    // The child holds its own copy of the writing end: the pipe ends when the child does.
    if (pipeEnds[1] >= 0)
        ::close(pipeEnds[1]);
    if (error != 0) {
        if (outputPipe >= 0)
            ::close(outputPipe);
        throw std::system_error(error, std::generic_category(), "starting " + argumentCopies.front());
    }
}

NodeProcess::~NodeProcess()
{
    // With exitCode set the child is already reaped and its pid may belong to another process. The
    // check for a positive pid matters too, since kill with -1 addresses every process it may
    // signal.
    if (!exitCode && pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    if (outputPipe >= 0)
        ::close(outputPipe);
}

void NodeProcess::signal(int number) const
{
    if (!exitCode)
        ::kill(pid, number);
}

std::optional<int> NodeProcess::waitForExit(std::chrono::milliseconds limit, PipeWhileWaiting pipe)
{
    // The child is polled every 20 ms, and the deadline is checked only after a poll, so a limit
    // of 0 ms still looks once and returns at once. A running child leaves exitCode empty, so the
    // wait can be repeated.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode) {
        // A child whose pipe is full would wait for the reader.
        if (pipe == PipeWhileWaiting::read)
            readPipe();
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
    if (!outputThroughPipe)
        return NodeProgramTesting::readFile(outputFile);
    // The child may write between the last read in waitForExit and its exit. Those bytes stay in
    // the pipe, so it is drained once more before the text is returned.
    readPipe();
    return pipedOutput;
}

void NodeProcess::closeOutput()
{
    if (outputPipe >= 0)
        ::close(outputPipe);
    // Marks the end as closed, so that readPipe returns early and the destructor does not close
    // the descriptor a second time. Text gathered before stays available through output.
    outputPipe = -1;
}

void NodeProcess::readPipe() const
{
    if (outputPipe < 0)
        return;
    char buffer[4096];
    for (;;) {
        // The reading end is non-blocking: 0 means that every writer has closed, and -1 with
        // EAGAIN that the pipe is empty for now. Both end the loop, and only an interrupted read
        // is tried again.
        const ssize_t count = ::read(outputPipe, buffer, sizeof buffer);
        if (count > 0)
            pipedOutput.append(buffer, static_cast<std::size_t>(count));
        else if (count < 0 && errno == EINTR)
            continue;
        else
            return;
    }
}

std::string NodeProcess::errors() const
{
    return NodeProgramTesting::readFile(errorFile);
}
