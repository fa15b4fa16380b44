/*
 * Fits car-paint data to a measurement and writes it to a material through one shared encoder. The
 * constructor gives the encoder the colour specifications found in the samples, fitFromMeasurement
 * fills it with the fit, and writeRepresentation stores what it then holds, so the fit has to come
 * first. fillMetaData depends only on the settings and the measurement, not on the encoder.
 */
#include "import/DizaravCPA2Importer.h"

#include "fitting/carpaint/CarPaintEncoder.h"
#include "import/ImporterSettings.h"
#include "import/MetaDataImportCallback.h"
#include "utils/Progress.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/colorspec/MeasuredColorSpecs.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/log/sources/record_ostream.hpp>

#include <stdexcept>

namespace KELMIRO::import {

namespace {

using Libraries::Materials::MetaData::MetaDataKeyBase;
namespace carpaint = fitting::carpaint::v2;

// Maps a channel count to one specification. Samples with equal counts share an entry even if
// their wavelengths differ: with 400 to 700 first and 420 to 720 second, both of 31 channels, the
// first one stays.
carpaint::SourceColorSpecs sourceColorSpecsOf(const vk::measurement::Measurement& measurement)
{
    carpaint::SourceColorSpecs specs;
    for (const auto& sample : measurement.getSamples()) {
        const vk::measurement::ColorSpecification& specification = sample->getColorSpecification();
        // Making a specification costs more than the rest of the import's own
        // work; for wavelengths and matrices the channel count is known first.
        const bool countKnown = std::holds_alternative<Eigen::VectorXf>(specification)
            || std::holds_alternative<vk::MatrixT<float, 3, 3>>(specification);
        if (countKnown && specs.count(vk::measurement::getNumberOfChannels(specification)) != 0)
            continue;
        auto spec = ymf::resource::makeColorSpec(specification);
        // An empty specification is left out. For kinds whose count isn't known beforehand,
        // emplace drops the duplicate here instead.
        if (spec)
            specs.emplace(spec->channelCount(), std::move(spec));
    }
    // Has no effect if a sample already filled the entry for three channels, so it must come after
    // the loop.
    specs.emplace(3, ymf::resource::colorSpecSRGB_E());
    return specs;
}


} // namespace

// The measurement is copied into the base, not moved, because the encoder's initialiser still
// reads it afterwards.
DizaravCPA2Importer::DizaravCPA2Importer(const std::wstring& name, SettingsPointer settings,
                                         MeasurementPointer measurement)
    : DizaravMaterialImporter(name, std::move(settings), measurement),
      encoder(std::make_shared<carpaint::CarPaintEncoder>(sourceColorSpecsOf(*measurement), std::wstring()))
{
}

DizaravCPA2Importer::~DizaravCPA2Importer() = default;

bool DizaravCPA2Importer::fitFromMeasurement(utils::ProgressListener* progress)
{
    const carpaint::EncoderSettings defaults;
    carpaint::EncoderSettings settings;
    carpaint::copyEncoderSettings(settings, defaults);
    const ImporterSettings& options = importSettings();
    settings.fixedF0 = options.getFloat(ImporterSettings::keyF0()).value_or(0.5f);
    // IOR counts only with a coat: 1.4 with ClearCoat false still gives 1.0, while 1.4 with
    // ClearCoat unset gives 1.4.
    settings.clearCoatIor = options.getBool(ImporterSettings::keyClearCoat()).value_or(true)
        ? options.getFloat(ImporterSettings::keyIOR()).value_or(1.5f)
        : 1.0f;
    encoder->prepareAndFitBrdf(measurement(), targetColorSpec(), settings, utils::Progress(progress));
    return true;
}

bool DizaravCPA2Importer::fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback)
{
    // The device properties go first, so they stay written even when a car-paint property fails.
    if (!DizaravMaterialImporter::fillMetaData(root, callback))
        return false;
    const bool clearCoat = importSettings().getBool(ImporterSettings::keyClearCoat()).value_or(false);
    if (!setMetadataChoice(callback, MetaDataKeyBase::ProcessingMaterialClass,
                           MaterialClass(MaterialClassBase::Carpaint).wstring()))
        return false;
    if (!setMetadataChoice(callback, MetaDataKeyBase::ProcessingClearCoat, clearCoat ? L"Smooth" : L"None"))
        return false;
    if (clearCoat && !setMetadataFlag(callback, MetaDataKeyBase::ProcessingClearCoatRefraction, true))
        return false;
    if (!setMetadataChoice(callback, MetaDataKeyBase::ProcessingCPAFormat, L"Format2"))
        return false;
    return setMetadataFlag(callback, MetaDataKeyBase::ProcessingFlakes, false);
}

bool DizaravCPA2Importer::writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress)
{
    try {
        writeExampleReflectanceSpectra(&material);
        // A null result means that nothing was written and gives false without a log line here.
        // Exceptions not derived from std::runtime_error pass through to the caller.
        return encoder->getData().writeToYmf(&material, std::string(), progress) != nullptr;
    } catch (const std::runtime_error& e) {
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error)
            << "Import of representation into Ymf failed: " << e.what();
        return false;
    }
}

} // namespace KELMIRO::import
