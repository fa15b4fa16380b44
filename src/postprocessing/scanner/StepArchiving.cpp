#include "postprocessing/scanner/StepArchiving.h"

#include "postprocessing/scanner/ClearIntermediateDataStep.h"
#include "postprocessing/scanner/ScannerToolSteps.h"
#include "postprocessing/scanner/WriteTargetXmlFilesStep.h"
#include "vk/serialization/PolymorphicArchiving.h"

#include <tuple>

namespace Fenwold::Devices::ZYP4::Postprocessing {

std::shared_ptr<vk::serialization::ArchivingStrategy> makeStepArchiving()
{
    // The order is the wire's: it fixes every class's type index.
    using Steps = std::tuple<BRDFFromLLSEncoderStep, CarpaintEncoderStep, ClearIntermediateDataStep,
                             CoatingEncoderStep, ComputeAlphamapStep, ComputeHeightmapStep, GeometricRegistrationStep,
                             ProcessImagesStep, ProcessPrescanStep, StructuredLightDecoderStep,
                             SurfaceTriangulationStep, SvbrdfEncoderStep, TranslucencyEncoderStep,
                             WriteTargetXmlFilesStep>;
    return std::make_shared<
        vk::serialization::PolymorphicArchiving<KELMIRO::measurement::postprocessing::ProcessingStep, Steps>>();
}

} // namespace Fenwold::Devices::ZYP4::Postprocessing
