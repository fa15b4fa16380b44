/*
 * Runs one job step that has an importer turn measurements into a CPA2 material in a Ymf file, and
 * checks, logs, describes, copies and archives the parameters of that step. The fields are the
 * only state: unarchive fills them, checkPreconditions tests them and execute passes them to the
 * importer as settings. execute does not repeat those tests, so checkPreconditions has to come
 * first. archive and unarchive must go through the same fields in the same order.
 */
#include "postprocessing/MultiAngleDizaravmeterCPAPostProcessingStep.h"

#include "import/ImporterSettings.h"
#include "import/TelvanirCPA2Importer.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/detail/MeasurementList.h"
#include "postprocessing/detail/YmfFileCreation.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "utils/YmfEnumerations.h"
#include "vk/serialization/Values.h"
#include "ymf/core/YmfFile.h"

#include <boost/format.hpp>

#include <cmath>
#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

// Shared by the step's name and all its settings texts; the tests compare it with this exact
// string.
constexpr const char* carPaintStepContext
    = "Libraries::Devices::Postprocessing::MultiAngleDizaravmeterCPAPostProcessingStep";
// The flake textures of one material take size² pixels per flake angle bin;
// a job may not make the node allocate without bound.
constexpr std::int32_t maximumFlakeTextureSize = 4096;

} // namespace

vk::LocalizableString MultiAngleDizaravmeterCPAPostProcessingStep::name() const
{
    return vk::LocalizableString("CPA2 from DV-TX data", carPaintStepContext);
}

std::uint64_t MultiAngleDizaravmeterCPAPostProcessingStep::progressWeight() const
{
    return 30;
}

void MultiAngleDizaravmeterCPAPostProcessingStep::execute(const KELMIRO::utils::Progress& progress) const
{
    using KELMIRO::import::ImporterSettings;
    // Written whole: the file at the path changes only when close succeeds.
    ymf::YmfFile file(vk::widePath(ymfFilePath), true, false, false);
    {
        // Destroyed before the file closes.
        KELMIRO::import::TelvanirCPA2Importer importer(
            materialName,
            KELMIRO::import::TelvanirCPA2Importer::SharedMeasurements(measurements.begin(), measurements.end()));
        // A reference into the importer, so the settings made through it must be complete before
        // importIntoYmf is called.
        ImporterSettings& settings = *importer.settings();
        // The representation and the value 1.48 are fixed here. The settings after them come from
        // the step's archived fields.
        settings.setValue(ImporterSettings::keyRepresentation(),
                          ymf::RepresentationType(ymf::RepresentationTypeBase::VudUrira2).wstring());
        settings.setValue(ImporterSettings::keyIOR(), 1.48f);
        settings.setValue(ImporterSettings::keyClearCoat(), clearCoat);
        settings.setValue(ImporterSettings::keyEncodeRGB(), encodeRgb);
        // Without effect pigments the size is passed as 0, whatever the field holds, and the
        // material is made without flakes. A field value of 64 then has no effect.
        settings.setValue(ImporterSettings::keyFlakeTextureSize(),
                          effectPigments ? flakeTextureSize : std::int32_t(0));
        settings.setValue(ImporterSettings::keyFlakeTextureAL(), flakeTextureAL);
        settings.setValue(ImporterSettings::keyFlakeTextureThetaIComp(), flakeTextureThetaIComp);
        // The exception leaves the function without reaching close, so an earlier file at the path
        // stays as it was. Exceptions thrown by the importer take the same way out.
        if (!importer.importIntoYmf(file, true, true, progress))
            throw PostprocessingException(PostprocessingExceptionCode::StepExitedWithError, name().untranslated(),
                                          detail::importFailureDetails(L"", file, ymfFilePath));
    }
    // Reached only after a successful import; this call puts the new file in place.
    file.close();
}

