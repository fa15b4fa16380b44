#pragma once

#include "vk/serialization/Forward.h"

#include <bit>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace vk::serialization {

// Multi-byte values go to the archive as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the archive format is little-endian");

// The writer: hands the bytes of each value to its write callback and counts
// them. The count drives the trailers of versioned objects, so an object is
// written in one pass without buffering. One thread at a time.
class Archiver
{
public:
    // Must take all bytes or throw.
    using WriteCallback = std::function<void(const void* data, std::uint64_t size)>;

    // The archiver's strategy is a new CombinedArchiving holding `strategy`
    // (none when it is empty); type indexes start at 1.
    Archiver(std::shared_ptr<ArchivingStrategy> strategy, WriteCallback write);
    ~Archiver();

    Archiver(const Archiver&) = delete;
    Archiver& operator=(const Archiver&) = delete;

    const std::shared_ptr<CombinedArchiving>& strategy() const noexcept { return combined; }

    std::uint64_t byteCount() const noexcept { return counter; }
    void resetByteCount() noexcept { counter = 0; }

    void writeBytes(const void* data, std::uint64_t size)
    {
        write(data, size);
        counter += size;
    }

    void writeInt8(std::int8_t value) { writeRaw(value); }
    void writeUInt8(std::uint8_t value) { writeRaw(value); }
    void writeInt16(std::int16_t value) { writeRaw(value); }
    void writeUInt16(std::uint16_t value) { writeRaw(value); }
    void writeInt32(std::int32_t value) { writeRaw(value); }
    void writeUInt32(std::uint32_t value) { writeRaw(value); }
    void writeInt64(std::int64_t value) { writeRaw(value); }
    void writeUInt64(std::uint64_t value) { writeRaw(value); }
    void writeFloat(float value) { writeRaw(value); }
    void writeDouble(double value) { writeRaw(value); }
    void writeBool(bool value) { writeUInt8(value ? 1 : 0); }
    // One byte: 1 when the pointer is empty, 0 when an object follows.
    void writeNullFlag(bool empty) { writeUInt8(empty ? 1 : 0); }

    // uint64 byte count, then the bytes.
    void writeString(std::string_view text);
    // uint64 count of UTF-16 units, then the units.
    void writeWString(std::wstring_view text);
    // Versioned object of version 0 holding the path as a wide string.
    void writePath(const std::filesystem::path& path);

    // Starts a versioned object: writes the version and returns the counter
    // that endObject needs.
    std::uint64_t writeVersion(std::int32_t version);
    // Ends it: the trailer is the number of bytes written since `start`.
    void endObject(std::uint64_t start);

private:
    template <class T>
    void writeRaw(T value)
    {
        writeBytes(&value, sizeof value);
    }

    void writeUtf16(std::u16string_view units);

    std::shared_ptr<CombinedArchiving> combined;
    WriteCallback write;
    std::uint64_t counter = 0;
};

} // namespace vk::serialization
