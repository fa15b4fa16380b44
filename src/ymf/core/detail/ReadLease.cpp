#include "ymf/core/detail/ReadLease.h"

#include "vk/base/FileSystemType.h"
#include "vk/base/TestingHook.h"
#include "ymf/core/detail/LeaseSignals.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ymf::detail {

struct ReadLease::Holder
{
    int descriptor = -1;
    pid_t process = 0;
    std::function<void()> onBreak;
    std::mutex mutex;
    // Guarded by `mutex`.
    bool held = false;
    bool broken = false;
    // Whether a thread of the watcher answers it now, or has answered it: a
    // lease answered or let go is never answered again, though the kernel
    // goes on telling it is no longer a read lease.
    std::atomic<bool> answered{false};
};

namespace {

using Holder = ReadLease::Holder;

// The kernel tells of a break with this signal, which carries the broken
// descriptor. SIGRTMIN is a call: the C library keeps the first real-time
// signals for itself.
int leaseSignal() noexcept
{
    return SIGRTMIN + 6;
}

// Where the signal handler hands the broken descriptor to the watcher; -1
// asks it to look at every lease (a plain SIGIO, which the kernel sends
// where it cannot queue the real-time signal, or a signal sent by hand).
// The pipe is never closed in the process that made it: a handler may still
// hold its number.
std::atomic<int> wakeUpWrite{-1};
int wakeUpRead = -1;
pid_t wakeUpProcess = 0;

// Descriptors whose break was signalled, set by the handler the moment it
// runs: their reads wait for the copy. Descriptors past the table go without
// a mark; the look at the lease after each read still finds their break.
constexpr int markedDescriptors = 4096;
std::atomic<bool> breakSignalled[markedDescriptors];

void markBreaking(int descriptor, bool breaking) noexcept
{
    if (descriptor >= 0 && descriptor < markedDescriptors)
        breakSignalled[descriptor].store(breaking, std::memory_order_release);
}

void wakeTheWatcher(int broken) noexcept
{
    const int to = wakeUpWrite.load(std::memory_order_relaxed);
    if (to >= 0) {
        // A full pipe drops it; the watcher's regular look finds the break.
        [[maybe_unused]] const ssize_t written = ::write(to, &broken, sizeof broken);
    }
}

void onLeaseSignal(int, siginfo_t* info, void*)
{
    const int saved = errno;
    const int broken = info->si_code == POLL_MSG ? info->si_fd : -1;
    markBreaking(broken, true);
    wakeTheWatcher(broken);
    errno = saved;
}

// Never destroyed: an answer may still run while the process exits.
vk::TestingHook<int>& answerHook()
{
    static vk::TestingHook<int>* const hook = new vk::TestingHook<int>;
    return *hook;
}

vk::TestingHook<int>& answerThreadHook()
{
    static vk::TestingHook<int>* const hook = new vk::TestingHook<int>;
    return *hook;
}

// Runs a break's answer while the other program waits, then lets go.
void answer(Holder& holder) noexcept
{
    const std::lock_guard lock(holder.mutex);
    if (!holder.held || ::fcntl(holder.descriptor, F_GETLEASE) == F_RDLCK)
        return;
    answerHook()(holder.descriptor);
    try {
        holder.onBreak();
    } catch (...) {
    }
    ::fcntl(holder.descriptor, F_SETLEASE, F_UNLCK);
    holder.held = false;
    holder.broken = true;
}

// The thread that answers breaks runs while there are leases; a lost signal
// is made up for by a look at every lease each second.
class Watcher
{
public:
    // Never destroyed: leases may end in other objects' destructors at exit.
    static Watcher& instance()
    {
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    // The thread the lease's signals go to.
    pid_t add(const std::shared_ptr<Holder>& holder)
    {
        const std::lock_guard lock(mutex);
        const pid_t self = ::getpid();
        if (process != self) {
            // A child of fork has none of its parent's threads; the leases
            // it inherited stay its parent's.
            (void)thread.release();
            stopEvent = -1;
            held.clear();
            process = self;
        }
        if (!thread)
            start();
        held[holder->descriptor] = holder;
        return threadId;
    }

    void remove(const Holder& holder)
    {
        std::unique_ptr<std::thread> ending;
        int stop = -1;
        {
            const std::lock_guard lock(mutex);
            if (process != ::getpid())
                return;
            const auto found = held.find(holder.descriptor);
            if (found != held.end() && found->second.get() == &holder)
                held.erase(found);
            if (held.empty() && thread) {
                ending = std::move(thread);
                stop = std::exchange(stopEvent, -1);
            }
        }
        if (ending) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(stop, &one, sizeof one);
            ending->join();
            ::close(stop);
        }
    }

private:
    void start()
    {
        const pid_t self = ::getpid();
        if (wakeUpProcess != self) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
                throw std::system_error(errno, std::generic_category(), "pipe2");
            // A child's copies of its parent's pipe would steal the parent's
            // breaks.
            const int inherited = wakeUpWrite.exchange(ends[1]);
            if (inherited >= 0) {
                ::close(inherited);
                ::close(wakeUpRead);
            }
            wakeUpRead = ends[0];
            wakeUpProcess = self;
        }
        const int stop = ::eventfd(0, EFD_CLOEXEC);
        if (stop < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
        std::promise<pid_t> started;
        std::future<pid_t> id = started.get_future();
        try {
            thread = std::make_unique<std::thread>([this, stop, &started] {
                started.set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
                run(stop);
            });
        } catch (...) {
            ::close(stop);
            throw;
        }
        threadId = id.get();
        stopEvent = stop;
    }

