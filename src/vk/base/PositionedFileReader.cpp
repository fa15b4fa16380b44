/*
 * Reads parts of an open file at given offsets, keeping one block in memory so that many small
 * neighbouring reads cost few system calls. The integer, prefix and head helpers go through read,
 * which checks the range first and then chooses between the block and the file. Reads through
 * readUpTo bypass the block. The block changes even in const calls, so threads that share a reader
 * must take turns.
 */
#include "vk/base/PositionedFileReader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vk {

bool PositionedFileReader::read(std::uint64_t at, void* out, std::size_t count) const
{
    // Subtracting instead of adding keeps a huge offset or count from wrapping past the check.
    if (at > fileSize || count > fileSize - at)
        return false;
    if (count == 0)
        return true; // an empty file has no block to copy from
    if (count > largestBlockRead) {
        // What the block already holds of a large read (a chunk after the
        // small header that loaded the block) is not read again.
        std::size_t held = 0;
        if (at >= blockAt && at < blockAt + block.size()) {
            held = std::size_t(std::min<std::uint64_t>(count, blockAt + block.size() - at));
            std::memcpy(out, block.data() + (at - blockAt), held);
        }
        return held == count || readDirectly(at + held, static_cast<unsigned char*>(out) + held, count - held);
    }
    // An empty block fails this test for any count, which forces the first load. The sum cannot
    // wrap, as the range was checked above.
    if (at < blockAt || at + count > blockAt + block.size()) {
        // Near the end of the file the block is shorter. The copy below relies on blockSize being
        // no smaller than largestBlockRead.
        block.resize(std::size_t(std::min<std::uint64_t>(blockSize, fileSize - at)));
        blockAt = at;
        if (!readDirectly(at, block.data(), block.size())) {
            // A failed load may have overwritten part of the block; emptying it makes the next
            // small read load again.
            block.clear();
            return false;
        }
    }
    std::memcpy(out, block.data() + (at - blockAt), count);
    return true;
}

std::size_t PositionedFileReader::readUpTo(std::uint64_t at, unsigned char* out, std::size_t count) const
{
    if (at >= fileSize)
        return 0;
    count = std::size_t(std::min<std::uint64_t>(count, fileSize - at));
    // All or nothing: a failure part way also gives 0, though some bytes of out may have changed.
    return readDirectly(at, out, count) ? count : 0;
}

std::optional<std::uint64_t> PositionedFileReader::little(std::uint64_t at, std::size_t count) const
{
    std::array<unsigned char, 8> b{};
    if (count > b.size() || !read(at, b.data(), count))
        return std::nullopt;
    std::uint64_t value = 0;
    // Goes from the last byte down: the bytes 34 12 (hex) give 0x12, then 0x1234.
    for (std::size_t i = count; i-- > 0;)
        value = value << 8 | b[i];
    return value;
}

std::optional<std::uint64_t> PositionedFileReader::big(std::uint64_t at, std::size_t count) const
{
    std::array<unsigned char, 8> b{};
    if (count > b.size() || !read(at, b.data(), count))
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = value << 8 | b[i];
    return value;
}

bool PositionedFileReader::startsWith(std::uint64_t at, std::string_view expected) const
{
    std::string bytes(expected.size(), '\0');
    return read(at, bytes.data(), bytes.size()) && bytes == expected;
}

std::string PositionedFileReader::head(std::size_t count) const
{
    std::string bytes(std::size_t(std::min<std::uint64_t>(count, fileSize)), '\0');
    if (!read(0, bytes.data(), bytes.size()))
        bytes.clear();
    return bytes;
}

bool PositionedFileReader::readDirectly(std::uint64_t at, void* out, std::size_t count) const noexcept
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (count > 0) {
        const ssize_t got = ::pread(descriptor, bytes, count, off_t(at));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before the requested bytes, for example because it shrank
        // since its size was taken.
        if (got <= 0)
            return false;
        bytes += got;
        at += std::uint64_t(got);
        count -= std::size_t(got);
    }
    return true;
}

} // namespace vk
