#pragma once

#include "vk/measurement/FixedGeometryDeviceDescription.h"

#include <optional>
#include <string>

namespace vk::measurement {

// The maker's DV61 multi-angle spectrophotometer, as files without a model
// name describe it (identified by its number of geometries).
class DV61DeviceDescription : public MultiAngleDeviceDescription
{
public:
    explicit DV61DeviceDescription(std::wstring serialNumber = {});
    ~DV61DeviceDescription() override;

    // Knows its geometries by their multi-angle names ("r45as15"): the first
    // lookup of such a name adds the spot geometry of those angles.
    std::shared_ptr<const Geometry> getGeometry(const std::wstring& name) override;
};

// The DV61 with the additional geometries of its unofficial firmware.
class DV61UnofficialGeometriesDeviceDescription : public DV61DeviceDescription
{
public:
    explicit DV61UnofficialGeometriesDeviceDescription(std::wstring serialNumber = {});
    ~DV61UnofficialGeometriesDeviceDescription() override;
};

// The maker's DV6x family of multi-angle spectrophotometers; the type is the
// family member's model name ("DV60" to "DV69").
class DV6xDeviceDescription : public MultiAngleDeviceDescription
{
public:
    using InstrumentType = std::wstring;

    DV6xDeviceDescription(InstrumentType type, std::wstring serialNumber = {});
    ~DV6xDeviceDescription() override;

    // Knows its geometries by their multi-angle names, as the DV61 does.
    std::shared_ptr<const Geometry> getGeometry(const std::wstring& name) override;

    const InstrumentType& getInstrumentType() const noexcept { return type; }

    // The family member a model text names: "DV6" and a digit as a word of
    // its own, in any letter case, a blank or hyphen allowed after "DV"
    // (such as "dv-62 plus"); empty for any other text.
    static std::optional<InstrumentType> guessInstrumentType(const std::wstring& model);

private:
    InstrumentType type;
};

} // namespace vk::measurement
