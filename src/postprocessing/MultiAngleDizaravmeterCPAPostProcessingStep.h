#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
}

namespace Libraries::Devices::Postprocessing {

// Fits a car-paint material (CPA2) to the measurements of a multi-angle
// spectrophotometer and writes it into a new Ymf file.
class MultiAngleDizaravmeterCPAPostProcessingStep : public FilesystemAccessStep
{
public:
    MultiAngleDizaravmeterCPAPostProcessingStep() = default;
    MultiAngleDizaravmeterCPAPostProcessingStep(const MultiAngleDizaravmeterCPAPostProcessingStep&) = default;

    // "CPA2 from DV-TX data".
    vk::LocalizableString name() const override;
    // A fixed share, whatever the number of measurements.
    std::uint64_t progressWeight() const override;
    // Creates the file, replacing one of that name, and imports the fitted
    // material; a failed import fails with "exited with error" and leaves
    // the file as far as it was written. The importer's exceptions pass.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    // A step without measurements fails with "Requires at least one
    // measurement"; so do flake textures above 4096 pixels and non-finite
    // flake parameters, which the fit cannot honour.
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::vector<vk::LocalizableString> describeSettings() const override;
    // The clone shares the measurement objects.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::wstring materialName;
    // Created, replacing a file of that name.
    boost::filesystem::path ymfFilePath;
    // The input of the fit; shared with the job parameters and never changed.
    std::vector<std::shared_ptr<vk::measurement::Measurement>> measurements;
    // The paint has flakes, modelled with flake textures.
    bool effectPigments = false;
    bool clearCoat = false;
    // Colours as RGB instead of spectra.
    bool encodeRgb = false;
    // Pixels; used only with effect pigments.
    std::int32_t flakeTextureSize = 512;
    float flakeTextureAL = 7.5f;
    float flakeTextureThetaIComp = 1.0f;
};

} // namespace Libraries::Devices::Postprocessing
