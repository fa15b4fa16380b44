/*
 * Turns a stored job step into the run of one external scanner tool: each step class supplies a
 * display name and an executable name, and some add a check, an option or a stored field. The
 * shared base holds the stored arguments and makes the general checks, so an override here makes
 * its own check first and then calls the base, and it appends its option to the base's argument
 * list. File names that come with a job go through dataFile() for both the check and the option,
 * so the two agree on the path. Archive and unarchive hooks mirror each other, base object first.
 */
#include "postprocessing/scanner/ScannerToolSteps.h"

#include "basics/RelativePaths.h"
#include "basics/FilesystemException.h"
#include "basics/FolderChecks.h"
#include "basics/InstallationFolders.h"
#include "postprocessing/PostprocessingException.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include <locale>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;
using Libraries::Devices::Postprocessing::PostprocessingException;
using Libraries::Devices::Postprocessing::PostprocessingExceptionCode;

// Relative to the data root, so it needs dataPath() before use. The refusal message in dataFile()
// quotes it in this short form, without the root.
const char* const configFolder = "Data/ZYP4/Postprocessing/Config";
const char* const substrateFolder = "Data/ZYP4/Postprocessing/Substrates";
const char* const translucencySettings = "Data/ZYP4/Postprocessing/Config/translucency.zyp4.settings";
// Used as it stands, without dataPath(): the leading "./" ties it to the working directory, and
// the exception for missing tables carries this same relative path.
const char* const roughnessTables = "./Data/ZYP4/Postprocessing/RoughnessTables";

// The context is the translation context, spelled as the qualified name of the step class.
// Renaming a class or changing a text here detaches it from its existing translations.
vk::LocalizableString displayName(const char* text, const char* context)
{
    return vk::LocalizableString(text, context);
}

// A status that cannot be read for another reason than absence propagates.
bool pathExists(const boost::filesystem::path& path)
{
    // Boost's status() follows symbolic links, so a link whose target is gone counts as absent.
    // Only existence is asked; a file and a folder both give true.
    return boost::filesystem::status(path).type() != boost::filesystem::file_not_found;
}

// The name comes with the job; one that leaves its data folder would hand
// the tool an arbitrary file, so the step refuses to start.
boost::filesystem::path dataFile(const ScannerToolStep& step, const char* folder, const std::wstring& fileName)
{
    // The conversion goes through UTF-8 rather than the process locale, so a name beyond ASCII
    // reaches the same file in any locale.
    const boost::filesystem::path name = vk::utf8BoostPath(fileName);
    // The test sees the name alone, not the folder. "sub/p.set" passes, while "../secret.txt",
    // "a/../../secret.txt" and "/etc/passwd" are refused even where such a file exists.
    if (!Libraries::Basics::staysInsideFolder(name))
        throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, step.name().untranslated(),
                                      L"The file \"" + vk::displayPath(name) + L"\" is not inside the folder \""
                                          + vk::displayPath(boost::filesystem::path(folder)) + L"\"");
    // Joined after the test above, so the name can be taken as relative here.
    return Libraries::Basics::dataPath(folder) / name;
}

// The tool opens the file by its name: a FIFO there would hold it, and the
// job, until a writer comes, so what is not a readable regular file fails
// the step at once, saying what it is.
void requireFile(const boost::filesystem::path& path)
{
    // Failure is reported as a FilesystemException, unlike a name outside its folder, which
    // dataFile() reports as a PostprocessingException.
    Libraries::Basics::checkFileReadable(path);
}

// Builds one argument of the form option="path": L"--settings" and /d/my set/p.set give
// --settings="/d/my set/p.set". The quotes keep a path with spaces together as a single argument
// on the command line.
std::wstring fileOption(const wchar_t* option, const boost::filesystem::path& path)
{
    // The option becomes part of the format string, so it must not contain a percent sign; the
    // path is fed in as a value and may. The classic locale keeps the formatting independent of
    // the global one.
    boost::wformat format(std::wstring(option) + L"=\"%s\"", std::locale::classic());
    return (format % vk::widePath(path)).str();
}

// Takes the list by value, so the option is added to a copy and the step's stored arguments stay
// as they were. Calling it repeatedly therefore never piles up options.
std::vector<std::wstring> withOption(std::vector<std::wstring> arguments, const wchar_t* option,
                                     const boost::filesystem::path& path)
{
    arguments.push_back(fileOption(option, path));
    return arguments;
}

} // namespace

