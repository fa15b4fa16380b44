#pragma once

#include "brdf/CoatingLayer.h"
#include "carpaint/cpa2/CarpaintBTF.h"
#include "utils/Texture.h"
#include "ymf/nodes/YmfModelNodes.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <utility>

namespace ymf {
class YmfClearCoatFilterNode;
class YmfMaterialNode;
class YmfRepresentationNode;
} // namespace ymf
namespace ymf::resource {
class ColorSpec;
class YmfRepresentationItem;
} // namespace ymf::resource
namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::cpa2 {

namespace CarPaintBRDF {

// Tint of the whole BRDF over (θf, θi) in [0, π/2]²: x (width) is θf,
// y (height) is θi, pixel i covering [i, i + 1) · (π/2) / size.
class ColorTable : public utils::Texture<float>
{
public:
    ColorTable();

    boost::shared_ptr<const ymf::resource::ColorSpec> colorSpec;
};

} // namespace CarPaintBRDF

// What a loaded clear coat is cached for (CoatingLayer::updateCachedValues);
// physicalSize is filled in when the coat tells it.
struct CoatingCache
{
    ymf::TextureOrigin textureOrigin;
    std::pair<std::int32_t, std::int32_t> resolution{0, 0};
    std::pair<double, double> physicalSize{0.0, 0.0};
};

// The BRDF parameters of a VudUrira2 car paint: diffuse term and up to five
// specular lobes of one microfacet model. On their own they are what the fit
// works on, thousands at a time, without tables, coat or flakes.
struct CarPaintBRDFParameters
{
    static constexpr int maxLobes = 5;

    struct Lobe
    {
        float coefficient = 0.0f;
        float roughness = 0.1f; // Beckmann m for Cook-Torrance, α for GGX
        float f0 = 1.0f;
    };

    std::int32_t model = 0; // 0 Cook-Torrance, 1 GGX
    ymf::FresnelVariant fresnelVariant;
    std::int32_t numLobes = 0;
    float diffuse = 0.0f;
    float normalTilt = 0.0f;
    float attenuation = 1.0f;
    std::array<Lobe, maxLobes> lobes{};

    // Fresnel variant Schlick1994, everything else as above.
    CarPaintBRDFParameters();
};

// A VudUrira2 car paint: diffuse term, up to five specular lobes of one
// microfacet model, an angle-dependent colour table, a clear coat and flakes.
struct CarPaintData : CarPaintBRDFParameters
{
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;

    CarPaintBRDF::ColorTable colorTable;
    brdf::CoatingLayer coating;
    CarpaintBTF flakes;

    CarPaintData();

    void reset();

    // Stores the material as a clear-coat filter representation of
    // `material` and returns the filter; null for a null material. Resources
    // replace those at the same locations, so a rewrite reuses them. Nodes
    // written before a failure stay in the file. Not const: the coating
    // layer caches what it writes.
    ymf::YmfClearCoatFilterNode* writeToYmf(ymf::YmfMaterialNode* material, const std::string& processingInfoPath,
                                            utils::ProgressListener* progress);

    // Fill the record from a stored representation (a clear-coat filter or
    // its summation), or from its item form; std::runtime_error on anything
    // that is not that tree. The coat's cache is updated with `cacheFlags`.
    // A failure leaves the record partly filled.
    void loadFromYmfNode(ymf::YmfRepresentationNode* node, const ColorSpecPtr& targetColorSpec,
                         std::uint32_t cacheFlags, CoatingCache& cache, utils::ProgressListener* progress);
    void loadFromRepresentationItem(ymf::resource::YmfRepresentationItem* item,
                                    const ColorSpecPtr& targetColorSpec, std::uint32_t cacheFlags,
                                    CoatingCache& cache, utils::ProgressListener* progress);
};

} // namespace KELMIRO::cpa2
