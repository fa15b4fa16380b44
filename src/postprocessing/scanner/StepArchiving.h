#pragma once

#include <memory>

namespace vk::serialization {
class ArchivingStrategy;
}

namespace Fenwold::Devices::ZYP4::Postprocessing {

// The archiving strategy of the scanner steps: fourteen classes whose type
// indexes follow the order BRDFFromLLSEncoderStep, CarpaintEncoderStep,
// ClearIntermediateDataStep, CoatingEncoderStep, ComputeAlphamapStep,
// ComputeHeightmapStep, GeometricRegistrationStep, ProcessImagesStep,
// ProcessPrescanStep, StructuredLightDecoderStep, SurfaceTriangulationStep,
// SvbrdfEncoderStep, TranslucencyEncoderStep, WriteTargetXmlFilesStep. The
// node registers it after the generic steps' strategy. Stateless; may be
// shared by any number of archives and threads.
std::shared_ptr<vk::serialization::ArchivingStrategy> makeStepArchiving();

} // namespace Fenwold::Devices::ZYP4::Postprocessing
