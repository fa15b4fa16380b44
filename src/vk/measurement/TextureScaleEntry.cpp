/*
 * Builds an entry from its option name, calibration version and scale, which may stay unset until
 * setValue.
 */
#include "vk/measurement/TextureScaleEntry.h"

namespace vk::measurement {

TextureScaleEntry::TextureScaleEntry(vk::LocalizableString name, std::wstring version, std::optional<float> value)
    : Option(std::move(name)), version(std::move(version)), value(value)
{
}

TextureScaleEntry::~TextureScaleEntry() = default;

} // namespace vk::measurement
