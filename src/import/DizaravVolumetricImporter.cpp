/*
 * Fits a translucent material to sphere measurements and writes the result to a material node. The
 * fit builds its inputs in turn: backing models from the chosen samples, options from an optional
 * settings file, and a chip from the thickness setting; then a MeasurementInputSource processes
 * them into the shared material object. writeRepresentation stores that same object, so it has to
 * run after collectResources has succeeded. Unsuitable inputs make the fit return false, while
 * files that cannot be used raise exceptions.
 */
#include "import/DizaravVolumetricImporter.h"

#include "import/ImporterSettings.h"
#include "import/MeasurementKinds.h"
#include "import/MetaDataImportCallback.h"
#include "translucency/BlackAndWhiteBackingDefinition.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/MeasurementInputSource.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucencyOptions.h"
#include "translucency/TranslucencySettings.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/Paths.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/Sample.h"
#include "ymf/nodes/YmfMaterialNode.h"

#include <boost/filesystem/path.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace KELMIRO::import {

namespace {

using Libraries::Materials::MetaData::MetaDataKeyBase;
namespace po = boost::program_options;

// The sample stored under the key when it is a reflectance sample.
std::shared_ptr<const vk::measurement::ReflectanceSample> backingSample(const ImporterSettings& settings,
                                                                        const std::string& key)
{
    // Null stands both for a missing sample and for one of another type; the fit treats the two
    // alike and gives up.
    return std::dynamic_pointer_cast<const vk::measurement::ReflectanceSample>(settings.getSample(key));
}

} // namespace

translucency::CookTorranceBackingBrdf backingFromSample(const vk::measurement::ReflectanceSample& sample)
{
    const Eigen::VectorXf wavelengths = sample.getWavelengths();
    if (wavelengths.size() == 0)
        throw std::runtime_error("expected spectral reflectance sample");
    const Eigen::VectorXf reflectance = sample.getValueAsReflectanceFactor(0, 0);
    translucency::CookTorranceBackingBrdf model;
    model.diffuseColor = vk::Spectrum(wavelengths, reflectance);
    // The zero specular spectrum uses the same wavelengths as the diffuse one, so both colours of
    // the model share one grid.
    model.specularColor = vk::Spectrum(wavelengths, Eigen::VectorXf::Zero(wavelengths.size()));
    return model;
}

// An unset key and an unusable value are told apart: the first returns the default of one piece of
// thickness 1, the second an empty optional, on which the fit returns false. For a text the
// default thickness stays in the list, but makeChipDefinition ignores it once there is an
// expression.
std::optional<ChipThicknesses> readChipThicknesses(const ImporterSettings& settings)
{
    ChipThicknesses chip;
    utils::SettingValue thickness;
    if (!settings.tryGetValue(ImporterSettings::keyTranslucentThickness(), thickness))
        return chip;
    if (const auto* one = std::get_if<float>(&thickness))
        chip.thicknesses = {*one};
    else if (const auto* list = std::get_if<std::vector<float>>(&thickness))
        chip.thicknesses = *list;
    else if (const auto* pattern = std::get_if<std::wstring>(&thickness))
        chip.autoThicknessExpression = *pattern;
    else
        return std::nullopt;
    return chip;
}

std::shared_ptr<translucency::MultiThicknessChipDefinition> makeChipDefinition(const ChipThicknesses& chip,
                                                                               std::size_t sampleCount)
{
    auto definition = std::make_shared<translucency::MultiThicknessChipDefinition>(50.0);
    definition->setWidth(100.0);
    // The expression takes precedence over any listed thicknesses. The division rounds down: 6
    // samples give 3 pieces, each added with the placeholder thickness 1. Without an expression, a
    // list {0.5, 1, 2} gives 3 pieces with those values in that order.
    if (!chip.autoThicknessExpression.empty()) {
        for (std::size_t piece = 0; piece < sampleCount / 2; ++piece)
            definition->addPiece(1.0, 100.0);
    } else {
        for (float thickness : chip.thicknesses)
            definition->addPiece(thickness, 100.0);
    }
    return definition;
}

// The material exists from construction on, so translucentMaterial() can be called before the fit;
// until then it returns the material in its initial state.
DizaravVolumetricImporter::DizaravVolumetricImporter(const std::wstring& name, SettingsPointer settings,
                                                     MeasurementPointer measurement)
    : DizaravMaterialImporter(name, std::move(settings), std::move(measurement))
    , material(std::make_shared<translucency::TranslucentMaterial>())
{
}

DizaravVolumetricImporter::~DizaravVolumetricImporter() = default;

