#pragma once

#include "vk/base/SaturatingArithmetic.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Positioned reads and saturating size arithmetic shared by the header
// readers of DeclaredImage.cpp and TiffDeclaredImage.cpp.
namespace KELMIRO::utils::detail {

// Size arithmetic saturates: a product past 2^64 needs a file larger than
// any, which is what the checks need to see.
using vk::saturatingAdd;
using vk::saturatingMultiply;

inline std::uint64_t ceilDiv(std::uint64_t a, std::uint64_t b) noexcept
{
    return a / b + (a % b != 0);
}

// Bytes of a row of `width` pixels of `bits` bits, padded to `alignment` bytes.
inline std::uint64_t rowBytes(std::uint64_t width, std::uint64_t bits, std::uint64_t alignment) noexcept
{
    return saturatingMultiply(ceilDiv(ceilDiv(saturatingMultiply(width, bits), 8), alignment), alignment);
}

// Positioned reads of the file; a read past its end fails. Small reads go
// through a block kept in memory, as the formats with chains of blocks
// (GIF, IFF, MNG) are walked a few bytes at a time.
class FileBytes
{
public:
    FileBytes(int descriptor, std::uint64_t size) : descriptor(descriptor), fileSize(size) {}

    std::uint64_t size() const noexcept { return fileSize; }

    bool read(std::uint64_t at, void* out, std::size_t count) const
    {
        if (at > fileSize || count > fileSize - at)
            return false;
        if (count == 0)
            return true; // an empty file has no block to copy from
        if (count <= 64) {
            if (at < blockAt || at + count > blockAt + block.size()) {
                block.resize(std::size_t(std::min<std::uint64_t>(blockSize, fileSize - at)));
                blockAt = at;
                if (!readDirectly(at, block.data(), block.size())) {
                    block.clear();
                    return false;
                }
            }
            std::memcpy(out, block.data() + (at - blockAt), count);
            return true;
        }
        return readDirectly(at, out, count);
    }

    // Up to `count` bytes at `at`, fewer at the end of the file or where a
    // read fails.
    std::size_t readUpTo(std::uint64_t at, unsigned char* out, std::size_t count) const
    {
        if (at >= fileSize)
            return 0;
        count = std::size_t(std::min<std::uint64_t>(count, fileSize - at));
        return readDirectly(at, out, count) ? count : 0;
    }

    // An unsigned integer of `count` bytes (at most 8).
    std::optional<std::uint64_t> little(std::uint64_t at, std::size_t count) const
    {
        std::array<unsigned char, 8> b{};
        if (!read(at, b.data(), count))
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = count; i-- > 0;)
            value = value << 8 | b[i];
        return value;
    }
    std::optional<std::uint64_t> big(std::uint64_t at, std::size_t count) const
    {
        std::array<unsigned char, 8> b{};
        if (!read(at, b.data(), count))
            return std::nullopt;
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value << 8 | b[i];
        return value;
    }
    bool startsWith(std::uint64_t at, std::string_view expected) const
    {
        std::string bytes(expected.size(), '\0');
        return read(at, bytes.data(), bytes.size()) && bytes == expected;
    }
    // The file's first bytes, for formats with text headers.
    std::string head(std::size_t count) const
    {
        std::string bytes(std::size_t(std::min<std::uint64_t>(count, fileSize)), '\0');
        if (!read(0, bytes.data(), bytes.size()))
            bytes.clear();
        return bytes;
    }

private:
    static constexpr std::size_t blockSize = 64 * 1024;

    bool readDirectly(std::uint64_t at, void* out, std::size_t count) const noexcept
    {
        auto* bytes = static_cast<unsigned char*>(out);
        while (count > 0) {
            const ssize_t got = ::pread(descriptor, bytes, count, off_t(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            at += std::uint64_t(got);
            count -= std::size_t(got);
        }
        return true;
    }

    int descriptor;
    std::uint64_t fileSize;
    mutable std::vector<unsigned char> block;
    mutable std::uint64_t blockAt = 0;
};

} // namespace KELMIRO::utils::detail
