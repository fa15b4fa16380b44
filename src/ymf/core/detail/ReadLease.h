#pragma once

#include <chrono>
#include <functional>
#include <memory>

// A read lease on a file open read-only. While it is held, the kernel makes
// every open of the file for writing and every truncation wait until the
// holder lets go, so the file's content stays as it is without a copy. The
// kernel tells the holder with a signal; a watcher thread hands each break to
// a thread of its own, which runs the lease's `onBreak` while the other
// program still waits, and lets go when it returns. A holder that does not
// answer within the kernel's break time ("/proc/sys/fs/lease-break-time")
// loses the lease anyway. A lease held for one copy only is QuietLease's.
namespace ymf::detail {

// Whether files on a file system of `fileSystemType` (statfs's f_type)
// change only through the kernel that keeps their leases: local disks; a
// network or user-space file system may change them elsewhere.
bool keepsLeases(long fileSystemType) noexcept;

class ReadLease
{
public:
    // Null where the kernel grants none: the file is open for writing
    // somewhere, belongs to another user and the process lacks CAP_LEASE, or
    // its file system keeps no leases. `descriptor` stays open, and is not
    // leased again, while the lease lives.
    static std::unique_ptr<ReadLease> take(int descriptor, std::function<void()> onBreak);

    // How long a writer waits for a holder that does not answer; zero where
    // it cannot be read.
    static std::chrono::seconds breakTime() noexcept;

    // Lets go of a lease still held, after any `onBreak` running has ended.
    ~ReadLease();
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;

    // Whether another program asked for the file and `onBreak` ran.
    bool broken() const noexcept;

    // Whether the lease on the descriptor is still in force, also while its
    // break waits for the answer: a lease the kernel broke itself, after its
    // break time, kept nobody from writing.
    static bool inForce(int descriptor) noexcept;

    // Whether the kernel signalled a break of the lease on the descriptor
    // (until it is leased again): its reads should wait for the copy.
    static bool breaking(int descriptor) noexcept;

    // Runs at every break before `onBreak`, while the lease is still held,
    // with the broken descriptor: a test may stall or end it there.
    static void setAnswerHookForTesting(std::function<void(int descriptor)> hook);
    // Runs first on every thread started to answer a break, with its
    // descriptor.
    static void setAnswerThreadHookForTesting(std::function<void(int descriptor)> hook);

    struct Holder;

private:
    explicit ReadLease(std::shared_ptr<Holder> holder) noexcept;

    std::shared_ptr<Holder> holder;
};

} // namespace ymf::detail
