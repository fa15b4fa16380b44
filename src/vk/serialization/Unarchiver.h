#pragma once

#include "vk/serialization/Forward.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vk::serialization {

// count × unitSize, saturated: a forged count must fail the limit check, not
// wrap around it.
constexpr std::uint64_t saturatingProduct(std::uint64_t count, std::uint64_t unitSize) noexcept
{
    if (unitSize != 0 && count > UINT64_MAX / unitSize)
        return UINT64_MAX;
    return count * unitSize;
}

// The reader: takes the bytes of each value from its read callback, under a
// byte limit that every read checks first and then lowers, and counts them.
// One thread at a time.
class Unarchiver
{
public:
    // Must deliver exactly `size` bytes or throw; a null destination asks the
    // source to consume and discard them.
    using ReadCallback = std::function<void(void* destination, std::uint64_t size)>;

    static constexpr std::int64_t unlimited = -1;

    // The unarchiver's strategy is a new CombinedArchiving holding `strategy`
    // (none when it is empty); type indexes start at 1.
    Unarchiver(std::shared_ptr<ArchivingStrategy> strategy, ReadCallback read);
    ~Unarchiver();

    Unarchiver(const Unarchiver&) = delete;
    Unarchiver& operator=(const Unarchiver&) = delete;

    const std::shared_ptr<CombinedArchiving>& strategy() const noexcept { return combined; }

    std::uint64_t byteCount() const noexcept { return counter; }
    void resetByteCount() noexcept { counter = 0; }

    // The number of bytes the reader may still take, or `unlimited`.
    std::int64_t limit() const noexcept { return remaining; }
    void setLimit(std::int64_t limit) noexcept { remaining = limit; }
    bool isLimited() const noexcept { return remaining != unlimited; }

    // Throws std::underflow_error when `size` bytes exceed the limit.
    void checkLimit(std::uint64_t size) const
    {
        // `unlimited` (-1) converts to the largest count, which no read exceeds.
        static_assert(static_cast<std::uint64_t>(unlimited) == UINT64_MAX);
        if (size > static_cast<std::uint64_t>(remaining)) [[unlikely]]
            throwLimitExceeded(size);
    }

    // The limit check, then the read; a refused read consumes nothing.
    void readBytes(void* destination, std::uint64_t size)
    {
        checkLimit(size);
        read(destination, size);
        if (remaining != unlimited)
            remaining -= static_cast<std::int64_t>(size);
        counter += size;
    }
    void skipBytes(std::uint64_t size) { readBytes(nullptr, size); }

    std::int8_t readInt8() { return readRaw<std::int8_t>(); }
    std::uint8_t readUInt8() { return readRaw<std::uint8_t>(); }
    std::int16_t readInt16() { return readRaw<std::int16_t>(); }
    std::uint16_t readUInt16() { return readRaw<std::uint16_t>(); }
    std::int32_t readInt32() { return readRaw<std::int32_t>(); }
    std::uint32_t readUInt32() { return readRaw<std::uint32_t>(); }
    std::int64_t readInt64() { return readRaw<std::int64_t>(); }
    std::uint64_t readUInt64() { return readRaw<std::uint64_t>(); }
    float readFloat() { return readRaw<float>(); }
    double readDouble() { return readRaw<double>(); }
    bool readBool() { return readUInt8() != 0; }
    // True when the pointer is empty: any nonzero flag means empty.
    bool readNullFlag() { return readUInt8() != 0; }

    std::string readString();
    // The same into an existing string, reusing its storage.
    void readString(std::string& text);
    std::wstring readWString();
    std::filesystem::path readPath();

    // Reads the version of a versioned object; one above `highest` throws
    // wrong_version (signed comparison, so negative versions pass). The
    // caller takes byteCount() right after it for endObject.
    // Inline: a vector of small objects reads one version and one trailer per
    // element.
    std::int32_t readVersion(std::int32_t highest)
    {
        const std::int32_t version = readInt32();
        if (version > highest)
            throwUnknownVersion();
        return version;
    }
    // Reads the trailer and checks it against the bytes read since `start`.
    void endObject(std::uint64_t start)
    {
        const auto payload = static_cast<std::uint32_t>(counter - start);
        const auto trailer = static_cast<std::uint32_t>(readInt32());
        if (trailer != payload)
            throwTrailerMismatch();
    }

    // Reads `count` trivially copyable elements into `destination`. The whole
    // payload is checked against the limit before anything is allocated, and
    // the container grows as the bytes arrive: a peer that announces a large
    // block and then stalls cannot make the reader allocate ahead of it.
    template <class Container>
    void readInto(Container& destination, std::uint64_t count)
    {
        using Element = typename Container::value_type;
        checkLimit(saturatingProduct(count, sizeof(Element)));
        constexpr std::uint64_t chunk = growthChunk / sizeof(Element);
        // Within one chunk the container is sized at once: one that has the
        // size already (a string read over another of its length) is not
        // filled first.
        if (count <= chunk) {
            destination.resize(static_cast<std::size_t>(count));
            readBytes(destination.data(), count * sizeof(Element));
            return;
        }
        destination.clear();
        while (count > 0) {
            const std::uint64_t step = count < chunk ? count : chunk;
            const auto old = destination.size();
            destination.resize(old + step);
            readBytes(destination.data() + old, step * sizeof(Element));
            count -= step;
        }
    }

private:
    static constexpr std::uint64_t growthChunk = 64 * 1024;

    template <class T>
    T readRaw()
    {
        T value;
        readBytes(&value, sizeof value);
        return value;
    }

    [[noreturn]] void throwLimitExceeded(std::uint64_t size) const;
    [[noreturn]] static void throwUnknownVersion();
    [[noreturn]] static void throwTrailerMismatch();
    std::u16string readUtf16();

    std::shared_ptr<CombinedArchiving> combined;
    ReadCallback read;
    std::int64_t remaining = unlimited;
    std::uint64_t counter = 0;
};

} // namespace vk::serialization
