#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace Libraries::Devices::Postprocessing {

// Writes the job's measurements into a new CxF 3 file: creator and version of
// the application, the description, the tags, one object per measurement.
// The file is written whole or not at all.
class WriteMeasurementsToCxFFileStep : public FilesystemAccessStep
{
public:
    WriteMeasurementsToCxFFileStep() = default;
    WriteMeasurementsToCxFFileStep(const WriteMeasurementsToCxFFileStep&) = default;

    // "Save measurements".
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    // Throws std::runtime_error for what CxF 3 cannot hold or a file that
    // cannot be written.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // The clone shares the measurement objects.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // The CxF file's description.
    std::wstring description;
    boost::filesystem::path cxfFilePath;
    // In file order; shared with the job parameters and never changed.
    std::vector<std::shared_ptr<vk::measurement::Measurement>> measurements;
    // Name (Latin-1) and value of each tag of the file, in order.
    std::vector<std::pair<std::string, std::wstring>> tags;
};

} // namespace Libraries::Devices::Postprocessing
