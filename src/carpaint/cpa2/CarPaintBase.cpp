/*
 * Loads a car paint record and prepares the colour transforms that take its table and flakes into
 * the rendering colour specification. Both load functions fill the record first and then share one
 * preparation step, which reads the specifications just loaded. The results are kept in the
 * object, while the record stays with the caller.
 */
#include "carpaint/cpa2/CarPaintBase.h"

#include "vk/color/ColorTransform.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/RepresentationVersions.h"

#include <stdexcept>

namespace KELMIRO::cpa2 {

namespace {

CarPaintBase::TransformPtr transformTo(const CarPaintData::ColorSpecPtr& source,
                                       const CarPaintData::ColorSpecPtr& target)
{
    // A missing specification on either side gives null, which prepareTransforms turns into an
    // exception naming the part concerned.
    if (!source || !target)
        return nullptr;
    return source->transformTo(*target, 1, 1);
}

} // namespace

CarPaintBase::~CarPaintBase() = default;

float CarPaintBase::loadFromYmfNode(ymf::YmfRepresentationNode* node, CarPaintData& data, const ColorSpecPtr& target,
                                    std::uint32_t cacheFlags, CoatingCache& cache, utils::ProgressListener* progress)
{
    data.loadFromYmfNode(node, target, cacheFlags, cache, progress);
    return prepareTransforms(data, target);
}

float CarPaintBase::loadFromRepresentationItem(ymf::resource::YmfRepresentationItem* item, CarPaintData& data,
                                               const ColorSpecPtr& target, std::uint32_t cacheFlags,
                                               CoatingCache& cache, utils::ProgressListener* progress)
{
    data.loadFromRepresentationItem(item, target, cacheFlags, cache, progress);
    return prepareTransforms(data, target);
}

float CarPaintBase::prepareTransforms(CarPaintData& data, const ColorSpecPtr& target)
{
    TransformPtr table = transformTo(data.colorTable.colorSpec, target);
    if (!table)
        throw std::runtime_error("VudUrira2 color table has an invalid color specification");
    // Without flakes both members share the table's transform; it is replaced below when the
    // flakes bring a specification of their own.
    TransformPtr flakes = table;
    if (data.flakes.hasFlakes()) {
        flakes = transformTo(data.flakes.colorSpec, target);
        if (!flakes)
            throw std::runtime_error("VudUrira2 flakes have an invalid color specification");
        // The bins divide [0, π/2] evenly: 9 of them give steps of about 0.1745, or 10 degrees.
        thetaFStep = static_cast<float>((M_PI / 2.0) / static_cast<double>(data.flakes.numThetaF));
    } else {
        // Neutral patches in the table's channels, which the flakes
        // transform then takes.
        data.flakes.setNeutral(flakes->inputChannels());
        thetaFStep = 1.0f;
    }
    // Stored only now that both transforms exist, so a missing flakes specification cannot leave a
    // new table transform beside an old flakes one.
    colorTableTransform = std::move(table);
    flakesTransform = std::move(flakes);
    return thetaFStep;
}

bool isVudUrira2Representation(const ymf::YmfRepresentationNode* node)
{
    // The null test must come first, as the later operands use the node. The other two match the
    // conditions on which CarPaintData::loadFromYmfNode throws.
    return node != nullptr && node->getRepresentationClass(true) == ymf::RepresentationClass::VudUrira2 &&
           !(ymf::resource::minimumVersionOfRepresentation(node) < ymf::YmfVersion{1, 1, 0});
}

} // namespace KELMIRO::cpa2
