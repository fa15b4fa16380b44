#pragma once

#include "distribution/ProtocolRecords.h"
#include "vk/serialization/Forward.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::measurement::postprocessing {
class ProcessingStep;
}

namespace Libraries::Devices::Postprocessing::Distributed {

// What a post-processing job carries from the master to this node: its name,
// its steps in execution order and the folder that receives the job log and
// the steps' results. Travels inside the protocol's job parameters and the
// node's saved state; its steps go through the step strategies registered
// after the parameters strategy.
class ProcessingParametersWrapper : public Distribution::Protocol::ProcessingParameters
{
public:
    ProcessingParametersWrapper();
    ~ProcessingParametersWrapper() override;

    std::wstring jobName;
    std::vector<std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>> steps;
    std::filesystem::path outputDirectory;

    // The base's empty object, the name, the steps (null flag, type index and
    // object each; a stored null step is refused on reading) and the path.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);
};

// The job-parameters strategy: ProcessingParameters with this wrapper as its
// only class. Registered before the step strategies, so the wrapper's type
// index comes right after the protocol errors.
std::shared_ptr<vk::serialization::ArchivingStrategy> makeProcessingParametersArchiving();

} // namespace Libraries::Devices::Postprocessing::Distributed
