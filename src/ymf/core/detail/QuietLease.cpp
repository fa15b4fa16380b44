#include "ymf/core/detail/QuietLease.h"

#include "ymf/core/YmfLogger.h"
#include "vk/base/FileSystemType.h"
#include "ymf/core/detail/LeaseSignals.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/WritableOpens.h"

#include <boost/log/sources/record_ostream.hpp>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ymf::detail {

namespace {

// SIGRTMIN is a call: the C library keeps the first real-time signals for
// itself.
int briefLeaseSignal() noexcept
{
    return SIGRTMIN + 7;
}

sigset_t signalsOfTheLease() noexcept
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, briefLeaseSignal());
    sigaddset(&signals, SIGIO);
    return signals;
}

pid_t currentThread() noexcept
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The descriptors on which this thread holds a brief lease now: the only
// ones its handlers act on, so a signal of a lease gone never reaches
// another file's lease under the same number. Constant-initialised, so the
// handlers may touch it.
constexpr int placesPerThread = 4;
thread_local std::atomic<int> heldHere[placesPerThread] = {-1, -1, -1, -1};

void letGoIfHeldHere(int descriptor) noexcept
{
    for (const std::atomic<int>& held : heldHere)
        if (descriptor >= 0 && held.load(std::memory_order_relaxed) == descriptor)
            ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
}

void onBriefLeaseSignal(int, siginfo_t* info, void*)
{
    const int saved = errno;
    if (info->si_code == POLL_MSG)
        letGoIfHeldHere(info->si_fd);
    errno = saved;
}

// A signal taken off the queue after the lease went, answered as its handler
// would have answered it.
void answerTaken(const siginfo_t& info) noexcept
{
    if (info.si_signo == SIGIO) {
        answerPlainSigioForWatchedLeases();
        answerPlainSigioForBriefLeases();
    } else if (info.si_code == POLL_MSG) {
        letGoIfHeldHere(info.si_fd);
    }
}

// Looks after the brief leases of threads whose signals the host handles:
// it is their signals' target, blocks every signal so that none reaches the
// host's handlers (what is sent to it waits until it ends, and goes with
// it), and lets go of each lease whose break it finds, within a millisecond.
class LeaseKeeper
{
public:
    // Never destroyed: a lease may end in another object's destructor at
    // exit.
    static LeaseKeeper& instance()
    {
        static LeaseKeeper* const keeper = new LeaseKeeper;
        return *keeper;
    }

    // The thread to take the lease's signals, kept for the caller until
    // leave(); 0 where none can be started.
    pid_t enter() noexcept
    {
        std::unique_lock lock(mutex);
        if (process != ::getpid()) {
            // A child of fork has none of its parent's threads.
            (void)thread.release();
            descriptors.clear();
            users = 0;
            threadId = 0;
            process = ::getpid();
        }
        if (!thread && !start(lock))
            return 0;
        ++users;
        return threadId;
    }

    void watch(int descriptor) noexcept
    {
        const std::lock_guard lock(mutex);
        try {
            descriptors.push_back(descriptor);
        } catch (...) {
            // Unwatched, its break waits for the end of the copy.
        }
    }

    void leave(int descriptor) noexcept
    {
        std::unique_ptr<std::thread> ending;
        {
            const std::lock_guard lock(mutex);
            if (const auto found = std::find(descriptors.begin(), descriptors.end(), descriptor);
                found != descriptors.end())
                descriptors.erase(found);
            if (--users == 0) {
                *stop = true;
                ending = std::move(thread);
            }
        }
        if (ending) {
            changed.notify_all();
            ending->join();
        }
    }

private:
    bool start(std::unique_lock<std::mutex>& lock) noexcept
    {
        // Born with every signal blocked: none may reach it before it runs.
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        if (::pthread_sigmask(SIG_SETMASK, &all, &before) != 0)
            return false;
        threadId = 0;
        try {
            // Each thread has a flag of its own: the next may start before
            // the last has seen its own.
            stop = std::make_shared<bool>(false);
            thread = std::make_unique<std::thread>([this, ownStop = stop] { run(*ownStop); });
        } catch (...) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (!thread)
            return false;
        changed.wait(lock, [this] { return threadId != 0; });
        return true;
    }

