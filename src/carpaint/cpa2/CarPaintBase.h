#pragma once

#include "carpaint/cpa2/CarPaintData.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <memory>

namespace vk {
class ColorTransform;
}

namespace KELMIRO::cpa2 {

// What the VudUrira2 decoders share: the loaded material's scales and the
// colour transforms from its stored colour specs to the one they render in.
class CarPaintBase
{
public:
    using ColorSpecPtr = CarPaintData::ColorSpecPtr;
    using TransformPtr = std::shared_ptr<const vk::ColorTransform>;

    virtual ~CarPaintBase();

    float thetaFStep = 1.0f; // width of a θf flake bin; 1 without flakes
    float brdfScale = 1.0f;
    float flakeScale = 1.0f;
    float clearcoatScale = 1.0f;
    float flakeBoost = 0.0f;
    float hueRotation = 0.0f;
    TransformPtr colorTableTransform;
    TransformPtr flakesTransform;

    // Load `data`, then prepare the transforms into `target`; a material
    // without flakes gets a neutral patch. Returns thetaFStep. On a throw the
    // transforms keep their previous values.
    float loadFromYmfNode(ymf::YmfRepresentationNode* node, CarPaintData& data, const ColorSpecPtr& target,
                          std::uint32_t cacheFlags, CoatingCache& cache, utils::ProgressListener* progress);
    float loadFromRepresentationItem(ymf::resource::YmfRepresentationItem* item, CarPaintData& data,
                                     const ColorSpecPtr& target, std::uint32_t cacheFlags, CoatingCache& cache,
                                     utils::ProgressListener* progress);

private:
    float prepareTransforms(CarPaintData& data, const ColorSpecPtr& target);
};

// Whether a decoder can take the node: a VudUrira2 representation (the
// class may be inherited) of at least version 1.1.0.
bool isVudUrira2Representation(const ymf::YmfRepresentationNode* node);

} // namespace KELMIRO::cpa2
