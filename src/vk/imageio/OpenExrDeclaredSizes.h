#pragma once

#include "vk/base/PositionedFileReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vk {

// Reads n bytes at offset into out; false when the stream has fewer.
using ExrByteReader = std::function<bool(std::uint64_t offset, char* out, std::size_t n)>;

// The most pixel bytes (in the file's own channel types) a stream of
// `streamBytes` bytes can decode to with the given compression (OpenEXR's
// number): small images whatever the stream, else the densest the codec can
// code at all; an unknown compression counts as none.
std::uint64_t largestExrPixelBytes(std::uint64_t streamBytes, int compression);

// OpenEXR allocates what a header declares (attribute values, offset
// tables, line and tile buffers) before it reads what the file holds.
// Walks the headers of an OpenEXR stream of `streamBytes` bytes and throws
// std::runtime_error when a declared attribute runs past the stream or its
// size differs from the layout OpenEXR reads its type by (a channel list
// that does not end with its value included), the file or one of its parts
// holds deep pixels, the offset tables of its parts cannot fit in the
// stream, the headers hold more parts and attributes than the stream can
// back (OpenEXR builds a header of its own for each), or the image or one
// tile of any part needs more than largestExrPixelBytes.
void checkExrDeclaredSizes(const ExrByteReader& read, std::uint64_t streamBytes);
void checkExrDeclaredSizes(const void* data, std::size_t size);
void checkExrDeclaredSizes(const PositionedFileReader& file);

// Sets OpenEXR's own process-wide limits on image and tile extents once.
void limitExrExtents();

} // namespace vk
