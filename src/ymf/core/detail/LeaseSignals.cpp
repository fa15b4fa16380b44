/*
 * Installs a lease's handler where its signal is still at its default, and tells the caller
 * whether the signal is that handler's. A SIGIO taken here is passed on to both kinds of lease.
 */
#include "ymf/core/detail/LeaseSignals.h"

#include <cerrno>
#include <mutex>

namespace ymf::detail {

namespace {

void onPlainSigio(int, siginfo_t*, void*)
{
    // The interrupted code may not have read its errno yet.
    const int saved = errno;
    answerPlainSigioForWatchedLeases();
    answerPlainSigioForBriefLeases();
    errno = saved;
}

bool handledElsewhere(const struct sigaction& current, LeaseSignalHandler ours)
{
    if ((current.sa_flags & SA_SIGINFO) != 0)
        return current.sa_sigaction != ours;
    return current.sa_handler != SIG_DFL;
}

// Takes `signal` for `handler` where nobody handles it; true where it is
// `handler`'s now.
bool taken(int signal, LeaseSignalHandler handler) noexcept
{
    // Keeps the look and the installation together among these callers; the host's own sigaction
    // calls do not wait for it.
    static std::mutex installing;
    const std::lock_guard lock(installing);
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || handledElsewhere(current, handler))
        return false;
    // Past the check above this can only be `handler`, installed earlier.
    if ((current.sa_flags & SA_SIGINFO) != 0)
        return true;
    struct sigaction ours {};
    ours.sa_sigaction = handler;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    return ::sigaction(signal, &ours, nullptr) == 0;
}

} // namespace

bool leaseSignalTaken(int signal, LeaseSignalHandler handler) noexcept
{
    return taken(signal, handler);
}

bool plainSigioTaken() noexcept
{
    return taken(SIGIO, onPlainSigio);
}

} // namespace ymf::detail
