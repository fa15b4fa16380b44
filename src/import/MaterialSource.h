#pragma once

#include "import/ImporterSettings.h"
#include "vk/serialization/ObjectArchiving.h"

#include <cstdint>
#include <memory>
#include <string>

namespace KELMIRO::import {

class MaterialImporter;

// One importable material found in an input: its name, its adjustable
// settings, and the importer that writes it into a Ymf file. Sources live in
// shared pointers made for their concrete class.
class MaterialSource : public ImporterSettings
{
public:
    explicit MaterialSource(std::wstring materialName);
    virtual ~MaterialSource();

    const std::wstring& name() const noexcept { return materialName; }

    // Whether the source can be imported with these settings.
    virtual bool accepts(const ImporterSettings& settings) const = 0;
    // A new importer for this source; empty when none can be made.
    virtual std::shared_ptr<MaterialImporter> createImporter() = 0;

    // Version 1: the importer settings, then a nested object of version 1
    // holding the name. Only written: no source is created for reading.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

protected:
    MaterialSource(const MaterialSource&) = default;
    MaterialSource& operator=(const MaterialSource&) = default;

private:
    std::wstring materialName;
};

} // namespace KELMIRO::import

template <>
struct vk::serialization::ObjectSize<KELMIRO::import::MaterialSource> : std::integral_constant<std::uint64_t, 88>
{
};

template <>
struct vk::serialization::ObjectCreation<KELMIRO::import::MaterialSource>
{
    static constexpr bool creatable = false;
};
