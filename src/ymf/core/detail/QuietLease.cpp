#include "ymf/core/detail/QuietLease.h"

#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/WritableOpens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cerrno>

namespace ymf::detail {

QuietLease::QuietLease(int descriptor) noexcept : descriptor(descriptor)
{
    struct statfs fileSystem {};
    if (::fstatfs(descriptor, &fileSystem) != 0 || !keepsLeases(long(fileSystem.f_type)))
        return;
    int refusal = 0;
    granted = ReadLease::takeBrief(descriptor, &refusal);
    struct stat file {};
    writersElsewhere = !granted && refusal == EAGAIN
        && !(::fstat(descriptor, &file) == 0 && openForWritingHere(file.st_dev, file.st_ino));
}

QuietLease::~QuietLease()
{
    if (granted)
        ReadLease::letGoBrief(descriptor);
}

bool QuietLease::broken() const noexcept
{
    // While a break waits for its answer the kernel tells F_UNLCK, as it
    // does once the lease is let go.
    return granted && ::fcntl(descriptor, F_GETLEASE) != F_RDLCK;
}

} // namespace ymf::detail