// Layouts: the tool step's base object, then the class's own field.

template <class Derived>
void AuxiliaryPathToolStep<Derived>::archiveWithPath(vk::serialization::Archiver& archiver) const
{
    // The cast picks the tool step's layout for the base part, whatever the concrete class is.
    vk::serialization::write(archiver, static_cast<const ScannerToolStep&>(*this));
    vk::serialization::write(archiver, auxiliaryPath);
}

template <class Derived>
void AuxiliaryPathToolStep<Derived>::unarchiveWithPath(vk::serialization::Unarchiver& unarchiver)
{
    // Must follow the order of archiveWithPath(): the base part, then the path. A changed order
    // would misread existing archives.
    vk::serialization::read(unarchiver, static_cast<ScannerToolStep&>(*this));
    vk::serialization::read(unarchiver, auxiliaryPath);
}

// Defines both hooks for a class that stores nothing beyond the base. The cast matters: the hooks
// are looked up on the class itself, so passing *this uncast would lead back to the same function.
// The version is left unnamed because there is a single layout to read.
#define KELMIRO_BASE_ONLY_LAYOUT(Class)                                                                     \
    void Class::archive(vk::serialization::Archiver& archiver) const                                        \
    {                                                                                                        \
        vk::serialization::write(archiver, static_cast<const ScannerToolStep&>(*this));                      \
    }                                                                                                        \
    void Class::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)                           \
    {                                                                                                        \
        vk::serialization::read(unarchiver, static_cast<ScannerToolStep&>(*this));                           \
    }

// A class that gains a stored field has to leave this list, get hooks of its own and raise its
// archiveVersion, with a version test on reading as in ProcessImagesStep::unarchive().
KELMIRO_BASE_ONLY_LAYOUT(BRDFFromLLSEncoderStep)
KELMIRO_BASE_ONLY_LAYOUT(ComputeAlphamapStep)
KELMIRO_BASE_ONLY_LAYOUT(GeometricRegistrationStep)
KELMIRO_BASE_ONLY_LAYOUT(ProcessPrescanStep)
KELMIRO_BASE_ONLY_LAYOUT(SurfaceTriangulationStep)
KELMIRO_BASE_ONLY_LAYOUT(SvbrdfEncoderStep)
KELMIRO_BASE_ONLY_LAYOUT(TranslucencyEncoderStep)
#undef KELMIRO_BASE_ONLY_LAYOUT

void ComputeHeightmapStep::archive(vk::serialization::Archiver& archiver) const
{
    archiveWithPath(archiver);
}

void ComputeHeightmapStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    unarchiveWithPath(unarchiver);
}

void StructuredLightDecoderStep::archive(vk::serialization::Archiver& archiver) const
{
    archiveWithPath(archiver);
}

void StructuredLightDecoderStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    unarchiveWithPath(unarchiver);
}

// The template's member bodies exist in this source file only, so the instantiations are made
// here, after the definitions. A further class derived from AuxiliaryPathToolStep needs its own
// line if its hooks are defined elsewhere.
template class AuxiliaryPathToolStep<ComputeHeightmapStep>;
template class AuxiliaryPathToolStep<StructuredLightDecoderStep>;

// BRDFFromLLSEncoderStep

vk::LocalizableString BRDFFromLLSEncoderStep::name() const
{
    return displayName("BRDF from LLS fitting", "Fenwold::Devices::ZYP4::Postprocessing::BRDFFromLLSEncoderStep");
}

// A bare file name without a folder. The base's check looks for it in the application folder and
// reports a missing tool with that full path.
std::wstring BRDFFromLLSEncoderStep::programFileName() const
{
    return L"KeBrdfEncode.exe";
}

void BRDFFromLLSEncoderStep::checkPreconditions() const
{
    // The tool looks for the tables in its working directory, not the data root.
    const boost::filesystem::path tables(roughnessTables);
    // Checked before the base, so when both the tables and the tool are missing, the error names
    // the tables.
    if (!pathExists(tables))
        throw FilesystemException(FilesystemExceptionCode::FolderNotFound, tables);
    // The base checks the tool and the path maps; an override that left out this call would drop
    // those checks.
    ScannerToolStep::checkPreconditions();
}