void MultiAngleDizaravmeterCPAPostProcessingStep::checkPreconditions() const
{
    // The checks run in this order and the first that fails decides the message, so a step with
    // several faults reports just one of them.
    if (measurements.empty())
        throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                      L"Requires at least one measurement");
    // The size matters only with effect pigments, as execute passes 0 otherwise: 4096 is accepted,
    // 4097 refused, and 100000 without pigments gets past this test.
    if (effectPigments && flakeTextureSize > maximumFlakeTextureSize)
        throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                      L"Flake texture size above " + std::to_wstring(maximumFlakeTextureSize)
                                          + L" pixels");
    // Tested with and without effect pigments, because execute hands both numbers to the importer
    // in either case.
    if (!std::isfinite(flakeTextureAL) || !std::isfinite(flakeTextureThetaIComp))
        throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                      L"Flake texture parameters must be finite numbers");
    // The base class's own checks come last, after the parameters have been found usable.
    FilesystemAccessStep::checkPreconditions();
}

void MultiAngleDizaravmeterCPAPostProcessingStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    // The classic locale keeps the line the same whatever the global locale is.
    handler.log(
        (boost::wformat(L"%s: convert material \"%s\" to CPA2 and write to Ymf file \"%s\"", std::locale::classic())
         % name().untranslated() % materialName % vk::displayPath(ymfFilePath))
            .str());
}

std::vector<vk::LocalizableString> MultiAngleDizaravmeterCPAPostProcessingStep::describeSettings() const
{
    std::vector<vk::LocalizableString> settings;
    settings.emplace_back("CPA Version 2", carPaintStepContext);
    if (effectPigments) {
        vk::LocalizableString pigments("Effect Pigments (%n pixels)", carPaintStepContext);
        // The text keeps its %n; the number travels beside it, so that a translation can choose
        // the plural form by it.
        pigments.setPluralIndicator(flakeTextureSize);
        settings.push_back(std::move(pigments));
    } else {
        settings.emplace_back("Unicolor", carPaintStepContext);
    }
    if (clearCoat)
        settings.emplace_back("Clear Coat", carPaintStepContext);
    // One of the two colour texts is present in each case, so the list has four entries with a
    // clear coat and three without.
    settings.emplace_back(encodeRgb ? "RGB Color" : "Spectral Color", carPaintStepContext);
    return settings;
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>
MultiAngleDizaravmeterCPAPostProcessingStep::clone() const
{
    // The copy has a measurement list of its own, holding pointers to the same objects; changing
    // the list of one step does not change the other's.
    return std::make_shared<MultiAngleDizaravmeterCPAPostProcessingStep>(*this);
}

void MultiAngleDizaravmeterCPAPostProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, materialName);
    vk::serialization::write(archiver, ymfFilePath);
    // The measurement list has its own pair of helpers; readMeasurements must stand at the same
    // place in unarchive.
    detail::writeMeasurements(archiver, measurements);
    vk::serialization::write(archiver, effectPigments);
    vk::serialization::write(archiver, clearCoat);
    vk::serialization::write(archiver, encodeRgb);
    vk::serialization::write(archiver, flakeTextureSize);
    vk::serialization::write(archiver, flakeTextureAL);
    vk::serialization::write(archiver, flakeTextureThetaIComp);
}

// The version goes unused: the same ten parts are read whatever it is. A field added to archive
// would need a new version and a case for it here.
void MultiAngleDizaravmeterCPAPostProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    vk::serialization::read(unarchiver, materialName);
    vk::serialization::read(unarchiver, ymfFilePath);
    detail::readMeasurements(unarchiver, measurements);
    vk::serialization::read(unarchiver, effectPigments);
    vk::serialization::read(unarchiver, clearCoat);
    vk::serialization::read(unarchiver, encodeRgb);
    vk::serialization::read(unarchiver, flakeTextureSize);
    vk::serialization::read(unarchiver, flakeTextureAL);
    vk::serialization::read(unarchiver, flakeTextureThetaIComp);
}

} // namespace Libraries::Devices::Postprocessing
