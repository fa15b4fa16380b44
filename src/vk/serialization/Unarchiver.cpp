/*
 * Reads strings, paths and their error cases on top of the primitive reads. Text is a 64-bit count
 * followed by its content, and readWString and readPath both build on readUtf16.
 */
#include "vk/serialization/Unarchiver.h"

#include "vk/base/Utf16.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/Errors.h"

#include <stdexcept>

namespace vk::serialization {

Unarchiver::Unarchiver(std::shared_ptr<ArchivingStrategy> strategy, ReadCallback read)
    : combined(std::make_shared<CombinedArchiving>()), read(std::move(read))
{
    // The given strategy becomes one entry of the combined one, so owners can add more later.
    // StreamUnarchiver passes null here.
    combined->add(std::move(strategy));
}

Unarchiver::~Unarchiver() = default;

void Unarchiver::throwLimitExceeded(std::uint64_t size) const
{
    throw std::underflow_error("Byte stream is limited to " + std::to_string(remaining) + " bytes; trying to read "
                               + std::to_string(size) + " bytes.");
}

std::string Unarchiver::readString()
{
    std::string text;
    readString(text);
    return text;
}

void Unarchiver::readString(std::string& text)
{
    const std::uint64_t count = readUInt64();
    readInto(text, count);
}

std::u16string Unarchiver::readUtf16()
{
    const std::uint64_t count = readUInt64();
    std::u16string units;
    readInto(units, count);
    return units;
}

std::wstring Unarchiver::readWString()
{
    return vk::fromUtf16(readUtf16());
}

std::filesystem::path Unarchiver::readPath()
{
    readVersion(0);
    // Taken after the version, because the trailer counts only the payload. A mismatch throws in
    // endObject, before the path is returned.
    const std::uint64_t start = counter;
    // Converted to the UTF-8 native form without consulting the locale.
    std::filesystem::path path(readUtf16());
    endObject(start);
    return path;
}

void Unarchiver::throwUnknownVersion()
{
    throw wrong_version("Unknown version.");
}

void Unarchiver::throwTrailerMismatch()
{
    // Same exception class as for an unknown version; only the text tells them apart, and tests
    // compare it literally.
    throw wrong_version("Serialization failed; errornous version handling?");
}

} // namespace vk::serialization
