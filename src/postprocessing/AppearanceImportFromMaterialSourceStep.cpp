/*
 * Runs the import of one material into a new Ymf file and describes that import for logs and for
 * display. The source supplies the material's name, its settings and the importer; the step adds
 * the target path and turns failures into PostprocessingException. Execution opens the file, lets
 * the importer fill it and closes it last. The log lines and the described settings are read from
 * the source at each call, so they follow later changes to it. Archiving stores the base step, the
 * path and the source in a fixed order.
 */
#include "postprocessing/AppearanceImportFromMaterialSourceStep.h"

#include "import/MaterialImporter.h"
#include "import/MaterialSource.h"
#include "materials/MaterialRepresentationTypeText.h"
#include "postprocessing/EmptyMaterialSourceForUnarchiving.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/detail/YmfFileCreation.h"
#include "utils/NumberFormatting.h"
#include "utils/StringEncoding.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"
#include "ymf/core/YmfFile.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* appearanceImportContext
    = "Libraries::Devices::Postprocessing::AppearanceImportFromMaterialSourceStep";

} // namespace

AppearanceImportFromMaterialSourceStep::AppearanceImportFromMaterialSourceStep()
    : source(std::make_shared<EmptyMaterialSourceForUnarchiving>())
{
}

AppearanceImportFromMaterialSourceStep::~AppearanceImportFromMaterialSourceStep() = default;

vk::LocalizableString AppearanceImportFromMaterialSourceStep::name() const
{
    return vk::LocalizableString("Appearance Import", appearanceImportContext);
}

std::uint64_t AppearanceImportFromMaterialSourceStep::progressWeight() const
{
    return 30;
}

void AppearanceImportFromMaterialSourceStep::execute(const KELMIRO::utils::Progress& progress) const
{
    // Written whole: the file at the path changes only when close succeeds.
    ymf::YmfFile file(vk::widePath(ymfFilePath), true, false, false);
    {
        // Released before the file closes.
        const std::shared_ptr<KELMIRO::import::MaterialImporter> importer = source->createImporter();
        // The two failures carry different codes: without an importer nothing has begun, while a
        // false result below means the import ran and gave up.
        if (!importer)
            throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                          L"failed to create importer");
        // Opening the file is not checked above. A file that could not be created shows up here as
        // a failed import, and importFailureDetails takes the file to add its reason to "import
        // failed".
        if (!importer->importIntoYmf(file, true, true, progress))
            throw PostprocessingException(PostprocessingExceptionCode::StepExitedWithError, name().untranslated(),
                                          detail::importFailureDetails(L"import failed", file, ymfFilePath));
    }
    // A throw above skips this call, so a file already at the path keeps its old content.
    file.close();
}

void AppearanceImportFromMaterialSourceStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    const std::locale classic = std::locale::classic();
    const std::wstring stepName = name().untranslated();
    handler.log((boost::wformat(L"%s: import appearance for material \"%s\" and write to Ymf file \"%s\"", classic)
                 % stepName % source->name() % vk::displayPath(ymfFilePath))
                    .str());

    const auto& settings = source->values();
    if (settings.empty())
        return;
    // Only the keys are logged, not their values, so a flag set to false is named too.
    std::string names;
    for (const auto& [key, value] : settings) {
        if (!names.empty())
            names += ", ";
        names += key;
    }
    // The keys are narrow Latin-1 text, so the byte 0xFC becomes the one wide character U+00FC.
    handler.log(
        (boost::wformat(L"%s: using settings %s", classic) % stepName % KELMIRO::utils::latin1ToWString(names)).str());
}

// The typed getters return nothing when a setting is missing or of another kind, so an IOR stored
// as the integer 2 gives no entry. The entries keep the order of the checks below.
std::vector<vk::LocalizableString> AppearanceImportFromMaterialSourceStep::describeSettings() const
{
    std::vector<vk::LocalizableString> settings;
    if (const auto representation = source->getWString("Representation")) {
        // Only a spatial fit makes an SVBRDF vary; the others are known uniform.
        const bool spatial = source->getBool("SpatialFitExperimental").value_or(false);
        // With "SVBRDF" the text is "BRDF" while the spatial flag is missing or false, and
        // "SVBRDF" when it is true.
        settings.push_back(Libraries::Materials::Descriptor::materialRepresentationTypeText(
            ymf::RepresentationType(*representation), true, {spatial, true}));
    }
    // A missing flag and a false one are treated alike: neither gives an entry.
    if (source->getBool("ClearCoat").value_or(false))
        settings.emplace_back("Clear Coat", appearanceImportContext);
    if (source->getBool("EncodeRGB").value_or(false))
        settings.emplace_back("sRGB", appearanceImportContext);
    if (const auto ior = source->getFloat("IOR")) {
        vk::LocalizableString text("IOR: %1%", appearanceImportContext);
        text % *ior;
        settings.push_back(std::move(text));
    }
    // A list that is set but empty still gives an entry, with nothing after the colon. The values
    // 0.5 and 1.25 give "0.5 mm; 1.25 mm".
    if (const auto thicknesses = source->getFloatVector("TranslucentThickness")) {
        std::wstring values;
        for (const float thickness : *thicknesses) {
            if (!values.empty())
                values += L"; ";
            values += KELMIRO::utils::latin1ToWString(KELMIRO::utils::toStringChecked(thickness)) + L" mm";
        }
        vk::LocalizableString text("Thickness value(s): %1%", appearanceImportContext);
        text % values;
        settings.push_back(std::move(text));
    }
    return settings;
}

// A value later set on the source shows in both steps, while giving one step another source leaves
// the other alone.
std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep>
AppearanceImportFromMaterialSourceStep::clone() const
{
    return std::make_shared<AppearanceImportFromMaterialSourceStep>(*this);
}

// The order of base step, path and source must match unarchive, which reads them back one after
// the other.
void AppearanceImportFromMaterialSourceStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, ymfFilePath);
    vk::serialization::write(archiver, source);
}

// The version is ignored, so a change to the stored fields needs a branch on it here.
void AppearanceImportFromMaterialSourceStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    vk::serialization::read(unarchiver, ymfFilePath);
    vk::serialization::read(unarchiver, source);
}

} // namespace Libraries::Devices::Postprocessing
