#pragma once

#include "import/DizaravCPA2Importer.h"
#include "import/DizaravMaterialSource.h"

#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::import {

// A VudUrira2 car paint from one or several multi-angle measurements with
// flake images: the BRDF and the colour table are fitted to the uniform
// samples of all measurements combined, the flake textures are synthesised
// from all measurements.
class TelvanirCPA2Importer : public DizaravCPA2Importer
{
public:
    using SharedMeasurements = std::vector<std::shared_ptr<const vk::measurement::Measurement>>;

    // With new, empty settings. Throws std::runtime_error for an empty list
    // or measurements of different instruments.
    TelvanirCPA2Importer(const std::wstring& materialName, const SharedMeasurements& measurements);
    TelvanirCPA2Importer(std::shared_ptr<ImporterSettings> settings, const std::wstring& materialName,
                         const SharedMeasurements& measurements);
    ~TelvanirCPA2Importer() override;

    // Shared with the base and, for an importer made by a source, with it.
    const std::shared_ptr<ImporterSettings>& settings() const noexcept { return settingsObject; }

    // The car-paint metadata, and "ProcessingFlakes" when flakes are made.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // The fit; afterwards the importer's measurements are all it was given.
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

protected:
    // BRDF and colour table from the combined samples, then flake textures
    // from all measurements when "FlakeTextureSize" is above 0. Throws on
    // failure.
    bool fitFromMeasurement(utils::ProgressListener* progress) override;

private:
    SharedMeasurements allMeasurements;
    std::shared_ptr<ImporterSettings> settingsObject;
};

// The car-paint source of a measurement with flake images: the settings of
// the spectro car-paint source and "FlakeTextureSize" (512 of 0, 256, 512,
// 768, 1024), "FlakeTextureAL" (7.5 of 5, 7.5, 12.5) and
// "FlakeTextureThetaIComp" (0.5 of 1, 0.5, 0.25).
class TelvanirCPA2MaterialSource : public DizaravCPA2MaterialSource
{
public:
    TelvanirCPA2MaterialSource(std::wstring materialName,
                               std::shared_ptr<const vk::measurement::Measurement> measurement);

    // A TelvanirCPA2Importer that shares ownership of this source and reads
    // its settings, also those changed later. Throws std::bad_weak_ptr when
    // no shared pointer owns the source.
    std::shared_ptr<MaterialImporter> createImporter() override;
};

} // namespace KELMIRO::import
