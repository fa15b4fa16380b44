#pragma once

#include "postprocessing/FilesystemAccessStep.h"
#include "vk/base/not_null.h"

#include <boost/filesystem/path.hpp>

#include <memory>

namespace KELMIRO::import {
class MaterialSource;
}

namespace Libraries::Devices::Postprocessing {

// Imports one material from a material source into a new Ymf file. No
// material source class is registered for reading, so a job carrying this
// step does not read on the node; local runs build the step with a source.
class AppearanceImportFromMaterialSourceStep : public FilesystemAccessStep
{
public:
    using SourcePointer = vk::not_null<std::shared_ptr<KELMIRO::import::MaterialSource>>;

    // The source is an EmptyMaterialSourceForUnarchiving until a payload is read.
    AppearanceImportFromMaterialSourceStep();
    AppearanceImportFromMaterialSourceStep(const AppearanceImportFromMaterialSourceStep&) = default;
    ~AppearanceImportFromMaterialSourceStep() override;

    // "Appearance Import".
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    // Creates the file, replacing one of that name, then imports. Fails with
    // "failed to create importer" (step could not be started) when the
    // source makes no importer, and with "import failed" (exited with
    // error) when the import fails; the file stays as far as it was written.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    // The import line; a second line names the source's settings when it
    // has any.
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    // From the source's settings: representation type, clear coat, sRGB, IOR
    // and thicknesses, each only when set with its own kind.
    std::vector<vk::LocalizableString> describeSettings() const override;
    // The clone shares the source.
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // Created, replacing a file of that name.
    boost::filesystem::path ymfFilePath;
    SourcePointer source;
};

} // namespace Libraries::Devices::Postprocessing