    void run(int stop)
    {
        for (;;) {
            pollfd waits[2] = {{stop, POLLIN, 0}, {wakeUpRead, POLLIN, 0}};
            const int ready = ::poll(waits, 2, 1000);
            if (ready < 0 && errno == EINTR)
                continue;
            if ((waits[0].revents & POLLIN) != 0)
                return;
            bool every = ready <= 0;
            std::vector<int> broken;
            if ((waits[1].revents & POLLIN) != 0) {
                int values[64];
                ssize_t read;
                while ((read = ::read(wakeUpRead, values, sizeof values)) > 0) {
                    for (ssize_t i = 0; i < read / static_cast<ssize_t>(sizeof(int)); ++i) {
                        if (values[i] < 0)
                            every = true;
                        else
                            broken.push_back(values[i]);
                    }
                }
            }
            for (const std::shared_ptr<Holder>& holder : toAnswer(every, broken))
                answerApart(holder);
        }
    }

    // Each break is answered on a thread of its own: a slow copy of one file
    // must not keep another's answer waiting past its break time.
    static void answerApart(const std::shared_ptr<Holder>& holder) noexcept
    {
        if (holder->answered.load() || ::fcntl(holder->descriptor, F_GETLEASE) == F_RDLCK
            || holder->answered.exchange(true))
            return;
        // Only a lease still held, which had no break to answer after all,
        // may be answered later.
        const auto run = [holder] {
            answerThreadHook()(holder->descriptor);
            answer(*holder);
            const std::lock_guard lock(holder->mutex);
            if (holder->held)
                holder->answered = false;
        };
        try {
            std::thread(run).detach();
        } catch (...) {
            run();
        }
    }

    std::vector<std::shared_ptr<Holder>> toAnswer(bool every, const std::vector<int>& broken)
    {
        std::vector<std::shared_ptr<Holder>> holders;
        const std::lock_guard lock(mutex);
        if (every) {
            for (const auto& [descriptor, holder] : held)
                holders.push_back(holder);
        } else {
            for (const int descriptor : broken) {
                if (const auto found = held.find(descriptor); found != held.end())
                    holders.push_back(found->second);
            }
        }
        return holders;
    }

    std::mutex mutex;
    std::map<int, std::shared_ptr<Holder>> held;
    pid_t process = 0;
    std::unique_ptr<std::thread> thread;
    pid_t threadId = 0;
    int stopEvent = -1;
};

} // namespace

void answerPlainSigioForWatchedLeases() noexcept
{
    wakeTheWatcher(-1);
}

ReadLease::ReadLease(std::shared_ptr<Holder> holder) noexcept : holder(std::move(holder)) {}

