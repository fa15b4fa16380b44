/*
 * Derives a material's size, map sizes, height depth range and dominant colour by decoding its
 * preferred representation on the CPU. computeDecodedStatistics creates the decoder and then fills
 * one result in stages: depth and map sizes need an SVBRDF model, while size and colour work with
 * any CPU decoder. The overall size has to be stored before the map sizes, which are compared with
 * it. The colour averages decoder evaluations over the lights and positions built in the detail
 * namespace.
 */
#include "materials/DecodedStatisticsComputation.h"

#include "brdf/Svbrdf.h"
#include "decode/CPUDecoder.h"
#include "decode/DecoderRegistry.h"
#include "decode/SvbrdfCPU.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/TreeViewItems.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Libraries::Materials::Descriptor {

namespace {

using Vector = std::array<float, 3>;
using ymf::ResourceSemantic;

constexpr int sampleCount = 1024;
constexpr int directionCount = 128;
// Both sides must exceed it for the central window to be used.
constexpr float windowMM = 20.0f;

// Axis-angle (Rodrigues) rotation of v about the unit axis k.
Vector rotate(const Vector& v, const Vector& k, float angle)
{
    // k must have length one, as the formula does not normalise it.
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const Vector cross = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
    const float dot = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
    Vector result{};
    for (int i = 0; i < 3; ++i)
        result[i] = v[i] * c + cross[i] * s + k[i] * dot * (1.0f - c);
    return result;
}

// The depth range of the first level of the height map; a level without data
// has none.
void computeDisplacement(const KELMIRO::brdf::svbrdf& model, DecodedStatistics& statistics)
{
    const auto& resource = model.parameterResource(ymf::semanticIndex(ResourceSemantic::Height));
    if (!resource || resource->getLayers().empty() || !resource->getLayers().front()
        || resource->getLayers().front()->empty())
        return;
    const ymf::resource::Resource::Level& level = resource->getLayers().front()->front();
    float minimum = 0.0f;
    float maximum = 0.0f;
    const std::uint64_t count = level.elementCount();
    // With no elements both bounds stay 0, so a depth of 0 is stored; the early return above
    // leaves unit and value untouched instead.
    if (count != 0) {
        const float* values = level.data();
        // Starting from the first value instead of 0 matters for maps that lie wholly above zero:
        // 0.2 to 0.5 is a range of 0.3, not 0.5.
        minimum = maximum = values[0];
        // Branch-free, so the scan over a full-size map vectorises; a NaN
        // moves neither bound.
        for (std::uint64_t i = 1; i < count; ++i) {
            maximum = std::max(maximum, values[i]);
            minimum = std::min(minimum, values[i]);
        }
    }
    statistics.displacementUnit = GeometricUnitBase::um;
    // The factor brings the range to the um unit set above: bounds of 0.2 and 0.5 give 300.
    statistics.displacementMaxValue = (maximum - minimum) * 1000.0f;
}

void computeMapSizes(const KELMIRO::brdf::svbrdf& model, DecodedStatistics& s)
{
    struct Map
    {
        ResourceSemantic semantic;
        float* width;
        float* height;
    };
    // The roughness size is taken from the Lobes resource.
    const Map maps[] = {
        {ResourceSemantic::DiffuseColor, &s.diffuseMapWidth, &s.diffuseMapHeight},
        {ResourceSemantic::SpecularColor, &s.specularMapWidth, &s.specularMapHeight},
        {ResourceSemantic::Normal, &s.normalMapWidth, &s.normalMapHeight},
        {ResourceSemantic::Height, &s.displacementMapWidth, &s.displacementMapHeight},
        {ResourceSemantic::Alpha, &s.alphaMapWidth, &s.alphaMapHeight},
        {ResourceSemantic::Lobes, &s.roughnessMapWidth, &s.roughnessMapHeight},
    };
    // A map that differs in one side only still gets both stored: 30 x 20 on a 30 x 30 material
    // records 30 and 20.
    for (const Map& map : maps) {
        const auto& resource = model.parameterResource(ymf::semanticIndex(map.semantic));
        if (!resource || !resource->isSpatial())
            continue;
        // Converted to float before the comparison, so that precision lost in storing does not
        // make equal sizes look different.
        const auto width = static_cast<float>(resource->getPhysicalWidth());
        const auto height = static_cast<float>(resource->getPhysicalHeight());
        // Written as negations so that a NaN counts as different.
        if (!(width == s.width) || !(height == s.height)) {
            *map.width = width;
            *map.height = height;
        }
    }
}

Color3 dominantColor(const KELMIRO::decode::CPUDecoder& decoder, float widthMM, float heightMM)
{
    const std::vector<Vector> lights = detail::dominantColorLightDirections();
    const std::vector<std::array<float, 2>> positions = detail::dominantColorSamplePositions(widthMM, heightMM);
    const float view[3] = {0.0f, 0.0f, 1.0f};
    // Holds all channels of the decoder, and at least the three that the sums read.
    std::vector<float> out(std::max<std::uint64_t>(3, decoder.channelCount), 0.0f);

    // Accumulated in double, because 1024 float terms per light would otherwise gather rounding
    // error.
    std::array<double, 3> total{};
    for (const Vector& light : lights) {
        // light[2] is the cosine of the 45 degree tilt, about 0.7071, which makes the factor about
        // 4.443. A light in the surface plane would divide by zero; the fixed tilt rules that out.
        const double scale = std::numbers::pi / static_cast<double>(light[2]);
        std::array<double, 3> sum{};
        for (const auto& uv : positions) {
            decoder.evaluate(out.data(), nullptr, light.data(), view, uv.data(), nullptr);
            for (int c = 0; c < 3; ++c)
                sum[c] += static_cast<double>(out[c]) * scale;
        }
        for (int c = 0; c < 3; ++c)
            total[c] += sum[c] / static_cast<double>(positions.size());
    }
    // 0.0078125 is 1/128, the inverse of directionCount. Another number of lights needs a new
    // factor both here and in dominantColorLightDirections.
    return {static_cast<float>(total[0] * 0.0078125), static_cast<float>(total[1] * 0.0078125),
            static_cast<float>(total[2] * 0.0078125)};
}

ymf::resource::YmfRepresentationItem* preferredRepresentation(ymf::resource::TreeViewMaterialItem& item)
{
    const std::int32_t index = item.preferredRepresentationIndex();
    // The negative test comes first, since -1 cast to std::size_t would become a huge index. A
    // child of another class also gives null, through the cast below.
    if (index < 0 || static_cast<std::size_t>(index) >= item.childCount())
        return nullptr;
    return dynamic_cast<ymf::resource::YmfRepresentationItem*>(item.child(static_cast<std::size_t>(index)));
}

} // namespace

