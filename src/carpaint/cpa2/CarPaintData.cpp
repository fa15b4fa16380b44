/*
 * Gives the record its defaults and returns a used one to them.
 */
#include "carpaint/cpa2/CarPaintData.h"

#include "ymf/colorspec/ColorSpecFactories.h"

namespace KELMIRO::cpa2 {

CarPaintBRDF::ColorTable::ColorTable() : colorSpec(ymf::resource::colorSpecSRGB_E()) {}

CarPaintBRDFParameters::CarPaintBRDFParameters() : fresnelVariant(brdf::fresnelVariantItem(0)) {}

CarPaintData::CarPaintData() = default;

void CarPaintData::reset()
{
    // Assigns just the BRDF part of the record; the table, flakes and coating follow separately.
    static_cast<CarPaintBRDFParameters&>(*this) = CarPaintBRDFParameters();
    CarPaintBRDF::ColorTable empty;
    colorTable.swap(empty);
    // The specification belongs to ColorTable and not to its texture base, so it is swapped on its
    // own.
    std::swap(colorTable.colorSpec, empty.colorSpec);
    flakes = CarpaintBTF();
    coating.clear();
}

} // namespace KELMIRO::cpa2
