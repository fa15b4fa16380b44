#pragma once

#include <signal.h>

namespace ymf::detail {

// A read lease held for one copy of a file. The kernel grants it only while
// no program has the file open for writing, and a direct or asynchronous
// write keeps the file open until its bytes have landed: while it holds, no
// write of any kind is under way on the file, and none begins. Its break is
// answered at once, so a writer never waits for it; the copy it covered is
// then taken again.
//
// The kernel tells of a break with SIGRTMIN+7, sent to the holding thread
// alone (SIGIO where it cannot queue that signal), whose handler lets go of
// the lease: the signals are unblocked on that thread while the lease is
// held, and any still pending when it ends is taken then, so neither the
// thread's signal mask nor a late signal counts. Where the host handles
// either signal itself, the lease is looked after by a thread of its own,
// which blocks every signal and looks at the leases every millisecond; the
// log says so once.
class QuietLease
{
public:
    // Asks for the lease on the file open at `descriptor` (read-only), where
    // its file system keeps leases. It ends on the thread that took it.
    explicit QuietLease(int descriptor) noexcept;
    ~QuietLease();
    QuietLease(const QuietLease&) = delete;
    QuietLease& operator=(const QuietLease&) = delete;

    // Whether the lease was refused because another program has the file
    // open for writing (this process's own writable opens through the driver
    // aside: HDF5 opens the file through them).
    bool openForWritingElsewhere() const noexcept { return writersElsewhere; }
    // Whether the lease was granted and a program has since asked to open
    // the file for writing or to cut it.
    bool broken() const noexcept;

private:
    bool takeSignalled(int& refusal) noexcept;
    bool takeWatched(int& refusal) noexcept;

    int descriptor;
    bool granted = false;
    bool writersElsewhere = false;
    // Where the lease is signalled: the place it holds among the thread's,
    // and the thread's signal mask before it.
    int place = -1;
    sigset_t callerMask;
    // Where the host handles the signals: the lease is looked after apart.
    bool watched = false;
};

} // namespace ymf::detail
