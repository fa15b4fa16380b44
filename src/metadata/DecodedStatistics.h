#pragma once

#include "vk/base/SmartEnum.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace Libraries::Materials::Descriptor {

struct GeometricUnitBase
{
    enum value_type { m, dm, cm, mm, um };
    static const char* const names[5];
};

using GeometricUnit = vk::SmartEnum<GeometricUnitBase>;

using Color3 = std::array<float, 3>;

// Values computed from a material's appearance, in the units and colour
// spaces the standard metadata keys expect. Kept below the metadata writer,
// which stores one key per getter. A width or height (and a map's unit) is
// present only when width times height is not 0 (NaN counts as not 0).
struct DecodedStatistics
{
    std::optional<std::wstring> materialName;
    // CIE XYZ relative to the equal-energy white ("XYZ,E").
    std::optional<Color3> dominantColor;
    GeometricUnit displacementUnit;
    // Height range of the displacement map.
    std::optional<float> displacementMaxValue;
    // The unit of every width and height below.
    GeometricUnit sizeUnit;
    float width = 0;
    float height = 0;
    // Physical sizes of the maps that differ from the material's size.
    float diffuseMapWidth = 0;
    float diffuseMapHeight = 0;
    float specularMapWidth = 0;
    float specularMapHeight = 0;
    float normalMapWidth = 0;
    float normalMapHeight = 0;
    float displacementMapWidth = 0;
    float displacementMapHeight = 0;
    float alphaMapWidth = 0;
    float alphaMapHeight = 0;
    float roughnessMapWidth = 0;
    float roughnessMapHeight = 0;

    std::optional<Color3> getDominantColorLabD65() const;
    std::optional<Color3> getDominantColorRgbD65() const;
    std::optional<Color3> getDominantColorRgbD50() const;
    std::optional<GeometricUnit> getDisplacementGeometricUnit() const;
    std::optional<float> getDisplacementMaxValue() const;
    std::optional<GeometricUnit> getSizeGeometricUnit() const;
    std::optional<float> getWidth() const;
    std::optional<float> getHeight() const;
    std::optional<GeometricUnit> getDiffuseMapGeometricUnit() const;
    std::optional<float> getDiffuseMapWidth() const;
    std::optional<float> getDiffuseMapHeight() const;
    std::optional<GeometricUnit> getSpecularMapGeometricUnit() const;
    std::optional<float> getSpecularMapWidth() const;
    std::optional<float> getSpecularMapHeight() const;
    std::optional<GeometricUnit> getNormalMapGeometricUnit() const;
    std::optional<float> getNormalMapWidth() const;
    std::optional<float> getNormalMapHeight() const;
    std::optional<GeometricUnit> getDisplacementMapGeometricUnit() const;
    std::optional<float> getDisplacementMapWidth() const;
    std::optional<float> getDisplacementMapHeight() const;
    std::optional<GeometricUnit> getAlphaMapGeometricUnit() const;
    std::optional<float> getAlphaMapWidth() const;
    std::optional<float> getAlphaMapHeight() const;
    std::optional<GeometricUnit> getRoughnessMapGeometricUnit() const;
    std::optional<float> getRoughnessMapWidth() const;
    std::optional<float> getRoughnessMapHeight() const;
};

// Von Kries adaptation in the sRGB primaries of an "XYZ,E" colour to the white
// of chromaticity (x, y): each primary is scaled by the white's share of it.
// Returns the adapted colour and the white's XYZ (Y = 1).
std::pair<Color3, Color3> adaptToWhitePoint(const Color3& xyz, float x, float y);

} // namespace Libraries::Materials::Descriptor
