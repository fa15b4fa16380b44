#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The status of a child that was still running when its time was up: it is
// killed then.
constexpr int childTimedOut = -2;

// runInChildProcess for a body that might hang: a child still running after
// `limit` is killed, and its status is childTimedOut.
inline ChildOutcome runInChildProcessWithin(std::chrono::milliseconds limit,
                                            const std::function<std::string()>& body)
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
    const bool bounded = limit != std::chrono::milliseconds::max();
    const auto giveUp = bounded ? std::chrono::steady_clock::now() + limit : std::chrono::steady_clock::time_point::max();
    bool timedOut = false;
    char buffer[4096];
    for (;;) {
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
            pollfd readable{channel[0], POLLIN, 0};
            const int ready = ::poll(&readable, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0) {
                timedOut = true;
                break;
            }
        }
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
    if (timedOut)
        ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.status = timedOut ? childTimedOut : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

// Runs `body` in a forked child, so that limits set there stay there, and
// hands back what it returned. An exception out of `body` exits with 2, its
// text as the report. The child writes nothing else and leaves without
// running destructors or exit handlers.
inline ChildOutcome runInChildProcess(const std::function<std::string()>& body)
{
    return runInChildProcessWithin(std::chrono::milliseconds::max(), body);
}

// A child that does its first half and then waits, for tests of what
// another live process holds: `begin` runs in a forked child and returns its
// second half, which runs only once the test calls finish(true). The child
// leaves as runInChildProcess's does: 0 once both halves ran, 1 when it was
// not told to go on, 2 after an exception.
class PausedChildProcess
{
public:
    explicit PausedChildProcess(const std::function<std::function<void()>()>& begin)
    {
        if (::pipe(ready) != 0 || ::pipe(go) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            int code = 1;
            try {
                const std::function<void()> rest = begin();
                char byte = 'r';
                if (::write(ready[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1) {
                    rest();
                    code = 0;
                }
            } catch (...) {
                code = 2;
            }
            std::_Exit(code);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        paused = child > 0 && ::read(ready[0], &byte, 1) == 1;
    }

    PausedChildProcess(const PausedChildProcess&) = delete;
    PausedChildProcess& operator=(const PausedChildProcess&) = delete;

    ~PausedChildProcess()
    {
        if (child > 0)
            finish(false);
        ::close(ready[0]);
    }

    // Whether the first half ran and the child waits.
    bool waits() const { return paused; }

    // Lets the child go on, or end without its second half, and gives its
    // exit code.
    int finish(bool goOn)
    {
        if (child <= 0)
            return -1;
        const bool told = goOn && ::write(go[1], "g", 1) == 1;
        ::close(go[1]);
        go[1] = -1;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        child = -1;
        if (goOn && !told)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    int ready[2] = {-1, -1};
    int go[2] = {-1, -1};
    pid_t child = -1;
    bool paused = false;
};

} // namespace vk::testing
