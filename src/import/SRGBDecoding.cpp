/*
 * Decodes sRGB pixels in place, with one buffer as both source and destination.
 */
#include "import/SRGBDecoding.h"

#include "ymf/colorspec/ColorSpaceNonlinear.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::import {

void decodeSRGB(utils::Texture<float>& image)
{
    const std::size_t channels = image.channels();
    const ymf::resource::ColorSpaceNonlinear_sRGB encoding(false, 0, ymf::resource::colorSpaceSRGB_D65().whitePoint);
    // The stride is the channel count, so each step reaches the next pixel's first channel and a
    // fourth channel stays untouched.
    ymf::resource::StridedSource<float> source{image.data(), channels, image.data() + image.elementCount()};
    ymf::resource::transformFromColorSpaceNonlinear(encoding, source, {image.data(), channels},
                                                    ymf::resource::colorSpecSRGB_E(), utils::rec709Chromaticities(), 0);
}

} // namespace KELMIRO::import
