/*
 * Turns a measurement into a BRDF material: import settings become fit settings, the fit fills the
 * shared svbrdf, and its colours may then be converted from RGB to spectra. fitFromMeasurement()
 * drives this and has to succeed before the conversion, which rewrites the fitted colour resources
 * in place. Metadata and the written representation are handled by separate overrides that extend
 * the base importers' work. Failures are reported to the caller as false.
 */
#include "import/DizaravBRDFImporter.h"

#include "fitting/brdffitting/MeasurementToBrdf.h"
#include "fitting/utils/CommonWavelengthSpectra.h"
#include "fitting/utils/Spectralizer.h"
#include "import/ImporterSettings.h"
#include "import/MeasurementKinds.h"
#include "import/MetaDataImportCallback.h"
#include "utils/Progress.h"
#include "vk/color/ColorTransform.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/Resource.h"

#include <boost/log/sources/record_ostream.hpp>

#include <array>
#include <stdexcept>

namespace KELMIRO::import {

using fitting::brdffitting::DizaravFitSettings;
using Libraries::Materials::MetaData::MetaDataKeyBase;

DizaravBRDFImporter::DizaravBRDFImporter(const std::wstring& name, SettingsPointer settings,
                                         MeasurementPointer measurement)
    : DizaravMaterialImporter(name, std::move(settings), std::move(measurement))
{
}

DizaravBRDFImporter::~DizaravBRDFImporter() = default;

// Translates the import settings, with a default for each unset key. Whether a roughness is given
// matters beyond its own value: it decides whether the specular coefficient setting is looked at.
DizaravFitSettings DizaravBRDFImporter::fitSettings() const
{
    const ImporterSettings& options = importSettings();
    DizaravFitSettings fit;
    // Unset means no coat here, whereas makeEncoderSettings() takes the same key as true when
    // unset. Without a coat the index is 1.0 and an IOR setting has no effect.
    const bool clearCoat = options.getBool(ImporterSettings::keyClearCoat()).value_or(false);
    fit.nonRefractiveCoat = !clearCoat;
    fit.ior = clearCoat ? options.getFloat(ImporterSettings::keyIOR()).value_or(1.5f) : 1.0f;
    fit.f0 = options.getFloat(ImporterSettings::keyF0()).value_or(0.04f);
    const std::optional<float> roughness = options.getFloat(ImporterSettings::keyRoughness());
    // Tested first, because for this kind of measurement the coefficient stays 0 even when both
    // roughness and coefficient are set; the roughness setting still applies.
    if (isSphereSpecularPairMeasurement(measurement())) {
        fit.roughness = roughness.value_or(0.04f);
        fit.specularCoefficient = 0.0f;
    } else if (roughness) {
        // The coefficient counts only together with a roughness. With a coefficient of 0.2 and no
        // roughness, the branch below yields 0.04 and 0.
        fit.roughness = *roughness;
        fit.specularCoefficient = options.getFloat(ImporterSettings::keySpecularCoefficient()).value_or(0.0f);
    } else {
        fit.roughness = 0.04f;
        fit.specularCoefficient = 0.0f;
    }
    fit.brdfModelId = brdf::isotropicGgxSchlickModelId;
    fit.dropSpecularSamples = false;
    fit.useDV6xFit = false;
    fit.spatialFit = options.getBool(ImporterSettings::keySpatialFitExperimental()).value_or(false);
    // The legacy preference wins over the cluster preference. With neither key set the result is
    // 2; a cluster preference of false gives 1.
    if (options.getBool(ImporterSettings::keySpatialFitPreferLegacyFitter()).value_or(false))
        fit.spatialFitter = 0;
    else
        fit.spatialFitter
            = options.getBool(ImporterSettings::keySpatialFitPreferClusterFitter()).value_or(true) ? 2 : 1;
    return fit;
}

// Returns false when there is nothing to fit or the fit fails. The result ends up in svbrdf, in
// the target colour space or, after the spatial detour through RGB, as spectra.
bool DizaravBRDFImporter::fitFromMeasurement(utils::ProgressListener* progress)
{
    BOOST_LOG_SEV(log(), base::logging::ESeverity::info) << "Collecting resources (" << materialName() << ")";
    bool usable = false;
    // One reflectance sample that is not spatial is enough; a measurement of spatial samples alone
    // is refused before the fit starts.
    for (const auto& sample : measurement().getSamples()) {
        if (!sample->isSpatial() && isReflectanceSample(*sample)) {
            usable = true;
            break;
        }
    }
    if (!usable) {
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error)
            << "Measurement has no appropriate sample for BRDF import";
        return false;
    }

    const DizaravFitSettings fit = fitSettings();
    // The spatial fit works in RGB; spectral colours are reconstructed from
    // its result afterwards.
    const bool toSpectra = isSpatialMultiAngleMeasurement(measurement()) && fit.spatialFit
        && !importSettings().getBool(ImporterSettings::keyEncodeRGB()).value_or(true);
    // When spectra are wanted, the fit is told to use linear RGB, because convertColorsToSpectra()
    // reads its first three channels as exactly that colour space.
    const ColorSpecPtr colorSpec = toSpectra ? ymf::resource::colorSpecSRGB_E() : targetColorSpec();

