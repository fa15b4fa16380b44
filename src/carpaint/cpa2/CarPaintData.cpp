#include "carpaint/cpa2/CarPaintData.h"

#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::cpa2 {

CarPaintBRDF::ColorTable::ColorTable() : colorSpec(ymf::resource::colorSpecSRGB_E()) {}

CarPaintData::CarPaintData() : fresnelVariant(brdf::fresnelVariantItem(0)) {}

void CarPaintData::reset()
{
    model = 0;
    fresnelVariant = brdf::fresnelVariantItem(0);
    numLobes = 0;
    diffuse = 0.0f;
    normalTilt = 0.0f;
    attenuation = 1.0f;
    lobes.fill(Lobe{});
    CarPaintBRDF::ColorTable empty;
    colorTable.swap(empty);
    std::swap(colorTable.colorSpec, empty.colorSpec);
    flakes = CarpaintBTF();
    coating.clear();
}

} // namespace KELMIRO::cpa2
