/*
 * Writes a material source as its importer settings followed by a nested, separately versioned
 * object with the name, closed with the start position that writing its version returned.
 */
#include "import/MaterialSource.h"

#include "vk/serialization/Values.h"

namespace KELMIRO::import {

MaterialSource::MaterialSource(std::wstring materialName) : materialName(std::move(materialName)) {}

MaterialSource::~MaterialSource() = default;

void MaterialSource::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ImporterSettings&>(*this));
    const std::uint64_t start = archiver.writeVersion(1);
    archiver.writeWString(materialName);
    archiver.endObject(start);
}

} // namespace KELMIRO::import
