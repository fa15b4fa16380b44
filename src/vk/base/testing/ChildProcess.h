#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>

namespace vk::testing {

struct ChildOutcome
{
    // The child's exit code, or 128 plus the signal that ended it.
    int status = -1;
    // What the body returned.
    std::string report;
};

// Runs `body` in a forked child, so that limits set there stay there, and
// hands back what it returned. An exception out of `body` exits with 2, its
// text as the report. The child writes nothing else and leaves without
// running destructors or exit handlers.
inline ChildOutcome runInChildProcess(const std::function<std::string()>& body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        int code = 0;
        std::string report;
        try {
            report = body();
        } catch (const std::exception& error) {
            code = 2;
            report = error.what();
        } catch (...) {
            code = 2;
            report = "unknown exception";
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t written = ::write(channel[1], report.data() + done, report.size() - done);
            if (written <= 0 && errno != EINTR)
                break;
            if (written > 0)
                done += static_cast<std::size_t>(written);
        }
        std::_Exit(code);
    }
    ::close(channel[1]);
    ChildOutcome outcome;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        outcome.report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    if (child < 0)
        return outcome;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

} // namespace vk::testing