bool keepsLeases(long fileSystemType) noexcept
{
    switch (fileSystemType) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

std::unique_ptr<ReadLease> ReadLease::take(int descriptor, std::function<void()> onBreak)
{
    if (!leaseSignalTaken(leaseSignal(), onLeaseSignal))
        return nullptr;
    // Where the host handles SIGIO, a break that comes as one is found by
    // the watcher's regular look.
    plainSigioTaken();
    std::unique_ptr<ReadLease> lease;
    pid_t watcherThread = 0;
    try {
        auto holder = std::make_shared<Holder>();
        holder->descriptor = descriptor;
        holder->process = ::getpid();
        holder->onBreak = std::move(onBreak);
        lease.reset(new ReadLease(holder));
        watcherThread = Watcher::instance().add(holder);
    } catch (...) {
        return nullptr;
    }
    {
        // A break may come the moment the lease is set: the watcher answers
        // it once the lease is all set up.
        const std::lock_guard lock(lease->holder->mutex);
        markBreaking(descriptor, false);
        if (::fcntl(descriptor, F_SETSIG, leaseSignal()) == 0 && ::fcntl(descriptor, F_SETLEASE, F_RDLCK) == 0) {
            // Setting the lease made the whole process the target of its
            // signal; only the watcher may be interrupted, and a lease whose
            // signal could cut any thread's wait short is let go.
            const f_owner_ex owner{F_OWNER_TID, watcherThread};
            if (::fcntl(descriptor, F_SETOWN_EX, &owner) == 0)
                lease->holder->held = true;
            else
                ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
        }
    }
    // Without the kernel's word on whether a broken lease was kept, no copy
    // taken at its break could be trusted.
    if (!lease->holder->held || !inForce(descriptor))
        return nullptr;
    return lease;
}

std::chrono::seconds ReadLease::breakTime() noexcept
{
    // Without waiting: where /proc is not the kernel's, a FIFO there must not hold the open.
    const int file = ::open("/proc/sys/fs/lease-break-time", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return std::chrono::seconds(0);
    char text[32] = {};
    const ssize_t read = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (read <= 0)
        return std::chrono::seconds(0);
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    return std::chrono::seconds(end != text && seconds > 0 ? seconds : 0);
}

bool ReadLease::inForce(int descriptor) noexcept
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", descriptor);
    const int file = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return false;
    // Only the kernel's /proc says: one of a minimal container (a tmpfs
    // holding files of its names) would have a broken lease taken as held.
    if (vk::fileSystemTypeOf(file) != PROC_SUPER_MAGIC) {
        ::close(file);
        return false;
    }
    // The description's locks, one "lock:" line each, as in /proc/locks.
    try {
        std::string text;
        char piece[1024];
        ssize_t read;
        while ((read = ::read(file, piece, sizeof piece)) > 0)
            text.append(piece, static_cast<std::size_t>(read));
        ::close(file);
        return read == 0 && text.find(" LEASE ") != std::string::npos;
    } catch (...) {
        ::close(file);
        return false;
    }
}

ReadLease::~ReadLease()
{
    {
        const std::lock_guard lock(holder->mutex);
        // A child of fork shares the lease of its parent's descriptor.
        if (holder->held && holder->process == ::getpid())
            ::fcntl(holder->descriptor, F_SETLEASE, F_UNLCK);
        holder->held = false;
        holder->answered = true;
    }
    Watcher::instance().remove(*holder);
}

bool ReadLease::breaking(int descriptor) noexcept
{
    return descriptor >= 0 && descriptor < markedDescriptors
        && breakSignalled[descriptor].load(std::memory_order_acquire);
}

void ReadLease::setAnswerHookForTesting(std::function<void(int descriptor)> hook)
{
    answerHook().set(std::move(hook));
}

void ReadLease::setAnswerThreadHookForTesting(std::function<void(int descriptor)> hook)
{
    answerThreadHook().set(std::move(hook));
}

bool ReadLease::broken() const noexcept
{
    const std::lock_guard lock(holder->mutex);
    return holder->broken;
}

} // namespace ymf::detail
