#pragma once

namespace ymf::detail {

// A read lease held for one copy of a file. The kernel grants it only while
// no program has the file open for writing, and a direct or asynchronous
// write keeps the file open until its bytes have landed: while it holds, no
// write of any kind is under way on the file, and none begins. Its break is
// answered at once, so a writer never waits for it;
// the copy it covered is then taken again.
class QuietLease
{
public:
    // Asks for the lease on the file open at `descriptor` (read-only), where
    // its file system keeps leases.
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
    int descriptor;
    bool granted = false;
    bool writersElsewhere = false;
};

} // namespace ymf::detail