bool DizaravVolumetricImporter::fitFromMeasurement(utils::ProgressListener* progress)
{
    const vk::measurement::Measurement& measured = measurement();
    const auto [reflectance, transmittance] = countSphereSamples(measured);
    if (reflectance + transmittance == 0)
        return false;

    const ImporterSettings& settings = importSettings();
    const auto white = backingSample(settings, ImporterSettings::keyWhiteBacking());
    if (!white)
        return false;
    const translucency::CookTorranceBackingBrdf whiteModel = backingFromSample(*white);
    // With a single backing the black side keeps this copy of the white model, so both sides of
    // the backing definition are set in either case. A measurement over two backings must bring
    // its own black sample.
    translucency::CookTorranceBackingBrdf blackModel = whiteModel;
    if (isSphereTwoBackingMeasurement(measured)) {
        const auto black = backingSample(settings, ImporterSettings::keyBlackBacking());
        if (!black)
            return false;
        blackModel = backingFromSample(*black);
    }
    auto backing = std::make_shared<translucency::BlackAndWhiteBackingDefinition>();
    backing->setWhiteBrdf(whiteModel);
    backing->setBlackBrdf(blackModel);

    material->ior = settings.getFloat(ImporterSettings::keyIOR()).value_or(1.5f);

    translucency::TranslucencySettings fitSettings;
    translucency::ToolOptions toolOptions;
    translucency::InstrumentOptions instrumentOptions;
    const std::wstring configDir = settings.getWString(ImporterSettings::keyConfigDir()).value_or(std::wstring());
    if (!configDir.empty()) {
        const boost::filesystem::path path = vk::utf8BoostPath(configDir) / settingsFileName;
        po::options_description description("Settings file options", po::options_description::m_default_line_length,
                                            po::options_description::m_default_line_length / 2);
        // The tool options are not read again in this function, but they must be registered: a
        // settings file containing them would otherwise be rejected as having unknown names.
        description.add(translucency::makeToolOptions(toolOptions));
        description.add(translucency::makeInstrumentOptions(instrumentOptions));
        description.add(translucency::makeSettingsFileOptions(fitSettings));
        // A FIFO or a device in the file's place is refused, never waited for.
        vk::InputFileStream file(path.native());
        if (!file.is_open()) {
            const std::error_code& reason = file.openError();
            // The reason is added only when the path is not a regular file; for other failures,
            // such as a missing file, the message gives the path alone.
            throw std::runtime_error(
                "Cannot open settings file " + path.string()
                + (reason.category() == vk::notARegularFileCategory() ? ": " + reason.message() : std::string()));
        }
        po::variables_map values;
        // The false rejects option names that are not registered. Errors of program_options derive
        // from std::logic_error, so the handler in collectResources does not catch them and they
        // reach its caller.
        po::store(po::parse_config_file(file, description, false), values);
        // Storing only collects the parsed values; notify copies them into the bound option
        // structures. The preview width below must therefore be read after this call.
        po::notify(values);
        const std::int32_t width = fitSettings.previewImageWidth;
        // A negative width leaves the preview size unset. Otherwise the preview is a square of
        // twice the width: 512 gives 1024 x 1024, and the largest accepted width, 1073741823,
        // gives 2147483646.
        if (width >= 0) {
            // Doubling a width above half the int range would wrap to a
            // negative size.
            if (width > std::numeric_limits<std::int32_t>::max() / 2)
                throw std::runtime_error("preview.image-width " + std::to_string(width) + " in settings file "
                                         + path.string() + " is too large");
            setPreviewImageSize({2 * width, 2 * width});
        }
    }
    // Runs with or without a settings file, after the file's values have been applied and before
    // the initializer and optimizer are made from them.
    fitSettings.finalize();

    std::optional<ChipThicknesses> thicknesses = readChipThicknesses(settings);
    if (!thicknesses)
        return false;
    // A pattern in the settings wins over one from the settings file.
    if (thicknesses->autoThicknessExpression.empty())
        thicknesses->autoThicknessExpression = instrumentOptions.autoThicknessExpression;
    else
        instrumentOptions.autoThicknessExpression = thicknesses->autoThicknessExpression;
    // Both copies of the pattern agree by now, so the chip's pieces and the options passed to the
    // input source follow the same rule. A pattern from the settings file also overrides a numeric
    // thickness: with 0.8 set and 4 samples, the chip gets 2 pieces of thickness 1.
    const auto chip = makeChipDefinition(*thicknesses, measured.getSampleCount());

    const auto initializer = fitSettings.makeInitializer();
    const auto optimizer = fitSettings.makeOptimizer();
    // Constructed only now because instrumentOptions has to carry the final pattern.
    translucency::MeasurementInputSource source(instrumentOptions);
    source.setMeasurements({sharedMeasurement()});
    source.setBackingDefinition(backing);
    // The result goes into the member material, whose ior was set above; writeRepresentation later
    // reads it from there.
    source.process(0, chip, initializer, optimizer, *material, progress);
    return true;
}

bool DizaravVolumetricImporter::fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback)
{
    if (!DizaravMaterialImporter::fillMetaData(root, callback))
        return false;
    // Here a missing or refused property fails the whole call, unlike the instrument's texts,
    // which the base skips. Those texts have already been set when this returns false.
    return setMetadataChoice(callback, MetaDataKeyBase::ProcessingMaterialClass,
                             MaterialClass(MaterialClassBase::Translucent).wstring());
}

bool DizaravVolumetricImporter::writeRepresentation(ymf::YmfMaterialNode& materialNode, utils::ProgressListener*)
{
    try {
        std::int32_t index = -1;
        material->writeToMaterialNode(&materialNode, index, 1);
        return true;
    } catch (const std::exception& e) {
        // Catches every std::exception, which is wider than the handler around the fit, so a
        // failed write of that kind is reported by the return value.
        BOOST_LOG_SEV(log(), base::logging::ESeverity::error)
            << "Import of translucent representation into Ymf failed: " << e.what();
        return false;
    }
}

} // namespace KELMIRO::import