// The steps without anything of their own

vk::LocalizableString ComputeAlphamapStep::name() const
{
    return displayName("Alpha map computation", "Fenwold::Devices::ZYP4::Postprocessing::ComputeAlphamapStep");
}

std::wstring ComputeAlphamapStep::programFileName() const
{
    return L"compute_alphamap.exe";
}

vk::LocalizableString GeometricRegistrationStep::name() const
{
    return displayName("Sample holder detection",
                       "Fenwold::Devices::ZYP4::Postprocessing::GeometricRegistrationStep");
}

std::wstring GeometricRegistrationStep::programFileName() const
{
    return L"detect_sampleholder.exe";
}

vk::LocalizableString ProcessPrescanStep::name() const
{
    return displayName("Prescan processing", "Fenwold::Devices::ZYP4::Postprocessing::ProcessPrescanStep");
}

std::wstring ProcessPrescanStep::programFileName() const
{
    return L"process_prescan.exe";
}

vk::LocalizableString SurfaceTriangulationStep::name() const
{
    return displayName("Triangulate material surface",
                       "Fenwold::Devices::ZYP4::Postprocessing::SurfaceTriangulationStep");
}

std::wstring SurfaceTriangulationStep::programFileName() const
{
    return L"triangulate_correspondences.exe";
}

vk::LocalizableString SvbrdfEncoderStep::name() const
{
    return displayName("SVBRDF model fitting", "Fenwold::Devices::ZYP4::Postprocessing::SvbrdfEncoderStep");
}

std::wstring SvbrdfEncoderStep::programFileName() const
{
    return L"sg-svbrdfencode.exe";
}

// TranslucencyEncoderStep

vk::LocalizableString TranslucencyEncoderStep::name() const
{
    return displayName("Volumetric model fitting", "Fenwold::Devices::ZYP4::Postprocessing::TranslucencyEncoderStep");
}

std::wstring TranslucencyEncoderStep::programFileName() const
{
    return L"KeTranslucencyEncode.exe";
}

void TranslucencyEncoderStep::checkPreconditions() const
{
    // The file name is a constant and not part of the job, so it needs no dataFile() test for
    // leaving the folder.
    requireFile(Libraries::Basics::dataPath(translucencySettings));
    ScannerToolStep::checkPreconditions();
}

std::vector<std::wstring> TranslucencyEncoderStep::arguments() const
{
    // Built from the same expression as in checkPreconditions(), so the file that was checked is
    // the one handed to the tool.
    return withOption(ScannerToolStep::arguments(), L"--settings", Libraries::Basics::dataPath(translucencySettings));
}

// CarpaintEncoderStep

vk::LocalizableString CarpaintEncoderStep::name() const
{
    return displayName("Carpaint model fitting", "Fenwold::Devices::ZYP4::Postprocessing::CarpaintEncoderStep");
}

std::wstring CarpaintEncoderStep::programFileName() const
{
    return L"sg-cpaencode.exe";
}

void CarpaintEncoderStep::checkPreconditions() const
{
    // An empty name means no settings file: there is then nothing to check, and arguments() adds
    // no option. The two conditions have to stay alike, or the tool could get a file that was not
    // checked.
    if (!settingsFileName.empty())
        requireFile(dataFile(*this, configFolder, settingsFileName));
    ScannerToolStep::checkPreconditions();
}

std::vector<std::wstring> CarpaintEncoderStep::arguments() const
{
    if (settingsFileName.empty())
        return ScannerToolStep::arguments();
    // dataFile() tests the name again, so arguments() itself throws for a name that leaves the
    // folder, even when checkPreconditions() was not called before.
    return withOption(ScannerToolStep::arguments(), L"--settings", dataFile(*this, configFolder, settingsFileName));
}

// This class derives directly from ScannerToolStep and so lacks the clone() of PlainToolStep. The
// copy constructor carries over the base's members together with settingsFileName.
StepPointer CarpaintEncoderStep::clone() const
{
    return std::make_shared<CarpaintEncoderStep>(*this);
}

void CarpaintEncoderStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ScannerToolStep&>(*this));
    // Written even when empty, so that the layout is the same for each step.
    vk::serialization::write(archiver, settingsFileName);
}

void CarpaintEncoderStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    vk::serialization::read(unarchiver, static_cast<ScannerToolStep&>(*this));
    vk::serialization::read(unarchiver, settingsFileName);
}

// CoatingEncoderStep

vk::LocalizableString CoatingEncoderStep::name() const
{
    return displayName("Colored Coating fitting", "Fenwold::Devices::ZYP4::Postprocessing::CoatingEncoderStep");
}

std::wstring CoatingEncoderStep::programFileName() const
{
    return L"KeCoatingEncode.exe";
}

void CoatingEncoderStep::checkPreconditions() const
{
    // As for the carpaint settings, an empty name means no file, here and in arguments().
    if (!substrateFileName.empty())
        requireFile(dataFile(*this, substrateFolder, substrateFileName));
    ScannerToolStep::checkPreconditions();
}

std::vector<std::wstring> CoatingEncoderStep::arguments() const
{
    if (substrateFileName.empty())
        return ScannerToolStep::arguments();
    // For white.sub under a data root /d this appends
    // --substrate="/d/Data/ZYP4/Postprocessing/Substrates/white.sub" after the stored arguments.
    return withOption(ScannerToolStep::arguments(), L"--substrate",
                      dataFile(*this, substrateFolder, substrateFileName));
}

StepPointer CoatingEncoderStep::clone() const
{
    return std::make_shared<CoatingEncoderStep>(*this);
}

void CoatingEncoderStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ScannerToolStep&>(*this));
    vk::serialization::write(archiver, substrateFileName);
}

void CoatingEncoderStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t)
{
    // The base part comes first, as in archive(); the field behind it can be found only once the
    // base has been read.
    vk::serialization::read(unarchiver, static_cast<ScannerToolStep&>(*this));
    vk::serialization::read(unarchiver, substrateFileName);
}

// The steps with an auxiliary path

vk::LocalizableString ComputeHeightmapStep::name() const
{
    return displayName("Height map computation", "Fenwold::Devices::ZYP4::Postprocessing::ComputeHeightmapStep");
}

std::wstring ComputeHeightmapStep::programFileName() const
{
    return L"reconstruct_heightfield.exe";
}

vk::LocalizableString StructuredLightDecoderStep::name() const
{
    return displayName("Decode structured light patterns",
                       "Fenwold::Devices::ZYP4::Postprocessing::StructuredLightDecoderStep");
}

std::wstring StructuredLightDecoderStep::programFileName() const
{
    return L"decode_patterns.exe";
}

// ProcessImagesStep

vk::LocalizableString ProcessImagesStep::name() const
{
    // All the kinds share one translation context, since they belong to the same class.
    const char* const context = "Fenwold::Devices::ZYP4::Postprocessing::ProcessImagesStep";
    // The default covers Unspecified and also numbers outside the enum: 7 and -1 both give the
    // plain "Image processing".
    switch (processingKind) {
    case ImageProcessingKind::Texture:
        return displayName("Texture image processing", context);
    case ImageProcessingKind::Svbrdf:
        return displayName("SVBRDF image processing", context);
    case ImageProcessingKind::Translucency:
        return displayName("Translucency image processing", context);
    case ImageProcessingKind::Carpaint:
        return displayName("Carpaint image processing", context);
    case ImageProcessingKind::OrangePeel:
        return displayName("Orange peel paint image processing", context);
    default:
        return displayName("Image processing", context);
    }
}

std::wstring ProcessImagesStep::programFileName() const
{
    return L"process_images.exe";
}

StepPointer ProcessImagesStep::clone() const
{
    return std::make_shared<ProcessImagesStep>(*this);
}

void ProcessImagesStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ScannerToolStep&>(*this));
    // Writing uses the version 2 layout, with the kind after the base part.
    vk::serialization::write(archiver, processingKind);
}

void ProcessImagesStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<ScannerToolStep&>(*this));
    // A version 1 archive ends after the base part, so reading a kind would take data that is not
    // there or belongs to what follows. The member then keeps its value, which is Unspecified in a
    // newly made step, and the step shows the plain name.
    if (version >= 2)
        vk::serialization::read(unarchiver, processingKind);
}

} // namespace Fenwold::Devices::ZYP4::Postprocessing