namespace detail {

std::vector<std::array<float, 3>> dominantColorLightDirections()
{
    std::vector<Vector> directions;
    directions.reserve(directionCount);
    const Vector up = {0.0f, 0.0f, 1.0f};
    // The angle is pi/4. It tips the normal about x to (0, -0.7071, 0.7071), so the circle starts
    // on the negative y side.
    const Vector tilted = rotate(up, {1.0f, 0.0f, 0.0f}, 0.7853982f);
    for (int i = 0; i < directionCount; ++i) {
        // This is the angle in units of pi: i = 32 gives 90 degrees, hence 0.5, and theta becomes
        // pi/2, which turns the light to (0.7071, 0, 0.7071).
        const float turns = static_cast<float>(i) * 360.0f * 0.0078125f / 180.0f;
        const auto theta = static_cast<float>(static_cast<double>(turns) * std::numbers::pi);
        directions.push_back(rotate(tilted, up, theta));
    }
    return directions;
}

std::vector<std::array<float, 2>> dominantColorSamplePositions(float widthMM, float heightMM)
{
    // 1024 gives 32 columns and 32 rows. A sampleCount that is not a square can yield fewer
    // positions: 1000 gives 31 columns and 32 rows, 992 in all.
    const int columns = std::max(1, static_cast<int>(std::sqrt(static_cast<double>(sampleCount))));
    const int rows = std::max(1, sampleCount / columns);
    const bool centred = widthMM > windowMM && heightMM > windowMM;
    std::vector<std::array<float, 2>> positions;
    positions.reserve(static_cast<std::size_t>(rows * columns));
    for (int j = 0; j < rows; ++j) {
        for (int k = 0; k < columns; ++k) {
            // Samples sit on the lower edge of their cell, so the fractions run from 0 to 31/32
            // and do not reach 1.
            const float u = static_cast<float>(k) / static_cast<float>(columns);
            const float v = static_cast<float>(j) / static_cast<float>(rows);
            // For a width of 40 the window starts at 10 mm, and the last column lands at (10 +
            // 19.375) / 40 = 0.734. The division by the size happens only in this branch, where
            // both sides exceed 20, so a size of 0 is not divided by.
            if (centred)
                positions.push_back({(widthMM / 2.0f - windowMM / 2.0f + windowMM * u) / widthMM,
                                     (heightMM / 2.0f - windowMM / 2.0f + windowMM * v) / heightMM});
            else
                positions.push_back({u, v});
        }
    }
    return positions;
}

} // namespace detail

DecodedStatistics computeDecodedStatistics(const std::optional<std::wstring>& materialName,
                                           std::shared_ptr<ymf::resource::TreeViewMaterialItem> item)
{
    DecodedStatistics statistics;
    if (materialName)
        statistics.materialName = materialName;
    if (!item)
        return statistics;

    KELMIRO::decode::CPUDecoderPtr created = KELMIRO::decode::createCPUDecoderFromItem(
        preferredRepresentation(*item), ymf::resource::colorSpecXYZ_E(), ymf::TextureOrigin::BOTTOM_LEFT, nullptr);
    // decoder and model are plain pointers that depend on created, which must stay in scope until
    // the colour is computed.
    const auto* decoder = dynamic_cast<const KELMIRO::decode::CPUDecoder*>(created.get());
    if (!decoder)
        return statistics;

    const auto* svbrdfDecoder = dynamic_cast<const KELMIRO::decode::SvbrdfCPU*>(decoder);
    // Null for a decoder of another kind, such as one for car paint; the depth and map steps are
    // then skipped.
    const KELMIRO::brdf::svbrdf* model = svbrdfDecoder ? svbrdfDecoder->svbrdf.get() : nullptr;
    if (model)
        computeDisplacement(*model, statistics);

    statistics.sizeUnit = GeometricUnitBase::mm;
    statistics.width = decoder->widthMM();
    statistics.height = decoder->heightMM();
    if (model)
        computeMapSizes(*model, statistics);

    statistics.dominantColor = dominantColor(*decoder, statistics.width, statistics.height);
    return statistics;
}

} // namespace Libraries::Materials::Descriptor
