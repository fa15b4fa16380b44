#include "vk/serialization/StreamArchiver.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace vk::serialization {
namespace {

// Well inside std::streamsize, whose maximum means "no limit" to ignore().
constexpr std::uint64_t largestChunk = std::uint64_t{1} << 30;

void writeToStream(std::ostream& stream, const void* data, std::uint64_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    do {
        if (!stream.good())
            throw std::runtime_error("Unable to write to stream.");
        const std::uint64_t step = std::min(size, largestChunk);
        stream.write(bytes, static_cast<std::streamsize>(step));
        bytes += step;
        size -= step;
    } while (size > 0);
    // Checked after the write too, so the last value of an archive cannot
    // fail unnoticed.
    if (!stream.good())
        throw std::runtime_error("Unable to write to stream.");
}

void readFromStream(std::istream& stream, void* destination, std::uint64_t size)
{
    auto* bytes = static_cast<char*>(destination);
    do {
        if (!stream.good())
            throw std::runtime_error("Unable to read from stream.");
        const std::uint64_t step = std::min(size, largestChunk);
        if (bytes != nullptr) {
            stream.read(bytes, static_cast<std::streamsize>(step));
            bytes += step;
        } else {
            stream.ignore(static_cast<std::streamsize>(step));
        }
        // A short read is an error now, not garbage in the value and an
        // error at the next read (or none, at the end of the archive).
        if (static_cast<std::uint64_t>(stream.gcount()) != step)
            throw std::runtime_error("Unable to read from stream.");
        size -= step;
    } while (size > 0);
}

} // namespace

StreamArchiver::StreamArchiver(std::ostream& stream)
    : Archiver(nullptr, [&stream](const void* data, std::uint64_t size) { writeToStream(stream, data, size); })
{
}

StreamUnarchiver::StreamUnarchiver(std::istream& stream)
    : Unarchiver(nullptr, [&stream](void* destination, std::uint64_t size) { readFromStream(stream, destination, size); })
{
}

} // namespace vk::serialization
