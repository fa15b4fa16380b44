/*
 * Builds a uniform grey svbrdf in memory and writes it as the one material of a new YMF file.
 * fillGreySvbrdf turns a GreySvbrdf description into constant colour textures, uniform parameters
 * and an optional height ramp. writeSvbrdfMaterialFile calls it first and then stores the result,
 * throwing when the material cannot be written.
 */
#pragma once

#include "brdf/BrdfModelInfo.h"
#include "brdf/Svbrdf.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfFile.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

namespace Libraries::Materials::testing {

struct GreySvbrdf
{
    // The default sides differ, so a mix-up of width and height shows in the result.
    double widthMM = 15.0;
    double heightMM = 40.0;
    // Texels per side of the diffuse, specular and height maps.
    std::uint64_t texels = 4;
    // The height map runs evenly from the first to the second value (mm).
    std::optional<std::pair<float, float>> heights;
    // The diffuse map's physical size when it differs from the material's.
    std::optional<std::pair<double, double>> diffuseSize{};
};

// An achromatic GGX svbrdf (Ross2005 shadowing, Schlick1994 Fresnel).
inline void fillGreySvbrdf(KELMIRO::brdf::svbrdf& s, const GreySvbrdf& spec)
{
    using ymf::ResourceSemantic;
    using Level = KELMIRO::brdf::svbrdf::Level;
    const auto index = [](ResourceSemantic semantic) { return ymf::semanticIndex(semantic); };
    const auto constant = [&](std::uint64_t channels, float value) {
        Level image(spec.texels, spec.texels, 1, channels);
        image.fill(value);
        return image;
    };
    s.createBrdfModel(KELMIRO::brdf::BrdfModelInfo::fromModelId(51), 0);
    // The diffuse map's own size is in force only around the next call. The material's size is put
    // back before the other maps are set, so these steps must keep their order.
    s.physicalSize = spec.diffuseSize.value_or(std::make_pair(spec.widthMM, spec.heightMM));
    s.setParameterTexture(index(ResourceSemantic::DiffuseColor), constant(3, 0.3f), ymf::TextureOrigin::TOP_LEFT,
                          false);
    s.physicalSize = {spec.widthMM, spec.heightMM};
    s.setParameterTexture(index(ResourceSemantic::SpecularColor), constant(3, 0.2f), ymf::TextureOrigin::TOP_LEFT,
                          false);
    s.setUniformParameter(index(ResourceSemantic::Fresnel), 0.5f);
    s.setUniformParameter(index(ResourceSemantic::Lobes), 0.3f);
    if (spec.heights) {
        Level image(spec.texels, spec.texels, 1, 1);
        // The index of the last texel, so that the ramp ends exactly on the second value. With 4
        // texels per side there are 16 elements and i runs to 15: heights from 0 to 3 mm rise by
        // 0.2 mm per element. A single texel makes this 0, and the check below then yields the
        // first value instead of dividing by zero.
        const auto count = static_cast<float>(image.elementCount() - 1);
        for (std::uint64_t i = 0; i < image.elementCount(); ++i)
            image.data()[i] = spec.heights->first
                + (spec.heights->second - spec.heights->first) * (count > 0 ? static_cast<float>(i) / count : 0.0f);
        s.setParameterTexture(index(ResourceSemantic::Height), image, ymf::TextureOrigin::TOP_LEFT, false);
    }
}

// A new appearance file whose one material `name` holds the svbrdf.
inline void writeSvbrdfMaterialFile(const boost::filesystem::path& path, const GreySvbrdf& spec,
                                    const std::string& name = "m")
{
    KELMIRO::brdf::svbrdf s;
    fillGreySvbrdf(s, spec);
    ymf::YmfFile file(vk::widePath(path), true, false, false);
    ymf::YmfMaterialNode* material = file.getMaterials(true)->create(name, false);
    std::int32_t index = -1;
    // The index starts at -1 and must come back non-negative, so a write that reports success
    // without giving an index counts as a failure too.
    if (!material || !s.writeToYmf(material, index, ymf::YmfVersion::current(), 1) || index < 0)
        throw std::runtime_error("svbrdf not written");
    file.close();
}

} // namespace Libraries::Materials::testing
