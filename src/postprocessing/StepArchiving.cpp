/*
 * Builds the strategy by which concrete processing steps are written and read through pointers to
 * their common base. A step is known on the wire by its place in one type list, so moving or
 * removing a class makes peers with the old order read the wrong one. Even a class added at the
 * end shifts the indexes of strategies registered after this one.
 */
#include "postprocessing/StepArchiving.h"

#include "postprocessing/AddMeasurementsToYmfFileStep.h"
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"
#include "postprocessing/CopyFileStep.h"
#include "postprocessing/CopyYmfSimulationDataStep.h"
#include "postprocessing/ExpertExternalProgramProcessingStep.h"
#include "postprocessing/FailingSimulatedProcessingStep.h"
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"
#include "postprocessing/SetMetadataInYmfFileProcessingStep.h"
#include "postprocessing/SimulatedProcessingStep.h"
#include "postprocessing/UnmetPreconditionSimulatedProcessingStep.h"
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"
#include "vk/serialization/PolymorphicArchiving.h"

#include <tuple>

namespace Libraries::Devices::Postprocessing {

std::shared_ptr<vk::serialization::ArchivingStrategy> makeStepArchiving()
{
    // The order is the wire's: it fixes every class's type index.
    using Steps = std::tuple<CopyFileStep, ExpertExternalProgramProcessingStep, SetMetadataInYmfFileProcessingStep,
                             CopyYmfSimulationDataStep, SimulatedProcessingStep, FailingSimulatedProcessingStep,
                             UnmetPreconditionSimulatedProcessingStep, WriteMeasurementsToCxFFileStep,
                             AddMeasurementsToYmfFileStep, AppearanceImportFromMaterialSourceStep,
                             MultiAngleDizaravmeterCPAPostProcessingStep>;
    // Places count from 0: where the steps start at index 2, SimulatedProcessingStep, the fifth,
    // travels as 2 + 4 = 6.
    return std::make_shared<
        vk::serialization::PolymorphicArchiving<KELMIRO::measurement::postprocessing::ProcessingStep, Steps>>();
}

} // namespace Libraries::Devices::Postprocessing