    const bool fitted = fitting::brdffitting::fitMeasurementToBrdf(measurement(), nullptr, svbrdf, colorSpec, fit,
                                                                   utils::Progress(progress));
    if (fitted && toSpectra)
        convertColorsToSpectra();
    return fitted;
}

// Replaces the fitted RGB colours by spectra built on the measurement's own spectra. If those
// share no common wavelengths, it returns before touching anything and the colours stay as fitted.
void DizaravBRDFImporter::convertColorsToSpectra()
{
    const auto common = fitting::utils::collectSpectraOnCommonWavelengths(sharedMeasurement());
    if (!common)
        return;
    // One row per measured spectrum; these are the shapes from which the spectralizer builds a
    // spectrum for a given colour.
    vk::SpectrumArray basis(common->wavelengths, common->spectra.rows());
    basis.values() = common->spectra;
    const fitting::utils::RankCompletingSpectralizer spectralizer(basis);
    const ColorSpecPtr& spectralSpec = spectralizer.getSpectralSpec();
    const std::size_t wavelengthCount = common->wavelengths.size();
    const std::shared_ptr<const vk::ColorTransform> toXyz
        = ymf::resource::colorSpecSRGB_E()->transformTo(*ymf::resource::colorSpecXYZ_E(), 1, 1);

    // Resources that are not colours, such as roughness maps, hold no RGB values and are passed
    // over.
    for (const auto& resource : svbrdf.parameterResources) {
        if (!resource || resource->getType() != ymf::resource::ResourceType::Color)
            continue;
        const auto& layers = resource->getLayers();
        if (layers.empty() || !layers.front() || layers.front()->empty())
            continue;
        // The first level of the first layer is the source of the conversion; the resource ends up
        // with one layer of one level.
        const ymf::resource::Resource::Level& level = layers.front()->front();
        if (level.channels() < 3) {
            // Nothing to read a colour from: keep the values as fitted.
            BOOST_LOG_SEV(log(), base::logging::ESeverity::warning)
                << "Color resource with " << level.channels() << " channels is not converted to spectra";
            continue;
        }
        const std::size_t width = level.width(), height = level.height(), channels = level.channels();
        vk::Image<float> spectra(width, height, 1, wavelengthCount);
        const float* source = level.data();
        float* target = spectra.data();
        // Values are interleaved by pixel, so source moves on by the channel count and target by
        // the wavelength count. With four channels, a pixel reads values 0 to 2, and the next one
        // starts at value 4.
        for (std::size_t pixel = 0; pixel < width * height; ++pixel) {
            const std::array<float, 3> rgb{source[0], source[1], source[2]};
            std::array<float, 3> xyz{};
            // Without a transform the RGB values are taken as XYZ unchanged.
            if (toXyz)
                toXyz->apply(rgb, xyz);
            else
                xyz = rgb;
            const std::vector<float> spectrum = spectralizer.spectralize(xyz);
            // The smaller of the two lengths keeps the copy within both the spectrum and the
            // pixel's share of the target.
            std::copy_n(spectrum.begin(), std::min(spectrum.size(), wavelengthCount), target);
            source += channels;
            target += wavelengthCount;
        }
        auto layer = std::make_shared<ymf::resource::Resource::Layer>();
        layer->emplace_back(std::move(spectra));
        // The old level is still read through a reference into these layers, so they may be
        // cleared only after the pixel loop. The colour space is changed together with the data,
        // since the channels now stand for wavelengths.
        resource->clearLayers();
        resource->appendLayer(layer, {}, {});
        resource->setColorSpec(spectralSpec);
    }
    svbrdf.setColorSpec(spectralSpec, false);
}

// Extends the base class's metadata and stops at the first entry that cannot be set. The coat is
// read with the same default as in fitSettings(), and "GGX" matches the model chosen there; change
// them together, or the metadata will no longer describe the fit.
bool DizaravBRDFImporter::fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback)
{
    if (!DizaravMaterialImporter::fillMetaData(root, callback))
        return false;
    const bool clearCoat = importSettings().getBool(ImporterSettings::keyClearCoat()).value_or(false);
    if (!setMetadataChoice(callback, MetaDataKeyBase::ProcessingMaterialClass,
                           MaterialClass(MaterialClassBase::BRDF).wstring()))
        return false;
    if (!setMetadataChoice(callback, MetaDataKeyBase::ProcessingClearCoat, clearCoat ? L"Smooth" : L"None"))
        return false;
    // The refraction flag is written only with a coat; without one the entry is left alone and is
    // not set to false.
    if (clearCoat && !setMetadataFlag(callback, MetaDataKeyBase::ProcessingClearCoatRefraction, true))
        return false;
    return setMetadataChoice(callback, MetaDataKeyBase::ProcessingBrdfModel, L"GGX");
}

bool DizaravBRDFImporter::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress)
{
    // The spectra are written before the material itself, so a failure here returns before the
    // base class writes its representation. Exceptions not derived from std::runtime_error pass on
    // to the caller.
    try {
        writeExampleReflectanceSpectra(&material);
    } catch (const std::runtime_error& e) {
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error)
            << "Import of representation into Ymf failed: " << e.what();
        return false;
    }
    return SvbrdfImporter::writeRepresentation(material, progress);
}

} // namespace KELMIRO::import
