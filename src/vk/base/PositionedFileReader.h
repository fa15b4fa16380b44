#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

// Positioned reads (pread) of an open file of a known size, shared by the
// header checks of image files: they read the descriptor the image is then
// read from, never the path again, and never move its offset. A read past
// the size fails. Small reads go through a block kept in memory, as headers
// made of chains of short records are walked a few bytes at a time.
// The descriptor stays the caller's; one reader serves one thread.
class PositionedFileReader
{
public:
    PositionedFileReader(int descriptor, std::uint64_t size) noexcept
        : descriptor(descriptor)
        , fileSize(size)
    {
    }

    std::uint64_t size() const noexcept { return fileSize; }

    // `count` bytes at `at`; false where the file has fewer or a read fails.
    bool read(std::uint64_t at, void* out, std::size_t count) const;

    // Up to `count` bytes at `at`, fewer at the end of the file or where a
    // read fails.
    std::size_t readUpTo(std::uint64_t at, unsigned char* out, std::size_t count) const;

    // An unsigned integer of `count` bytes (at most 8).
    std::optional<std::uint64_t> little(std::uint64_t at, std::size_t count) const;
    std::optional<std::uint64_t> big(std::uint64_t at, std::size_t count) const;
    bool startsWith(std::uint64_t at, std::string_view expected) const;
    // The file's first bytes, for formats with text headers.
    std::string head(std::size_t count) const;

private:
    static constexpr std::size_t blockSize = 64 * 1024;
    static constexpr std::size_t largestBlockRead = 64;

    bool readDirectly(std::uint64_t at, void* out, std::size_t count) const noexcept;

    int descriptor;
    std::uint64_t fileSize;
    mutable std::vector<unsigned char> block;
    mutable std::uint64_t blockAt = 0;
};

} // namespace vk
