/*
 * Keeps one count of writable opens per device and inode, which WritableOpen raises and lowers and
 * openForWritingHere looks up, under a single mutex.
 */
#include "ymf/core/detail/WritableOpens.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <utility>

namespace ymf::detail {

namespace {

std::mutex writableOpensMutex;
// Open counts by file: HDF5 may open a file again before it finds it open.
std::map<std::pair<dev_t, ino_t>, unsigned> writableOpens;

} // namespace

WritableOpen::WritableOpen(int descriptor) noexcept
{
    struct stat file {};
    if (::fstat(descriptor, &file) != 0)
        return;
    try {
        const std::lock_guard lock(writableOpensMutex);
        ++writableOpens[{file.st_dev, file.st_ino}];
        // Set only once the increment, which may throw while allocating, has succeeded, so the
        // destructor never lowers a count this object did not raise.
        counted = true;
        device = file.st_dev;
        inode = file.st_ino;
    } catch (...) {
    }
}

WritableOpen::~WritableOpen()
{
    if (!counted)
        return;
    const std::lock_guard lock(writableOpensMutex);
    const auto found = writableOpens.find({device, inode});
    // With two opens, the first close leaves 1 and the file is still found; the second erases the
    // entry, so presence alone means open.
    if (found != writableOpens.end() && --found->second == 0)
        writableOpens.erase(found);
}

bool openForWritingHere(dev_t device, ino_t inode) noexcept
{
    const std::lock_guard lock(writableOpensMutex);
    return writableOpens.find({device, inode}) != writableOpens.end();
}

} // namespace ymf::detail
