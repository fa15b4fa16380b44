#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace Libraries::Devices::Postprocessing {

// Adds the job's measurements to one material of an existing Ymf file.
// Measurements added before a failing one stay in the file. Measurements
// without a material to receive them fail the step with YmfException code 4
// rather than being dropped unnoticed.
class AddMeasurementsToYmfFileStep : public FilesystemAccessStep
{
public:
    AddMeasurementsToYmfFileStep() = default;
    AddMeasurementsToYmfFileStep(const AddMeasurementsToYmfFileStep&) = default;

    // "Store measurement data".
    vk::LocalizableString name() const override;
    // One per measurement.
    std::uint64_t progressWeight() const override;
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // The clone shares the measurement objects.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // Empty: the file's first material.
    std::wstring materialName;
    boost::filesystem::path ymfFilePath;
    // Shared with the job parameters and never changed.
    std::vector<std::shared_ptr<vk::measurement::Measurement>> measurements;
};

} // namespace Libraries::Devices::Postprocessing
