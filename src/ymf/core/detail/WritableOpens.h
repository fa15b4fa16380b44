#pragma once

#include <sys/types.h>

// The files this process has open for writing through the Ymf file driver.
// HDF5 holds its lock on each of them, exclusively, while it is open, and a
// read-only open of the same file in this process shares the open file
// rather than taking a lock of its own: that lock is no other program's.
namespace ymf::detail {

// Counts the file open at `descriptor` among them for as long as it lives;
// nothing where the file cannot be looked at.
class WritableOpen
{
public:
    explicit WritableOpen(int descriptor) noexcept;
    ~WritableOpen();
    WritableOpen(const WritableOpen&) = delete;
    WritableOpen& operator=(const WritableOpen&) = delete;

private:
    bool counted = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether this process has the file of `device` and `inode` open for
// writing through the driver.
bool openForWritingHere(dev_t device, ino_t inode) noexcept;

} // namespace ymf::detail
