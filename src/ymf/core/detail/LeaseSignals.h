#pragma once

#include <signal.h>

// The signals by which the kernel tells a lease's holder that another
// program asks for the file. Their dispositions belong to the process, and
// the program that hosts this code may change them at any time: they are
// looked at again for every lease.
namespace ymf::detail {

using LeaseSignalHandler = void (*)(int, siginfo_t*, void*);

// Whether `signal` is handled by `handler`, which it is made to be where it
// is at its default; false where the host handles or ignores it.
bool leaseSignalTaken(int signal, LeaseSignalHandler handler) noexcept;

// Whether SIGIO is handled by the leases' own handler, which it is made to be
// where it is at its default (which ends the process). The kernel sends a
// plain SIGIO, which names no descriptor, in place of a lease's real-time
// signal where it cannot queue one (RLIMIT_SIGPENDING reached).
bool plainSigioTaken() noexcept;

// What the leases' SIGIO handler runs, on the thread the signal interrupted;
// each is async-signal-safe and lives beside its kind of lease.
void answerPlainSigioForWatchedLeases() noexcept;
void answerPlainSigioForBriefLeases() noexcept;

} // namespace ymf::detail
