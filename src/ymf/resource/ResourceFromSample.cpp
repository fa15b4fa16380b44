/*
 * Builds a colour resource from a measured sample, whose value becomes an image layer and whose
 * measurement spot gives the physical size.
 */
#include "ymf/resource/Resource.h"

#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"
#include "ymf/nodes/ResourceSemantics.h"

namespace ymf::resource {

Resource::Resource(const vk::measurement::Sample& sample)
    : Resource(0, ResourceType(), {0.0, 0.0}, TextureOrigin(), false)
{
    spatial = sample.isSpatial();
    appendImageLayer(sample.getValue(), {}, {});
    setColorSpec(makeColorSpec(sample.getColorSpecification()));
    type = ResourceType::Color;
    // Must follow the assignment of type, since the names are looked up from it.
    dimensionNames = channelLayoutNames(type);
    // Measured values keep their precision in half floats.
    storageType = 2;
    textureOrigin = TextureOrigin::TOP_LEFT;
    const vk::HalfOpenRect<double>& spot = sample.getMeasurementSpot();
    physicalWidth = spot.width;
    physicalHeight = spot.height;
}

} // namespace ymf::resource
