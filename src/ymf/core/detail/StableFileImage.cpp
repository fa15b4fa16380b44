#include "ymf/core/detail/StableFileImage.h"

#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/ReadLease.h"
#include "ymf/core/detail/TestingHook.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ymf::detail {

namespace {

constexpr std::size_t pieceSize = std::size_t(4) << 20;
std::mutex largeTemporaryFolderMutex;
std::filesystem::path largeTemporaryFolderForTesting;

// The file-system hierarchy's folder for large temporary files.
std::filesystem::path largeTemporaryFolder()
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    return largeTemporaryFolderForTesting.empty() ? std::filesystem::path("/var/tmp")
                                                  : largeTemporaryFolderForTesting;
}

std::atomic<std::uint64_t> heldInMemory{0};
std::atomic<std::uint64_t> limitPerFile{StableFileImage::MemoryLimits().perFile};
std::atomic<std::uint64_t> limitInAll{StableFileImage::MemoryLimits().inAll};

std::atomic<bool> leasesAllowed{true};

// Local disks, whose files change only through the kernel that keeps the
// lease; a network or user-space file system may change them elsewhere.
bool keepsLeases(const struct statfs& fileSystem) noexcept
{
    switch (fileSystem.f_type) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

// A slow disk's pace: a leased file is copied within the kernel's break
// time at this pace, with a second to spare.
constexpr std::uint64_t slowCopyBytesPerSecond = std::uint64_t(64) << 20;

bool copiesWithinBreakTime(std::uint64_t size) noexcept
{
    const std::chrono::seconds breakTime = ReadLease::breakTime();
    return breakTime >= std::chrono::seconds(2)
        && size <= static_cast<std::uint64_t>(breakTime.count() - 1) * slowCopyBytesPerSecond;
}

TestingHook<unsigned, std::uint64_t> copyHook;

class Descriptor
{
public:
    explicit Descriptor(int value = -1) noexcept : value(value) {}
    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const noexcept { return value; }
    int release() noexcept { return std::exchange(value, -1); }
    Descriptor(Descriptor&& other) noexcept : value(other.release()) {}

private:
    int value;
};

bool sameTime(const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What tells that the file may have changed: another file under the
// descriptor's name is no concern, the descriptor keeps the one it opened.
bool unchanged(const struct stat& before, const struct stat& after) noexcept
{
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size
        && sameTime(before.st_mtim, after.st_mtim) && sameTime(before.st_ctim, after.st_ctim);
}

std::chrono::nanoseconds sinceEpoch(const timespec& time) noexcept
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

std::chrono::milliseconds quietMoment(unsigned attempt) noexcept
{
    const unsigned doublings = std::min(attempt - 1, 7u);
    return std::min(std::chrono::milliseconds(15 << doublings), std::chrono::milliseconds(1000));
}

// 0, or the errno; ENODATA where the file ended before `size`.
int readFully(int from, std::uint64_t offset, char* buffer, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::pread(from, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return ENODATA;
        buffer += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int writeFully(int to, std::uint64_t offset, const char* buffer, std::size_t size) noexcept
{
    while (size > 0) {
        const ssize_t n = ::pwrite(to, buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        buffer += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

enum class RangeCopy { copied, cut, noRoom, notInKernel };

// Copies the range within the kernel, page cache to page cache, which spares
// the copy through the process that a large image otherwise costs.
RangeCopy copyRange(int from, int to, std::uint64_t offset, std::size_t size) noexcept
{
    loff_t in = static_cast<loff_t>(offset);
    loff_t out = in;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? RangeCopy::noRoom : RangeCopy::notInKernel;
        if (n == 0)
            return RangeCopy::cut;
        size -= static_cast<std::size_t>(n);
    }
    return RangeCopy::copied;
}

bool reserveMemory(std::uint64_t size) noexcept
{
    if (size > limitPerFile.load())
        return false;
    const std::uint64_t inAll = limitInAll.load();
    std::uint64_t held = heldInMemory.load();
    do {
        if (held + size > inAll)
            return false;
    } while (!heldInMemory.compare_exchange_weak(held, held + size));
    return true;
}

// How one copy ended.
struct CopyResult
{
    // The source ended early: it was cut while it was copied.
    bool cut = false;
    // A failed read of the source, which no other try mends.
    int readError = 0;
    // A failed write of a copy on disk, which another place may take.
    int writeError = 0;
};

CopyResult copyInto(int from, std::uint64_t size, unsigned attempt, char* memory, int to) noexcept
{
    CopyResult result;
    std::vector<char> buffer;
    if (memory == nullptr) {
        try {
            buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, pieceSize)));
        } catch (...) {
            result.writeError = ENOMEM;
            return result;
        }
    }
    bool inKernel = memory == nullptr;
    for (std::uint64_t copied = 0; copied < size;) {
        copyHook(attempt, copied);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, pieceSize));
        if (inKernel) {
            switch (copyRange(from, to, copied, piece)) {
            case RangeCopy::copied: copied += piece; continue;
            case RangeCopy::cut: result.cut = true; return result;
            case RangeCopy::noRoom: result.writeError = errno; return result;
            // A failure it cannot tell the side of is told by the copy
            // through the buffer, as is a pair of files it cannot copy.
            case RangeCopy::notInKernel: inKernel = false; break;
            }
        }
        char* into = memory != nullptr ? memory + copied : buffer.data();
        if (const int error = readFully(from, copied, into, piece); error != 0) {
            if (error == ENODATA)
                result.cut = true;
            else
                result.readError = error;
            return result;
        }
        if (memory == nullptr) {
            if (const int error = writeFully(to, copied, into, piece); error != 0) {
                result.writeError = error;
                return result;
            }
        }
        copied += piece;
    }
    copyHook(attempt, size);
    return result;
}

std::filesystem::path folderOf(const std::string& path)
{
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

Descriptor unnamedFileIn(const std::filesystem::path& folder) noexcept
{
    return Descriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

struct DiskCopy
{
    CopyResult result;
    Descriptor file;
};

// A reflink shares the file's blocks and is as good as instant; where there
// is none, the copy goes to the system's folder for large temporary files,
// and only where that has no room to the file's own folder.
DiskCopy copyToDisk(int from, const std::string& path, std::uint64_t size, unsigned attempt) noexcept
{
    Descriptor own = unnamedFileIn(folderOf(path));
    const int ownError = own.get() >= 0 ? 0 : errno;
    int lastError = ownError;
    if (own.get() >= 0) {
        copyHook(attempt, 0);
        if (::ioctl(own.get(), FICLONE, from) == 0) {
            copyHook(attempt, size);
            return {{}, std::move(own)};
        }
    }
    for (const bool inOwnFolder : {false, true}) {
        Descriptor file = inOwnFolder ? std::move(own) : unnamedFileIn(largeTemporaryFolder());
        if (file.get() < 0) {
            lastError = inOwnFolder ? ownError : errno;
            continue;
        }
        CopyResult result = copyInto(from, size, attempt, nullptr, file.get());
        if (result.writeError != 0) {
            lastError = result.writeError;
            continue;
        }
        return {result, std::move(file)};
    }
    CopyResult failed;
    failed.writeError = lastError != 0 ? lastError : EIO;
    return {failed, Descriptor()};
}

// Whether a break would find room for its copy, as far as can be told at the
// open: a file that could not be copied is refused then, whole, and not in
// the middle of a read once another program is about to change it.
bool roomForACopy(const struct statfs& fileSystem, const std::string& path, std::uint64_t size) noexcept
{
    // Its reflink takes no room for the data.
    if (fileSystem.f_type == BTRFS_SUPER_MAGIC)
        return true;
    try {
        for (const std::filesystem::path& folder : {largeTemporaryFolder(), folderOf(path)}) {
            struct statvfs room {};
            if (::statvfs(folder.c_str(), &room) == 0
                && static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize >= size)
                return true;
        }
    } catch (...) {
    }
    return false;
}

bool fitsInMemory(std::uint64_t size) noexcept
{
    return size <= limitPerFile.load() && heldInMemory.load() + size <= limitInAll.load();
}

enum class Comparison { same, differs, failed };

// Reads the file again and compares it, piece by piece, with the copy just
// taken: the image in `memory`, else the unnamed file `copy`. Begun as the
// copy ended, equal bytes show that no piece changed between its copy and
// this read, a span that holds the copy's last moment for every piece: the
// image is the file as it was then. Only a piece written twice over, back
// to the same bytes, within that span could pass unseen. `error` is set
// where a read failed; a file cut short differs.
Comparison compareWithFile(int from, std::uint64_t size, const char* memory, int copy, int& error) noexcept
{
    constexpr std::size_t checkPiece = std::size_t(1) << 20;
    std::vector<char> file;
    std::vector<char> copied;
    try {
        file.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, checkPiece)));
        if (memory == nullptr)
            copied.resize(file.size());
    } catch (...) {
        error = ENOMEM;
        return Comparison::failed;
    }
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, checkPiece));
        error = readFully(from, offset, file.data(), piece);
        if (error == ENODATA)
            return Comparison::differs;
        if (error == 0 && memory == nullptr)
            error = readFully(copy, offset, copied.data(), piece);
        if (error != 0)
            return Comparison::failed;
        const char* image = memory != nullptr ? memory + offset : copied.data();
        if (std::memcmp(file.data(), image, piece) != 0)
            return Comparison::differs;
        offset += piece;
    }
    return Comparison::same;
}

} // namespace

