#pragma once

#include "import/MaterialSource.h"
#include "utils/YmfEnumerations.h"

#include <memory>
#include <string>

namespace vk::measurement {
class AnyMeasurement;
class Measurement;
} // namespace vk::measurement

namespace KELMIRO::import {

// A material source over one spectro measurement, for one representation
// type; "Representation" offers and holds that type.
class DizaravMaterialSource : public MaterialSource
{
public:
    DizaravMaterialSource(std::wstring materialName, std::shared_ptr<const vk::measurement::Measurement> measurement,
                          ymf::RepresentationType representationType);
    ~DizaravMaterialSource() override;

    // Whether "Representation" names this source's type. Throws
    // std::bad_variant_access when it holds something other than a text.
    bool accepts(const ImporterSettings& settings) const override;

    const ymf::RepresentationType& representationType() const noexcept { return type; }
    const std::shared_ptr<const vk::measurement::Measurement>& measurement() const noexcept { return source; }

private:
    ymf::RepresentationType type;
    std::shared_ptr<const vk::measurement::Measurement> source;
};

// A multi-angle measurement offered as a VudUrira2 car paint: "EncodeRGB"
// (only for spectral measurements), "ClearCoat" and "IOR". Own it by a
// shared pointer before createImporter.
class DizaravCPA2MaterialSource : public DizaravMaterialSource,
                                  public std::enable_shared_from_this<DizaravCPA2MaterialSource>
{
public:
    DizaravCPA2MaterialSource(std::wstring materialName,
                              std::shared_ptr<const vk::measurement::Measurement> measurement);
    ~DizaravCPA2MaterialSource() override;

    // Spectral encoding ("EncodeRGB" false) only for a measurement with a
    // spectral sample.
    bool accepts(const ImporterSettings& settings) const override;
    // The importer shares ownership of this source and reads its settings
    // when it runs. Throws std::bad_weak_ptr when no shared pointer owns it.
    std::shared_ptr<MaterialImporter> createImporter() override;
};

// A measurement offered as a single BRDF or SVBRDF: "EncodeRGB" (spectral
// measurements), "ClearCoat", "IOR", "SpatialFitExperimental" (imaging
// multi-angle measurements) and "Roughness" (sphere specular pairs).
class DizaravBRDFMaterialSource : public DizaravMaterialSource,
                                  public std::enable_shared_from_this<DizaravBRDFMaterialSource>
{
public:
    DizaravBRDFMaterialSource(std::wstring materialName,
                              std::shared_ptr<const vk::measurement::Measurement> measurement);
    ~DizaravBRDFMaterialSource() override;

    // Spectral encoding ("EncodeRGB" false) only for a measurement with a
    // spectral sample.
    bool accepts(const ImporterSettings& settings) const override;
    // The importer shares ownership of this source and reads its settings
    // when it runs. Throws std::bad_weak_ptr when no shared pointer owns it.
    std::shared_ptr<MaterialImporter> createImporter() override;
};

// A sphere measurement of a translucent chip offered as a volumetric
// material: "IOR", the backing samples "WhiteBacking" (and "BlackBacking"
// for a chip measured over both parts of a backing), "TranslucentThickness"
// and the folder of a translucency settings file "ConfigDir".
class DizaravVolumetricMaterialSource : public DizaravMaterialSource,
                                        public std::enable_shared_from_this<DizaravVolumetricMaterialSource>
{
public:
    DizaravVolumetricMaterialSource(std::wstring materialName,
                                    std::shared_ptr<const vk::measurement::Measurement> measurement);
    ~DizaravVolumetricMaterialSource() override;

    // Throws std::bad_weak_ptr when no shared pointer owns this source.
    std::shared_ptr<MaterialImporter> createImporter() override;
};

// A new source of the type over the measurement: a car-paint source for
// "VudUrira2", a BRDF source for "SVBRDF", a volumetric source for
// "Volumetric"; empty for every other type.
std::shared_ptr<MaterialSource> makeDizaravMaterialSource(
    const ymf::RepresentationType& type, const std::wstring& materialName,
    std::shared_ptr<const vk::measurement::Measurement> measurement);

// The measurement a reader handed out; rethrows the error of one it could
// not read, and throws std::runtime_error "measurement has an unexpected
// type" for anything else.
std::shared_ptr<const vk::measurement::Measurement> toMeasurement(
    const std::shared_ptr<const vk::measurement::AnyMeasurement>& measurement);

} // namespace KELMIRO::import
