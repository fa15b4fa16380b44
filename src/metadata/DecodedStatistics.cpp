/*
 * Turns the raw statistics of a material into the values stored as metadata, answering an empty
 * optional where there is nothing to store. The colour getters start from the one XYZ colour, move
 * it to the D65 white with adaptToWhitePoint and derive either Lab or nonlinear sRGB from the
 * result. The size getters go through small helpers that judge width and height together, and a
 * macro repeats the same three getters for each map. Nothing is cached, so a changed field shows
 * in the next call.
 */
#include "metadata/DecodedStatistics.h"

#include "utils/CieLab.h"
#include "utils/Matrix3.h"
#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"

#include <cmath>

namespace Libraries::Materials::Descriptor {

// Indexed by value_type, so the order must follow the enum: um is 4 and names[4] is "um".
const char* const GeometricUnitBase::names[5] = {"m", "dm", "cm", "mm", "um"};

namespace {

using Vector3 = vk::MatrixT<float, 3, 1>;

constexpr float d65X = 0.3127f;
constexpr float d65Y = 0.3290f;
constexpr float d50X = 0.3457f;
constexpr float d50Y = 0.3585f;

// A name added at run time (index 5) is no unit the metadata knows.
std::optional<GeometricUnit> knownUnit(const GeometricUnit& unit)
{
    // The empty test has to come first, because the index is read through entry().
    if (unit.empty() || unit.entry()->index == 5)
        return std::nullopt;
    return unit;
}

bool hasArea(float width, float height)
{
    // Written as a negated equality so that NaN passes: 30 by 0 gives 0 and no area, while NaN by
    // 1 gives NaN, which is not equal to 0. A product too small for a float also becomes 0 and
    // counts as no area.
    return !(width * height == 0.0f);
}

std::optional<float> ifArea(float value, float width, float height)
{
    return hasArea(width, height) ? std::optional<float>(value) : std::nullopt;
}

std::optional<GeometricUnit> unitIfArea(const GeometricUnit& unit, float width, float height)
{
    return hasArea(width, height) ? knownUnit(unit) : std::nullopt;
}

// Encodes the D65-adapted colour as nonlinear sRGB with D65 white; the
// source white point, when given, is what the transform adapts from.
Color3 encodeSRGB(const Color3& xyz, const ymf::resource::OptionalWhitePoint& sourceWhite)
{
    const Color3 adapted = adaptToWhitePoint(xyz, d65X, d65Y).first;
    // The encoding's white stays D65 whatever sourceWhite is, so the D65 and D50 getters differ
    // only in the source white they pass.
    const ymf::resource::ColorSpaceNonlinear_sRGB encoding(false, 0, ymf::resource::colorSpaceSRGB_D65().whitePoint);
    Color3 encoded{};
    ymf::resource::transformToColorSpaceNonlinear(
        encoding, ymf::resource::StridedSource<float>{adapted.data(), 3, adapted.data() + 3},
        ymf::resource::BasicStridedRange<float>(encoded.data(), 3), ymf::resource::colorSpecXYZ_E(), sourceWhite, 1);
    return encoded;
}

} // namespace

std::pair<Color3, Color3> adaptToWhitePoint(const Color3& xyz, float x, float y)
{
    // Converts chromaticity to XYZ with Y fixed at 1, so y must not be 0. For D65, 0.3127 / 0.3290
    // gives X = 0.9505 and 0.3583 / 0.3290 gives Z = 1.0891.
    const Color3 white = {x / y, 1.0f, (1.0f - x - y) / y};
    const vk::MatrixT<float, 3, 3>& toXYZ = ymf::resource::colorSpaceSRGB_E().toXYZ;
    // Inverted from the same matrix that leads back to XYZ below, so that the two steps cancel
    // apart from rounding.
    const vk::MatrixT<float, 3, 3> toRGB = KELMIRO::utils::inverse(toXYZ);
    const Vector3 w = toRGB * Vector3(white[0], white[1], white[2]);
    const Vector3 c = toRGB * Vector3(xyz[0], xyz[1], xyz[2]);
    const Vector3 adapted = toXYZ * Vector3(w[0] * c[0], w[1] * c[1], w[2] * c[2]);
    return {Color3{adapted[0], adapted[1], adapted[2]}, white};
}

std::optional<Color3> DecodedStatistics::getDominantColorLabD65() const
{
    if (!dominantColor)
        return std::nullopt;
    const auto [adapted, white] = adaptToWhitePoint(*dominantColor, d65X, d65Y);
    constexpr auto f = KELMIRO::utils::cielab::f<KELMIRO::utils::cielab::Variant::Double>;
    // The ratios use the same white the colour was adapted to; this is what makes a grey neutral,
    // since equal ratios give fx = fy = fz and so a = b = 0.
    const double fx = f(static_cast<double>(adapted[0]) / white[0]);
    const double fy = f(static_cast<double>(adapted[1]) / white[1]);
    const double fz = f(static_cast<double>(adapted[2]) / white[2]);
    // For a grey with Y = 0.2140, f is the cube root 0.5982, and L becomes 116 * 0.5982 - 16 =
    // 53.39.
    return Color3{static_cast<float>(116.0 * fy - 16.0), static_cast<float>(500.0 * (fx - fy)),
                  static_cast<float>(200.0 * (fy - fz))};
}

std::optional<Color3> DecodedStatistics::getDominantColorRgbD65() const
{
    if (!dominantColor)
        return std::nullopt;
    return encodeSRGB(*dominantColor, std::nullopt);
}

std::optional<Color3> DecodedStatistics::getDominantColorRgbD50() const
{
    if (!dominantColor)
        return std::nullopt;
    return encodeSRGB(*dominantColor, vk::Chromaticity(d50X, d50Y));
}

std::optional<GeometricUnit> DecodedStatistics::getDisplacementGeometricUnit() const
{
    return knownUnit(displacementUnit);
}

std::optional<float> DecodedStatistics::getDisplacementMaxValue() const
{
    return displacementMaxValue;
}

std::optional<GeometricUnit> DecodedStatistics::getSizeGeometricUnit() const
{
    // Unlike a map's unit, this one does not depend on an area, so it can be present while
    // getWidth and getHeight are empty.
    return knownUnit(sizeUnit);
}

std::optional<float> DecodedStatistics::getWidth() const
{
    // The height takes part too: a width of 15 is withheld while the height is 0.
    return ifArea(width, width, height);
}
std::optional<float> DecodedStatistics::getHeight() const
{
    return ifArea(height, width, height);
}

// Map is the spelling inside the getter names and member the prefix of the two size fields. The
// maps have no unit of their own, so each unit getter answers with sizeUnit.
#define DECODED_STATISTICS_MAP_GETTERS(Map, member)                                                                    \
    std::optional<GeometricUnit> DecodedStatistics::get##Map##GeometricUnit() const                                    \
    {                                                                                                                  \
        return unitIfArea(sizeUnit, member##Width, member##Height);                                                    \
    }                                                                                                                  \
    std::optional<float> DecodedStatistics::get##Map##Width() const                                                    \
    {                                                                                                                  \
        return ifArea(member##Width, member##Width, member##Height);                                                   \
    }                                                                                                                  \
    std::optional<float> DecodedStatistics::get##Map##Height() const                                                   \
    {                                                                                                                  \
        return ifArea(member##Height, member##Width, member##Height);                                                  \
    }

// Each expansion must match three getters declared in the class; a new map needs its fields and
// declarations there as well as a line here.
DECODED_STATISTICS_MAP_GETTERS(DiffuseMap, diffuseMap)
DECODED_STATISTICS_MAP_GETTERS(SpecularMap, specularMap)
DECODED_STATISTICS_MAP_GETTERS(NormalMap, normalMap)
DECODED_STATISTICS_MAP_GETTERS(DisplacementMap, displacementMap)
DECODED_STATISTICS_MAP_GETTERS(AlphaMap, alphaMap)
DECODED_STATISTICS_MAP_GETTERS(RoughnessMap, roughnessMap)

#undef DECODED_STATISTICS_MAP_GETTERS

} // namespace Libraries::Materials::Descriptor
