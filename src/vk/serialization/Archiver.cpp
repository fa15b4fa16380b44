#include "vk/serialization/Archiver.h"

#include "vk/base/Utf16.h"
#include "vk/serialization/CombinedArchiving.h"

namespace vk::serialization {

Archiver::Archiver(std::shared_ptr<ArchivingStrategy> strategy, WriteCallback write)
    : combined(std::make_shared<CombinedArchiving>()), write(std::move(write))
{
    combined->add(std::move(strategy));
}

Archiver::~Archiver() = default;

void Archiver::writeString(std::string_view text)
{
    writeUInt64(text.size());
    writeBytes(text.data(), text.size());
}

void Archiver::writeWString(std::wstring_view text)
{
    writeUtf16(vk::toUtf16(text));
}

void Archiver::writeUtf16(std::u16string_view units)
{
    writeUInt64(units.size());
    writeBytes(units.data(), units.size() * sizeof(char16_t));
}

void Archiver::writePath(const std::filesystem::path& path)
{
    const std::uint64_t start = writeVersion(0);
    // u16string() converts from the UTF-8 native form without consulting the
    // locale, unlike wstring().
    writeUtf16(path.u16string());
    endObject(start);
}

std::uint64_t Archiver::writeVersion(std::int32_t version)
{
    writeInt32(version);
    return counter;
}

void Archiver::endObject(std::uint64_t start)
{
    // Compared as 32-bit values on both sides, so a payload beyond 2 GiB
    // still round-trips.
    writeInt32(static_cast<std::int32_t>(static_cast<std::uint32_t>(counter - start)));
}

} // namespace vk::serialization