// The file itself, until another program asks to change it; then its copy,
// taken while that program waits.
struct StableFileImage::LeasedFile
{
    LeasedFile(int original, std::string path) : original(original), path(std::move(path)) {}
    ~LeasedFile()
    {
        if (copy >= 0)
            ::close(copy);
    }

    // Runs on the lease's watcher: no read goes on meanwhile.
    void copyBeforeItChanges() noexcept
    {
        const std::lock_guard lock(mutex);
        DiskCopy onDisk = copyToDisk(original, path, size, 0);
        if (onDisk.result.readError != 0)
            lost = onDisk.result.readError;
        else if (onDisk.result.writeError != 0)
            lost = onDisk.result.writeError;
        // Only a lease the kernel broke itself lets a writer in first.
        else if (onDisk.result.cut || !ReadLease::inForce(original))
            lost = ESTALE;
        else
            copy = onDisk.file.release();
    }

    int read(std::uint64_t offset, std::size_t count, char* into) noexcept
    {
        const std::lock_guard lock(mutex);
        if (lost != 0)
            return lost;
        return readFully(copy >= 0 ? copy : original, offset, into, count);
    }

    const int original;
    const std::string path;
    std::uint64_t size = 0;
    std::mutex mutex;
    // Guarded by `mutex`.
    int copy = -1;
    int lost = 0;
};

