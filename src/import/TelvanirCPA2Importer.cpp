/*
 * Fits a car paint in two stages that use different data: the BRDF comes from the uniform samples
 * of all measurements combined, the flake textures from the full measurements with their images.
 * The constructor gives the combined measurement to the base class and keeps the full list aside
 * until the fit has succeeded. Settings are held by shared pointer and read when the import runs,
 * so changes made after construction still count. The material source at the end supplies the
 * flake defaults and passes itself on as the settings object.
 */
#include "import/TelvanirCPA2Importer.h"

#include "fitting/carpaint/BTFDataAdaptor.h"
#include "fitting/carpaint/CarPaintEncoder.h"
#include "import/CarPaintEncoderSettings.h"
#include "import/MeasurementKinds.h"
#include "import/MetaDataImportCallback.h"
#include "utils/ProgressListener.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/SpectralColorSpec.h"

namespace KELMIRO::import {
namespace {

using SubProgress = utils::ProxyProgress<utils::SubProgressListenerProxy, utils::Progress>;

// Drops the flake images, which are not uniform. This runs before the base class is built, so an
// exception from combining leaves no importer behind.
std::shared_ptr<const vk::measurement::Measurement>
combineUniformSamples(const TelvanirCPA2Importer::SharedMeasurements& measurements)
{
    return combineMeasurements(
        measurements, [](const vk::measurement::Sample& sample) { return sample.isUniform(); }, std::wstring());
}

} // namespace

TelvanirCPA2Importer::TelvanirCPA2Importer(const std::wstring& materialName, const SharedMeasurements& measurements)
    : TelvanirCPA2Importer(std::make_shared<ImporterSettings>(), materialName, measurements)
{
}

// The base gets a copy of the settings pointer and the member the moved one. This order holds
// because bases are initialised before members.
TelvanirCPA2Importer::TelvanirCPA2Importer(std::shared_ptr<ImporterSettings> settings, const std::wstring& materialName,
                                           const SharedMeasurements& measurements)
    : DizaravCPA2Importer(materialName, settings, combineUniformSamples(measurements))
    , allMeasurements(measurements)
    , settingsObject(std::move(settings))
{
}

TelvanirCPA2Importer::~TelvanirCPA2Importer() = default;

bool TelvanirCPA2Importer::fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback)
{
    if (!DizaravCPA2Importer::fillMetaData(root, callback))
        return false;
    // A missing size counts as 512, so flakes are then marked as made. With size 0 the property is
    // not touched here.
    if (settingsObject->getInt(ImporterSettings::keyFlakeTextureSize()).value_or(512) > 0) {
        const std::wstring property
            = callback.propertyIdForKey(Libraries::Materials::MetaData::MetaDataKeyBase::ProcessingFlakes);
        if (!property.empty())
            callback.setBool(property, true);
    }
    return true;
}

bool TelvanirCPA2Importer::collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress)
{
    // The fit needs measurement() to be the combined one, so the full list may replace it only
    // afterwards. On failure the early return leaves the combined measurement in place.
    if (!DizaravMaterialImporter::collectResources(material, progress))
        return false;
    setMeasurementList(allMeasurements);
    return true;
}

bool TelvanirCPA2Importer::fitFromMeasurement(utils::ProgressListener* progress)
{
    using namespace fitting::carpaint::v2;
    EncoderSettings settings;
    copyEncoderSettings(settings, makeEncoderSettings(*settingsObject));

    const vk::measurement::Measurement& combined = measurement();
    // Both stages start from sRGB; only a spectral fit with common wavelengths changes that.
    ColorSpecPtr brdfColorSpec = ymf::resource::colorSpecSRGB_E();
    ColorSpecPtr flakeColorSpec = brdfColorSpec;
    if (!settings.encodeRGB) {
        const auto wavelengths = vk::measurement::getCommonWavelengths(combined.getSamples(), false);
        if (wavelengths.size() > 0) {
            brdfColorSpec = ymf::resource::makeSpectralColorSpec(wavelengths, "spectral");
            // Flakes keep their RGB channels even when the BRDF is spectral, and get spectra by
            // reconstruction from the example reflectances.
            if (!flakeColorSpec->hasSpectralReconstruction(false))
                flakeColorSpec = flakeColorSpec->withSpectralReconstruction(exampleReflectanceSpectra(), 1, true);
        } else if (progress != nullptr) {
            progress->log(L"Measurement data is not spectral - fall back to RGB processing");
        }
    }

    CarPaintEncoder& carPaintEncoder = *encoder;
    const bool makeFlakes = settings.flakeTextureSize > 0;
    {
        // The block ends this progress range before the flake stage opens its own. With flakes the
        // BRDF takes 0 to 0.5, without them the whole range.
        const SubProgress brdfProgress(progress, 0.0, makeFlakes ? 0.5 : 1.0);
        carPaintEncoder.prepareAndFitBrdf(combined, brdfColorSpec, settings, brdfProgress);
    }
    if (makeFlakes) {
        BTFDataAdaptor adaptor(carPaintEncoder.getData().flakes);
        const SubProgress flakeProgress(progress, 0.5, 1.0);
        // Takes the full list, since the combined measurement has lost the flake images.
        carPaintEncoder.synthesizeFlakes(allMeasurements, adaptor, flakeColorSpec, settings, flakeProgress);
    } else {
        // Leaves no flakes in the encoder's data when the size is 0.
        carPaintEncoder.getData().flakes.clear();
    }
    return true;
}

TelvanirCPA2MaterialSource::TelvanirCPA2MaterialSource(std::wstring materialName,
                                                       std::shared_ptr<const vk::measurement::Measurement> measurement)
    : DizaravCPA2MaterialSource(std::move(materialName), std::move(measurement))
{
    // Each default must be one of its choices, and the fixed-width type keeps sizes the same
    // integer type in both.
    setValue(keyFlakeTextureSize(), std::int32_t(512));
    choices(keyFlakeTextureSize())
        = {std::int32_t(0), std::int32_t(256), std::int32_t(512), std::int32_t(768), std::int32_t(1024)};
    setValue(keyFlakeTextureAL(), 7.5f);
    choices(keyFlakeTextureAL()) = {5.0f, 7.5f, 12.5f};
    setValue(keyFlakeTextureThetaIComp(), 0.5f);
    choices(keyFlakeTextureThetaIComp()) = {1.0f, 0.5f, 0.25f};
}

std::shared_ptr<MaterialImporter> TelvanirCPA2MaterialSource::createImporter()
{
    const std::shared_ptr<DizaravCPA2MaterialSource> self = shared_from_this();
    // Points at the settings part of this source but shares ownership of the whole of it. The
    // importer thus keeps the source alive and sees its later changes.
    const std::shared_ptr<ImporterSettings> settings(self, static_cast<ImporterSettings*>(this));
    return std::make_shared<TelvanirCPA2Importer>(settings, name(),
                                                  TelvanirCPA2Importer::SharedMeasurements{measurement()});
}

} // namespace KELMIRO::import
