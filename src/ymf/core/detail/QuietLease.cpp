#include "ymf/core/detail/QuietLease.h"

#include "ymf/core/detail/FileSystemType.h"
#include "ymf/core/detail/LeaseSignals.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/WritableOpens.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace ymf::detail {

namespace {

// A brief lease's break is answered by the handler itself, which lets the
// lease go on the spot: no watcher runs for it, and no writer waits.
int briefLeaseSignal() noexcept
{
    return SIGRTMIN + 7;
}

void onBriefLeaseSignal(int, siginfo_t* info, void*)
{
    const int saved = errno;
    if (info->si_code == POLL_MSG)
        ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    errno = saved;
}

// Leases the descriptor for a moment to the calling thread, with no watcher:
// the signal of a break, which only this thread hears, lets the lease go on
// the spot, so a writer never waits for it. True where the kernel grants it;
// `refusal` gets the errno with which the kernel refused it (EAGAIN: the
// file is open for writing), else 0.
bool takeBrief(int descriptor, int& refusal) noexcept
{
    refusal = 0;
    if (!leaseSignalTaken(briefLeaseSignal(), onBriefLeaseSignal))
        return false;
    plainSigioTaken();
    if (::fcntl(descriptor, F_SETSIG, briefLeaseSignal()) != 0 || ::fcntl(descriptor, F_SETLEASE, F_RDLCK) != 0) {
        refusal = errno;
        return false;
    }
    // Setting the lease made the whole process the target of its signal.
    const f_owner_ex owner{F_OWNER_TID, static_cast<pid_t>(::syscall(SYS_gettid))};
    if (::fcntl(descriptor, F_SETOWN_EX, &owner) == 0)
        return true;
    ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    return false;
}

} // namespace

void answerPlainSigioForBriefLeases() noexcept {}

QuietLease::QuietLease(int descriptor) noexcept : descriptor(descriptor)
{
    if (!keepsLeases(fileSystemTypeOf(descriptor)))
        return;
    int refusal = 0;
    granted = takeBrief(descriptor, refusal);
    struct stat file {};
    writersElsewhere = !granted && refusal == EAGAIN
        && !(::fstat(descriptor, &file) == 0 && openForWritingHere(file.st_dev, file.st_ino));
}

QuietLease::~QuietLease()
{
    if (granted)
        ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
}

bool QuietLease::broken() const noexcept
{
    // While a break waits for its answer the kernel tells F_UNLCK, as it
    // does once the lease is let go.
    return granted && ::fcntl(descriptor, F_GETLEASE) != F_RDLCK;
}

} // namespace ymf::detail
