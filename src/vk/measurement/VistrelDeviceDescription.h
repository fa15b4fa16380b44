#pragma once

#include "vk/measurement/FixedGeometryDeviceDescription.h"

#include <optional>
#include <string>

namespace vk::measurement {

// The maker's Vistrel multi-angle instruments; the type is the model name
// as the maker spells it ("Vistrel", "Vistrel Pro").
class VistrelDeviceDescription : public MultiAngleDeviceDescription
{
public:
    using InstrumentType = std::wstring;

    VistrelDeviceDescription(InstrumentType type, std::wstring serialNumber = {});
    ~VistrelDeviceDescription() override;

    const InstrumentType& getInstrumentType() const noexcept { return type; }

    // "Vistrel" as a word of the model text in any letter case gives
    // "Vistrel", followed by the word "Pro" "Vistrel Pro"; empty for any
    // other text.
    static std::optional<InstrumentType> guessInstrumentType(const std::wstring& model);

private:
    InstrumentType type;
};

} // namespace vk::measurement
