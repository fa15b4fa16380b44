#include "translucency/FittingDataSet.h"

#include "translucency/SampleGeometryDefinition.h"

namespace KELMIRO::translucency {

void FittingBase::DataSet::setSampleGeometry(const std::shared_ptr<MultiThicknessChipDefinition>& chip)
{
    // The aliasing pointer keeps the whole definition alive.
    sampleGeometry = chip ? std::shared_ptr<SampleGeometryDefinition>(chip, chip.get()) : nullptr;
}

} // namespace KELMIRO::translucency