    void run(const bool& stopped)
    {
        std::unique_lock lock(mutex);
        threadId = currentThread();
        changed.notify_all();
        while (!stopped) {
            for (const int descriptor : descriptors)
                if (::fcntl(descriptor, F_GETLEASE) != F_RDLCK)
                    ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
            changed.wait_for(lock, std::chrono::milliseconds(1));
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`. The descriptors whose leases are held.
    std::vector<int> descriptors;
    int users = 0;
    std::shared_ptr<bool> stop;
    pid_t threadId = 0;
    pid_t process = 0;
    std::unique_ptr<std::thread> thread;
};

void sayOnceThatTheHostHandles(const char* signal) noexcept
{
    static std::atomic<bool> said{false};
    if (said.exchange(true))
        return;
    try {
        BOOST_LOG_SEV(logger(), base::logging::ESeverity::info)
            << "The program handles " << signal
            << " itself: the brief read leases under which Ymf files are copied are looked after by a thread of"
               " their own instead, which looks at them every millisecond";
    } catch (...) {
    }
}

} // namespace

void answerPlainSigioForBriefLeases() noexcept
{
    for (const std::atomic<int>& held : heldHere) {
        const int descriptor = held.load(std::memory_order_relaxed);
        if (descriptor >= 0 && ::fcntl(descriptor, F_GETLEASE) != F_RDLCK)
            ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    }
}

QuietLease::QuietLease(int descriptor) noexcept : descriptor(descriptor)
{
    if (!keepsLeases(vk::fileSystemTypeOf(descriptor)))
        return;
    int refusal = 0;
    const bool signalOurs = leaseSignalTaken(briefLeaseSignal(), onBriefLeaseSignal);
    const bool sigioOurs = plainSigioTaken();
    if (signalOurs && sigioOurs) {
        granted = takeSignalled(refusal);
    } else {
        sayOnceThatTheHostHandles(signalOurs ? "SIGIO" : "SIGRTMIN+7");
        granted = takeWatched(refusal);
    }
    struct stat file {};
    writersElsewhere = !granted && refusal == EAGAIN
        && !(::fstat(descriptor, &file) == 0 && openForWritingHere(file.st_dev, file.st_ino));
}

bool QuietLease::takeSignalled(int& refusal) noexcept
{
    for (int at = 0; at < placesPerThread && place < 0; ++at) {
        int free = -1;
        if (heldHere[at].compare_exchange_strong(free, descriptor))
            place = at;
    }
    if (place < 0)
        return false;
    const sigset_t signals = signalsOfTheLease();
    ::pthread_sigmask(SIG_UNBLOCK, &signals, &callerMask);
    // The kernel makes the process the lease's owner only where the file has
    // none: the break goes to this thread alone.
    const f_owner_ex owner{F_OWNER_TID, currentThread()};
    if (::fcntl(descriptor, F_SETOWN_EX, &owner) == 0 && ::fcntl(descriptor, F_SETSIG, briefLeaseSignal()) == 0
        && ::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0)
        return true;
    refusal = errno;
    ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    heldHere[place].store(-1);
    place = -1;
    return false;
}

bool QuietLease::takeWatched(int& refusal) noexcept
{
    LeaseKeeper& keeper = LeaseKeeper::instance();
    const pid_t keeperThread = keeper.enter();
    if (keeperThread == 0)
        return false;
    // F_SETSIG 0: a plain SIGIO, which the keeper never takes.
    const f_owner_ex owner{F_OWNER_TID, keeperThread};
    if (::fcntl(descriptor, F_SETOWN_EX, &owner) == 0 && ::fcntl(descriptor, F_SETSIG, 0) == 0
        && ::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
        keeper.watch(descriptor);
        watched = true;
        return true;
    }
    refusal = errno;
    keeper.leave(descriptor);
    return false;
}

QuietLease::~QuietLease()
{
    if (!granted)
        return;
    ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    if (watched) {
        LeaseKeeper::instance().leave(descriptor);
        return;
    }
    sigset_t signals = signalsOfTheLease();
    if (sigismember(&callerMask, briefLeaseSignal()) == 1 || sigismember(&callerMask, SIGIO) == 1) {
        // A signal sent before the lease went and not yet delivered would
        // otherwise wait until the caller unblocks it, and meet whatever the
        // descriptor then is.
        ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
        siginfo_t info{};
        const timespec now{0, 0};
        while (::sigtimedwait(&signals, &info, &now) > 0)
            answerTaken(info);
    }
    heldHere[place].store(-1);
}

bool QuietLease::broken() const noexcept
{
    // While a break waits for its answer the kernel tells F_UNLCK, as it
    // does once the lease is let go.
    return granted && ::fcntl(descriptor, F_GETLEASE) != F_RDLCK;
}

} // namespace ymf::detail