std::unique_ptr<StableFileImage> StableFileImage::takeLeased(int descriptor, const std::string& path,
                                                             std::uint64_t size) noexcept
{
    struct statfs fileSystem {};
    if (!leasesAllowed.load() || ::fstatfs(descriptor, &fileSystem) != 0 || !keepsLeases(fileSystem)
        || !copiesWithinBreakTime(size) || !roomForACopy(fileSystem, path, size))
        return nullptr;
    try {
        std::unique_ptr<StableFileImage> image(new StableFileImage);
        image->leasedFile = std::make_unique<LeasedFile>(descriptor, path);
        LeasedFile& file = *image->leasedFile;
        // Set before the lease: a break may be answered the moment it holds.
        image->bytes = file.size = size;
        image->lease = ReadLease::take(descriptor, [&file] { file.copyBeforeItChanges(); });
        // The size it has once no writer is left is the one any copy took.
        struct stat atLease {};
        if (image->lease && ::fstat(descriptor, &atLease) == 0 && S_ISREG(atLease.st_mode)
            && static_cast<std::uint64_t>(atLease.st_size) == size)
            return image;
    } catch (...) {
    }
    return nullptr;
}

std::unique_ptr<StableFileImage> StableFileImage::take(int descriptor, const std::string& path,
                                                       ImageFailure& failure) noexcept
{
    struct stat found {};
    if (::fstat(descriptor, &found) == 0 && S_ISREG(found.st_mode)
        && !fitsInMemory(static_cast<std::uint64_t>(found.st_size))) {
        if (std::unique_ptr<StableFileImage> image =
                takeLeased(descriptor, path, static_cast<std::uint64_t>(found.st_size)))
            return image;
    }
    try {
        // Unknown where it cannot be asked: then the bytes are checked.
        struct statfs fileSystem {};
        const long fileSystemType = ::fstatfs(descriptor, &fileSystem) == 0 ? long(fileSystem.f_type) : 0;
        // The file as the last copy found it, where only its recent change
        // kept that copy.
        struct stat recent {};
        bool recentAndQuiet = false;
        for (unsigned attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(quietMoment(attempt));
            const std::chrono::nanoseconds began = stampClockNow();
            // Any write stamped before the copy began has then landed whole.
            awaitWritesUnderWay(descriptor);
            struct stat before;
            if (::fstat(descriptor, &before) != 0) {
                failure = {false, errno, "Cannot read " + quoted(path) + ": " + std::strerror(errno)};
                return nullptr;
            }
            if (!S_ISREG(before.st_mode)) {
                const int error = S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
                failure = {false, error, quoted(path) + " is not a regular file"};
                return nullptr;
            }
            std::unique_ptr<StableFileImage> image(new StableFileImage);
            image->bytes = static_cast<std::uint64_t>(before.st_size);
            CopyResult copied;
            if (reserveMemory(image->bytes)) {
                image->memory.reset(new (std::nothrow) char[std::max<std::uint64_t>(image->bytes, 1)]);
                if (!image->memory) {
                    heldInMemory -= image->bytes;
                    failure = {false, ENOMEM, "No memory for a copy of " + quoted(path)};
                    return nullptr;
                }
                copied = copyInto(descriptor, image->bytes, attempt, image->memory.get(), -1);
            } else {
                DiskCopy onDisk = copyToDisk(descriptor, path, image->bytes, attempt);
                copied = onDisk.result;
                image->copy = onDisk.file.release();
            }
            if (copied.readError != 0) {
                failure = {false, copied.readError,
                           "Cannot read " + quoted(path) + ": " + std::strerror(copied.readError)};
                return nullptr;
            }
            if (copied.writeError != 0) {
                failure = {false, copied.writeError,
                           "No room for a private copy of " + quoted(path) + ": " + std::strerror(copied.writeError)};
                return nullptr;
            }
            struct stat after;
            if (::fstat(descriptor, &after) != 0) {
                failure = {false, errno, "Cannot read " + quoted(path) + ": " + std::strerror(errno)};
                return nullptr;
            }
            if (copied.cut || !unchanged(before, after)) {
                recentAndQuiet = false;
                continue;
            }
            const ChangeStamps stamps = changeStampsOf(fileSystemType, after);
            if (!stamps.tell) {
                int error = 0;
                const Comparison check =
                    compareWithFile(descriptor, image->bytes, image->memory.get(), image->copy, error);
                if (check == Comparison::failed) {
                    failure = {false, error, "Cannot read " + quoted(path) + ": " + std::strerror(error)};
                    return nullptr;
                }
                struct stat checked;
                if (::fstat(descriptor, &checked) != 0) {
                    failure = {false, errno, "Cannot read " + quoted(path) + ": " + std::strerror(errno)};
                    return nullptr;
                }
                if (check == Comparison::same && unchanged(after, checked))
                    return image;
                continue;
            }
            // A change stamped within the step in which the copy began may
            // be followed by another that leaves the times as they are; a
            // copy taken anew after a quiet moment that still finds them
            // as they were has no such change left behind it.
            const bool settled = sinceEpoch(after.st_ctim) + stamps.step < began;
            if (settled || (recentAndQuiet && unchanged(recent, after)))
                return image;
            recent = after;
            recentAndQuiet = true;
        }
        failure = {true, 0, "The file " + quoted(path) + " changed while it was read"};
    } catch (...) {
        failure = {false, ENOMEM, "No memory for a copy of " + quoted(path)};
    }
    return nullptr;
}

