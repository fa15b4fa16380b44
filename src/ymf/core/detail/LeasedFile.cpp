#include "ymf/core/detail/LeasedFile.h"

#include "vk/base/FileIo.h"
#include "ymf/core/detail/CopyPieces.h"
#include "ymf/core/detail/DiskCopy.h"
#include "vk/base/FileSystemType.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/StableFileImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

namespace ymf::detail {

namespace {

std::atomic<bool> leasesAllowed{true};

// A slow disk's pace: leased files are copied within the kernel's break
// time at this pace, with a second to spare.
constexpr std::uint64_t slowCopyBytesPerSecond = std::uint64_t(64) << 20;
std::atomic<std::uint64_t> copyPace{slowCopyBytesPerSecond};

// The data of every file leased now: breaks may come together, and their
// copies then share the disk's pace.
std::atomic<std::uint64_t> leasedData{0};

// Counts `data` among the leased files' where all of them would still be
// copied within the kernel's break time.
bool copiesWithinBreakTime(std::uint64_t data) noexcept
{
    const std::chrono::seconds breakTime = ReadLease::breakTime();
    if (breakTime < std::chrono::seconds(2))
        return false;
    const std::uint64_t bound = static_cast<std::uint64_t>(breakTime.count() - 1) * copyPace.load();
    std::uint64_t leased = leasedData.load();
    do {
        if (data > bound || leased > bound - data)
            return false;
    } while (!leasedData.compare_exchange_weak(leased, leased + data));
    return true;
}

} // namespace

LeasedFile::LeasedFile(int original, std::string path, std::uint64_t size, std::vector<Extent> extents,
                       Room reserved)
    : original(original), path(std::move(path)), size(size), extents(std::move(extents)), reserved(std::move(reserved))
{
}

LeasedFile::~LeasedFile()
{
    leasedData -= dataBytes(extents);
    if (copy >= 0)
        ::close(copy);
}

void LeasedFile::copyBeforeItChanges() noexcept
{
    const std::lock_guard lock(mutex);
    copyWhileLocked();
}

int LeasedFile::read(std::uint64_t offset, std::size_t count, char* into) noexcept
{
    const std::lock_guard lock(mutex);
    if (copy < 0 && lost == 0 && !ReadLease::breaking(original)) {
        const int error = vk::readFully(original, offset, into, count);
        if (::fcntl(original, F_GETLEASE) == F_RDLCK)
            return error;
    }
    copyWhileLocked();
    if (lost != 0)
        return lost;
    return vk::readFully(copy, offset, into, count);
}

void LeasedFile::copyWhileLocked() noexcept
{
    if (copy >= 0 || lost != 0)
        return;
    // A lease the kernel broke itself, after its break time, let the
    // writer in: nothing read from the file now is the file as it was.
    if (!ReadLease::inForce(original)) {
        lost = ESTALE;
        return;
    }
    // A file leased without room takes the room it finds now, judged
    // before anything is written; where there is none, it lets go
    // without a copy, and its reads fail from then on. A copy that fails
    // for another cause than room fails them with that cause.
    if (reserved.file.get() < 0) {
        reserved = reservedCopy(path, size, extents, false);
        if (reserved.file.get() < 0) {
            const int error = errno;
            lost = error != 0 && !findsNoPlace(error) ? error : ESTALE;
            return;
        }
    }
    const CopyResult result = copyExtents(original, extents, size, 0, reserved);
    if (result.readError != 0)
        lost = result.readError;
    else if (result.writeError != 0 && !findsNoPlace(result.writeError))
        lost = result.writeError;
    else if (result.writeError != 0 || result.cut || !ReadLease::inForce(original))
        lost = ESTALE;
    else
        copy = reserved.file.release();
}

std::unique_ptr<StableFileImage> StableFileImage::takeLeased(int descriptor, const std::string& path,
                                                             std::uint64_t size, bool reserve) noexcept
{
    if (!leasesAllowed.load() || !keepsLeases(vk::fileSystemTypeOf(descriptor)) || reflinks(descriptor, path, size))
        return nullptr;
    std::vector<Extent> extents;
    if (!dataExtents(descriptor, size, extents) || !copiesWithinBreakTime(dataBytes(extents)))
        return nullptr;
    Room reserved;
    if (reserve) {
        reserved = reservedCopy(path, size, extents, true);
        if (reserved.file.get() < 0) {
            leasedData -= dataBytes(extents);
            return nullptr;
        }
    }
    std::unique_ptr<StableFileImage> image;
    try {
        image.reset(new StableFileImage);
        // Holds the file's share of the leased data from here on.
        image->leasedFile = std::make_unique<LeasedFile>(descriptor, path, size, extents, std::move(reserved));
    } catch (...) {
        if (!image || !image->leasedFile)
            leasedData -= dataBytes(extents);
        return nullptr;
    }
    try {
        LeasedFile& file = *image->leasedFile;
        // Set before the lease: a break may be answered the moment it holds.
        image->bytes = size;
        image->lease = ReadLease::take(descriptor, [&file] { file.copyBeforeItChanges(); });
        // The file as it is once no writer is left is the one reserved for.
        struct stat atLease {};
        std::vector<Extent> leased;
        if (image->lease && ::fstat(descriptor, &atLease) == 0 && S_ISREG(atLease.st_mode)
            && static_cast<std::uint64_t>(atLease.st_size) == size && dataExtents(descriptor, size, leased)
            && leased == file.extents)
            return image;
    } catch (...) {
    }
    return nullptr;
}

void StableFileImage::setLeasesForTesting(bool allowed) noexcept
{
    leasesAllowed = allowed;
}

void StableFileImage::setCopyPaceForTesting(std::uint64_t bytesPerSecond) noexcept
{
    copyPace = bytesPerSecond != 0 ? bytesPerSecond : slowCopyBytesPerSecond;
}

} // namespace ymf::detail
