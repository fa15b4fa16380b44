/*
 * Copies a file's data extents to the same offsets of another file, in pieces of at most
 * copyPieceSize. Each piece is first tried inside the kernel; after the first failure there that
 * is neither a lack of room nor an early end, this and the later pieces go through a buffer. The
 * first error ends the copy, and the result tells a cut source, a failed read and a failed write
 * apart. Test hooks, shared by the copies of the whole process, run before each piece.
 */
#include "ymf/core/detail/CopyPieces.h"

#include "vk/base/DiskRoom.h"
#include "vk/base/FileIo.h"
#include "vk/base/TestingHook.h"
#include "ymf/core/detail/StableFileImage.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ymf::detail {

namespace {

vk::TestingHook<unsigned, std::uint64_t> copyHook;
vk::TestingHook<int()> copyWriteFailure;

enum class RangeCopy { copied, cut, noRoom, notInKernel };

// Copies the range within the kernel, page cache to page cache, which spares
// the copy through the process that a large image otherwise costs.
RangeCopy copyRange(int from, int to, std::uint64_t offset, std::size_t size) noexcept
{
    // Passing both offsets by pointer makes the call advance them and leave the descriptors' own
    // positions alone, so a short copy goes on where it stopped.
    loff_t in = static_cast<loff_t>(offset);
    loff_t out = in;
    while (size > 0) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The caller reads errno after noRoom, so nothing may overwrite it on the way out.
        if (n < 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? RangeCopy::noRoom : RangeCopy::notInKernel;
        if (n == 0)
            return RangeCopy::cut;
        size -= static_cast<std::size_t>(n);
    }
    return RangeCopy::copied;
}

} // namespace

void copyProgress(unsigned attempt, std::uint64_t copied) noexcept
{
    copyHook(attempt, copied);
}

CopyResult copyExtents(int from, const std::vector<Extent>& extents, std::uint64_t size, unsigned attempt,
                       const Room& to) noexcept
{
    CopyResult result;
    std::vector<char> buffer;
    bool inKernel = true;
    const int into = to.file.get();
    for (const Extent& extent : extents) {
        for (std::uint64_t done = 0; done < extent.length;) {
            const std::uint64_t at = extent.offset + done;
            // Reports the offset in the file, not a sum of bytes copied, so the value jumps across
            // holes.
            copyHook(attempt, at);
            if (const int error = copyWriteFailure(); error != 0) {
                result.writeError = error;
                return result;
            }
            // An extent of 10 MiB goes in pieces of 4, 4 and 2 MiB. The minimum is taken in 64
            // bits before narrowing.
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(extent.length - done, copyPieceSize));
            // 0, or why the copy ends, recorded in the result.
            const auto copyPiece = [&]() -> int {
                if (inKernel) {
                    switch (copyRange(from, into, at, piece)) {
                    case RangeCopy::copied: return 0;
                    case RangeCopy::cut: result.cut = true; return ENODATA;
                    case RangeCopy::noRoom: return result.writeError = errno;
                    // A failure it cannot tell the side of is told by the copy
                    // through the buffer, as is a pair of files it cannot copy.
                    case RangeCopy::notInKernel: inKernel = false; break;
                    }
                }
                try {
                    // Allocated only once the kernel copy has been given up; later calls find the
                    // size already right. The piece restarts at its beginning, rewriting whatever
                    // the kernel had copied of it.
                    buffer.resize(copyPieceSize);
                } catch (...) {
                    return result.writeError = ENOMEM;
                }
                if (const int error = vk::readFully(from, at, buffer.data(), piece); error != 0) {
                    if (error == ENODATA)
                        result.cut = true;
                    else
                        result.readError = error;
                    return error;
                }
                return result.writeError = vk::writeFully(into, at, buffer.data(), piece);
            };
            // Without held room, the piece runs inside writeWithinRoom, whose own refusal sets no
            // field of the result; the check below relies on that.
            const int ended = to.unheldIn ? vk::writeWithinRoom(to.unheldIn.get(), piece, copyPiece) : copyPiece();
            if (ended != 0) {
                // Refused before the piece was copied: no room for it.
                if (!result.cut && result.readError == 0 && result.writeError == 0)
                    result.writeError = ended;
                return result;
            }
            done += piece;
        }
    }
    // Reached only by a complete copy, and passes the full size even where the file ends in a hole
    // or has no extents.
    copyHook(attempt, size);
    return result;
}

void StableFileImage::setCopyHookForTesting(CopyHook hook)
{
    copyHook.set(std::move(hook));
}

void StableFileImage::setCopyWriteFailureForTesting(std::function<int()> hook)
{
    copyWriteFailure.set(std::move(hook));
}

} // namespace ymf::detail
