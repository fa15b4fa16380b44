#pragma once

#include <memory>

namespace vk::serialization {
class ArchivingStrategy;
}

namespace Libraries::Devices::Postprocessing {

// The archiving strategy of the generic steps: eleven classes whose type
// indexes follow the order CopyFileStep, ExpertExternalProgramProcessingStep,
// SetMetadataInYmfFileProcessingStep, CopyYmfSimulationDataStep,
// SimulatedProcessingStep, FailingSimulatedProcessingStep,
// UnmetPreconditionSimulatedProcessingStep, WriteMeasurementsToCxFFileStep,
// AddMeasurementsToYmfFileStep, AppearanceImportFromMaterialSourceStep,
// MultiAngleDizaravmeterCPAPostProcessingStep. Peers register it at the same
// place in their strategy lists. Stateless; may be shared by any number of
// archives and threads.
std::shared_ptr<vk::serialization::ArchivingStrategy> makeStepArchiving();

} // namespace Libraries::Devices::Postprocessing
