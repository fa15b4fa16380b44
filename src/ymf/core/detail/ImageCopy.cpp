#include "ymf/core/detail/StableFileImage.h"

#include "vk/base/FileIo.h"
#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/CopyRoom.h"
#include "ymf/core/detail/DiskCopy.h"
#include "vk/base/FileSystemType.h"
#include "ymf/core/detail/ImageFailureTexts.h"
#include "ymf/core/detail/ImageMemory.h"
#include "ymf/core/detail/MemoryCopy.h"
#include "ymf/core/detail/QuietLease.h"
#include "ymf/core/detail/SettledStatus.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

// The copy taken at once: into memory where the file fits there, else to
// disk, and taken again until it shows the file held still while it was
// copied.
namespace ymf::detail {

namespace {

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
        error = vk::readFully(from, offset, file.data(), piece);
        if (error == ENODATA)
            return Comparison::differs;
        if (error == 0 && memory == nullptr)
            error = vk::readFully(copy, offset, copied.data(), piece);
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

std::unique_ptr<StableFileImage> StableFileImage::takeCopy(int descriptor, const std::string& path,
                                                           ImageFailure& failure, bool& noPlace) noexcept
{
    noPlace = false;
    try {
        // Unknown where it cannot be asked: then the bytes are checked.
        const long fileSystemType = vk::fileSystemTypeOf(descriptor);
        // The file as the last copy found it, where only its recent change
        // kept that copy.
        struct stat recent {};
        bool recentAndQuiet = false;
        for (unsigned attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0)
                std::this_thread::sleep_for(quietMoment(attempt));
            // A program that has the file open for writing may have direct or
            // asynchronous writes under way, which land their bytes after
            // they stamp the file and which nothing waits for: the copy waits
            // until it lets go, for all but the last two tries, which go on
            // as where no lease is had.
            const QuietLease quiet(descriptor);
            if (quiet.openForWritingElsewhere() && attempt + 2 < attempts) {
                recentAndQuiet = false;
                continue;
            }
            // Any write stamped before the copy began has then landed whole.
            // A file changed within the stamps' last step, such as one just
            // saved, is copied once that step has passed: its copy then needs
            // no second one to show that no change hides behind the times.
            std::chrono::nanoseconds began{0};
            struct stat before;
            if (!settledStatus(descriptor, path, fileSystemType, before, began, failure))
                return nullptr;
            std::unique_ptr<StableFileImage> image(new StableFileImage);
            image->bytes = static_cast<std::uint64_t>(before.st_size);
            CopyResult copied;
            if (reserveMemory(image->bytes)) {
                image->memory.reset(new (std::nothrow) char[std::max<std::uint64_t>(image->bytes, 1)]);
                if (!image->memory) {
                    releaseMemory(image->bytes);
                    failure = {false, ENOMEM, noMemoryForACopy(path)};
                    return nullptr;
                }
                copied = copyIntoMemory(descriptor, image->bytes, attempt, image->memory.get());
            } else {
                DiskCopy onDisk = copyToDisk(descriptor, path, image->bytes, attempt);
                copied = onDisk.result;
                image->copy = onDisk.room.file.release();
                image->copyInMemory = onDisk.room.memory.release();
            }
            if (copied.readError != 0) {
                failure = {false, copied.readError, cannotRead(path, copied.readError)};
                return nullptr;
            }
            if (copied.writeError != 0 && !findsNoPlace(copied.writeError)) {
                failure = {false, copied.writeError, cannotWriteACopy(path, copied.writeError)};
                return nullptr;
            }
            if (copied.writeError != 0) {
                noPlace = true;
                failure = {false, copied.writeError, noPrivateCopy(path, copied.writeError)};
                return nullptr;
            }
            struct stat after;
            if (::fstat(descriptor, &after) != 0) {
                failure = {false, errno, cannotRead(path, errno)};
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
                    failure = {false, error, cannotRead(path, error)};
                    return nullptr;
                }
                struct stat checked;
                if (::fstat(descriptor, &checked) != 0) {
                    failure = {false, errno, cannotRead(path, errno)};
                    return nullptr;
                }
                if (check != Comparison::same || !unchanged(after, checked))
                    continue;
            } else {
                // A change stamped within the step in which the copy began
                // may be followed by another that leaves the times as they
                // are; a copy taken anew after a quiet moment that still
                // finds them as they were has no such change left behind it.
                const bool settled = sinceEpoch(after.st_ctim) + stamps.step < began;
                if (!settled && !(recentAndQuiet && unchanged(recent, after))) {
                    recent = after;
                    recentAndQuiet = true;
                    continue;
                }
            }
            // A program opened the file for writing while it was copied: its
            // writes may still be under way.
            if (quiet.broken()) {
                recentAndQuiet = false;
                continue;
            }
            return image;
        }
        failure = {true, 0, changedWhileRead(path)};
    } catch (...) {
        failure = {false, ENOMEM, noMemoryForACopy(path)};
    }
    return nullptr;
}

} // namespace ymf::detail