StableFileImage::~StableFileImage()
{
    if (memory)
        heldInMemory -= bytes;
    if (copy >= 0)
        ::close(copy);
}

int StableFileImage::read(std::uint64_t offset, std::size_t count, void* buffer) const noexcept
{
    char* into = static_cast<char*>(buffer);
    const std::size_t stored =
        offset >= bytes ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes - offset));
    if (stored > 0) {
        if (memory) {
            std::memcpy(into, memory.get() + offset, stored);
        } else if (leasedFile) {
            if (const int error = leasedFile->read(offset, stored, into); error != 0)
                return error == ENODATA ? EIO : error;
        } else if (const int error = readFully(copy, offset, into, stored); error != 0) {
            return error == ENODATA ? EIO : error;
        }
    }
    std::memset(into + stored, 0, count - stored);
    return 0;
}

std::uint64_t StableFileImage::bytesInMemory() noexcept
{
    return heldInMemory.load();
}

void StableFileImage::setMemoryLimitsForTesting(MemoryLimits limits) noexcept
{
    limitPerFile = limits.perFile;
    limitInAll = limits.inAll;
}

void StableFileImage::setLargeTemporaryFolderForTesting(const std::string& folder)
{
    const std::lock_guard lock(largeTemporaryFolderMutex);
    largeTemporaryFolderForTesting = folder;
}

void StableFileImage::setLeasesForTesting(bool allowed) noexcept
{
    leasesAllowed = allowed;
}

void StableFileImage::setCopyHookForTesting(CopyHook hook)
{
    copyHook.set(std::move(hook));
}

} // namespace ymf::detail
