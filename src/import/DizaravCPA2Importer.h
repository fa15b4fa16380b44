#pragma once

#include "import/DizaravMaterialImporter.h"

#include <memory>

namespace KELMIRO::fitting::carpaint::v2 {
class CarPaintEncoder;
} // namespace KELMIRO::fitting::carpaint::v2

namespace KELMIRO::import {

// Fits VudUrira2 data (BRDF, clear coat and colour table) to a spectro
// measurement and writes it with the example reflectance spectra.
class DizaravCPA2Importer : public DizaravMaterialImporter
{
public:
    // The encoder knows the colour specification of the first sample of each
    // channel count, and "sRGB,E" for three channels unless a sample gave one.
    DizaravCPA2Importer(const std::wstring& name, SettingsPointer settings, MeasurementPointer measurement);
    ~DizaravCPA2Importer() override;

    // The instrument's, then the car-paint properties; false at the first
    // property the definitions lack.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // An error is logged and gives false.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

    const fitting::carpaint::v2::CarPaintEncoder& carPaintEncoder() const noexcept { return *encoder; }

protected:
    // F0 from "F0" (0.5), the coat's index from "IOR" (1.5) unless
    // "ClearCoat" is false (1.0), the colour specification targetColorSpec.
    bool fitFromMeasurement(utils::ProgressListener* progress) override;

    std::shared_ptr<fitting::carpaint::v2::CarPaintEncoder> encoder;
};

} // namespace KELMIRO::import
