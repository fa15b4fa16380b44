#include "utils/logging/LoggingSetup.h"

#include <boost/log/core/core.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

TEST(LoggingSetup, SwitchesLoggingCoreOffOnFirstCallOnly)
{
    auto core = boost::log::core::get();
    const bool before = core->get_logging_enabled();

    const auto& first = KELMIRO::utils::loggingSetup();
    EXPECT_FALSE(core->get_logging_enabled());

    core->set_logging_enabled(true);
    const auto& second = KELMIRO::utils::loggingSetup();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(core->get_logging_enabled()) << "a later call must not switch the core off again";

    core->set_logging_enabled(before);
}

// Runs this test program's logger tests in a new process whose environment
// names the given locale, and answers their exit code and output.
std::pair<int, std::string> runLoggerTestsUnder(const std::string& locale)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LC_", 0) != 0 && text.rfind("LANG=", 0) != 0 && text.rfind("LANGUAGE=", 0) != 0)
            entries.push_back(text);
    }
    entries.push_back("LANG=" + locale);
    entries.push_back("LC_ALL=" + locale);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=LibraryLogger*:LoggingSetup.SwitchesLoggingCoreOffOnFirstCallOnly";
    char* argv[] = {program.data(), filter.data(), nullptr};

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return {-1, std::string("pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    if (error == 0) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
            if (got > 0)
                output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (error != 0)
        return {-1, std::string("posix_spawn: ") + std::strerror(error)};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The set-up runs once a process, on the first use of a logger, and a remote
// login brings its locale name along whether the machine has it or not.
TEST(LoggingSetup, FirstUseInAProcessUnderALocaleTheMachineLacksLogsAsUnderAnyOther)
{
    const auto [exitCode, output] = runLoggerTestsUnder("xx_XX.UTF-8");
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("[       OK ] LibraryLoggerInAnyLocale.WritesWideNamesAsUtf8 ("), std::string::npos)
        << output;
}

} // namespace
