#pragma once

#include "vk/measurement/Option.h"

#include <optional>
#include <string>

namespace vk::measurement {

// The scale of a sample's texture under one named setting, with the version
// of the calibration that produced it. The value may be unset until the
// calibration has run.
class TextureScaleEntry : public vk::options::Option
{
public:
    TextureScaleEntry(vk::LocalizableString name, std::wstring version, std::optional<float> value = std::nullopt);
    ~TextureScaleEntry() override;

    const std::wstring& getVersion() const noexcept { return version; }
    const std::optional<float>& getValue() const noexcept { return value; }
    void setValue(std::optional<float> newValue) noexcept { value = newValue; }

private:
    std::wstring version;
    std::optional<float> value;
};

} // namespace vk::measurement
