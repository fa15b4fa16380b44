/*
 * Takes SIGINT, SIGTERM and SIGHUP as ordinary calls of the handler on a watching thread. The
 * signals stay blocked and are read from a signalfd, so the handler is not bound by the limits of
 * a signal context. The thread polls that descriptor together with an eventfd, which the
 * destructor writes to end the loop before it joins.
 */
#include "node/ConsoleControlSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

sigset_t controlSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

int checked(int result, const char* what)
{
    if (result < 0)
        throw std::system_error(errno, std::generic_category(), what);
    return result;
}

} // namespace

void ConsoleControlSignals::blockInCurrentThread()
{
    const sigset_t set = controlSignals();
    // pthread_sigmask returns its error number instead of setting errno, so checked() does not fit
    // here.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
        throw std::system_error(error, std::generic_category(), "blocking the console control signals");
}

ConsoleControlSignals::Descriptor::~Descriptor()
{
    if (fd >= 0)
        ::close(fd);
}

// The thread is the last member to be made, so watch() finds the handler and both descriptors
// ready.
ConsoleControlSignals::ConsoleControlSignals(Handler handler)
    : handler(std::move(handler)),
      signals([] {
          const sigset_t set = controlSignals();
          return checked(::signalfd(-1, &set, SFD_CLOEXEC), "watching the console control signals");
      }()),
      wakeUp(checked(::eventfd(0, EFD_CLOEXEC), "watching the console control signals")),
      thread("console-signals", [this] { watch(); })
{
}

ConsoleControlSignals::~ConsoleControlSignals()
{
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow.
    [[maybe_unused]] const ssize_t written = ::write(wakeUp.get(), &one, sizeof one);
    if (thread.joinable())
        thread.join();
}

void ConsoleControlSignals::watch()
{
    for (;;) {
        pollfd descriptors[2] = {{signals.get(), POLLIN, 0}, {wakeUp.get(), POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "waiting for console control signals");
        }
        // Looked at before the signals: when both are ready, the stop wins and the signal stays
        // pending.
        if (descriptors[1].revents != 0)
            return;
        if (descriptors[0].revents != 0) {
            signalfd_siginfo info{};
            const ssize_t size = ::read(signals.get(), &info, sizeof info);
            if (size == static_cast<ssize_t>(sizeof info))
                handler(static_cast<int>(info.ssi_signo));
        }
    }
}
