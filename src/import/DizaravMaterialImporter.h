#pragma once

#include "import/SvbrdfImporter.h"
#include "utils/MetaDataKey.h"
#include "vk/base/SmartEnum.h"
#include "vk/color/SpectrumArray.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace vk::measurement {
class Measurement;
} // namespace vk::measurement

namespace KELMIRO::import {

class ImporterSettings;

// The values of the metadata property "ProcessingMaterialClass".
struct MaterialClassBase
{
    enum value_type { SVBRDF, BRDF, PlanarBRDF, Carpaint, Translucent, Color, SVBSDF };
    static const char* const names[7];
};
using MaterialClass = vk::SmartEnum<MaterialClassBase>;

// The importer of one spectro measurement: a subclass fits a representation
// from the measurement while the resources are collected; this base writes
// the instrument's metadata and offers the example reflectance spectra and
// the colour specification of the fit.
class DizaravMaterialImporter : public SvbrdfImporter
{
public:
    using SettingsPointer = std::shared_ptr<const ImporterSettings>;
    using MeasurementPointer = std::shared_ptr<const vk::measurement::Measurement>;
    using PreviewSize = std::optional<std::pair<std::int32_t, std::int32_t>>;

    DizaravMaterialImporter(const std::wstring& name, SettingsPointer settings, MeasurementPointer measurement);
    ~DizaravMaterialImporter() override;

    PreviewSize previewImageSize() const override { return previewSize; }
    // Empty until the resources were collected, then the fitted measurement.
    MeasurementList measurements() const override { return measurementList; }
    // The instrument's type, model, serial number and SDK version, each where
    // the definitions have a property for it. Always true.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    // The fit; an error of the fit is logged and gives false.
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

    void setPreviewImageSize(std::pair<std::int32_t, std::int32_t> size) { previewSize = size; }

    // The uniform spectral samples on the first one's wavelengths, one row
    // each; empty without such samples.
    vk::SpectrumArray exampleReflectanceSpectra() const;
    // "ExampleReflectanceSpectra" of the material: its "Wavelengths" and its
    // spectra x wavelengths "Data". Nothing without example spectra.
    void writeExampleReflectanceSpectra(ymf::YmfMaterialNode* material) const;
    // "sRGB,E" unless "EncodeRGB" is false and the samples have wavelengths
    // in common; then a spectral specification "spectral" over those.
    ColorSpecPtr targetColorSpec() const;

protected:
    virtual bool fitFromMeasurement(utils::ProgressListener* progress) = 0;

    const ImporterSettings& importSettings() const noexcept { return *settings; }
    const vk::measurement::Measurement& measurement() const noexcept { return *sourceMeasurement; }
    const MeasurementPointer& sharedMeasurement() const noexcept { return sourceMeasurement; }
    // For importers that fit from more than the one measurement.
    void setMeasurementList(MeasurementList list) { measurementList = std::move(list); }

    // Sets the text of the key's property where the definitions have one.
    static void setMetadataText(MetaDataImportCallback& callback,
                                const Libraries::Materials::MetaData::MetaDataKey& key, const std::wstring& text);
    // False when the definitions lack the key's property or refuse the text.
    static bool setMetadataChoice(MetaDataImportCallback& callback,
                                  const Libraries::Materials::MetaData::MetaDataKey& key, const std::wstring& text);
    // False when the definitions have no property for the key.
    static bool setMetadataFlag(MetaDataImportCallback& callback,
                                const Libraries::Materials::MetaData::MetaDataKey& key, bool value);

private:
    SettingsPointer settings;
    MeasurementPointer sourceMeasurement;
    PreviewSize previewSize;
    MeasurementList measurementList;
};

} // namespace KELMIRO::import
